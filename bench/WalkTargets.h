// The humanoid walk's targets computed once, so that a timed loop only sets them and solves.
#pragma once

#include <cstdint>
#include <vector>

#include "HumanoidFixture.h"

namespace BenchSupport
{

// 40 s of targets, so that the walk wraps around rarely.
constexpr uint32_t kWalkFrames = 4800;

class WalkTargets
{
public:
    WalkTargets()
    {
        TestSupport::HumanoidWalk walk;
        m_Frames.resize(size_t(kWalkFrames) * TestSupport::kHumanoidTaskCount);
        for (uint32_t f = 0; f < kWalkFrames; ++f)
        {
            walk.pose(f);
            for (uint32_t t = 0; t < TestSupport::kHumanoidTaskCount; ++t)
            {
                Target& target = m_Frames[size_t(f) * TestSupport::kHumanoidTaskCount + t];
                Zel::store4(target.position, walk.targetPosition(t));
                Zel::store4(target.orientation, walk.targetOrientation(t));
            }
        }
    }

    void apply(TestSupport::Humanoid& humanoid, uint32_t frame) const
    {
        const size_t base = size_t(frame % kWalkFrames) * TestSupport::kHumanoidTaskCount;
        for (uint32_t t = 0; t < TestSupport::kHumanoidTaskCount; ++t)
        {
            const Target& target = m_Frames[base + t];
            const float* p = target.position;
            const float* q = target.orientation;
            if (Zel::IKPositionTask* task = humanoid.positionTasks[t])
                task->setTarget(p[0], p[1], p[2]);
            if (Zel::IKOrientationTask* task = humanoid.orientationTasks[t])
                task->setTarget(q[0], q[1], q[2], q[3]);
        }
    }

    // Follows the first second of the walk; returns the next frame.
    uint32_t warmUp(TestSupport::Humanoid& humanoid) const
    {
        uint32_t frame = 0;
        for (; frame < 120; ++frame)
        {
            apply(humanoid, frame);
            humanoid.solve();
        }
        return frame;
    }

private:
    struct Target
    {
        float position[4];
        float orientation[4];
    };
    std::vector<Target> m_Frames; // kWalkFrames x kHumanoidTaskCount
};

} // namespace BenchSupport
