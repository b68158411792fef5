// The skeleton's tasks: created from the definition's task records, bound to sources through
// the character file's task-mapping section, and their offsets measured from the current pose.
#include <cstdio>

#include "IKSegment.h"
#include "IKSkeleton.h"

namespace
{

// The text after the last "|", or the whole value when it has none.
std::string sourceName(const std::string& value)
{
    // Examples: "Root|Hips" gives "Hips", "Hips" stays "Hips", and "a|" gives an empty name.
    const std::string::size_type bar = value.rfind('|');
    return bar == std::string::npos ? value : value.substr(bar + 1);
}

Vec3f toVec3(Zel::Vec4 v) { return {Zel::getX(v), Zel::getY(v), Zel::getZ(v)}; }
Quatf toQuat(Zel::Vec4 v) { return {Zel::getX(v), Zel::getY(v), Zel::getZ(v), Zel::getW(v)}; }

} // namespace

// Returns false without touching bindings when the section name, the solver or the definition is
// missing. Otherwise each task record whose bone index names a segment adds or replaces one
// binding.
bool IKSkeleton::setupTaskBindings(const OptionsFile& options, TaskBindings& bindings)
{
    const std::string section = options.getString("Actor", "TaskDataSourceName", std::string());
    if (section.empty() || !m_pSolver || !m_pDef)
        return false;
    Zel::IKSolver& solver = *m_pSolver;

    for (const TaskDef& t : m_pDef->Tasks)
    {
        // Checked against the count itself: count - 1 would wrap with no segments.
        if (t.BoneIndex < 0 || static_cast<uint32_t>(t.BoneIndex) >= solver.numSegments())
            continue;
        Zel::IKSegment* seg = solver.getSegmentByIndex(static_cast<uint32_t>(t.BoneIndex));
        if (!seg)
            continue;

        // A record with neither Pos nor Rot, or whose task creation failed, still stores a binding
        // with no tasks under its source name.
        TaskBinding binding;
        if (t.Pos)
        {
            Zel::IKPositionTask* task = solver.addPositionTask(seg->getName(), 0);
            if (task)
            {
                task->setActiveAxes(t.PositionDofX, t.PositionDofY, t.PositionDofZ);
                task->setDepth(static_cast<uint32_t>(t.PositionDepth));
                task->setWeight(0, t.PositionWeightX);
                task->setWeight(1, t.PositionWeightY);
                task->setWeight(2, t.PositionWeightZ);
                task->setPrecision(0, t.PositionPrecisionX);
                task->setPrecision(1, t.PositionPrecisionY);
                task->setPrecision(2, t.PositionPrecisionZ);
                task->setPriority(static_cast<uint32_t>(t.PositionPriority));
                task->setTipOffset(t.TipOffsetX, t.TipOffsetY, t.TipOffsetZ);
                // The definition's offsets are only a starting value; computeTaskOffsets replaces
                // them when it runs.
                binding.positionOffset = {t.PointConstraintOffsetX, t.PointConstraintOffsetY, t.PointConstraintOffsetZ};
                // false: the axis flags stay as just set.
                task->setActive(true, false);
                binding.positionTask = task;
            }
        }
        if (t.Rot)
        {
            Zel::IKOrientationTask* task = solver.addOrientationTask(seg->getName(), 0);
            if (task)
            {
                task->setActiveAxes(t.RotateDofX, t.RotateDofY, t.RotateDofZ);
                task->setDepth(static_cast<uint32_t>(t.RotateDepth));
                task->setWeight(0, t.RotateWeightX);
                task->setWeight(1, t.RotateWeightY);
                task->setWeight(2, t.RotateWeightZ);
                task->setPrecision(0, t.RotatePrecisionX);
                task->setPrecision(1, t.RotatePrecisionY);
                task->setPrecision(2, t.RotatePrecisionZ);
                task->setPriority(static_cast<uint32_t>(t.RotatePriority));
                binding.orientationOffset =
                    eulerRotation(t.OrientConstraintOffsetX, t.OrientConstraintOffsetY, t.OrientConstraintOffsetZ);
                task->setActive(true, false);
                binding.orientationTask = task;
            }
        }

        // A task with no entry in the mapping section gets an empty value, so all such tasks share
        // the key "" and the last one wins.
        const std::string value = options.getString(section.c_str(), t.Name.c_str(), std::string());
        // A later task bound to the same source replaces the earlier one.
        bindings[sourceName(value)] = binding;
    }
    return true;
}

// Forward kinematics runs first, so the global poses read below match the current joint values.
// The function stops at the first source that find cannot supply, leaving earlier bindings already
// updated.
bool IKSkeleton::computeTaskOffsets(TaskBindings& bindings,
                                    const std::function<bool(const std::string& name, SourcePose& pose)>& find)
{
    if (m_pSolver)
        m_pSolver->updateForwardKinematics();

    for (auto& entry : bindings)
    {
        SourcePose source;
        if (!find(entry.first, source))
        {
            std::printf("Error in setTaskOffset, Bone not found\n");
            return false;
        }
        TaskBinding& binding = entry.second;
        // Without a solver the loop only checks that every source exists.
        if (!m_pSolver)
            continue;
        if (binding.positionTask)
        {
            if (Zel::IKSegment* seg = m_pSolver->getSegment(binding.positionTask->getSegment()->getName()))
                binding.positionOffset = toVec3(*seg->getGlobalPosition()) - source.position;
        }
        if (binding.orientationTask)
        {
            if (Zel::IKSegment* seg = m_pSolver->getSegment(binding.orientationTask->getSegment()->getName()))
                binding.orientationOffset = quatMul(conjugate(source.rotation), toQuat(*seg->getGlobalOrientation()));
        }
    }
    return true;
}
