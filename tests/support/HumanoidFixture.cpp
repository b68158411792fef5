// The humanoid fixture's data, its service-like configuration and the walking reference.
#include "HumanoidFixture.h"

#include <cmath>
#include <cstring>

#include "IKSegment.h"

namespace TestSupport
{

namespace
{

using Zel::Vec4;

// Each rotation limit of plus or minus 180 degrees spans 360, more than the 359 that marks an axis
// as free.
constexpr float kFree = 180.0f;
// One over the square root of two: the quaternion (0, 0, kHalf, kHalf), in x, y, z, w order, is a
// 90 degree turn about z, which the arms' rest rotations use.
constexpr float kHalf = 0.70710678f;

#define FREE_LIMITS {-kFree, kFree, -kFree, kFree, -kFree, kFree, 2}
#define ROT3 {true, true, true}
#define W1 {1.0f, 1.0f, 1.0f}

} // namespace

// Knees bend backward about y (twist about the bone's z); elbows bend forward about z (twist
// about the bone's x, which the arms' rest turns to point sideways).
const HumanoidBone kHumanoidBones[kHumanoidBoneCount] = {
    {"Hips", "", {0, 0, 95}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 17.0f, false, 0.05f},
    {"Spine", "Hips", {0, 0, 10}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 5.0f, false, 0.05f},
    {"Spine1", "Spine", {0, 0, 12}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 5.0f, false, 0.05f},
    {"Spine2", "Spine1", {0, 0, 12}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 6.0f, false, 0.05f},
    {"Neck", "Spine2", {0, 0, 18}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 1.5f, false, 0.05f},
    {"Head", "Neck", {0, 0, 10}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 5.0f, false, 0.05f},
    {"HeadTop", "Head", {0, 0, 16}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 0.0f, false, 0.05f},
    {"LeftShoulder", "Spine2", {0, 3, 14}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 1.5f, false, 0.05f},
    {"LeftArm", "LeftShoulder", {0, 14, 0}, {0, 0, kHalf, kHalf}, ROT3, FREE_LIMITS, false, W1, 2.5f, false, 0.05f},
    {"LeftForeArm", "LeftArm", {28, 0, 0}, {0, 0, 0, 1}, ROT3, {-80, 80, -10, 10, -145, 0, 0}, false, W1, 1.5f, true,
     0.05f},
    {"LeftHand", "LeftForeArm", {25, 0, 0}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 0.5f, false, 0.05f},
    {"LeftHandTip", "LeftHand", {18, 0, 0}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 0.0f, false, 0.05f},
    {"RightShoulder", "Spine2", {0, -3, 14}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 1.5f, false, 0.05f},
    {"RightArm", "RightShoulder", {0, -14, 0}, {0, 0, -kHalf, kHalf}, ROT3, FREE_LIMITS, false, W1, 2.5f, false, 0.05f},
    {"RightForeArm", "RightArm", {28, 0, 0}, {0, 0, 0, 1}, ROT3, {-80, 80, -10, 10, 0, 145, 0}, false, W1, 1.5f, true,
     0.05f},
    {"RightHand", "RightForeArm", {25, 0, 0}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 0.5f, false, 0.05f},
    {"RightHandTip", "RightHand", {18, 0, 0}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 0.0f, false, 0.05f},
    {"LeftUpLeg", "Hips", {0, 9, -6}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 9.0f, false, 0.05f},
    {"LeftLeg", "LeftUpLeg", {0, 0, -42}, {0, 0, 0, 1}, ROT3, {-5, 5, 0, 150, -10, 10, 2}, false, W1, 4.0f, true, 0.05f},
    {"LeftFoot", "LeftLeg", {0, 0, -41}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 1.0f, false, 0.05f},
    {"LeftToeBase", "LeftFoot", {14, 0, -6}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 0.25f, false, 0.05f},
    {"RightUpLeg", "Hips", {0, -9, -6}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 9.0f, false, 0.05f},
    {"RightLeg", "RightUpLeg", {0, 0, -42}, {0, 0, 0, 1}, ROT3, {-5, 5, 0, 150, -10, 10, 2}, false, W1, 4.0f, true,
     0.05f},
    {"RightFoot", "RightLeg", {0, 0, -41}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 1.0f, false, 0.05f},
    {"RightToeBase", "RightFoot", {14, 0, -6}, {0, 0, 0, 1}, ROT3, FREE_LIMITS, false, W1, 0.25f, false, 0.05f},
};

// Orientation rows weigh little against position rows unless their weight lifts them.
const HumanoidTask kHumanoidTasks[kHumanoidTaskCount] = {
    {"Hips", 0, true, true, 1.0f, 4.0f, 2.0f},       {"LeftHand", 10, true, true, 1.0f, 4.0f, 2.0f},
    {"RightHand", 15, true, true, 1.0f, 4.0f, 2.0f}, {"LeftFoot", 19, true, true, 1.0f, 4.0f, 2.0f},
    {"RightFoot", 23, true, true, 1.0f, 4.0f, 2.0f}, {"Head", 5, false, true, 1.0f, 4.0f, 2.0f},
};

// Only maxIterations is read outside the Humanoid constructor, by Humanoid::solve; the other
// values go to the solver's setters there.
const HumanoidSettings kHumanoidSettings = {
    30,     // maxIterations
    0.001f, // solutionTolerance
    10.0f,  // rootTranslationWeight
    80.0f,  // figureMass
    1.0f,   // limitsGain
    1.0f,   // retargetingGain
    1.0f,   // secondaryTaskWeight
    1.0f,   // secondaryTaskPrecision
    2.0f,   // pCoefficient
};

#undef FREE_LIMITS
#undef ROT3
#undef W1

// Linear search by exact name; an unknown name returns kHumanoidBoneCount, one past the last
// index, so callers must compare against that count before indexing.
uint32_t humanoidBoneIndex(const char* name)
{
    for (uint32_t i = 0; i < kHumanoidBoneCount; ++i)
        if (std::strcmp(kHumanoidBones[i].name, name) == 0)
            return i;
    return kHumanoidBoneCount;
}

namespace
{

// The bones whose offsets make the arms and legs long.
bool isLimbLength(const char* name)
{
    // The offset of each of these bones is the length of the bone above it, so scaling them
    // lengthens the forearm, upper arm, shin and thigh; LeftLeg and LeftFoot give 42 + 41 = 83 cm,
    // the kLimbLength of the walk.
    static const char* const limbs[] = {"LeftForeArm", "LeftHand", "RightForeArm", "RightHand",
                                        "LeftLeg",     "LeftFoot", "RightLeg",     "RightFoot"};
    for (const char* limb : limbs)
        if (std::strcmp(limb, name) == 0)
            return true;
    return false;
}

// Divides each component by the four-component length, so a rest quaternion rounded in the table,
// like (0, 0, kHalf, kHalf), reaches the solver as a unit quaternion.
void normalised(const float* q, float* out)
{
    const float l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i)
        out[i] = q[i] / l;
}

} // namespace

// Builds one descriptor per bone, in table order, so a bone's index is its solver index;
// translations are scaled only for the limb-length bones.
std::vector<Zel::BoneDescriptor> humanoidDescriptors(float limbScale)
{
    std::vector<Zel::BoneDescriptor> records(kHumanoidBoneCount);
    for (uint32_t i = 0; i < kHumanoidBoneCount; ++i)
    {
        const HumanoidBone& bone = kHumanoidBones[i];
        Zel::BoneDescriptor& d = records[i];
        d.name = bone.name;
        // An empty parent string marks the root and is passed on as a null parent name.
        d.parentName = bone.parent[0] ? bone.parent : nullptr;
        // The table index goes in userData.
        d.userData = i;
        // With limbScale 1.2, LeftLeg's offset (0, 0, -42) becomes (0, 0, -50.4); Hips and
        // LeftUpLeg keep theirs.
        const float s = isLimbLength(bone.name) ? limbScale : 1.0f;
        for (int k = 0; k < 3; ++k)
            d.restTranslation[k] = bone.restTranslation[k] * s;
        float q[4];
        normalised(bone.restQuaternion, q);
        // The table holds x, y, z, w and the descriptor takes w first: the left arm's (0, 0,
        // kHalf, kHalf) becomes {kHalf, 0, 0, kHalf}.
        d.restOrientation[0] = q[3];
        d.restOrientation[1] = q[0];
        d.restOrientation[2] = q[1];
        d.restOrientation[3] = q[2];
    }
    return records;
}

// setup and rebuild come first because the task loop looks bones up through getSegmentByIndex.
Humanoid::Humanoid()
{
    const std::vector<Zel::BoneDescriptor> records = humanoidDescriptors();
    solver.setup(records.data(), kHumanoidBoneCount);
    solver.rebuild();

    for (uint32_t t = 0; t < kHumanoidTaskCount; ++t)
    {
        const HumanoidTask& task = kHumanoidTasks[t];
        // The task's bone index is turned into the solver's own name for that segment; the task's
        // name field is not used here.
        const char* bone = solver.getSegmentByIndex(task.bone)->getName();
        if (task.position)
        {
            Zel::IKPositionTask* p = solver.addPositionTask(bone, 0);
            p->setActiveAxes(true, true, true);
            // static_cast<uint32_t>(-1) is the largest uint32_t value.
            p->setDepth(static_cast<uint32_t>(-1));
            for (uint32_t k = 0; k < 3; ++k)
            {
                p->setWeight(k, task.positionWeight);
                p->setPrecision(k, task.precision);
            }
            p->setTipOffset(0.0f, 0.0f, 0.0f);
            p->setActive(true, false);
            // Slots whose section has no task of a kind keep the null they were initialised with,
            // which applyTargets relies on.
            positionTasks[t] = p;
        }
        if (task.orientation)
        {
            Zel::IKOrientationTask* o = solver.addOrientationTask(bone, 0);
            o->setActiveAxes(true, true, true);
            o->setDepth(static_cast<uint32_t>(-1));
            for (uint32_t k = 0; k < 3; ++k)
            {
                o->setWeight(k, task.orientationWeight);
                o->setPrecision(k, task.precision);
            }
            o->setActive(true, false);
            orientationTasks[t] = o;
        }
    }

    // The solver-wide values, set after every task exists.
    const HumanoidSettings& s = kHumanoidSettings;
    solver.setSolutionTolerance(s.solutionTolerance);
    solver.setRootTranslationWeight(s.rootTranslationWeight);
    // The root target is zeroed and left disabled, so only the tasks pull the root.
    solver.setRootTargetTranslation(0.0f, 0.0f, 0.0f);
    solver.enableRootTargetTranslation(false);
    solver.setMomentsWeight(1.0f);
    solver.setTotalFigureMass(s.figureMass);
    // The ZMP is set explicitly to the origin instead of the default one.
    solver.useDefaultZMP(false);
    solver.setZMP(0.0f, 0.0f, 0.0f);
    solver.setRescaleTasks(false);
    solver.setLimitsGain(s.limitsGain);
    solver.setRetargetingGain(s.retargetingGain);
    solver.setSecondaryTaskWeight(s.secondaryTaskWeight);
    solver.setSecondaryTaskPrecision(s.secondaryTaskPrecision);
    solver.setPCoefficient(s.pCoefficient);
    solver.setShadowPose(false);

    // Per-bone settings come last, after the tasks and solver settings, and cover every bone, end
    // bones with zero mass included.
    for (uint32_t i = 0; i < kHumanoidBoneCount; ++i)
    {
        const HumanoidBone& bone = kHumanoidBones[i];
        Zel::IKSegment* segment = solver.getSegmentByIndex(i);
        // The three rotational DOFs come from the table; every bone gets true as the fourth
        // argument here.
        segment->setActiveDOFs(bone.dof[0], bone.dof[1], bone.dof[2], true);
        for (uint32_t k = 0; k < 3; ++k)
            segment->setWeight(k, bone.weight[k]);
        segment->setMass(bone.mass);
        segment->enableRetargeting(false, true);
        segment->setRetargetingGain(0.0f);
        segment->enableLimits(bone.enableLimits);
        segment->enforceLimits(bone.enforceLimits);
        // Limits are in degrees as the table gives them.
        segment->setJointLimits(&bone.limits, true);
        segment->setMaxVelocity(bone.maxVelocity);
        segment->setActive(true, false);
    }

    // The root is set again after the loop with false as the fourth argument, the one bone that
    // differs, and root translation is switched on.
    Zel::IKSegment* root = solver.getRootSegment();
    root->setActiveDOFs(true, true, true, false);
    solver.setTranslateRoot(true);
}

namespace
{

// At 0.9 strides per second one stride takes about 1.11 s, about 133 frames at 120 Hz.
constexpr float kStrideFrequency = 0.9f; // strides per second
constexpr float kWalkSpeed = 120.0f;      // centimetres per second
// The sum of the LeftLeg and LeftFoot offsets, 42 + 41.
constexpr float kLimbLength = 83.0f;      // hip joint to ankle

Vec4 rotation(uint32_t axis, float angle) { return Zel::axisAngle(axis, angle); }

void setLocal(Zel::IKSegment* segment, Vec4 q)
{
    segment->setLocalOrientation(Zel::getX(q), Zel::getY(q), Zel::getZ(q), Zel::getW(q));
}

} // namespace

// Longer legs with the same bends would push the feet below the ground, so the hips rise by the
// added leg length: limbScale 1.1 gives 0.1 x 83 = 8.3 cm.
HumanoidWalk::HumanoidWalk(float limbScale) : m_HipsLift((limbScale - 1.0f) * kLimbLength)
{
    // The reference gets the scaled bones, and pose(0) runs so its targets are valid as soon as it
    // is built.
    const std::vector<Zel::BoneDescriptor> records = humanoidDescriptors(limbScale);
    m_Reference.setup(records.data(), kHumanoidBoneCount);
    pose(0);
}

// Each call sets every moved joint from the frame number alone, so frames can be posed in any
// order; t = 60 / 120 = 0.5 s gives phase = 2 pi x 0.9 x 0.5, about 2.83 rad.
void HumanoidWalk::pose(uint32_t frame)
{
    const float t = static_cast<float>(frame) / kFrameRate;
    const float phase = 2.0f * 3.14159265f * kStrideFrequency * t;
    const float s = std::sin(phase), c = std::cos(phase);
    auto segment = [this](const char* name) { return m_Reference.getSegment(name); };
    // Each angle is applied after the bone's rest orientation, so it is relative to rest, which
    // matters for the arms whose rest turns them 90 degrees.
    auto local = [&](const char* name, Vec4 q) {
        Zel::IKSegment* seg = segment(name);
        setLocal(seg, Zel::quatMul(*seg->getRestOrientation(), q));
    };

    Zel::IKSegment* hips = segment("Hips");
    // Forward at 120 cm/s, sway of 2 cm sideways once per stride, and a 1.5 cm bob twice per
    // stride about the rest hip height of 95 cm plus the lift.
    hips->setLocalTranslation(kWalkSpeed * t, 2.0f * s, 95.0f + m_HipsLift + 1.5f * std::cos(2.0f * phase));
    local("Hips", Zel::quatMul(rotation(2, 0.1f * s), rotation(0, 0.03f * s)));
    local("Spine", rotation(2, -0.04f * s));
    local("Spine1", rotation(1, 0.05f));
    local("Spine2", rotation(2, -0.04f * s));
    local("Neck", rotation(1, -0.05f));
    local("Head", rotation(2, 0.05f * s));

    // Arms hang and swing against the legs; elbows bend forward.
    local("LeftArm", Zel::quatMul(rotation(1, 1.25f), rotation(2, -0.35f * s)));
    // The left elbow takes -(0.35 to 0.55) rad, about -20 to -32 degrees, and the right the same
    // amounts positive, matching the table's mirrored forearm limits of -145 to 0 and 0 to 145.
    local("LeftForeArm", rotation(2, -(0.45f + 0.1f * s)));
    local("LeftHand", rotation(1, 0.2f * s));
    local("RightArm", Zel::quatMul(rotation(1, 1.25f), rotation(2, -0.35f * s)));
    local("RightForeArm", rotation(2, 0.45f - 0.1f * s));
    local("RightHand", rotation(1, -0.2f * s));

    // Legs: thigh swing, knee bend in [0.15, 0.6], ankle roll; the right leg half a stride later.
    const float sr = -s, cr = -c;
    local("LeftUpLeg", rotation(1, -0.4f * s));
    // 0.375 plus or minus 0.225 keeps the knee between 0.15 and 0.6 rad, about 9 to 34 degrees;
    // the right knee's minus sign gives it the sine shifted by pi.
    local("LeftLeg", rotation(1, 0.375f + 0.225f * std::sin(phase + 1.2f)));
    local("LeftFoot", rotation(1, 0.15f * c));
    local("RightUpLeg", rotation(1, -0.4f * sr));
    local("RightLeg", rotation(1, 0.375f - 0.225f * std::sin(phase + 1.2f)));
    local("RightFoot", rotation(1, 0.15f * cr));
    // Without this update the target getters would read the previous frame's globals.
    m_Reference.updateForwardKinematics();
}

// Reads the reference's global position of the task's bone as the last pose call left it; the
// const_cast only reaches the solver's accessors.
Vec4 HumanoidWalk::targetPosition(uint32_t task) const
{
    auto& reference = const_cast<Zel::IKSolver&>(m_Reference);
    return *reference.getSegmentByIndex(kHumanoidTasks[task].bone)->getGlobalPosition();
}

Vec4 HumanoidWalk::targetOrientation(uint32_t task) const
{
    auto& reference = const_cast<Zel::IKSolver&>(m_Reference);
    return *reference.getSegmentByIndex(kHumanoidTasks[task].bone)->getGlobalOrientation();
}

// Every task section is visited, but a null slot is skipped, so the head gets only an orientation
// target.
void HumanoidWalk::applyTargets(Humanoid& humanoid) const
{
    for (uint32_t t = 0; t < kHumanoidTaskCount; ++t)
    {
        if (Zel::IKPositionTask* p = humanoid.positionTasks[t])
        {
            const Vec4 target = targetPosition(t);
            p->setTarget(Zel::getX(target), Zel::getY(target), Zel::getZ(target));
        }
        if (Zel::IKOrientationTask* o = humanoid.orientationTasks[t])
        {
            const Vec4 q = targetOrientation(t);
            o->setTarget(Zel::getX(q), Zel::getY(q), Zel::getZ(q), Zel::getW(q));
        }
    }
}

// Compares the humanoid's current global position with the reference's; the humanoid's forward
// kinematics must already be current.
float positionError(Humanoid& humanoid, const HumanoidWalk& walk, uint32_t task)
{
    const Vec4 p = *humanoid.solver.getSegmentByIndex(kHumanoidTasks[task].bone)->getGlobalPosition();
    return Zel::length3(Zel::sub(p, walk.targetPosition(task)));
}

float orientationError(Humanoid& humanoid, const HumanoidWalk& walk, uint32_t task)
{
    const Vec4 g = *humanoid.solver.getSegmentByIndex(kHumanoidTasks[task].bone)->getGlobalOrientation();
    return AngleBetween(g, walk.targetOrientation(task));
}

// The absolute value makes q and -q, the same rotation, give zero, and clamping d to 1 keeps
// rounding from making acos return NaN; identity against a 90 degree turn about z has d = kHalf
// and gives 2 x acos(0.7071) = pi / 2.
float AngleBetween(Vec4 a, Vec4 b)
{
    const float d = std::fabs(Zel::dot4(a, b));
    return 2.0f * std::acos(d > 1.0f ? 1.0f : d);
}

} // namespace TestSupport
