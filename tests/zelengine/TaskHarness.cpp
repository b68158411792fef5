// The test stand-in for the solver's layout and iteration around the tasks.
#include "TaskHarness.h"

#include <cstring>

#include "EngineMemory.h"

namespace ZelTest
{

// Releasing the buffers here means every harness frees what its last layout allocated.
TaskHarness::~TaskHarness() { release(); }

void TaskHarness::release()
{
    if (m_Jacobian)
        Zel::engineRelease(m_Jacobian);
    if (m_Errors)
        Zel::engineRelease(m_Errors);
    // Nulling both pointers lets release run again, from a later layout or the destructor, without
    // freeing the same block twice.
    m_Jacobian = m_Errors = nullptr;
}

void TaskHarness::layout(const std::vector<Zel::Segment*>& segments, const std::vector<Zel::Task*>& tasks,
                         bool momentRows)
{
    // A second layout on the same harness frees the previous buffers before it sizes new ones.
    release();
    m_Segments = segments;
    m_Tasks = tasks;
    m_ColumnCount = 0;
    // Columns follow the segment order: each segment's offset is the running sum of the DOF counts
    // before it, so with three DOFs each the offsets are 0, 3, 6 and so on.
    for (uint32_t i = 0; i < segments.size(); ++i)
    {
        segments[i]->setIndex(i);
        segments[i]->setDOFOffset(m_ColumnCount);
        m_ColumnCount += segments[i]->getDOFCount();
    }
    m_RowCount = 0;
    for (Zel::Task* t : tasks)
    {
        // Each task gets its first row and that row divided by three, which is the task's position
        // in the list when every earlier task has three rows.
        t->assignRows(static_cast<int32_t>(m_RowCount), m_RowCount / 3);
        m_RowCount += t->getDimension();
    }
    // The three optional moment rows always come after all task rows.
    if (momentRows)
        m_RowCount += 3;
    // This rounds up past the count to a multiple of four and always leaves at least one spare: 27
    // rows give 28, and 28 give 32.
    m_PaddedRows = (m_RowCount + 4) & ~3u;
    m_PaddedColumns = (m_ColumnCount + 4) & ~3u;
    // The size is in bytes, four per float, with rows laid end to end at a stride of the padded
    // column count.
    m_Jacobian = static_cast<float*>(Zel::engineAlloc(uint64_t(m_PaddedRows) * m_PaddedColumns * 4, 128));
    m_Errors = static_cast<float*>(Zel::engineAlloc(m_PaddedRows * 4, 128));
    m_RowTable.resize(m_PaddedRows);
    // The row table holds one pointer per padded row into the single Jacobian block, and tasks
    // index the matrix through it.
    for (uint32_t r = 0; r < m_PaddedRows; ++r)
        m_RowTable[r] = m_Jacobian + uint64_t(r) * m_PaddedColumns;
    m_Increments.assign(m_PaddedColumns, 0.0f);
    m_Secondary.assign(m_PaddedColumns, 0.0f);
    // Segments and tasks keep pointers into these buffers, so a later layout that reallocates them
    // must bind them again.
    for (Zel::Segment* s : segments)
        s->bindToSolver(this, &layoutDirty, m_Increments.data(), m_Secondary.data());
    for (Zel::Task* t : tasks)
        t->bindToSolver(this, &layoutDirty, m_RowTable.data(), m_Errors);
}

void TaskHarness::registerColumns()
{
    // Zeroing first means each active task's marks are the only non-zero entries after the pass.
    std::memset(m_Jacobian, 0, size_t(m_PaddedRows) * m_PaddedColumns * 4);
    std::memset(m_Errors, 0, size_t(m_PaddedRows) * 4);
    for (Zel::Task* t : m_Tasks)
        if (t->isActive())
            t->registerColumns(m_ColumnCount, m_RowCount);
}

void TaskHarness::updateKinematics()
{
    // Each parentless segment starts a transform pass from the harness's base frame.
    for (Zel::Segment* s : m_Segments)
        if (!s->getParent())
            s->updateGlobalTransforms(&base, false);
}

void TaskHarness::fill()
{
    // maxReach is reset so that its value after a fill comes only from the tasks filled in that
    // pass.
    maxReach = 0.0f;
    for (Zel::Task* t : m_Tasks)
        if (t->isActive() && !t->isDeferred())
            t->fillJacobian(m_ColumnCount, m_RowCount);
    // Deferred tasks fill after all others, so a source task can release its dependent within the
    // same fill.
    for (Zel::Task* t : m_Tasks)
        if (t->isActive() && t->isDeferred())
            t->fillJacobian(m_ColumnCount, m_RowCount);
}

void TaskHarness::setSimplified(bool on)
{
    for (Zel::Task* t : m_Tasks)
        t->setSimplifiedJacobian(on);
}

} // namespace ZelTest
