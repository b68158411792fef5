// Stands in for the solver around segments and tasks: layout, row table, error vector, fills.
#pragma once

#include <cstdint>
#include <vector>

#include "Task.h"
#include "ZelTestUtil.h"

namespace ZelTest
{

class TaskHarness : public RecordingSolver
{
public:
    TaskHarness() = default;
    TaskHarness(const TaskHarness&) = delete;
    TaskHarness& operator=(const TaskHarness&) = delete;
    ~TaskHarness();

    // Numbers the columns of the segments in the given order and three rows per task (plus
    // three moment rows at the end when asked), as a rebuild does; binds both; zeroes J and E.
    void layout(const std::vector<Zel::Segment*>& segments, const std::vector<Zel::Task*>& tasks,
                bool momentRows = false);
    // Zeroes J and E, then lets every active task mark its structure (a new sparsity pass).
    void registerColumns();
    // Forward kinematics from every parentless segment.
    void updateKinematics();
    // Every active task fills its rows, the deferred ones last (as one solver iteration does).
    void fill();
    void setSimplified(bool on);

    float& J(uint32_t row, uint32_t column) { return m_RowTable[row][column]; }
    float& E(uint32_t row) { return m_Errors[row]; }
    uint32_t rowCount() const { return m_RowCount; }
    uint32_t columnCount() const { return m_ColumnCount; }

    Zel::Frame base;
    uint8_t layoutDirty = 0;

private:
    void release();

    std::vector<Zel::Segment*> m_Segments;
    std::vector<Zel::Task*> m_Tasks;
    uint32_t m_RowCount = 0, m_ColumnCount = 0, m_PaddedColumns = 0, m_PaddedRows = 0;
    float* m_Jacobian = nullptr;
    float* m_Errors = nullptr;
    std::vector<float*> m_RowTable;
    std::vector<float> m_Increments, m_Secondary;
};

} // namespace ZelTest
