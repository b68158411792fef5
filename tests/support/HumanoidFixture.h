// A 25-bone humanoid (centimetres; x forward, y left, z up) set up as the service sets up a
// character, and a synthetic 120 Hz walk whose targets come from a posed reference copy.
#pragma once

#include <cstdint>
#include <vector>

#include "BoneDescriptor.h"
#include "IKSolver.h"
#include "IKTask.h"
#include "JointLimits.h"
#include "ZelMath.h"

namespace TestSupport
{

// One bone as the solver definition file carries it (the same values as data/humanoid.def).
struct HumanoidBone
{
    const char* name;
    const char* parent;       // empty: the root
    float restTranslation[3];
    float restQuaternion[4];  // x, y, z, w
    bool dof[3];
    Zel::JointLimits limits;  // degrees; free axes span more than 359
    bool enforceLimits;
    float weight[3];
    float mass;
    bool enableLimits;
    float maxVelocity;
};

// One task section: a position and/or an orientation task on a bone.
struct HumanoidTask
{
    const char* name;
    uint32_t bone;
    bool position;
    bool orientation;
    // The same for the three axes.
    float positionWeight;
    float orientationWeight;
    float precision;
};

// The solver-wide values of the definition.
struct HumanoidSettings
{
    uint32_t maxIterations;
    float solutionTolerance;
    float rootTranslationWeight;
    float figureMass;
    float limitsGain;
    float retargetingGain;
    float secondaryTaskWeight;
    float secondaryTaskPrecision;
    float pCoefficient;
};

constexpr uint32_t kHumanoidBoneCount = 25;
// Task sections: hips, hands and feet with a position and an orientation task each, the head
// with an orientation task (11 solver tasks).
constexpr uint32_t kHumanoidTaskCount = 6;
extern const HumanoidBone kHumanoidBones[kHumanoidBoneCount];
extern const HumanoidTask kHumanoidTasks[kHumanoidTaskCount];
extern const HumanoidSettings kHumanoidSettings;

uint32_t humanoidBoneIndex(const char* name);

// Records for IKSolver::setup as the service makes them: rest pose only (limits and flags come
// with the settings). limbScale lengthens the arms and legs of a reference copy.
std::vector<Zel::BoneDescriptor> humanoidDescriptors(float limbScale = 1.0f);

// A solver with the humanoid's bones, tasks and settings, configured in the service's order:
// setup and rebuild, tasks, solver settings (shadow pose off), per-bone settings, translate root.
class Humanoid
{
public:
    Humanoid();
    Humanoid(const Humanoid&) = delete;
    Humanoid& operator=(const Humanoid&) = delete;

    bool solve() { return solver.solve(kHumanoidSettings.maxIterations); }

    Zel::IKSolver solver;
    // Per task section; null where the section has no task of that kind.
    Zel::IKPositionTask* positionTasks[kHumanoidTaskCount] = {};
    Zel::IKOrientationTask* orientationTasks[kHumanoidTaskCount] = {};
};

// A reference copy of the humanoid posed by a walking gait at 120 Hz; the targets of every task
// come from its forward kinematics. limbScale > 1 makes some targets unreachable.
class HumanoidWalk
{
public:
    static constexpr float kFrameRate = 120.0f;

    explicit HumanoidWalk(float limbScale = 1.0f);
    HumanoidWalk(const HumanoidWalk&) = delete;
    HumanoidWalk& operator=(const HumanoidWalk&) = delete;

    // Poses the reference at frame / 120 seconds.
    void pose(uint32_t frame);
    void applyTargets(Humanoid& humanoid) const;

    Zel::Vec4 targetPosition(uint32_t task) const;
    Zel::Vec4 targetOrientation(uint32_t task) const;
    Zel::IKSolver& reference() { return m_Reference; }

private:
    Zel::IKSolver m_Reference;
    float m_HipsLift;
};

// Distance of the task's bone from its position target, and the angle (radians) between its
// global orientation and its orientation target; forward kinematics must be current.
float positionError(Humanoid& humanoid, const HumanoidWalk& walk, uint32_t task);
float orientationError(Humanoid& humanoid, const HumanoidWalk& walk, uint32_t task);

// The angle (radians) of the rotation between two unit quaternions.
float AngleBetween(Zel::Vec4 a, Zel::Vec4 b);

} // namespace TestSupport
