// The io-service thread pool: states, thread names, failed starts, stops and releases from its own handlers.
#include <gtest/gtest.h>

#include "Sync.h"
#include "VAsioServiceWrapper.h"

#include <boost/asio/deadline_timer.hpp>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <stdexcept>
#include <string>

using TestSupport::Latch;
using TestSupport::Ready;
using UtilsThreading::VAsioServiceWrapper;

namespace
{

// Whether a handler posted now runs (at once when the pool runs).
bool ServesHandlers(VAsioServiceWrapper& pool)
{
    // The promise lives in a shared_ptr so the copied handler can still set it if it runs after
    // Ready has given up and this frame is gone.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    pool.GetIOService()->post([ran] { ran->set_value(); });
    return Ready(done);
}

// Each thread has a directory under /proc/self/task whose comm file holds its name. Linux keeps at
// most 15 characters there, so a longer pool name would never match. Entries whose comm cannot be
// read are not counted.
int CountThreadsNamed(const std::string& name)
{
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir))
    {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string seen;
        if (std::getline(comm, seen) && seen == name)
            ++count;
    }
    closedir(dir);
    return count;
}

// Creates threads until the given number have been made, then fails as a thread limit would.
class LimitedPool : public VAsioServiceWrapper
{
public:
    // With limit 0 the first creation throws; with limit 1 one thread is made and the second
    // throws.
    LimitedPool(unsigned int limit) : VAsioServiceWrapper("Limited"), m_Limit(limit) {}

protected:
    // Only creations past the check are counted, so m_Made stops at m_Limit and every later call
    // throws.
    std::shared_ptr<boost::thread> CreateThread(const boost::function<void()>& body) override
    {
        if (m_Made == m_Limit)
            throw boost::thread_resource_error(EAGAIN, "thread limit");
        ++m_Made;
        return VAsioServiceWrapper::CreateThread(body);
    }

private:
    unsigned int m_Limit;
    unsigned int m_Made = 0;
};

} // namespace

// Runs the pool through a table of operations. After each one it checks the return value, whether
// the pool counts as running and what becomes of a posted handler. A paused pool still counts as
// running.
TEST(VAsioServiceWrapper, StateTable)
{
    enum Op { Start0, Start1, Start3, Stop, Pause, Resume };
    enum Expect { Stopped, Running, Paused };
    struct Step
    {
        Op op;
        bool result;
        Expect after;
    };
    // Rows show that on a stopped pool only a start with at least one thread succeeds, and
    // Start(0) changes nothing. A second start fails while running or paused. Resume works only
    // from a pause, and pause only while running. Stop works from running and from paused.
    const Step steps[] = {
        {Stop, false, Stopped},  {Pause, false, Stopped},  {Resume, false, Stopped},
        {Start0, false, Stopped}, {Start3, true, Running}, {Start1, false, Running},
        {Resume, false, Running}, {Pause, true, Paused},   {Pause, false, Paused},
        {Start1, false, Paused},  {Resume, true, Running}, {Stop, true, Stopped},
        {Start1, true, Running},  {Pause, true, Paused},   {Stop, true, Stopped},
        {Stop, false, Stopped},
    };

    VAsioServiceWrapper pool("StateTable");
    std::future<void> heldDuringPause;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        const Step& s = steps[i];
        bool result = false;
        switch (s.op)
        {
        case Start0: result = pool.Start(0); break;
        case Start1: result = pool.Start(1); break;
        case Start3: result = pool.Start(3); break;
        case Stop: result = pool.Stop(); break;
        case Pause: result = pool.Pause(); break;
        case Resume: result = pool.Resume(); break;
        }
        ASSERT_EQ(result, s.result) << "step " << i;
        ASSERT_EQ(pool.IsRunning(), s.after != Stopped) << "step " << i;
        if (s.after == Running)
        {
            ASSERT_TRUE(ServesHandlers(pool)) << "step " << i;
        }
        // While paused, the io service is stopped and a posted handler waits. A repeated pause or
        // a rejected start while paused posts another and replaces the future. The next step that
        // leaves the pause, a resume or a stop, must have run the last one posted.
        if (s.after == Paused)
        {
            // Queued while paused; a resume or the stop that resumes first runs it.
            ASSERT_TRUE(pool.GetIOService()->stopped()) << "step " << i;
            auto ran = std::make_shared<std::promise<void>>();
            heldDuringPause = ran->get_future();
            pool.GetIOService()->post([ran] { ran->set_value(); });
        }
        if (s.after != Paused && heldDuringPause.valid())
        {
            ASSERT_TRUE(Ready(heldDuringPause)) << "step " << i;
            heldDuringPause = std::future<void>();
        }
    }
}

TEST(VAsioServiceWrapper, PauseWaitsForEveryThreadAndResumeBringsThemBack)
{
    VAsioServiceWrapper pool("Pause");
    ASSERT_TRUE(pool.Start(3));

    // Three handlers that can only finish together occupy all three threads.
    Latch inside(3);
    // All three handlers wait on one shared gate. Pause starts from another thread while they are
    // blocked and can finish only after the gate opens, so a pause that returns has waited for all
    // three: finished must be 3.
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i)
        pool.GetIOService()->post([&, gate] {
            inside.Arrive();
            gate.wait();
            ++finished;
        });
    ASSERT_TRUE(inside.Wait());

    auto paused = std::async(std::launch::async, [&] { return pool.Pause(); });
    open.set_value();
    ASSERT_TRUE(Ready(paused));
    EXPECT_TRUE(paused.get());
    EXPECT_EQ(finished.load(), 3);

    // After the resume, three handlers meet on a latch of three, which needs three threads running
    // them at once. Stop is expected to run them before returning. met counts those for which
    // ArriveAndWait returned true; 3 means every thread came back.
    ASSERT_TRUE(pool.Resume());
    Latch together(3);
    std::atomic<int> met{0};
    for (int i = 0; i < 3; ++i)
        pool.GetIOService()->post([&] {
            if (together.ArriveAndWait())
                ++met;
        });
    ASSERT_TRUE(pool.Stop());
    EXPECT_EQ(met.load(), 3);
}

TEST(VAsioServiceWrapper, ThreadsCarryThePoolName)
{
    // "CGStreamServer" is 14 characters, within what comm holds. Holding all three threads in
    // handlers makes sure all three exist when counted.
    VAsioServiceWrapper pool("CGStreamServer");
    ASSERT_TRUE(pool.Start(3));
    Latch inside(3);
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    for (int i = 0; i < 3; ++i)
        pool.GetIOService()->post([&, gate] {
            inside.Arrive();
            gate.wait();
        });
    ASSERT_TRUE(inside.Wait());
    EXPECT_EQ(CountThreadsNamed("CGStreamServer"), 3);
    open.set_value();
    EXPECT_TRUE(pool.Stop());
}

TEST(VAsioServiceWrapper, FailedStartReportsAndLeavesThePartialPoolRunning)
{
    // Limit 0 fails on the first thread and limit 1 after one. Either way Start reports on stdout
    // and returns false, yet the pool counts as running with zero or one thread.
    for (unsigned int made : {0u, 1u})
    {
        SCOPED_TRACE(made);
        LimitedPool pool(made);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(pool.Start(3));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to start threads in Service\n");
        EXPECT_TRUE(pool.IsRunning());
        if (made > 0)
        {
            EXPECT_TRUE(ServesHandlers(pool));
        }
        // Only the threads that exist are waited for.
        EXPECT_TRUE(pool.Pause());
        EXPECT_TRUE(pool.Resume());
        EXPECT_TRUE(pool.Stop());
        EXPECT_FALSE(pool.IsRunning());
    }
}

TEST(VAsioServiceWrapper, StopFromOwnHandlerThenStartAgain)
{
    VAsioServiceWrapper pool("SelfStop");
    ASSERT_TRUE(pool.Start(3));
    std::promise<bool> stopped;
    // Stop runs on one of the pool's own threads, and its result comes back through the promise.
    pool.GetIOService()->post([&] { stopped.set_value(pool.Stop()); });
    auto result = stopped.get_future();
    ASSERT_TRUE(Ready(result));
    EXPECT_TRUE(result.get());
    EXPECT_FALSE(pool.IsRunning());

    // Runs the same io service again once the released threads have left it.
    auto service = pool.GetIOService();
    // A restart with another thread count keeps the same io service object, compared by address.
    ASSERT_TRUE(pool.Start(2));
    EXPECT_EQ(pool.GetIOService(), service);
    EXPECT_TRUE(ServesHandlers(pool));
    EXPECT_TRUE(pool.Stop());
}

TEST(VAsioServiceWrapper, ReleasedFromOwnHandlerWhileWorkIsOutstanding)
{
    // The pool is shared so the second posted handler can hold a copy. Whichever of the two resets
    // runs last destroys the pool, possibly on one of its own threads.
    auto pool = std::make_shared<VAsioServiceWrapper>("SelfRelease");
    ASSERT_TRUE(pool->Start(3));
    std::weak_ptr<boost::asio::io_service> service = pool->GetIOServicePtr();

    // Outstanding work that must still complete after the pool object is gone.
    auto timerDone = std::make_shared<std::promise<void>>();
    auto timerFired = timerDone->get_future();
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    boost::asio::io_service* io = pool->GetIOService();
    // Blocks until the second handler has dropped its copy, then starts a 1 ms timer on the same
    // io service. The timer firing shows handlers still run after the pool object is released.
    // This keeps one of the three threads busy.
    io->post([io, timerDone, released] {
        released.wait();
        auto timer = std::make_shared<boost::asio::deadline_timer>(*io);
        timer->expires_from_now(boost::posix_time::milliseconds(1));
        timer->async_wait([timer, timerDone](const boost::system::error_code&) { timerDone->set_value(); });
    });

    std::promise<void> destroyed;
    // The copy is dropped before go is set, so the timer starts only after this handler gave up
    // its reference.
    pool->GetIOService()->post([&destroyed, &go, p = pool]() mutable {
        p.reset();
        destroyed.set_value();
        go.set_value();
    });
    pool.reset();
    auto gone = destroyed.get_future();
    ASSERT_TRUE(Ready(gone));
    ASSERT_TRUE(Ready(timerFired));
    // The last thread out releases the io service.
    EXPECT_TRUE(TestSupport::Eventually([&] { return service.expired(); }));
}

TEST(VAsioServiceWrapper, DestroyingARunningPoolFinishesQueuedHandlers)
{
    std::atomic<int> ran{0};
    {
        VAsioServiceWrapper pool("Destroy");
        ASSERT_TRUE(pool.Start(2));
        // The pool goes out of scope right after posting; its destructor must leave none of the
        // 100 handlers unrun.
        for (int i = 0; i < 100; ++i)
            pool.GetIOService()->post([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(VAsioServiceWrapper, ThrowingHandlerIsReportedAndThePoolGoesOn)
{
    VAsioServiceWrapper pool("Throwing");
    ASSERT_TRUE(pool.Start(1));
    // Capture begins before the throwing handler is posted so its report is caught: the
    // exception's message and a newline.
    testing::internal::CaptureStderr();
    pool.GetIOService()->post([] { throw std::runtime_error("handler failed"); });
    // One thread: the next handler runs only after the report.
    EXPECT_TRUE(ServesHandlers(pool));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "handler failed\n");
    EXPECT_TRUE(pool.Stop());
}

TEST(VAsioServiceWrapper, RunOnCallerOnlyWhileStopped)
{
    VAsioServiceWrapper pool("OnCaller");
    const auto caller = boost::this_thread::get_id();
    // A plain int is enough because every increment happens on the test thread, through
    // RunOnCaller.
    int ran = 0;
    for (int i = 0; i < 2; ++i)
        pool.GetIOService()->post([&] {
            if (boost::this_thread::get_id() == caller)
                ++ran;
        });
    EXPECT_TRUE(pool.RunOnCaller());
    EXPECT_EQ(ran, 2);

    ASSERT_TRUE(pool.Start(1));
    // With threads running, RunOnCaller refuses and returns false.
    EXPECT_FALSE(pool.RunOnCaller());
    EXPECT_TRUE(ServesHandlers(pool));
    EXPECT_TRUE(pool.Stop());
    // A stop resets the io service for the caller.
    pool.GetIOService()->post([&] { ++ran; });
    EXPECT_TRUE(pool.RunOnCaller());
    EXPECT_EQ(ran, 3);
}
