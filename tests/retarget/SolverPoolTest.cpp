// The solver pool: first in, first out, one worker per task running at once, waits for all,
// hands a task's exception to the waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SolverPool.h"
#include "Sync.h"

TEST(SolverPool, OneWorkerRunsTasksInTheOrderScheduled)
{
    SolverPool pool(1);
    std::vector<int> order; // one worker: no lock needed until the wait
    for (int i = 0; i < 50; ++i)
        pool.schedule([&order, i] { order.push_back(i); });
    pool.wait();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(SolverPool, EveryWorkerRunsATaskAtTheSameTime)
{
    // Each task waits for all the others: this finishes only when four run together.
    SolverPool pool(4);
    TestSupport::Latch together(4);
    std::atomic<int> met{0};
    for (int i = 0; i < 4; ++i)
        pool.schedule([&] {
            if (together.ArriveAndWait())
                ++met;
        });
    pool.wait();
    EXPECT_EQ(met, 4);
}

TEST(SolverPool, WaitReturnsOnlyWhenEveryTaskHasFinished)
{
    SolverPool pool(3);
    for (int round = 0; round < 20; ++round)
    {
        std::atomic<int> done{0};
        for (int i = 0; i < 7; ++i)
            pool.schedule([&done, i] {
                std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 3)));
                ++done;
            });
        pool.wait();
        EXPECT_EQ(done, 7);
    }
}

TEST(SolverPool, TheFirstExceptionOfARoundReachesTheWaiterAndThePoolGoesOn)
{
    SolverPool pool(1);
    std::atomic<int> ran{0};
    pool.schedule([] { throw std::runtime_error("first"); });
    pool.schedule([&ran] { ++ran; });
    pool.schedule([] { throw std::runtime_error("second"); });
    try
    {
        pool.wait();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "first");
    }
    EXPECT_EQ(ran, 1);
    // The round's other exception is gone with it.
    pool.schedule([&ran] { ++ran; });
    EXPECT_NO_THROW(pool.wait());
    EXPECT_EQ(ran, 2);
}

TEST(SolverPool, DestructionWaitsForScheduledTasks)
{
    std::atomic<int> done{0};
    {
        SolverPool pool(2);
        for (int i = 0; i < 10; ++i)
            pool.schedule([&done] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++done;
            });
    }
    EXPECT_EQ(done, 10);
}

TEST(SolverPool, NoWorkersIsOneWorker)
{
    SolverPool pool(0);
    EXPECT_EQ(pool.size(), 1u);
    bool ran = false;
    pool.schedule([&ran] { ran = true; });
    pool.wait();
    EXPECT_TRUE(ran);
}
