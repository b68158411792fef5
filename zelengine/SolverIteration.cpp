// The solve loop and its numeric core: one damped sweep per iteration over the sparse Jacobian.
#include <cmath>

#include "BalanceTask.h"
#include "PositionTask.h"
#include "Solver.h"

namespace Zel
{

namespace
{

// n rounded up to whole groups of four.
uint32_t quads(uint32_t n) { return (n + 3) & ~3u; }

// Aligned loads need 16-byte alignment; the arrays are 128-byte aligned and padded to groups of
// four, so every offset that is a multiple of four can be read.
inline Vec4 loadA(const float* p) { return _mm_load_ps(p); }
inline void storeA(float* p, Vec4 v) { _mm_store_ps(p, v); }

} // namespace

// Returns true with nothing to move, false when the matrices are missing or any iteration
// overflowed or diverged.
bool Solver::solve(uint32_t maxIterations)
{
    bool result = true;
    if (m_NeedsRebuild)
        rebuild();
    // Nothing to move: an empty definition, or bones that never found a root.
    if (!m_pRoot || m_SolveSegmentCount == 0)
        return true;
    if (!m_MatricesAllocated)
        return false;
    if (m_LayoutDirty)
        buildSparsity();

    const uint32_t columns = quads(m_DofCount);
    for (uint32_t c = 0; c < columns; ++c)
        m_SecondaryMotion[c] = 0.0f;

    // The simplified Jacobian is chosen only when every solve segment has its first three DOFs
    // active, no segment but the root translates and no balance task is active.
    bool fullJoints = true;
    bool anyRetargeting = false;
    for (uint32_t i = 0; i < m_SolveSegmentCount; ++i)
    {
        Segment& segment = m_SolveSegments[i];
        fullJoints = fullJoints && segment.isDOFActive(0) && segment.isDOFActive(1) && segment.isDOFActive(2) &&
                     (&segment == m_pRoot || !segment.isTranslational());
        const bool retargeting = segment.isRetargeting();
        anyRetargeting = anyRetargeting || retargeting;
        // The checks above run before this skip, so inactive segments still decide fullJoints and
        // anyRetargeting.
        if (!segment.isActive())
            continue;
        if (retargeting)
            segment.applyRetargeting(m_RetargetingGain);
        else
            segment.applyLimits(m_LimitsGain, m_LimitFactor, m_ColumnWeights);
    }

    const bool balanceActive = m_pBalanceTask && m_pBalanceTask->isActive();
    const bool simplified = fullJoints && !balanceActive;

    // The target pose is computed at most once per solve and shared by every retargeting task and
    // the balance task.
    bool targetPoseDone = false;
    for (uint32_t i = 0; i < m_SolveTaskCount; ++i)
    {
        Task* task = m_SolveTasks[i];
        // With retargeting only active tasks are un-released; without it every task is.
        if (anyRetargeting)
        {
            if (task->isActive())
            {
                task->setReleased(false);
                if (task->isRetargetingTask())
                {
                    if (!targetPoseDone)
                    {
                        m_pRoot->updateGlobalTransforms(&m_BaseFrame, true);
                        targetPoseDone = true;
                    }
                    task->resetTarget();
                }
            }
        }
        else
        {
            task->setReleased(false);
        }
        task->setSimplifiedJacobian(simplified);
    }

    if (balanceActive)
    {
        // Forces are redistributed only when marked dirty and moments are active.
        if (m_SupportDirty && m_pBalanceTask->isMomentsActive())
            distributeSupportForces();
        if (m_pSupportTask)
        {
            m_ZMP = xyz(*m_pSupportTask->getTarget());
            m_BaseFrame.position = xyz(negate(m_ZMP));
        }
        if (m_pBalanceTask->isRetargetingTask())
        {
            if (!targetPoseDone)
            {
                m_pRoot->updateGlobalTransforms(&m_BaseFrame, true);
                targetPoseDone = true;
            }
            m_pBalanceTask->resetTarget();
        }
    }

    // running is the largest task error seen so far, starting at 1, so divergence is judged
    // against at least 1: a largest multiplier of 10 with a rest-length sum of 2 gives 10 > 8, a
    // failed solve.
    float running = 1.0f;
    m_Iteration = 0;
    // The abort only decides whether another iteration starts: the numbers of those that run
    // do not depend on it.
    while (m_Iteration < maxIterations && !(m_pAbortFlag && m_pAbortFlag->load(std::memory_order_relaxed)))
    {
        fillTaskRows();
        // adaptSize runs once, after the first rows are filled.
        if (m_Iteration == 0)
            adaptSize();
        iterate();

        float largestState = 0.0f, largestError = 0.0f;
        float overflow = 0.0f; // stays 0 unless some entry is infinite or not a number
        for (uint32_t r = 0; r < m_RowCount; ++r)
        {
            const float lambda = std::fabs(m_Multipliers[r]), mu = std::fabs(m_NullMultipliers[r]);
            const float b = std::fabs(m_TaskErrors[r]);
            // A finite value times zero is 0, but infinity or NaN times zero is NaN, which makes
            // overflow compare unequal to 0.
            overflow += (lambda + mu + b) * 0.0f;
            largestState = largestState > lambda ? largestState : lambda;
            largestState = largestState > mu ? largestState : mu;
            largestError = largestError > b ? largestError : b;
        }
        running = running > largestError ? running : largestError;
        // An overflowed state has no largest value to compare: it has diverged all the same.
        if (overflow != 0.0f || largestState / running > 4.0f * m_RestLengthSum)
            result = false;

        // Converged when the largest absolute increment falls below the tolerance, never on the
        // first iteration; the final DOFs are integrated from the root and the loop stops without
        // counting this iteration.
        if (m_Iteration > 0 && m_SolutionTolerance > m_AchievedError)
        {
            m_pRoot->integrateDOFs();
            m_FkValid = false;
            break;
        }

        for (uint32_t c = 0; c < columns; ++c)
            m_SecondaryMotion[c] = 0.0f;
        integrateSegments();
        ++m_Iteration;
    }

    // This file refreshes the subtree centres only in fillTaskRows, and there only while a balance
    // task is active.
    m_CentreOfMass = xyz(add(*m_pRoot->getSubtreeCentreOfMass(), *m_pRoot->getLocalTranslation()));
    return result;
}

void Solver::fillTaskRows()
{
    // Tasks report through reportReach, which keeps the largest value, so the maximum is cleared
    // every iteration.
    m_MaxReach = 0.0f;
    if (m_pRoot)
        m_pRoot->updateGlobalTransforms(&m_BaseFrame, false);
    // The balance task fills first, after every solve segment's subtree centre of mass is current.
    if (m_pBalanceTask && m_pBalanceTask->isActive())
    {
        for (uint32_t i = 0; i < m_SolveSegmentCount; ++i)
            m_SolveSegments[i].computeSubtreeCentreOfMass();
        m_pBalanceTask->fillJacobian(m_DofCount, m_RowCount);
    }
    // Deferred tasks fill after all other active tasks, in solve order.
    m_DeferredTasks.removeAll();
    for (uint32_t i = 0; i < m_SolveTaskCount; ++i)
    {
        Task* task = m_SolveTasks[i];
        if (!task->isActive())
            continue;
        if (task->isDeferred())
            m_DeferredTasks.append(task);
        else
            task->fillJacobian(m_DofCount, m_RowCount);
    }
    for (Task* task : m_DeferredTasks)
        task->fillJacobian(m_DofCount, m_RowCount);
}

// y_k = J x_k for the rows of the layout; each row adds its blocks lane by lane and then the lanes.
void Solver::rowProducts(const float* x0, float* y0, const float* x1, float* y1, const float* x2, float* y2) const
{
    // Block starts are one flat list, so the walk pointer moves on by each row's count.
    const uint32_t* blocks = m_RowBlocks;
    for (uint32_t r = 0; r < m_RowCount; ++r)
    {
        const float* row = m_JacobianRows[r];
        Vec4 a0 = zero4(), a1 = zero4(), a2 = zero4();
        const uint32_t count = m_RowBlockCounts[r];
        for (uint32_t k = 0; k < count; ++k)
        {
            const uint32_t c = blocks[k];
            const Vec4 j = loadA(row + c);
            a0 = add(a0, mul(j, loadA(x0 + c)));
            a1 = add(a1, mul(j, loadA(x1 + c)));
            a2 = add(a2, mul(j, loadA(x2 + c)));
        }
        blocks += count;
        y0[r] = _mm_cvtss_f32(sum4(a0));
        y1[r] = _mm_cvtss_f32(sum4(a1));
        y2[r] = _mm_cvtss_f32(sum4(a2));
    }
    // Padding rows are zeroed so the 4-wide row loops in iterate read zeros there.
    for (uint32_t r = m_RowCount; r < quads(m_RowCount); ++r)
        y0[r] = y1[r] = y2[r] = 0.0f;
}

// y_k = J^T x_k for the columns of the layout, over the recorded row blocks of each column.
void Solver::columnProducts(const float* x0, float* y0, const float* x1, float* y1) const
{
    const uint32_t* blocks = m_ColumnBlocks;
    const uint32_t* elements = m_ColumnElements;
    const float* jacobian = m_Jacobian;
    for (uint32_t c = 0; c < m_DofCount; ++c)
    {
        Vec4 a0 = zero4(), a1 = zero4();
        const uint32_t count = m_ColumnBlockCounts[c];
        for (uint32_t k = 0; k < count; ++k)
        {
            const uint32_t r = blocks[k];
            const uint32_t* e = elements + 4 * k;
            // Four flat indexes pick one column's entries from the four rows of block r; packed
            // into lanes 0 to 3, they line up with x at r to r + 3.
            const Vec4 low = _mm_unpacklo_ps(_mm_load_ss(jacobian + e[0]), _mm_load_ss(jacobian + e[1]));
            const Vec4 high = _mm_unpacklo_ps(_mm_load_ss(jacobian + e[2]), _mm_load_ss(jacobian + e[3]));
            const Vec4 j = _mm_movelh_ps(low, high);
            a0 = add(a0, mul(j, loadA(x0 + r)));
            a1 = add(a1, mul(j, loadA(x1 + r)));
        }
        blocks += count;
        elements += 4 * count;
        y0[c] = _mm_cvtss_f32(sum4(a0));
        y1[c] = _mm_cvtss_f32(sum4(a1));
    }
    for (uint32_t c = m_DofCount; c < quads(m_DofCount); ++c)
        y0[c] = y1[c] = 0.0f;
}

void Solver::iterate()
{
    const uint32_t rows = quads(m_RowCount);
    const uint32_t columns = quads(m_DofCount);
    float* z = m_RowScratch[0];
    float* a = m_RowScratch[1];
    float* e = m_RowScratch[2];
    float* s = m_RowScratch[3];
    float* t = m_RowScratch[4];
    float* g = m_ColumnScratch[0];
    float* h = m_ColumnScratch[1];
    float* u = m_ColumnScratch[2];
    float* v = m_ColumnScratch[3];

    // a = W lambda and e = W mu, row by row.
    for (uint32_t r = 0; r < rows; r += 4)
    {
        const Vec4 w = loadA(m_RowWeights + r);
        storeA(a + r, mul(loadA(m_Multipliers + r), w));
        storeA(e + r, mul(loadA(m_NullMultipliers + r), w));
    }
    // g = J^T W lambda and h = J^T W mu.
    columnProducts(a, g, e, h);

    // All bits except the sign, so the and below yields absolute values.
    const Vec4 signMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    Vec4 largest = zero4();
    for (uint32_t c = 0; c < columns; c += 4)
    {
        const Vec4 d = loadA(m_ColumnWeights + c);
        const Vec4 uc = mul(d, loadA(g + c));
        const Vec4 vc = mul(d, loadA(h + c));
        storeA(u + c, uc);
        storeA(v + c, vc);
        // delta q = q + D g - D h; padded lanes stay zero because g and h are zeroed past the DOF
        // count and q was cleared over the padded width.
        const Vec4 step = sub(add(loadA(m_SecondaryMotion + c), uc), vc);
        storeA(m_Increments + c, step);
        largest = _mm_max_ps(largest, _mm_and_ps(step, signMask));
    }
    alignas(16) float lanes[4];
    storeA(lanes, largest);
    // The achieved error is the largest absolute increment over all lanes: lanes 0.1, -0.3, 0, 0.2
    // give 0.3.
    m_AchievedError = std::fmax(std::fmax(lanes[0], lanes[1]), std::fmax(lanes[2], lanes[3]));

    // z = J q needs only q; it shares the pass over the row blocks with s and t.
    rowProducts(m_SecondaryMotion, z, u, s, v, t);

    for (uint32_t r = 0; r < rows; r += 4)
    {
        const Vec4 rho = loadA(m_RowDamping + r);
        const Vec4 lambda = loadA(m_Multipliers + r);
        const Vec4 mu = loadA(m_NullMultipliers + r);
        // lambda' = lambda + (b - J D g) + rho lambda and mu' = mu + (J q - J D h) + rho mu; rho
        // is negative, so with rho -0.1, lambda 1 and b equal to s, lambda becomes 0.9.
        storeA(m_Multipliers + r, add(add(lambda, sub(loadA(m_TaskErrors + r), loadA(s + r))), mul(rho, lambda)));
        storeA(m_NullMultipliers + r, add(add(mu, sub(loadA(z + r), loadA(t + r))), mul(rho, mu)));
    }
}

// Runs after each non-converged iteration. Retargeting segments get limits only when allowed;
// otherwise only translational ones with stretch limits get stretch rows. Poses are left stale for
// the next fill.
void Solver::integrateSegments()
{
    for (uint32_t i = 0; i < m_SolveSegmentCount; ++i)
    {
        Segment& segment = m_SolveSegments[i];
        if (!segment.isActive())
            continue;
        segment.integrateDOFs();
        const bool retargeting = segment.isRetargeting();
        if (retargeting)
            segment.applyRetargeting(m_RetargetingGain);
        if (m_AllowLimitsWithRetargeting || !retargeting)
            segment.applyLimits(m_LimitsGain, m_LimitFactor, m_ColumnWeights);
        else if (segment.isTranslational() && segment.isStretchLimitsEnabled())
            segment.applyStretchRows(nullptr, m_LimitFactor, m_ColumnWeights);
    }
    m_FkValid = false;
}

} // namespace Zel
