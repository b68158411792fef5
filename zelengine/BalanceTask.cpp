// The balance task: centre-of-mass rows, moment rows, gravity and the force flags of position tasks.
#include "BalanceTask.h"

#include <cmath>

#include "PositionTask.h"

namespace Zel
{

namespace
{

// Returns the task as a PositionTask only when it is active and flagged as a force task; the cast
// yields null for other task kinds.
const PositionTask* activeForceTask(const Task* task)
{
    if (!task->isActive() || !task->isForceTask())
        return nullptr;
    return dynamic_cast<const PositionTask*>(task);
}

} // namespace

// A count of 0 passes a null segment pointer; m_Active ends as moments || balance, whatever active
// was passed.
BalanceTask::BalanceTask(bool active, uint32_t priority, Segment* segments, uint32_t segmentCount,
                         uint32_t gravityAxis, bool moments, bool balance)
    : Task(3, active, segmentCount ? segments : nullptr), m_SegmentCount(segmentCount), m_Moments(moments),
      m_Balance(balance)
{
    m_Priority = priority;
    // The gravity force stays zero until setFigureWeight or a gravity setter calls gravityChanged.
    if (gravityAxis < 3)
        m_GravityDirection = unitAxis(gravityAxis);
    if (!balance)
        m_Dimension = 0;
    // The first segment without a parent becomes the root; later parentless segments are ignored.
    for (uint32_t i = 0; i < m_SegmentCount && !m_pRoot; ++i)
        if (!m_pSegment[i].getParent())
            m_pRoot = &m_pSegment[i];
    m_Active = moments || balance;
}

void BalanceTask::setActive(bool on, bool allAxes)
{
    if (allAxes)
        m_AxisActive[0] = m_AxisActive[1] = m_AxisActive[2] = on;
    // The task can only be active while balance or moments is on; layout and force flags are
    // touched only when that result changes.
    const bool effective = on && (m_Balance || m_Moments);
    if (effective == m_Active)
        return;
    m_Active = effective;
    markLayout();
    propagateForceFlags();
}

void BalanceTask::setBalanceTarget(float x, float y, float z)
{
    // Only x, y and z change; the target's w lane is kept.
    m_Target = withLane(vec4(x, y, z), 3, getW(m_Target));
}

void BalanceTask::setBalanceActive(bool on)
{
    // The rebuild and layout marks come before the switch; the dimension becomes 3 rows with
    // balance on and 0 with it off.
    if (on == m_Balance)
        return;
    if (m_pSolver)
        m_pSolver->setNeedsRebuild();
    markLayout();
    m_Balance = on;
    m_Dimension = on ? 3 : 0;
    m_Active = m_Moments || m_Balance;
}

void BalanceTask::setMomentsActive(bool on)
{
    if (on == m_Moments)
        return;
    if (m_pSolver)
        m_pSolver->setNeedsRebuild();
    markLayout();
    m_Moments = on;
    m_Active = m_Moments || m_Balance;
    propagateForceFlags();
}

void BalanceTask::propagateForceFlags()
{
    // Does nothing until a rebuild binds a task list.
    if (!m_pTasks)
        return;
    const bool on = m_Moments && m_Active;
    for (uint32_t i = 0; i < m_TaskCount; ++i)
        if (auto* position = dynamic_cast<PositionTask*>(m_pTasks[i]))
            position->setBalanceMomentsActive(on);
}

void BalanceTask::gravityChanged()
{
    // The force points against the gravity direction: direction (0, 0, 1) with weight 686.7 gives
    // (0, 0, -686.7).
    m_GravityForce = xyz(scaled(m_GravityDirection, -m_FigureWeight));
    if (m_pSolver)
        m_pSolver->setSupportDirty();
}

void BalanceTask::setFigureWeight(float weight)
{
    m_FigureWeight = weight;
    gravityChanged();
}

void BalanceTask::setGravityDirection(float x, float y, float z)
{
    const Vec4 v = vec4(x, y, z);
    const float lengthSquared = dot3(v, v);
    // The negated test also rejects NaN, since any comparison with NaN is false.
    if (!(lengthSquared > 0.0f) || !std::isfinite(lengthSquared))
        return;
    m_GravityDirection = normalise3(v);
    gravityChanged();
}

void BalanceTask::setGravityAxis(int32_t axis)
{
    if (axis < 0 || axis > 2)
        return;
    m_GravityDirection = unitAxis(static_cast<uint32_t>(axis));
    gravityChanged();
}

// Only stores the links; force flags wait for a task list from the rebuild.
void BalanceTask::attach(SolverLink* solver, uint8_t* layoutDirtyFlag)
{
    m_pSolver = solver;
    m_pLayoutDirtyFlag = layoutDirtyFlag;
}

void BalanceTask::bindToSolver(SolverLink* solver, uint8_t* layoutDirtyFlag, float** jacobianRows, float* errors)
{
    Task::bindToSolver(solver, layoutDirtyFlag, jacobianRows, errors);
    // Run after the base binding; the six-argument overload sets the list first, so the new list
    // receives the flags.
    propagateForceFlags();
}

void BalanceTask::bindToSolver(SolverLink* solver, uint8_t* layoutDirtyFlag, float** jacobianRows, float* errors,
                               Task* const* tasks, uint32_t taskCount)
{
    m_pTasks = tasks;
    // A null list forces the count to 0, so loops over m_pTasks never read through null.
    m_TaskCount = tasks ? taskCount : 0;
    bindToSolver(solver, layoutDirtyFlag, jacobianRows, errors);
}

void BalanceTask::forgetTaskList()
{
    m_pTasks = nullptr;
    m_TaskCount = 0;
}

void BalanceTask::setRowCount(uint32_t rowCount)
{
    // Nothing is zeroed before the errors array is bound.
    if (!m_pErrors)
        return;
    if (m_Balance && m_Rows[0] >= 0)
        zeroErrors();
    // The moment rows are the last three of rowCount; fewer than 3 rows skip them.
    if (m_Moments && rowCount >= 3)
        for (uint32_t i = rowCount - 3; i < rowCount; ++i)
            m_pErrors[i] = 0.0f;
}

// Writes 1.0 as a marker in each row that depends on an active DOF column; balance rows take only
// segments with a nonzero mass ratio and active axes, moment rows every active DOF.
void BalanceTask::registerColumns(uint32_t, uint32_t rowCount)
{
    const bool balanceRows = m_Balance && m_Rows[0] >= 0;
    const bool momentRows = m_Moments && rowCount >= 3;
    for (uint32_t i = 0; i < m_SegmentCount; ++i)
    {
        const Segment& s = m_pSegment[i];
        if (!s.isActive())
            continue;
        const bool massive = s.getMassRatio() != 0.0f;
        uint32_t column = s.getDOFOffset();
        for (uint32_t k = 0; k < 6; ++k)
        {
            if (!s.isDOFActive(k))
                continue;
            if (balanceRows && massive)
                for (uint32_t r = 0; r < 3; ++r)
                    if (m_AxisActive[r])
                        m_pJacobianRows[m_Rows[0] + r][column] = 1.0f;
            if (momentRows)
                for (uint32_t r = rowCount - 3; r < rowCount; ++r)
                    m_pJacobianRows[r][column] = 1.0f;
            ++column;
        }
    }
}

Vec4 BalanceTask::centreOfMass() const
{
    return xyz(add(*m_pRoot->getSubtreeCentreOfMass(), m_pRoot->jointPosition()));
}

Vec4 BalanceTask::momentError(Vec4 c) const
{
    // This is the negation of getBalanceMoment's result for the same centre and task list:
    // cross(F, c) = -cross(c, F), and the task moments are added here but subtracted there.
    Vec4 moment = cross(m_GravityForce, c);
    for (uint32_t i = 0; i < m_TaskCount; ++i)
        if (const PositionTask* force = activeForceTask(m_pTasks[i]))
        {
            Vec4 m;
            moment = add(moment, *force->getMoment(&m));
        }
    return xyz(moment);
}

void BalanceTask::fillJacobian(uint32_t, uint32_t rowCount)
{
    // Neither rows nor reach reports are produced without a root or a bound error array.
    if (!m_pRoot || !m_pErrors)
        return;
    const Vec4 c = centreOfMass();
    // Balance rows need a non-negative m_Rows[0] and m_OwnRows[0] set.
    const bool balanceRows = m_Balance && m_Rows[0] >= 0 && m_OwnRows[0];
    const Vec4 mask = activeAxisMask();
    if (balanceRows)
    {
        Vec4 e;
        if (m_RootRelative)
        {
            // Root-relative mode uses the subtree centre without the root's joint position and
            // ignores the zero moment point.
            e = sub(m_Target, *m_pRoot->getSubtreeCentreOfMass());
        }
        else
        {
            e = sub(m_Target, c);
            // In world mode the solver's active zero moment point, when it has one, is subtracted
            // as well.
            if (const Vec4* zmp = m_pSolver ? m_pSolver->activeZeroMomentPoint() : nullptr)
                e = sub(e, *zmp);
        }
        // The mask zeroes the errors of inactive axes.
        writeErrors(bitAnd(xyz(e), mask));
    }
    float* const* momentRows = nullptr;
    if (m_Moments && rowCount >= 3)
    {
        momentRows = m_pJacobianRows + (rowCount - 3);
        alignas(16) float m[4];
        // The vector is stored to an aligned array so that its first three lanes can be copied to
        // the last three error rows.
        _mm_store_ps(m, momentError(c));
        for (uint32_t i = 0; i < 3; ++i)
            m_pErrors[rowCount - 3 + i] = m[i];
    }

    const Vec4 force = m_GravityForce;
    for (uint32_t i = 0; i < m_SegmentCount; ++i)
    {
        const Segment& s = m_pSegment[i];
        // Leaf segments report their chain distance before the active check, so inactive leaves
        // report too.
        if (!s.getFirstChild() && m_pSolver)
            m_pSolver->reportReach(s.chainDistance());
        if (!s.isActive())
            continue;
        const Vec4 centre = *s.getSubtreeCentreOfMass();
        const float ratio = s.getMassRatio();
        const Frame& frame = s.frame();
        uint32_t column = s.getDOFOffset();
        for (uint32_t k = 0; k < 3; ++k)
        {
            if (!s.rotationDOF(k))
                continue;
            // A rotation column is the axis scaled by the mass ratio, crossed with the subtree
            // centre; the moment column is that column crossed with the gravity force.
            const Vec4 j = cross(scaled(frame.axes[k], ratio), centre);
            if (balanceRows)
                writeColumn(column, bitAnd(j, mask));
            if (momentRows)
                writeColumn(momentRows, column, cross(j, force));
            ++column;
        }
        if (!s.isTranslational())
            continue;
        for (uint32_t k = 0; k < 3; ++k)
        {
            if (!s.translationDOF(k))
                continue;
            const Vec4 t = scaled(frame.axes[k], ratio);
            if (balanceRows)
                writeColumn(column, m_RootRelative && &s == m_pRoot ? zero4() : bitAnd(t, mask));
            if (momentRows)
                writeColumn(momentRows, column, cross(t, force));
            ++column;
        }
    }
}

void BalanceTask::resetTarget()
{
    if (!m_pRoot)
        return;
    // The target becomes the root's local translation plus its subtree centre plus the offset,
    // with w dropped.
    m_Target = xyz(add(add(*m_pRoot->getLocalTranslation(), *m_pRoot->getSubtreeCentreOfMass()), m_Offset));
}

Vec4* BalanceTask::getBalanceMoment(Vec4* out)
{
    // Without a solver or root the moment is zero.
    if (!m_pSolver || !m_pRoot)
    {
        *out = zero4();
        return out;
    }
    // Forward kinematics must be current before the subtree centre is recomputed from it.
    m_pSolver->ensureForwardKinematics();
    // The subtree centre is otherwise only current during a solve.
    m_pRoot->computeSubtreeCentreOfMass();
    Vec4 moment = cross(centreOfMass(), m_GravityForce);
    for (uint32_t i = 0; i < m_TaskCount; ++i)
        if (const PositionTask* force = activeForceTask(m_pTasks[i]))
        {
            Vec4 m;
            moment = sub(moment, *force->getMoment(&m));
        }
    *out = xyz(moment);
    return out;
}

} // namespace Zel
