// The solver's layout: column and row numbering, numeric arrays, sparsity, skeleton size and weights.
#include <cmath>
#include <cstring>

#include "BalanceTask.h"
#include "EngineMemory.h"
#include "Solver.h"
#include "Task.h"

namespace Zel
{

namespace
{

// Converts skeleton size into the length used by the size factors and row weights below; at a size
// of 26.737968 the product is 90.
const float kLengthScale = 3.366f;
// Starting value of a segment's shortest-bone search; a result still at this value means no child
// qualified and the segment adds nothing to the bone total.
const float kNoBone = 1e20f;
const float kSingleSegmentSize = 26.737968f; // 90 / 3.366
const float kRowScale = 0.082f;
const float kPositionRowFactor = 0.445f;
const float kOrientationRowFactor = 2.0f;
const float kMomentRowScale = 2e-9f;
const float kMomentLength = 45.2f;
const float kReferenceMass = 80.0f;
// Block index of a balance task without balance rows.
const uint32_t kNoRowBlock = 0x55555555u;

// A row or column array of n entries, read four at a time: padded is always above n.
uint32_t padded(uint32_t n) { return (n + 4) & ~3u; }

// Every solver array comes from the engine allocator with 128-byte alignment, which also keeps
// each padded Jacobian row start aligned for four-wide reads.
template <class T>
T* allocateArray(uint64_t count)
{
    return static_cast<T*>(engineAlloc(count * sizeof(T), 128));
}

// Takes the pointer by reference and nulls it, so releasing twice, or releasing arrays that were
// never allocated, frees nothing the second time.
template <class T>
void releaseArray(T*& block)
{
    if (block)
        engineRelease(block);
    block = nullptr;
}

} // namespace

// Example: at the one-segment size 26.737968, l is 90, so the translation column scale is 10 and
// the limit factor is 0.001; doubling the size makes l 180, the scale 40 and the factor
// 0.001·0.5^0.1.
void Solver::updateSizeFactors()
{
    const double l = kLengthScale * m_SkeletonSize;
    m_TranslationColumnScale = static_cast<float>(10.0 * std::pow(l / 90.0, 2.0));
    m_LimitFactor = static_cast<float>(0.001 * std::pow(90.0 / l, 0.1));
}

// Lays out the numbering, then the arrays, then binds and fills them; false means nothing is ready
// to solve (no segments, no tasks with an unchanged layout, or an allocation failure).
bool Solver::rebuild()
{
    const uint32_t segmentCount = m_Segments.count();
    if (segmentCount == 0)
    {
        // With no segments, every count is zeroed so later passes over segments, tasks or rows run
        // zero times.
        m_SolveSegments = nullptr;
        m_SolveSegmentCount = 0;
        m_SolveTasks = nullptr;
        m_SolveTaskCount = 0;
        m_DofCount = 0;
        m_RowCount = 0;
        m_AchievedError = 0.0f;
        return false;
    }

    m_SolveSegments = m_Segments.data();
    m_SolveSegmentCount = segmentCount;
    uint32_t columns = 0;
    // Columns are numbered in segment order. Example: DOF counts 6, 3, 3 give offsets 0, 6, 9 and
    // 12 columns. The root becomes the last segment with no parent that was not detached during
    // setup.
    for (uint32_t i = 0; i < segmentCount; ++i)
    {
        Segment& segment = m_SolveSegments[i];
        segment.setDOFOffset(columns);
        segment.setIndex(i);
        columns += segment.getDOFCount();
        if (!segment.getParent() && !isDetached(&segment))
            m_pRoot = &segment;
    }

    m_SolveTasks = m_Tasks.begin();
    m_SolveTaskCount = m_Tasks.count();
    if (m_SolveTaskCount == 0)
    {
        m_RowCount = 0;
        m_AchievedError = 0.0f;
        // Arrays narrower than the new column offsets must still be remade.
        if (!m_pBalanceTask && m_MatricesAllocated && columns == m_AllocCols)
            return false;
    }

    uint32_t rows = 0;
    // Rows follow task order, and the block number is the first row divided by three. Example:
    // dimensions 3, 3 give first rows 0 and 3 with blocks 0 and 1.
    for (uint32_t i = 0; i < m_SolveTaskCount; ++i)
    {
        Task* task = m_SolveTasks[i];
        task->assignRows(static_cast<int32_t>(rows), rows / 3);
        rows += task->getDimension();
    }
    if (m_pBalanceTask)
    {
        if (m_pBalanceTask->isBalanceActive())
        {
            m_pBalanceTask->assignRows(static_cast<int32_t>(rows), rows / 3);
            rows += 3;
        }
        else
        {
            // A first row of -1 makes the row weight and damping updates skip the balance task.
            m_pBalanceTask->assignRows(-1, kNoRowBlock);
        }
        // The moment rows are always the last three.
        if (m_pBalanceTask->isMomentsActive())
            rows += 3;
    }
    // At least one row is kept so every row array has a real entry even when no task contributes
    // one.
    if (rows == 0)
        rows = 1;
    m_RowCount = rows;

    // Reallocation happens only on a size change, so a rebuild with the same shape keeps the
    // arrays and their contents.
    if (!m_MatricesAllocated || m_AllocRows != m_RowCount || m_AllocCols != columns)
    {
        m_AllocRows = m_RowCount;
        m_AllocCols = columns;
        if (!allocateMatrices())
            return false;
    }
    m_DofCount = columns;

    // The size factors depend on the skeleton size, so they are recomputed right after it.
    if (m_SizeDirty)
    {
        computeSkeletonSize();
        updateSizeFactors();
    }
    if (!m_FkValid && m_pRoot)
        m_pRoot->updateGlobalTransforms(&m_BaseFrame, false);

    // The deferred tasks of a solve are collected here without allocating.
    if (m_DeferredTasks.capacity() < m_SolveTaskCount)
        m_DeferredTasks.reserve(m_SolveTaskCount);

    // The order matters: binding hands the task row pointers into the current Jacobian,
    // computeError writes through them into m_TaskErrors, and the weight and damping writes need
    // the rows assigned above.
    for (uint32_t i = 0; i < m_SolveTaskCount; ++i)
    {
        Task* task = m_SolveTasks[i];
        task->bindToSolver(this, &m_LayoutDirty, m_JacobianRows, m_TaskErrors);
        task->computeError();
        updateTaskRowWeights(task);
        updateTaskRowDamping(task);
    }
    if (BalanceTask* balance = m_pBalanceTask)
    {
        // The balance task gets the solve task list too, and the full row count, because its rows
        // and the moment rows sit after all other tasks.
        balance->bindToSolver(this, &m_LayoutDirty, m_JacobianRows, m_TaskErrors, m_SolveTasks, m_SolveTaskCount);
        balance->setRowCount(m_RowCount);
        if (balance->isBalanceActive())
        {
            updateTaskRowWeights(balance);
            updateTaskRowDamping(balance);
        }
        updateMomentRowWeights();
        updateMomentRowDamping();
    }

    // Multipliers start from the freshly computed task errors, so those errors must be written
    // before this copy.
    for (uint32_t i = 0; i < m_RowCount; ++i)
        m_Multipliers[i] = m_TaskErrors[i];
    std::memset(m_NullMultipliers, 0, sizeof(float) * m_AllocRows);

    // Segments are rebound on every rebuild because m_Increments and m_SecondaryMotion may have
    // been reallocated above.
    for (uint32_t i = 0; i < segmentCount; ++i)
    {
        bindSegment(m_SolveSegments[i]);
        updateSegmentColumnWeights(&m_SolveSegments[i]);
    }
    // computeSkeletonSize leaves m_MassDirty set, so a rebuild after a size change also normalises
    // masses here.
    if (m_MassDirty)
        normaliseMasses();
    if (m_pRoot)
        m_TranslateRoot = m_pRoot->isTranslational() && m_pRoot->isFreeTranslation();

    // Marks the sparsity as stale; buildSparsity clears the flag once the block lists match this
    // layout.
    m_LayoutDirty = 1;
    m_NeedsRebuild = false;
    return true;
}

// Every pointer is nulled by releaseArray, so this runs both before each allocation and after a
// partial one.
void Solver::freeMatrices()
{
    releaseArray(m_Jacobian);
    releaseArray(m_JacobianRows);
    releaseArray(m_TaskErrors);
    releaseArray(m_Multipliers);
    releaseArray(m_NullMultipliers);
    releaseArray(m_RowWeights);
    releaseArray(m_RowDamping);
    releaseArray(m_ColumnWeights);
    releaseArray(m_SecondaryMotion);
    releaseArray(m_Increments);
    for (float*& scratch : m_RowScratch)
        releaseArray(scratch);
    for (float*& scratch : m_ColumnScratch)
        releaseArray(scratch);
    releaseArray(m_RowBlocks);
    releaseArray(m_RowBlockCounts);
    releaseArray(m_ColumnBlocks);
    releaseArray(m_ColumnBlockCounts);
    releaseArray(m_ColumnElements);
    m_MatricesAllocated = false;
}

// Sizes come from m_AllocRows and m_AllocCols, set by the caller; counts are padded to whole
// groups of four for the flat arrays.
bool Solver::allocateMatrices()
{
    freeMatrices();
    m_PaddedCols = padded(m_AllocCols);
    m_PaddedRows = padded(m_AllocRows);
    const uint64_t rows = m_PaddedRows, cols = m_PaddedCols;

    // A row has at most cols/4 column blocks, so this holds the worst case for every real row; the
    // column block list is bounded the same way by rows/4 per column.
    m_RowBlocks = allocateArray<uint32_t>(uint64_t(m_AllocRows) * (cols / 4));
    m_RowBlockCounts = allocateArray<uint32_t>(rows);
    m_ColumnBlocks = allocateArray<uint32_t>(uint64_t(m_AllocCols) * (rows / 4));
    m_ColumnBlockCounts = allocateArray<uint32_t>(cols);
    // Four Jacobian element indices per column block: at most rows/4 blocks per column times 4
    // gives rows entries per column.
    m_ColumnElements = allocateArray<uint32_t>(rows * m_AllocCols);
    m_Jacobian = allocateArray<float>(rows * cols);
    m_JacobianRows = allocateArray<float*>(rows);
    // Row and column vectors hold whole groups of four; the padding stays zero.
    m_TaskErrors = allocateArray<float>(rows);
    m_Multipliers = allocateArray<float>(rows);
    m_NullMultipliers = allocateArray<float>(rows);
    m_RowWeights = allocateArray<float>(rows);
    m_RowDamping = allocateArray<float>(rows);
    m_ColumnWeights = allocateArray<float>(cols);
    m_SecondaryMotion = allocateArray<float>(cols);
    m_Increments = allocateArray<float>(cols);
    bool complete = m_RowBlocks && m_RowBlockCounts && m_ColumnBlocks && m_ColumnBlockCounts && m_ColumnElements &&
                    m_Jacobian && m_JacobianRows && m_TaskErrors && m_Multipliers && m_NullMultipliers &&
                    m_RowWeights && m_RowDamping && m_ColumnWeights && m_SecondaryMotion && m_Increments;
    // The allocation sits on the left of && so it runs even after a failure, leaving every pointer
    // either valid or null for freeMatrices.
    for (float*& scratch : m_RowScratch)
        complete = (scratch = allocateArray<float>(rows)) && complete;
    for (float*& scratch : m_ColumnScratch)
        complete = (scratch = allocateArray<float>(cols)) && complete;
    // On failure nothing is left half-sized: arrays are freed and all counts zeroed, so a later
    // rebuild sees unallocated matrices and tries again.
    if (!complete)
    {
        freeMatrices();
        m_AllocRows = m_AllocCols = m_PaddedRows = m_PaddedCols = 0;
        m_RowCount = m_DofCount = 0;
        return false;
    }

    // Row pointers cover the padded rows too, each pointing into the one contiguous Jacobian at a
    // stride of the padded column count.
    for (uint32_t r = 0; r < m_PaddedRows; ++r)
        m_JacobianRows[r] = m_Jacobian + uint64_t(r) * m_PaddedCols;
    // Default damping is the precision numerator alone, the value a row gets from a task precision
    // of 1.
    for (uint32_t r = 0; r < m_AllocRows; ++r)
        m_RowDamping[r] = m_TaskPrecisionNumerator;
    for (uint32_t c = 0; c < m_AllocCols; ++c)
        m_ColumnWeights[c] = 1.0f;
    updateSizeFactors();
    m_MatricesAllocated = true;
    m_LayoutDirty = 1;
    return true;
}

// Finds which groups of four entries in each row and column are nonzero, so the solver touches
// only those; tasks mark their entries with 1.0 after the whole Jacobian is cleared.
void Solver::buildSparsity()
{
    if (!m_MatricesAllocated)
        return;
    std::memset(m_Jacobian, 0, sizeof(float) * m_PaddedRows * m_PaddedCols);
    for (uint32_t i = 0; i < m_SolveTaskCount; ++i)
        if (m_SolveTasks[i]->isActive())
            m_SolveTasks[i]->registerColumns(m_DofCount, m_RowCount);
    if (m_pBalanceTask && m_pBalanceTask->isActive())
        m_pBalanceTask->registerColumns(m_DofCount, m_RowCount);

    uint32_t entries = 0;
    // Row blocks are stored one row after another; m_RowBlockCounts gives each row's share.
    // Columns are scanned in increasing order, so a repeated block is always the one just written.
    // Example: nonzeros at columns 1, 2, 5 give blocks 0 and 4, count 2.
    for (uint32_t r = 0; r < m_RowCount; ++r)
    {
        const float* row = m_JacobianRows[r];
        uint32_t count = 0;
        for (uint32_t c = 0; c < m_DofCount; ++c)
        {
            if (row[c] == 0.0f)
                continue;
            const uint32_t start = c & ~3u;
            // When count is 0 the comparison is not evaluated, so entries - 1 is never read at
            // entries 0.
            if (count == 0 || m_RowBlocks[entries - 1] != start)
            {
                m_RowBlocks[entries++] = start;
                ++count;
            }
        }
        m_RowBlockCounts[r] = count;
    }

    entries = 0;
    // Same scheme per column over rows, adding the flat indices of the block's four Jacobian
    // elements. Example: column 2, nonzero rows 0 and 5, padded columns 8 give blocks 0 and 4 with
    // indices 2, 10, 18, 26 and 34, 42, 50, 58.
    for (uint32_t c = 0; c < m_DofCount; ++c)
    {
        uint32_t count = 0;
        for (uint32_t r = 0; r < m_RowCount; ++r)
        {
            if (m_JacobianRows[r][c] == 0.0f)
                continue;
            const uint32_t start = r & ~3u;
            if (count == 0 || m_ColumnBlocks[entries - 1] != start)
            {
                uint32_t* elements = m_ColumnElements + 4 * entries;
                for (uint32_t k = 0; k < 4; ++k)
                    elements[k] = (start + k) * m_PaddedCols + c;
                m_ColumnBlocks[entries++] = start;
                ++count;
            }
        }
        m_ColumnBlockCounts[c] = count;
    }
    m_LayoutDirty = 0;
}

// Picks for each segment the shortest child offset that is longer than a fiftieth of the mean bone
// counted so far, then takes the longest chain sum as the skeleton size.
void Solver::computeSkeletonSize()
{
    const uint32_t count = m_Segments.count();
    float total = 0.0f;
    uint32_t counted = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        Segment& segment = m_Segments[i];
        float best = kNoBone;
        Vec4 bestVector = zero4();
        for (const Segment* child = segment.getFirstChild(); child; child = child->getNextSibling())
        {
            const Vec4 offset = *child->getLocalTranslation();
            const float length = length3(offset);
            // The first bone found is taken at any length. Example: with total 20 over 2 bones the
            // threshold is 20 / 100 = 0.2, so a child at 0.1 is skipped and one at 0.5 qualifies.
            const bool qualifies = counted == 0 || length > total / (50.0f * static_cast<float>(counted));
            if (qualifies && length < best)
            {
                best = length;
                bestVector = offset;
            }
        }
        // A segment without a qualifying child gets a zero bone vector.
        segment.setBoneVector(bestVector);
        if (best < kNoBone)
        {
            total += best;
            ++counted;
        }
    }
    m_TotalBoneLength = total;

    m_SkeletonSize = 0.0f;
    // Without any bone length there is nothing to measure: the one-segment size stands in.
    if (count == 1 || (count > 1 && !(total > 0.0f)))
    {
        m_SkeletonSize = kSingleSegmentSize;
        m_TotalBoneLength = 1.0f;
    }
    else
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            float chain = 0.0f;
            m_Segments[i].sumChainLength(&chain);
            if (chain > m_SkeletonSize)
                m_SkeletonSize = chain;
        }
    }
    // Masses are spread using the bone total just computed; normalisation is left to the next
    // rebuild through m_MassDirty.
    distributeMass();
    m_SizeDirty = false;
    m_MassDirty = true;
}

void Solver::distributeMass()
{
    // The segments would ask for a normalisation after each mass; it waits for the whole set.
    m_DistributingMass = true;
    // Mass per unit of bone length. Example: total mass 80 over bone length 4 is 20 per unit, so a
    // centre-of-mass offset of 0.5 gives 2 · 0.5 · 20 = 20.
    const float perLength = m_TotalMass / m_TotalBoneLength;
    for (uint32_t i = 0; i < m_Segments.count(); ++i)
    {
        Segment& segment = m_Segments[i];
        segment.setMass(2.0f * length3(*segment.getCentreOfMassOffset()) * perLength);
    }
    m_DistributingMass = false;
    m_MassDirty = true;
}

// The total mass is replaced by the sum of segment masses before subtree masses are computed
// against it.
void Solver::normaliseMasses()
{
    const uint32_t count = m_Segments.count();
    // Returns early while distributeMass runs, which is how the per-segment normalisation requests
    // are held back.
    if (count == 0 || m_DistributingMass)
        return;
    float total = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
        total += m_Segments[i].getMass();
    m_TotalMass = total;
    for (uint32_t i = 0; i < count; ++i)
        m_Segments[i].computeSubtreeMass(total);
    updateBalanceWeight();
    m_MassDirty = false;
}

// Only active DOF slots take a column, in slot order. Example: offset 6 with slots 0, 2, 3 active
// fills columns 6, 7, 8; slots 0 to 2 take the weight as is, while column 8 gets it times the
// translation scale and factor.
void Solver::updateSegmentColumnWeights(Segment* segment)
{
    if (!m_MatricesAllocated || !segment)
        return;
    uint32_t column = segment->getDOFOffset();
    for (uint32_t k = 0; k < 6 && column < m_DofCount; ++k)
    {
        if (!segment->isDOFActive(k))
            continue;
        const float w = segment->getWeight(k);
        m_ColumnWeights[column] = k < 3 ? w : m_TranslationColumnScale * w * m_TranslationWeightFactor;
        ++column;
    }
}

// Orientation rows do not depend on size; position rows fall with the square of the size. Example:
// l = 110 makes relative 2, so position rows get a quarter of their weight at l = 55.
void Solver::updateTaskRowWeights(Task* task)
{
    if (!m_MatricesAllocated || !task || task->getFirstRow() < 0)
        return;
    const uint32_t first = static_cast<uint32_t>(task->getFirstRow());
    const float l = kLengthScale * m_SkeletonSize;
    float scale;
    if (task->isOrientationTask())
    {
        scale = kRowScale * kOrientationRowFactor * m_PCoefficient / 55.0f;
    }
    else
    {
        const float relative = l / 55.0f;
        scale = kRowScale * kPositionRowFactor * m_PCoefficient / (55.0f * (relative * relative));
    }
    const uint32_t dimension = task->getDimension();
    // Writes stop at the allocated row count, so a task whose rows are stale after a layout change
    // cannot reach past the arrays.
    for (uint32_t k = 0; k < dimension && first + k < m_AllocRows; ++k)
        m_RowWeights[first + k] = scale * task->getWeight(k);
}

// Damping is the numerator divided by the axis precision, held in [0.001, 2] by Task, so it lies
// between half and a thousand times the numerator; precision 0.5 gives twice the numerator.
void Solver::updateTaskRowDamping(Task* task)
{
    if (!m_MatricesAllocated || !task || task->getFirstRow() < 0)
        return;
    const uint32_t first = static_cast<uint32_t>(task->getFirstRow());
    const uint32_t dimension = task->getDimension();
    for (uint32_t k = 0; k < dimension && first + k < m_AllocRows; ++k)
        m_RowDamping[first + k] = m_TaskPrecisionNumerator / task->getPrecision(k);
}

void Solver::updateMomentRowWeights()
{
    // Right after the moments were switched on the last rows still belong to other tasks; the
    // rebuild that follows writes every row weight again.
    if (!m_pBalanceTask || !m_pBalanceTask->isMomentsActive() || !m_MatricesAllocated || m_AllocRows < 3)
        return;
    // The moment weight falls with the square of size and mass. Example: l = 45.2 and total mass
    // 80 make both ratios 1, so the weight is 2e-9 times m_MomentsWeight.
    const float l = kLengthScale * m_SkeletonSize;
    const float size = kMomentLength / l;
    const float mass = kReferenceMass / m_TotalMass;
    const float weight = kMomentRowScale * (size * size) * (mass * mass) * m_MomentsWeight;
    // The moment rows are the last three of the allocated rows, which match the last three rows
    // laid out by rebuild.
    for (uint32_t r = m_AllocRows - 3; r < m_AllocRows; ++r)
        m_RowWeights[r] = weight;
}

void Solver::updateMomentRowDamping()
{
    if (!m_pBalanceTask || !m_pBalanceTask->isMomentsActive() || !m_MatricesAllocated || m_AllocRows < 3)
        return;
    for (uint32_t r = m_AllocRows - 3; r < m_AllocRows; ++r)
        m_RowDamping[r] = m_MomentsDamping;
}

// Adopts the reported reach only when it differs from the current size by more than that size:
// above twice the size or below zero. Example: size 1 takes a reach of 2.5 but keeps itself at a
// reach of 1.8.
void Solver::adaptSize()
{
    const float reach = m_MaxReach;
    if (reach == 0.0f || !(std::fabs(reach - m_SkeletonSize) > m_SkeletonSize))
        return;
    m_SkeletonSize = reach;
    updateSizeFactors();
    // Row weights are rewritten now because they depend on the size just changed.
    for (uint32_t i = 0; i < m_SolveTaskCount; ++i)
        updateTaskRowWeights(m_SolveTasks[i]);
    if (m_pBalanceTask && m_pBalanceTask->isBalanceActive())
        updateTaskRowWeights(m_pBalanceTask);
    updateMomentRowWeights();
}

void Solver::reportReach(float reach)
{
    if (reach > m_MaxReach)
        m_MaxReach = reach;
}

void Solver::reset()
{
    // Each allocated row restarts with a multiplier of 0.1 and a null multiplier of 0.
    if (m_RowCount != 0 && m_MatricesAllocated)
    {
        for (uint32_t i = 0; i < m_AllocRows; ++i)
        {
            m_NullMultipliers[i] = 0.0f;
            m_Multipliers[i] = 0.1f;
        }
    }
    for (uint32_t i = 0; i < m_SolveSegmentCount; ++i)
        m_SolveSegments[i].reset();
}

// The next rebuild recomputes skeleton size, the size factors and masses.
void Solver::invalidate()
{
    m_SizeDirty = true;
    m_MassDirty = true;
    m_NeedsRebuild = true;
}

// Null unless a balance task exists and is active; otherwise points at the solver's own ZMP
// member.
const Vec4* Solver::activeZeroMomentPoint() const
{
    if (m_pBalanceTask && m_pBalanceTask->isActive())
        return &m_ZMP;
    return nullptr;
}

} // namespace Zel
