// The solver's balance task: adding, reconfiguring and removing it, and the support forces.
#include "BalanceTask.h"
#include "PositionTask.h"
#include "Solver.h"

namespace Zel
{

namespace
{

// Gravitational acceleration; updateBalanceWeight multiplies the total mass by it, so the default
// 80 kg gives a figure weight of 80 × 9.81 = 784.8.
const float kGravity = 9.81f;

} // namespace

IKBalanceTask* Solver::addBalanceTask(uint32_t gravityAxis, bool moments, bool balance, int32_t priority)
{
    // A second call changes the existing task in place: no new task, no layout flags are set and
    // the balance target is left as it was.
    if (BalanceTask* task = m_pBalanceTask)
    {
        task->setGravityAxis(static_cast<int32_t>(gravityAxis));
        task->setMomentsActive(moments);
        task->setBalanceActive(balance);
        task->setPriority(static_cast<uint32_t>(priority));
        return task;
    }

    BalanceTask* task = makeTask(BalanceTask(moments || balance, static_cast<uint32_t>(priority), m_Segments.data(),
                                             m_Segments.count(), gravityAxis, moments, balance));
    // When makeTask fails the solver keeps no balance task and nothing else is changed.
    if (!task)
        return nullptr;
    m_pBalanceTask = task;
    task->attach(this, &m_LayoutDirty);
    updateBalanceWeight();
    m_LayoutDirty = 1;
    m_NeedsRebuild = true;
    // With a root, the first balance target is the current centre of mass: global poses are
    // brought up to date and masses normalised before the root's subtree centre plus its local
    // translation is taken; without a root the target stays as constructed.
    if (m_pRoot)
    {
        ensureForwardKinematics();
        normaliseMasses();
        m_pRoot->computeSubtreeCentreOfMass();
        m_CentreOfMass = xyz(add(*m_pRoot->getSubtreeCentreOfMass(), *m_pRoot->getLocalTranslation()));
        task->setBalanceTarget(getX(m_CentreOfMass), getY(m_CentreOfMass), getZ(m_CentreOfMass));
    }
    return task;
}

IKBalanceTask* Solver::getBalanceTask() const { return m_pBalanceTask; }

void Solver::removeBalanceTask()
{
    BalanceTask* task = m_pBalanceTask;
    if (!task)
        return;
    task->setMomentsActive(false);
    // The task's list may be stale (tasks added since the last rebuild): a position task left
    // believing in moment rows would add its moments into rows that are no longer there.
    for (Task* t : m_Tasks)
        if (auto* position = dynamic_cast<PositionTask*>(t))
            position->setBalanceMomentsActive(false);
    m_pBalanceTask = nullptr;
    destroyTask(task);
    m_LayoutDirty = 1;
    m_NeedsRebuild = true;
}

void Solver::updateBalanceWeight()
{
    if (m_pBalanceTask)
        m_pBalanceTask->setFigureWeight(m_TotalMass * kGravity);
}

// Needs m_pBalanceTask; solve calls this only while that task is active. Net force n is gravity
// plus the forces of active non-support force tasks; each active support task receives -n scaled
// by its support ratio, so two supports at ratio 0.5 split it evenly.
void Solver::distributeSupportForces()
{
    Vec4 net = m_pBalanceTask->gravityForce();
    for (uint32_t i = 0; i < m_SolveTaskCount; ++i)
    {
        Task* task = m_SolveTasks[i];
        if (task->isActive() && task->isForceTask() && !task->isSupportTask())
            if (auto* position = dynamic_cast<PositionTask*>(task))
                net = add(net, *position->getForce());
    }
    const Vec4 support = xyz(negate(net));

    bool found = false;
    for (uint32_t i = 0; i < m_SolveTaskCount; ++i)
    {
        Task* task = m_SolveTasks[i];
        if (!task->isActive() || !task->isSupportTask())
            continue;
        auto* position = dynamic_cast<PositionTask*>(task);
        if (!position)
            continue;
        const Vec4 share = xyz(scaled(support, position->getSupportRatio()));
        position->setForce(getX(share), getY(share), getZ(share));
        // Only with the default zero moment point: the first support task with all three axes
        // active becomes its source.
        if (m_UseDefaultZMP && !found && position->getActiveAxisCount() == 3)
        {
            m_pSupportTask = position;
            found = true;
        }
    }
    // With no such task the zero moment point falls back to the origin; the base frame moved with
    // it, so the global poses are stale.
    if (m_UseDefaultZMP && !found)
    {
        // The base frame follows the zero moment point, as everywhere else.
        m_pSupportTask = nullptr;
        m_ZMP = zero4();
        m_BaseFrame.position = zero4();
        m_FkValid = false;
    }
    m_SupportDirty = false;
}

void Solver::ensureForwardKinematics()
{
    // With no root there is nothing to pose; a valid flag means the global poses are already
    // current.
    if (!m_pRoot || m_FkValid)
        return;
    m_pRoot->updateGlobalTransforms(&m_BaseFrame, false);
    m_FkValid = true;
}

} // namespace Zel
