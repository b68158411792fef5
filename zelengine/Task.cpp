// The common task state, its setters and the structure pass.
#include "Task.h"

#include <atomic>

namespace Zel
{

namespace
{

// Solvers on several threads create tasks at once.
std::atomic<uint32_t> g_TaskSerial{0};

float clampPrecision(float p)
{
    if (p < 0.001f)
        return 0.001f;
    if (p > 2.0f)
        return 2.0f;
    return p;
}

} // namespace

// fetch_add returns the previous count, so serials start at 1.
Task::Task(uint32_t dimension, bool active, Segment* segment)
    : m_Dimension(dimension), m_Active(active), m_pSegment(segment),
      m_Serial(g_TaskSerial.fetch_add(1, std::memory_order_relaxed) + 1)
{
}

// Does nothing before the task is bound to a solver.
void Task::markLayout()
{
    if (m_pLayoutDirtyFlag)
        *m_pLayoutDirtyFlag = 1;
}

uint32_t Task::getActiveAxisCount() const
{
    return (m_AxisActive[0] ? 1u : 0u) + (m_AxisActive[1] ? 1u : 0u) + (m_AxisActive[2] ? 1u : 0u);
}

void Task::setDepth(uint32_t depth)
{
    m_Depth = static_cast<int32_t>(depth);
    markLayout();
}

// If bound, the solver rewrites this task's row weights at once; otherwise the next rebuild writes
// them.
void Task::setWeight(float w)
{
    m_Weight = w;
    for (float& a : m_AxisWeight)
        a = w;
    if (m_pSolver)
        m_pSolver->updateTaskRowWeights(this);
}

void Task::setWeight(uint32_t axis, float w)
{
    if (axis >= 3)
        return;
    m_AxisWeight[axis] = w;
    if (m_pSolver)
        m_pSolver->updateTaskRowWeights(this);
}

void Task::setPrecision(float p)
{
    // Held to [0.001, 2], which keeps the damping division in the solver away from zero.
    p = clampPrecision(p);
    for (float& a : m_AxisPrecision)
        a = p;
    m_Precision = p;
    if (m_pSolver)
        m_pSolver->updateTaskRowDamping(this);
}

void Task::setPrecision(uint32_t axis, float p)
{
    if (axis >= 3)
        return;
    m_AxisPrecision[axis] = clampPrecision(p);
    if (m_pSolver)
        m_pSolver->updateTaskRowDamping(this);
}

// With allAxes false the axis flags stay as they are and only the task flag changes.
void Task::setActive(bool on, bool allAxes)
{
    if (allAxes)
        m_AxisActive[0] = m_AxisActive[1] = m_AxisActive[2] = on;
    if (on != m_Active)
    {
        m_Active = on;
        markLayout();
    }
}

void Task::setActiveAxes(bool x, bool y, bool z)
{
    // Unchanged axes mark nothing; otherwise the task becomes active exactly when one or more axes
    // are on.
    if (m_AxisActive[0] == x && m_AxisActive[1] == y && m_AxisActive[2] == z)
        return;
    m_AxisActive[0] = x;
    m_AxisActive[1] = y;
    m_AxisActive[2] = z;
    markLayout();
    setActive(x || y || z, false);
}

void Task::setRetargetingTask(bool on, int32_t count)
{
    m_RetargetingTask = on;
    Segment* s = m_pSegment;
    // Walks count segments from the task's segment towards the root, stopping early at the top of
    // the chain.
    for (int32_t i = 0; i < count && s; ++i, s = s->getParent())
    {
        if (on)
            s->enableRetargeting(true, true);
        else
            s->enableLimits(true);
    }
}

void Task::setSimplifiedJacobian(bool)
{
    m_SimplifiedJacobian = false;
}

void Task::registerColumns(uint32_t, uint32_t)
{
    const bool orientation = isOrientationTask();
    if (!orientation && !isPositionTask())
        return;
    // Orientation tasks mark up to 3 DOF slots per segment, position tasks up to 6; other tasks
    // mark nothing. Each active DOF slot of each active segment along the walk sets a 1.0 marker
    // in every active row of the task.
    const uint32_t dofs = orientation ? 3 : 6;
    uint32_t remaining = walkLength();
    for (Segment* s = m_pSegment; s && remaining; s = s->getParent(), --remaining)
    {
        if (!s->isActive())
            continue;
        uint32_t column = s->getDOFOffset();
        for (uint32_t k = 0; k < dofs; ++k)
        {
            if (!s->isDOFActive(k))
                continue;
            for (uint32_t i = 0; i < m_Dimension; ++i)
                if (m_AxisActive[i])
                    m_pJacobianRows[m_Rows[0] + i][column] = 1.0f;
            ++column;
        }
    }
}

void Task::bindToSolver(SolverLink* solver, uint8_t* layoutDirtyFlag, float** jacobianRows, float* errors)
{
    m_pSolver = solver;
    m_pLayoutDirtyFlag = layoutDirtyFlag;
    m_pJacobianRows = jacobianRows;
    m_pErrors = errors;
    // Row pointers are cached only for three-row tasks that already have rows, so binding must
    // follow assignRows and the matrix allocation.
    if (m_Dimension == 3 && m_Rows[0] >= 0)
        for (int i = 0; i < 3; ++i)
            m_OwnRows[i] = jacobianRows[m_Rows[i]];
}

// A task always takes three consecutive row numbers, even when first is -1.
void Task::assignRows(int32_t first, uint32_t rowBlock)
{
    m_Rows[0] = first;
    m_Rows[1] = first + 1;
    m_Rows[2] = first + 2;
    m_RowBlock = rowBlock;
}

void Task::writeActiveErrors(Vec4 e) const
{
    alignas(16) float f[4];
    _mm_store_ps(f, e);
    // Rows of inactive axes keep whatever error they already held.
    for (uint32_t i = 0; i < 3; ++i)
        if (m_AxisActive[i])
            m_pErrors[m_Rows[0] + i] = f[i];
}

void Task::clearRows(uint32_t columnCount) const
{
    for (float* row : m_OwnRows)
        for (uint32_t c = 0; c < columnCount; ++c)
            row[c] = 0.0f;
}

void Task::zeroErrors() const
{
    for (uint32_t i = 0; i < m_Dimension; ++i)
        m_pErrors[m_Rows[0] + i] = 0.0f;
}

} // namespace Zel
