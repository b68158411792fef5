// A frame's solve allocates nothing: neither through operator new nor through the engine's hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "AllocationCount.h"
#include "EngineMemory.h"
#include "HumanoidFixture.h"
#include "IKTask.h"

namespace
{

using namespace TestSupport;

// Every thread's operator new is counted while the engine's hooks are.
std::atomic<bool> g_Counting{false};
AllocationCounter g_NewCalls{0};
std::atomic<uint64_t> g_EngineCalls{0};

void startCounting()
{
    g_Counting = true;
    CountAllThreadsInto(&g_NewCalls);
}

void stopCounting()
{
    CountAllThreadsInto(nullptr);
    g_Counting = false;
}

void* countingEngineAlloc(uint64_t size, uint64_t alignment)
{
    if (g_Counting)
        ++g_EngineCalls;
    return std::aligned_alloc(alignment, size);
}

void countingEngineFree(void* block) { std::free(block); }

uint32_t humanoidTaskIndex(const char* name)
{
    for (uint32_t t = 0; t < kHumanoidTaskCount; ++t)
        if (std::string(kHumanoidTasks[t].name) == name)
            return t;
    return kHumanoidTaskCount;
}

TEST(SolverAllocation, SolvesThatChangeNoCountsAllocateNothing)
{
    // The counters see what they are meant to see.
    startCounting();
    void* volatile probe = operator new(16);
    operator delete(probe);
    stopCounting();
    ASSERT_EQ(g_NewCalls, 1u);

    Zel::setEngineAllocator(&countingEngineAlloc, &countingEngineFree);
    {
        Humanoid humanoid;
        HumanoidWalk walk;
        // A balance task with both parts, the feet as supports: the full rows, the moment rows, the
        // support forces and the zero moment point from the left foot's target.
        humanoid.solver.addBalanceTask(2, true, true, 0);
        for (uint32_t foot : {humanoidTaskIndex("LeftFoot"), humanoidTaskIndex("RightFoot")})
        {
            humanoid.positionTasks[foot]->setForceTask(false, true);
            humanoid.positionTasks[foot]->setSupportRatio(0.5f);
        }
        uint32_t frame = 0;
        for (; frame < 5; ++frame) // the first solve lays everything out
        {
            walk.pose(frame);
            walk.applyTargets(humanoid);
            ASSERT_TRUE(humanoid.solve());
        }
        uint64_t newCalls = 0, engineCalls = 0;
        for (; frame < 65; ++frame)
        {
            walk.pose(frame);
            walk.applyTargets(humanoid);
            // A setting that asks for a new layout, but changes no count; the supports are shared anew.
            if (frame == 30)
            {
                humanoid.solver.setPCoefficient(2.5f);
                humanoid.positionTasks[humanoidTaskIndex("LeftFoot")]->setSupportRatio(0.6f);
            }
            g_NewCalls = 0;
            g_EngineCalls = 0;
            startCounting();
            const bool ok = humanoid.solve();
            humanoid.solver.updateForwardKinematics();
            stopCounting();
            newCalls += g_NewCalls;
            engineCalls += g_EngineCalls;
            ASSERT_TRUE(ok);
        }
        EXPECT_EQ(newCalls, 0u);
        EXPECT_EQ(engineCalls, 0u);
    }
    Zel::resetEngineAllocator();
}

} // namespace
