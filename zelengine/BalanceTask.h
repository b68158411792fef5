// Zel::BalanceTask: the whole figure's centre of mass toward a target, and its moments toward zero.
#pragma once

#include "IKTask.h"
#include "Task.h"

namespace Zel
{

// Its segment is the first of the solver's array and its range the whole array. The balance
// part owns three rows like any task; the moments part owns the last three rows of the layout.
class BalanceTask final : public Task, public IKBalanceTask
{
public:
    // gravityAxis 0 to 2 (any other leaves the gravity direction zero).
    BalanceTask(bool active, uint32_t priority, Segment* segments, uint32_t segmentCount, uint32_t gravityAxis,
                bool moments, bool balance);
    BalanceTask(const BalanceTask&) = default;
    BalanceTask& operator=(const BalanceTask&) = default;

    // IKTask operations of this kind
    void setTarget(const float* p) override { setBalanceTarget(p[0], p[1], p[2]); }
    void setActive(bool on, bool allAxes) override;
    bool isBalanceTask() const override { return m_Balance; }

    // IKBalanceTask
    void setBalanceTarget(float x, float y, float z) override;
    void setBalanceOffset(float x, float y, float z) override { m_Offset = vec4(x, y, z); }
    const Vec4* getBalanceTarget() const override { return &m_Target; }
    // Moment of gravity about the origin of the solve (the zero moment point) less the force tasks'.
    Vec4* getBalanceMoment(Vec4* out) override;
    void setBalanceActive(bool on) override;
    void setRootRelative(bool on) override { m_RootRelative = on; }
    void setMomentsActive(bool on) override;
    void reservedOperation() override {}
    uint32_t getBalanceCount() const override { return m_BalanceCount; }
    // A zero or non-finite direction is ignored.
    void setGravityDirection(float x, float y, float z) override;
    // Axes other than 0 to 2 are ignored.
    void setGravityAxis(int32_t axis) override;
    const Vec4* getGravityDirection() const override { return &m_GravityDirection; }
    bool isMomentsActive() const override { return m_Moments; }
    bool isBalanceActive() const override { return m_Balance; }

    // Solver side
    void registerColumns(uint32_t columnCount, uint32_t rowCount) override;
    void bindToSolver(SolverLink* solver, uint8_t* layoutDirtyFlag, float** jacobianRows, float* errors) override;
    // The rebuild's binding: the task list of the layout (not owned) comes with it.
    void bindToSolver(SolverLink* solver, uint8_t* layoutDirtyFlag, float** jacobianRows, float* errors,
                      Task* const* tasks, uint32_t taskCount);
    // Before the first layout: setters can reach the solver.
    void attach(SolverLink* solver, uint8_t* layoutDirtyFlag);
    // Zeroes the errors of its rows and, with moments, of the last three of rowCount rows.
    void setRowCount(uint32_t rowCount);
    // Tasks were added or removed: the list is unknown until the next rebuild binds it.
    void forgetTaskList();
    // The figure's weight (total mass x 9.81); the gravity force follows it.
    void setFigureWeight(float weight);
    void fillJacobian(uint32_t columnCount, uint32_t rowCount) override;
    void resetTarget() override;
    void scaleBalanceTarget(float s) { m_Target = scaled(m_Target, s); }

    float figureWeight() const { return m_FigureWeight; }
    Vec4 gravityForce() const { return m_GravityForce; }

private:
    // Every position task of the list learns whether moments are on (and the task active).
    void propagateForceFlags();
    void gravityChanged();
    // World centre of mass: the root's subtree centre plus its joint.
    Vec4 centreOfMass() const;
    // The gravity moment plus the moments of the active force tasks.
    Vec4 momentError(Vec4 c) const;

    uint32_t m_SegmentCount;
    Task* const* m_pTasks = nullptr;
    uint32_t m_TaskCount = 0;
    uint32_t m_BalanceCount = 0; // nothing sets it
    float m_FigureWeight = 0.0f;
    bool m_Moments;
    bool m_Balance;
    bool m_RootRelative = false;
    Vec4 m_Target = zero4();
    Vec4 m_Offset = zero4();
    Vec4 m_GravityForce = zero4();
    Vec4 m_GravityDirection = zero4();
    Segment* m_pRoot = nullptr;
};

} // namespace Zel
