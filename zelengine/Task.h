// Zel::Task, the state every task shares, and the row/column interface the solver drives.
#pragma once

#include <cstdint>

#include "EngineMemory.h"
#include "IKTask.h"
#include "SegmentO.h"
#include "SolverLink.h"
#include "ZelMath.h"

namespace Zel
{

class Task : public virtual IKTask
{
public:
    // Takes the next process-wide serial (1 for the first task); copies keep it.
    Task(uint32_t dimension, bool active, Segment* segment);
    Task(const Task&) = default;
    Task& operator=(const Task&) = default;
    ~Task() override = default;

    // IKTask
    int32_t getFirstRow() const override { return m_Rows[0]; }
    uint32_t getRowBlock() const override { return m_RowBlock; }
    uint32_t getDimension() const override { return m_Dimension; }
    uint32_t getActiveAxisCount() const override;
    bool isActive() const override { return m_Active; }
    float getWeight() const override { return m_Weight; }
    void setDepth(uint32_t depth) override;
    int32_t getDepth() const override { return m_Depth; }
    void setWeight(float w) override;
    void setWeight(uint32_t axis, float w) override;
    float getWeight(uint32_t axis) const override { return axis < 3 ? m_AxisWeight[axis] : 0.0f; }
    void setPrecision(float p) override;
    void setPrecision(uint32_t axis, float p) override;
    float getPrecision(uint32_t axis) const override { return axis < 3 ? m_AxisPrecision[axis] : 0.0f; }
    void setPriority(uint32_t) override {}
    void setPriority(uint32_t, uint32_t) override {}
    uint32_t getPriority(uint32_t axis) const override { return axis < 3 ? m_AxisPriority[axis] : 0; }
    uint32_t getPriority() const override { return m_Priority; }
    void setTarget(const float*) override {}
    void scaleTarget(float) override {}
    void setActive(bool on, bool allAxes) override;
    void setActiveAxes(bool x, bool y, bool z) override;
    bool isAxisActive(uint32_t axis) const override { return axis < 3 && m_AxisActive[axis]; }
    bool isPositionTask() const override { return false; }
    bool isOrientationTask() const override { return false; }
    bool isForceTask() const override { return false; }
    bool isSupportTask() const override { return false; }
    bool isBalanceTask() const override { return false; }
    void setRetargetingTask(bool on, int32_t count) override;
    bool isRetargetingTask() const override { return m_RetargetingTask; }
    IKSegment* getSegment() const override { return m_pSegment; }
    SolverLink* getSolver() const override { return m_pSolver; }
    void setUserData(uint64_t value) override { m_UserData = value; }
    uint64_t getUserData() const override { return m_UserData; }
    bool isDeferred() const override { return m_Deferred; }
    IKTask* getDependentTask() const override { return m_pDependentTask; }
    IKTask* getSourceTask() const override { return m_pSourceTask; }

    // Solver side, once per layout or per iteration.
    virtual void setSimplifiedJacobian(bool on);
    // Marks the task's possibly non-zero Jacobian entries with 1.0 (structure pass).
    virtual void registerColumns(uint32_t columnCount, uint32_t rowCount);
    // jacobianRows: one pointer per Jacobian row; errors: the error vector. Rows must be laid out.
    virtual void bindToSolver(SolverLink* solver, uint8_t* layoutDirtyFlag, float** jacobianRows, float* errors);
    // Writes the task's rows and errors for the current pose. rowCount: the moment rows are its
    // last three.
    virtual void fillJacobian(uint32_t columnCount, uint32_t rowCount) = 0;
    virtual void computeError() {}
    virtual void resetTarget() {}

    // Solver side: layout, dependencies and reads.
    // Rows first, first + 1, first + 2 (first = -1: no rows).
    void assignRows(int32_t first, uint32_t rowBlock);
    Segment* segment() const { return m_pSegment; }
    uint32_t serial() const { return m_Serial; }
    bool isSimplifiedJacobian() const { return m_SimplifiedJacobian; }
    bool isReleased() const { return m_Released; }
    void setReleased(bool on) { m_Released = on; }
    void setDeferred(bool on) { m_Deferred = on; }
    Task* sourceTask() const { return m_pSourceTask; }
    Task* dependentTask() const { return m_pDependentTask; }
    void setSourceTask(Task* task) { m_pSourceTask = task; }
    void setDependentTask(Task* task) { m_pDependentTask = task; }
    float precision() const { return m_Precision; }
    // Appends this task's section of the settings file; write failures are not reported.
    void dump(const char* path) const;

protected:
    void markLayout();
    // All bits set in the lanes of active axes: rows of inactive axes get zeros.
    Vec4 activeAxisMask() const { return laneMask(m_AxisActive[0], m_AxisActive[1], m_AxisActive[2]); }
    // Rows first to first + 2 of the error vector and of one Jacobian column (x, y, z of v).
    void writeErrors(Vec4 e) const
    {
        alignas(16) float f[4];
        _mm_store_ps(f, e);
        float* out = m_pErrors + m_Rows[0];
        out[0] = f[0];
        out[1] = f[1];
        out[2] = f[2];
    }
    void writeColumn(uint32_t column, Vec4 v) const { writeColumn(m_OwnRows, column, v); }
    // The same into three other rows (the solver's moment rows).
    static void writeColumn(float* const* rows, uint32_t column, Vec4 v)
    {
        alignas(16) float f[4];
        _mm_store_ps(f, v);
        rows[0][column] = f[0];
        rows[1][column] = f[1];
        rows[2][column] = f[2];
    }
    // The error rows of the active axes only; the others keep what they hold.
    void writeActiveErrors(Vec4 e) const;
    void clearRows(uint32_t columnCount) const;
    void zeroErrors() const;
    // Segments a fill walks: from the task's segment toward the root, depth compared unsigned.
    uint32_t walkLength() const { return static_cast<uint32_t>(m_Depth); }

    int32_t m_Rows[3] = {-1, 0, 0};
    uint32_t m_RowBlock = 0;
    uint32_t m_Dimension;
    uint32_t m_Priority = 0;
    bool m_SimplifiedJacobian = false;
    bool m_Active;
    bool m_RetargetingTask = false;
    bool m_Released = false;
    bool m_Deferred = false;
    bool m_AxisActive[3] = {true, true, true};
    Segment* m_pSegment;
    float m_Weight = 1.0f;
    float m_AxisWeight[3] = {1.0f, 1.0f, 1.0f};
    float m_AxisPrecision[3] = {1.0f, 1.0f, 1.0f};
    float m_Precision = 1.0f;
    uint32_t m_AxisPriority[3] = {0, 0, 0};
    int32_t m_Depth = -1;
    uint32_t m_Serial;
    float** m_pJacobianRows = nullptr;
    float* m_OwnRows[3] = {nullptr, nullptr, nullptr};
    float* m_pErrors = nullptr;
    uint8_t* m_pLayoutDirtyFlag = nullptr;
    SolverLink* m_pSolver = nullptr;
    uint64_t m_UserData = 0;
    Task* m_pSourceTask = nullptr;
    Task* m_pDependentTask = nullptr;
};

// The task object behind an interface pointer the solver handed out (null for anything else).
inline Task* taskOf(IKTask* task) { return dynamic_cast<Task*>(task); }

// The solver makes a task by constructing it and copying it into a 128-byte aligned engine block.
template <class T>
T* makeTask(const T& prototype)
{
    return engineNew<T>(prototype);
}

// Destroys a task made by makeTask and releases its block through the free hook.
inline void destroyTask(Task* task) { engineDelete(task); }

} // namespace Zel
