// A frame's solve allocates nothing: neither through operator new nor through the engine's hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "EngineMemory.h"
#include "HumanoidFixture.h"

namespace
{

std::atomic<bool> g_Counting{false};
std::atomic<uint64_t> g_NewCalls{0};
std::atomic<uint64_t> g_EngineCalls{0};

void* countingEngineAlloc(uint64_t size, uint64_t alignment)
{
    if (g_Counting)
        ++g_EngineCalls;
    return std::aligned_alloc(alignment, size);
}

void countingEngineFree(void* block) { std::free(block); }

} // namespace

void* operator new(std::size_t size)
{
    if (g_Counting)
        ++g_NewCalls;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }
// GCC cannot see that the operator new above comes from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace
{

using namespace TestSupport;

TEST(SolverAllocation, SolvesThatChangeNoCountsAllocateNothing)
{
    // The counters see what they are meant to see.
    g_Counting = true;
    void* volatile probe = operator new(16);
    operator delete(probe);
    g_Counting = false;
    ASSERT_EQ(g_NewCalls, 1u);

    Zel::setEngineAllocator(&countingEngineAlloc, &countingEngineFree);
    {
        Humanoid humanoid;
        HumanoidWalk walk;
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
            // A setting that asks for a new layout, but changes no count.
            if (frame == 30)
                humanoid.solver.setPCoefficient(2.5f);
            g_NewCalls = 0;
            g_EngineCalls = 0;
            g_Counting = true;
            const bool ok = humanoid.solve();
            humanoid.solver.updateForwardKinematics();
            g_Counting = false;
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
