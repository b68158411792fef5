// The solver pool: every slot once per pass, each on its own thread and the last on the driver,
// all at the same time; finish waits for all and hands on a slot's exception; a worker that
// cannot be made fails the construction cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AllocationCount.h"
#include "SolverPool.h"
#include "Sync.h"

namespace
{

// The pass's work as a std::function, which the pool reaches through its context.
using Work = std::function<void(std::size_t)>;

void runWork(void* work, std::size_t index) { (*static_cast<Work*>(work))(index); }

void pass(SolverPool& pool, Work& work)
{
    pool.start(&runWork, &work);
    pool.finish();
}

} // namespace

TEST(SolverPool, EachSlotRunsOncePerPassAlwaysOnTheSameThreadTheLastOnTheDriver)
{
    for (std::size_t slots : {1u, 2u, 5u, 17u})
    {
        SCOPED_TRACE(slots);
        SolverPool pool(slots);
        EXPECT_EQ(pool.size(), slots);
        std::mutex mutex;
        std::vector<std::thread::id> threads(slots);
        std::vector<int> runs(slots, 0);
        bool sameThread = true;
        Work work = [&](std::size_t index) {
            std::lock_guard<std::mutex> lock(mutex);
            if (runs[index]++ == 0)
                threads[index] = std::this_thread::get_id();
            else if (threads[index] != std::this_thread::get_id())
                sameThread = false;
        };
        for (int round = 0; round < 20; ++round)
            pass(pool, work);
        EXPECT_EQ(runs, std::vector<int>(slots, 20));
        EXPECT_TRUE(sameThread);
        EXPECT_EQ(threads.back(), std::this_thread::get_id());
        for (std::size_t i = 0; i + 1 < slots; ++i)
            EXPECT_NE(threads[i], std::this_thread::get_id()) << i;
    }
}

TEST(SolverPool, EverySlotRunsAtTheSameTime)
{
    // Each slot waits for all the others: this finishes only when four run together.
    SolverPool pool(4);
    TestSupport::Latch together(4);
    std::atomic<int> met{0};
    Work work = [&](std::size_t) {
        if (together.ArriveAndWait())
            ++met;
    };
    pass(pool, work);
    EXPECT_EQ(met, 4);
}

TEST(SolverPool, FinishReturnsOnlyWhenEverySlotHasFinished)
{
    // Also when the driver watches for the workers a while before it sleeps.
    for (int spin : {0, 100})
    {
        SCOPED_TRACE(spin);
        SolverPool pool(3, std::chrono::microseconds(spin));
        for (int round = 0; round < 20; ++round)
        {
            std::atomic<int> done{0};
            // The driver's own slot is the quickest, so it has to wait for the workers.
            Work work = [&done](std::size_t index) {
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (2 - index)));
                ++done;
            };
            pass(pool, work);
            EXPECT_EQ(done, 3);
        }
    }
}

TEST(SolverPool, TheFirstExceptionOfAPassReachesTheDriverAndThePoolGoesOn)
{
    struct Case
    {
        const char* what;
        std::vector<bool> throws; // per slot
    };
    const Case cases[] = {
        {"a worker", {true, false, false}},
        {"the driver's slot", {false, false, true}},
        {"several", {true, true, true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SolverPool pool(3);
        std::atomic<int> ran{0};
        Work failing = [&](std::size_t index) {
            ++ran;
            if (c.throws[index])
                throw std::runtime_error("slot failed");
        };
        pool.start(&runWork, &failing);
        EXPECT_THROW(pool.finish(), std::runtime_error);
        // The other slots ran to their end all the same.
        EXPECT_EQ(ran, 3);
        // The pass's other exceptions are gone with it.
        Work fine = [&](std::size_t) { ++ran; };
        pool.start(&runWork, &fine);
        EXPECT_NO_THROW(pool.finish());
        EXPECT_EQ(ran, 6);
    }
}

TEST(SolverPool, NoSlotsRunNothing)
{
    SolverPool pool(0);
    EXPECT_EQ(pool.size(), 0u);
    bool ran = false;
    Work work = [&ran](std::size_t) { ran = true; };
    pass(pool, work);
    EXPECT_FALSE(ran);
}

// Making a worker (its thread included) fails at each allocation in turn, as it does when the
// process may start no more threads: the workers already running end, the construction throws,
// and nothing is left behind.
TEST(SolverPool, AWorkerThatCannotBeMadeEndsTheOthersAndTheConstructionThrows)
{
    const std::size_t kSlots = 4;
    int failures = 0;
    for (long allowed = 0;; ++allowed)
    {
        SCOPED_TRACE(allowed);
        std::unique_ptr<SolverPool> pool;
        TestSupport::FailAllocationAfter(allowed);
        try
        {
            pool = std::make_unique<SolverPool>(kSlots);
        }
        catch (const std::bad_alloc&)
        {
        }
        const bool failed = TestSupport::FailAllocationAfter(-1);
        if (!failed)
        {
            ASSERT_NE(pool, nullptr);
            break;
        }
        EXPECT_EQ(pool, nullptr);
        ++failures;
    }
    // The pool allocates for its workers, each worker and each worker's thread.
    EXPECT_GE(failures, int(2 * (kSlots - 1)));
}
