// Solvers on several threads at once give the results of solving one after another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "HumanoidFixture.h"
#include "IKSegment.h"
#include "Solver.h"
#include "Sync.h"

namespace
{

using namespace TestSupport;

// The local poses of every frame, as raw floats (x, y, z, w; x, y, z, 0 per segment).
std::vector<float> walkPoses(float limbScale, uint32_t frames)
{
    Humanoid humanoid;
    HumanoidWalk walk(limbScale);
    std::vector<float> poses;
    // Each frame stores one success flag followed by eight floats per segment, so the reserve
    // covers the whole buffer with no reallocation.
    poses.reserve(size_t(frames) * kHumanoidBoneCount * 8 + frames);
    for (uint32_t frame = 0; frame < frames; ++frame)
    {
        walk.pose(frame);
        walk.applyTargets(humanoid);
        poses.push_back(humanoid.solve() ? 1.0f : 0.0f);
        for (uint32_t i = 0; i < kHumanoidBoneCount; ++i)
        {
            Zel::IKSegment* s = humanoid.solver.getSegmentByIndex(i);
            float q[4], t[4];
            Zel::store4(q, *s->getLocalOrientation());
            Zel::store4(t, *s->getLocalTranslation());
            poses.insert(poses.end(), q, q + 4);
            poses.insert(poses.end(), t, t + 4);
        }
    }
    return poses;
}

TEST(SolverThreads, ParallelSolversMatchSequentialOnes)
{
    // Each scale appears twice, so two threads solve identical inputs at the same time.
    const float scales[] = {1.0f, 1.15f, 1.0f, 1.15f};
    const uint32_t frames = 60;
    std::vector<std::vector<float>> sequential, parallel(4);
    for (float scale : scales)
        sequential.push_back(walkPoses(scale, frames));

    std::vector<std::thread> threads;
    for (size_t i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { parallel[i] = walkPoses(scales[i], frames); });
    for (std::thread& t : threads)
        t.join();

    for (size_t i = 0; i < 4; ++i)
    {
        ASSERT_EQ(parallel[i].size(), sequential[i].size());
        // memcmp demands bit-identical floats, not closeness: any shared state between solvers
        // would show up here.
        EXPECT_EQ(std::memcmp(parallel[i].data(), sequential[i].data(), parallel[i].size() * sizeof(float)), 0)
            << "solver " << i;
    }
}

// Another thread's abort ends a solve that would otherwise run for hours.
TEST(SolverThreads, AnAbortFromAnotherThreadEndsALongSolve)
{
    Humanoid humanoid;
    HumanoidWalk walk;
    walk.pose(1);
    walk.applyTargets(humanoid);
    // A tolerance of 0 keeps the solve from ever converging, so only the abort flag can end it.
    humanoid.solver.setSolutionTolerance(0.0f);
    std::atomic<bool> abort{false};
    humanoid.solver.setAbortFlag(&abort);
    std::future<bool> solved = std::async(std::launch::async, [&] { return humanoid.solver.solve(UINT32_MAX); });
    // After 50 ms the solve must still be running, which shows the abort is what ends it.
    EXPECT_EQ(solved.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    abort = true;
    ASSERT_TRUE(TestSupport::Ready(solved));
    // get collects the result and rethrows anything the solve threw.
    solved.get();
}

} // namespace
