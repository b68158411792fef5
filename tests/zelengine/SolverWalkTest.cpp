// The humanoid follows a 120 Hz walk frame by frame; longer source limbs leave the reach deficit.
#include <gtest/gtest.h>

#include <cmath>

#include "HumanoidFixture.h"
#include "IKSegment.h"

namespace
{

using namespace Zel;
using namespace TestSupport;

// Calibrated on the fixture (4 s of walking, 30 iterations per frame): after the first quarter
// second, from the rest pose, the position errors stay below 0.36 cm and the orientation errors
// below 0.013 rad.
constexpr uint32_t kWarmUpFrames = 30;
constexpr uint32_t kWalkFrames = 480;
constexpr float kPositionBound = 0.5f;    // cm
constexpr float kOrientationBound = 0.02f; // rad

bool poseIsFinite(Humanoid& humanoid)
{
    for (uint32_t i = 0; i < humanoid.solver.numSegments(); ++i)
    {
        IKSegment* s = humanoid.solver.getSegmentByIndex(i);
        const Vec4 q = *s->getLocalOrientation(), t = *s->getLocalTranslation();
        for (uint32_t k = 0; k < 4; ++k)
            if (!std::isfinite(lane(q, k)) || !std::isfinite(lane(t, k)))
                return false;
    }
    return true;
}

TEST(SolverWalk, TheHumanoidFollowsTheWalk)
{
    Humanoid humanoid;
    HumanoidWalk walk;
    float worstPosition = 0.0f, worstOrientation = 0.0f;
    for (uint32_t frame = 0; frame < kWalkFrames; ++frame)
    {
        walk.pose(frame);
        walk.applyTargets(humanoid);
        ASSERT_TRUE(humanoid.solve()) << "frame " << frame;
        humanoid.solver.updateForwardKinematics();
        ASSERT_TRUE(poseIsFinite(humanoid)) << "frame " << frame;
        for (uint32_t t = 0; t < kHumanoidTaskCount; ++t)
        {
            const float p = humanoid.positionTasks[t] ? positionError(humanoid, walk, t) : 0.0f;
            const float o = humanoid.orientationTasks[t] ? orientationError(humanoid, walk, t) : 0.0f;
            ASSERT_TRUE(std::isfinite(p) && std::isfinite(o)) << "frame " << frame;
            if (frame < kWarmUpFrames)
                continue;
            worstPosition = std::fmax(worstPosition, p);
            worstOrientation = std::fmax(worstOrientation, o);
        }
    }
    EXPECT_LT(worstPosition, kPositionBound);
    EXPECT_LT(worstOrientation, kOrientationBound);
    // The hips travelled with the walk at 120 cm/s.
    EXPECT_NEAR(getX(*humanoid.solver.getRootTranslation()), 120.0f * (kWalkFrames - 1) / 120.0f, kPositionBound);
}

TEST(SolverWalk, OutOfReachTargetsLeaveTheReachDeficit)
{
    Humanoid humanoid;
    HumanoidWalk walk(1.15f); // arms and legs 15% longer, the hips raised to keep the feet down
    struct Limb
    {
        uint32_t task;
        const char* upper; // the limb's first joint
        float length;      // from it to the task's joint
    };
    const Limb limbs[] = {{1, "LeftArm", 53.0f}, {2, "RightArm", 53.0f}, {3, "LeftUpLeg", 83.0f},
                          {4, "RightUpLeg", 83.0f}};
    float largestDeficit = 0.0f;
    for (uint32_t frame = 0; frame < kWalkFrames; ++frame)
    {
        walk.pose(frame);
        walk.applyTargets(humanoid);
        ASSERT_TRUE(humanoid.solve()) << "frame " << frame;
        humanoid.solver.updateForwardKinematics();
        ASSERT_TRUE(poseIsFinite(humanoid)) << "frame " << frame;
        if (frame < 2 * kWarmUpFrames)
            continue;
        for (const Limb& limb : limbs)
        {
            const Vec4 upper = *humanoid.solver.getSegment(limb.upper)->getGlobalPosition();
            const float deficit = length3(sub(walk.targetPosition(limb.task), upper)) - limb.length;
            const float error = positionError(humanoid, walk, limb.task);
            largestDeficit = std::fmax(largestDeficit, deficit);
            // The limb stretches toward the target as far as it goes: the error is the deficit.
            EXPECT_LT(error, std::fmax(deficit, 0.0f) + kPositionBound) << kHumanoidTasks[limb.task].name << " frame "
                                                                        << frame;
        }
    }
    EXPECT_GT(largestDeficit, 3.0f);
}

} // namespace
