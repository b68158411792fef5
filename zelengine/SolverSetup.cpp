// The solver's skeleton and tasks: setup from bone records, parent links, lookups, task lists.
#include <cstdio>

#include "BalanceTask.h"
#include "EngineMemory.h"
#include "OrientationTask.h"
#include "PositionTask.h"
#include "Solver.h"

namespace Zel
{

Solver::Solver() = default;

// Tasks are destroyed before the arrays they point into are freed.
Solver::~Solver()
{
    deleteTasks();
    freeMatrices();
}

// The balance task is kept outside m_Tasks, so it is destroyed on its own; every solve list that
// could still point at a destroyed task is cleared.
void Solver::deleteTasks()
{
    for (Task* task : m_Tasks)
        destroyTask(task);
    m_Tasks.clear();
    destroyTask(m_pBalanceTask);
    m_pBalanceTask = nullptr;
    m_pSupportTask = nullptr;
    m_SolveTasks = nullptr;
    m_SolveTaskCount = 0;
    m_DeferredTasks.removeAll();
}

// The segment keeps pointers into the increment and secondary motion arrays, so it must be rebound
// after any reallocation.
void Solver::bindSegment(Segment& segment)
{
    segment.bindToSolver(this, &m_LayoutDirty, m_Increments, m_SecondaryMotion);
}

bool Solver::isDetached(const Segment* segment) const
{
    for (const Segment* s : m_DetachedSegments)
        if (s == segment)
            return true;
    return false;
}

// Two passes: all names go into the tree first, so a parent may come after its child in the
// records.
void Solver::setup(const BoneDescriptor* bones, uint32_t count)
{
    if (!bones)
        count = 0;
    // A second setup must not inherit links, names or poses of the first.
    const Segment prototype(3, false);
    // Shrinking to zero first makes every segment a fresh copy of the prototype.
    m_Segments.resize(0, prototype);
    m_Segments.resize(count, prototype);
    m_SolveSegments = nullptr;
    m_SolveSegmentCount = 0;
    m_pRoot = nullptr;
    m_FkValid = false;
    m_DetachedSegments.clear();
    m_NameTree.clear();
    deleteTasks();

    for (uint32_t i = 0; i < count; ++i)
    {
        const BoneDescriptor& bone = bones[i];
        Segment& segment = m_Segments[i];
        segment.setIndex(i);
        segment.setName(bone.name);

        auto* node = new ZelRedBlackTree::Node;
        node->m_Key.assign(bone.name ? bone.name : "");
        node->m_pValue = &segment;
        // A failed insert means the name is already present; the new node is deleted, and the
        // first segment keeps the name.
        if (!m_NameTree.insert(node))
        {
            // Segment index = record index holds all the same; only the name lookup is lost.
            std::fprintf(stderr, "Duplicate bone name %s: only the first is found by name\n", node->m_Key.c_str());
            delete node;
        }

        // The record stores the rest orientation w first; the segment takes it x, y, z, w.
        const float w = bone.restOrientation[0], x = bone.restOrientation[1];
        const float y = bone.restOrientation[2], z = bone.restOrientation[3];
        segment.setRestOrientation(x, y, z, w);
        segment.setRestTranslation(bone.restTranslation[0], bone.restTranslation[1], bone.restTranslation[2]);
        // Four limit axes, each a min and max pair in consecutive entries.
        for (uint32_t axis = 0; axis < 4; ++axis)
            segment.setLimits(axis, bone.limits[2 * axis], bone.limits[2 * axis + 1]);
        segment.setProjectionAxis(bone.projectionAxis);
        const uint32_t rotationAxis = bone.rotationAxis;
        // Axis values 0 to 2 select a fixed axis, 3 a custom axis from the record; any other value
        // leaves the prototype's axis.
        if (rotationAxis <= 2)
        {
            segment.setRotationAxis(rotationAxis, nullptr);
        }
        else if (rotationAxis == 3)
        {
            const float custom[3] = {bone.customAxis[0], bone.customAxis[1], bone.customAxis[2]};
            segment.setRotationAxis(3, custom);
        }
        segment.enforceLimits(bone.enforceLimits != 0);
        segment.setAllowLimitsWithRetargeting(m_AllowLimitsWithRetargeting);
        segment.enableLimits(true);
        segment.setUserData(bone.userData);
        bindSegment(segment);
    }

    float restLengthSum = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
    {
        const BoneDescriptor& bone = bones[i];
        Segment& segment = m_Segments[i];
        const char* parentName = bone.parentName;
        if (!parentName || parentName[0] == 0)
        {
            m_pRoot = &segment;
        }
        else if (ZelRedBlackTree::Node* node = m_NameTree.find(parentName))
        {
            Segment* parent = node->m_pValue;
            bool closesCycle = false;
            // Walks up from the proposed parent. Example: A with parent B is linked first while B
            // has none; B with parent A then finds B above A and is detached.
            for (Segment* s = parent; s; s = s->getParent())
                closesCycle = closesCycle || s == &segment;
            if (closesCycle)
            {
                std::fprintf(stderr, "Bone %s: parent %s would close a cycle; the bone stays without a parent\n",
                             segment.getName(), parentName);
                m_DetachedSegments.append(&segment);
            }
            else
            {
                segment.setParent(parent);
            }
        }
        else
        {
            // The root is the last bone with an empty parent name: a bone whose parent is missing
            // must not take it at the rebuild.
            std::fprintf(stderr, "Bone %s: no bone named %s for its parent; the bone stays without a parent\n",
                         segment.getName(), parentName);
            m_DetachedSegments.append(&segment);
        }
        restLengthSum += length3(vec4(bone.restTranslation[0], bone.restTranslation[1], bone.restTranslation[2]));
    }

    // Run after parent links because the bone search walks children.
    computeSkeletonSize();
    m_NeedsRebuild = true;
    m_MassDirty = true;
    m_RestLengthSum = restLengthSum;
}

Segment* Solver::getSegment(const char* name) const
{
    if (!name)
        return nullptr;
    const ZelRedBlackTree::Node* node = m_NameTree.find(name);
    return node ? node->m_pValue : nullptr;
}

// The task has no rows until the next rebuild; its block number is its list index. The balance
// task drops its task list, which may no longer match.
void Solver::placeTask(Task* task)
{
    task->assignRows(-1, m_Tasks.count());
    m_Tasks.append(task);
    m_LayoutDirty = 1;
    m_NeedsRebuild = true;
    if (m_pBalanceTask)
        m_pBalanceTask->forgetTaskList();
    ensureForwardKinematics();
}

IKPositionTask* Solver::addPositionTask(const char* name, int32_t priority)
{
    Segment* segment = getSegment(name);
    if (!segment)
    {
        std::fputs("Uknown bone name\n", stderr);
        return nullptr;
    }
    // The priority is cast to unsigned, so a negative value wraps around.
    PositionTask* task = makeTask(PositionTask(true, static_cast<uint32_t>(priority), segment));
    if (!task)
        return nullptr;
    placeTask(task);
    // With a root, the target starts at the joint's current position plus the base offset, so the
    // new task begins already met.
    if (m_pRoot)
    {
        const Vec4 target = xyz(add(segment->jointPosition(), m_BaseFrame.position));
        static_cast<IKPositionTask*>(task)->setTarget(&target);
    }
    return task;
}

IKOrientationTask* Solver::addOrientationTask(const char* name, int32_t priority)
{
    Segment* segment = getSegment(name);
    if (!segment)
    {
        std::fputs("Uknown bone name\n", stderr);
        return nullptr;
    }
    OrientationTask* task = makeTask(OrientationTask(true, static_cast<uint32_t>(priority), segment));
    if (!task)
        return nullptr;
    placeTask(task);
    if (m_pRoot)
    {
        // The starting target is the segment's current global orientation, so the task begins
        // already met.
        const Vec4 target = *segment->getGlobalOrientation();
        static_cast<IKOrientationTask*>(task)->setTarget(&target);
    }
    return task;
}

// Only tasks in m_Tasks are found; the balance task is not in that list.
Task* Solver::findTask(const IKTask* task) const
{
    const Task* object = task ? dynamic_cast<const Task*>(task) : nullptr;
    for (Task* t : m_Tasks)
        if (t == object)
            return t;
    return nullptr;
}

void Solver::removeTask(IKTask* task)
{
    Task* removed = findTask(task);
    // Compacted in place: appending never writes past the entry being read.
    Task* const* items = m_Tasks.begin();
    const uint32_t count = m_Tasks.count();
    m_Tasks.removeAll();
    for (uint32_t i = 0; i < count; ++i)
        if (items[i] != removed)
            m_Tasks.append(items[i]);
    if (!removed)
        return;

    m_LayoutDirty = 1;
    m_NeedsRebuild = true;
    // Dependency links are cut in both directions so neither partner keeps a pointer to the
    // destroyed task.
    if (Task* dependent = removed->dependentTask())
        dependent->setSourceTask(nullptr);
    if (Task* source = removed->sourceTask())
        source->setDependentTask(nullptr);
    if (m_pSupportTask == removed)
        m_pSupportTask = nullptr;
    // The lists of the last rebuild must not keep the task either.
    m_SolveTasks = m_Tasks.begin();
    m_SolveTaskCount = m_Tasks.count();
    m_DeferredTasks.removeAll();
    if (m_pBalanceTask)
        m_pBalanceTask->forgetTaskList();
    destroyTask(removed);
}

void Solver::setTaskDependency(IKTask* task, bool on, IKTask* source)
{
    Task* t = findTask(task);
    Task* s = findTask(source);
    if (on && t && s)
    {
        // A task has one source: the previous source loses its dependent before the new link is
        // set.
        if (Task* previous = t->sourceTask())
            previous->setDependentTask(nullptr);
        t->setDeferred(true);
        t->setSourceTask(s);
        s->setDependentTask(t);
    }
    else if (!on && t)
    {
        if (Task* previous = t->sourceTask())
            previous->setDependentTask(nullptr);
        t->setSourceTask(nullptr);
        t->setDeferred(false);
    }
}

void Solver::updateForwardKinematics()
{
    if (m_pRoot)
        m_pRoot->updateGlobalTransforms(&m_BaseFrame, false);
}

void Solver::updateStretchRatios(float factor)
{
    if (m_pRoot)
        m_pRoot->updateStretchRatios(factor);
}

// Scales targets, segments, the base frame and the balance target by the same factor.
void Solver::scale(float factor)
{
    for (Task* task : m_Tasks)
        task->scaleTarget(factor);
    for (uint32_t i = 0; i < m_Segments.count(); ++i)
        m_Segments[i].scale(factor);
    m_BaseFrame.position = scaled(m_BaseFrame.position, factor);
    if (m_pBalanceTask)
        m_pBalanceTask->scaleBalanceTarget(factor);
}

void Solver::setTargetOrientations(const float* const* const* frames, int32_t frameCount)
{
    // Several frames at once have no meaning here: nothing is stored and nothing is read.
    if (!frames || frameCount > 1)
        return;
    const float* const* frame = frames[0];
    if (!frame)
        return;
    // Orientations are indexed by segment index and stored w first; null entries and segments not
    // retargeting are skipped.
    for (uint32_t i = 0; i < m_Segments.count(); ++i)
    {
        Segment& segment = m_Segments[i];
        const float* q = frame[i];
        if (q && segment.isRetargeting())
            segment.setTargetOrientation(q[1], q[2], q[3], q[0]);
    }
}

void Solver::setTaskTargets(const float* const* targets)
{
    if (!targets)
        return;
    // Targets are matched by position in the task list; null entries leave a task's target
    // unchanged.
    for (uint32_t i = 0; i < m_Tasks.count(); ++i)
        if (targets[i])
            m_Tasks[i]->setTarget(targets[i]);
}

} // namespace Zel
