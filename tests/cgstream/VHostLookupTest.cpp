// Host-name lookups: callers of a name share a young lookup of it, answers go only to callers still
// waiting, a lookup without a thread fails, address literals need no resolver. The lookups age on the
// test's clock.
#include "VHostLookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BlockingResolver.h"
#include "Sync.h"

using BrantixCGStreamUtils::VHostLookup;
using boost::asio::ip::address;

namespace
{

// What one caller was handed, and on which thread.
class Caller
{
public:
    explicit Caller(TestSupport::Latch* answered = nullptr)
        : lookup(std::make_shared<VHostLookup>(
              [this, answered](const std::vector<address>& addresses, const boost::system::error_code& error) {
                  {
                      std::lock_guard<std::mutex> lock(m_Mutex);
                      ++m_Calls;
                      m_Addresses = addresses;
                      m_Failed = bool(error);
                      m_Thread = std::this_thread::get_id();
                  }
                  if (answered)
                      answered->Arrive();
              }))
    {
    }

    int Calls()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    std::string Answer()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::string text = m_Failed ? "failed" : "";
        for (const address& a : m_Addresses)
            text += a.to_string() + " ";
        return text;
    }
    std::thread::id Thread()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Thread;
    }

    std::shared_ptr<VHostLookup> lookup;

private:
    std::mutex m_Mutex;
    int m_Calls = 0;
    std::vector<address> m_Addresses;
    bool m_Failed = false;
    std::thread::id m_Thread;
};

constexpr const char* kSlowName = "data-server.test";

// While it lives, lookup threads are started by start.
class ThreadStarterGuard
{
public:
    explicit ThreadStarterGuard(VHostLookup::ThreadStarter start) { VHostLookup::SetThreadStarter(std::move(start)); }
    ~ThreadStarterGuard() { VHostLookup::SetThreadStarter(nullptr); }
    ThreadStarterGuard(const ThreadStarterGuard&) = delete;
    ThreadStarterGuard& operator=(const ThreadStarterGuard&) = delete;
};

} // namespace

// Callers that ask while a lookup of the name hangs join it: one resolver call answers them all,
// but not one that cancelled or was released meanwhile. The next caller asks the resolver again.
TEST(HostLookup, OverlappingLookupsOfANameShareOneResolverCall)
{
    TestSupport::BlockingResolver resolver(kSlowName, "127.0.0.3");
    TestSupport::Latch answered(2);
    Caller first(&answered), joined(&answered), cancelled, released;
    first.lookup->Start(kSlowName);
    ASSERT_TRUE(resolver.WaitStarted(1));
    for (Caller* caller : {&joined, &cancelled, &released})
        caller->lookup->Start(kSlowName);
    cancelled.lookup->Cancel();
    std::weak_ptr<VHostLookup> gone = released.lookup;
    released.lookup.reset();
    EXPECT_TRUE(gone.expired()) << "the running lookup holds its callers only weakly";

    resolver.Release();
    ASSERT_TRUE(answered.Wait());
    ASSERT_TRUE(TestSupport::BlockingResolver::LookupsEnded());
    EXPECT_EQ(resolver.Started(), 1);
    EXPECT_EQ(first.Answer(), "127.0.0.3 ");
    EXPECT_EQ(joined.Answer(), "127.0.0.3 ");
    EXPECT_EQ(first.Calls(), 1);
    EXPECT_EQ(joined.Calls(), 1);
    EXPECT_EQ(cancelled.Calls(), 0);
    EXPECT_NE(first.Thread(), std::this_thread::get_id());

    TestSupport::Latch again(1);
    Caller later(&again);
    later.lookup->Start(kSlowName);
    ASSERT_TRUE(again.Wait());
    EXPECT_EQ(resolver.Started(), 2);
    EXPECT_TRUE(TestSupport::BlockingResolver::LookupsEnded());
}

// A lookup begun while the name server did not answer hangs: a caller that comes once it has run
// for the join age asks again, and is answered while the old lookup still hangs. A caller that
// came before then waits with the old one.
TEST(HostLookup, ACallerAfterTheJoinAgeIsAnsweredWhileTheOldLookupHangs)
{
    TestSupport::BlockingResolver resolver(kSlowName, "127.0.0.3");
    TestSupport::Latch oldAnswered(2), freshAnswered(1);
    Caller hanging(&oldAnswered), joined(&oldAnswered), fresh(&freshAnswered);
    hanging.lookup->Start(kSlowName);
    ASSERT_TRUE(resolver.WaitStarted(1));
    resolver.LookupClock().Advance(VHostLookup::kJoinAge - std::chrono::milliseconds(1));
    joined.lookup->Start(kSlowName);
    resolver.LookupClock().Advance(std::chrono::milliseconds(1));
    fresh.lookup->Start(kSlowName);
    ASSERT_TRUE(resolver.WaitStarted(2));

    resolver.ReleaseFrom(2);
    ASSERT_TRUE(freshAnswered.Wait());
    EXPECT_EQ(fresh.Answer(), "127.0.0.3 ");
    EXPECT_EQ(hanging.Calls(), 0);
    EXPECT_EQ(joined.Calls(), 0);

    resolver.Release();
    ASSERT_TRUE(oldAnswered.Wait());
    ASSERT_TRUE(TestSupport::BlockingResolver::LookupsEnded());
    EXPECT_EQ(resolver.Started(), 2);
    EXPECT_EQ(joined.Answer(), "127.0.0.3 ");
    EXPECT_EQ(joined.Thread(), hanging.Thread());
    EXPECT_NE(fresh.Thread(), hanging.Thread());
}

// Callers that keep coming while the name server does not answer start one lookup thread per
// join age at most, each joining the newest lookup while it is young: a resolver that gives up
// after T runs at most T / kJoinAge + 1 threads for the name.
TEST(HostLookup, ThreadsOfANameAreBoundedByTheJoinAge)
{
    constexpr int kPeriods = 4, kCallersPerPeriod = 4;
    TestSupport::BlockingResolver resolver(kSlowName, "127.0.0.3");
    TestSupport::Latch answered(kPeriods * kCallersPerPeriod);
    std::vector<std::unique_ptr<Caller>> callers;
    for (int period = 0; period < kPeriods; ++period)
    {
        for (int i = 0; i < kCallersPerPeriod; ++i)
        {
            callers.push_back(std::make_unique<Caller>(&answered));
            callers.back()->lookup->Start(kSlowName);
            resolver.LookupClock().Advance(std::chrono::milliseconds(VHostLookup::kJoinAge) / kCallersPerPeriod);
        }
        ASSERT_TRUE(resolver.WaitStarted(period + 1));
    }
    // Every thread has begun its call once every caller is answered: each serves the caller that
    // started it.
    resolver.Release();
    ASSERT_TRUE(answered.Wait());
    ASSERT_TRUE(TestSupport::BlockingResolver::LookupsEnded());
    EXPECT_EQ(resolver.Started(), kPeriods);
    // The threads all ran at once, so their ids tell them apart.
    std::set<std::thread::id> threads;
    for (int period = 0; period < kPeriods; ++period)
    {
        SCOPED_TRACE(period);
        const std::thread::id thread = callers[period * kCallersPerPeriod]->Thread();
        threads.insert(thread);
        for (int i = 1; i < kCallersPerPeriod; ++i)
            EXPECT_EQ(callers[period * kCallersPerPeriod + i]->Thread(), thread);
    }
    EXPECT_EQ(threads.size(), std::size_t(kPeriods));
}

// A failed lookup reaches every caller as a failure with no address.
TEST(HostLookup, AFailureReachesEveryWaitingCaller)
{
    TestSupport::BlockingResolver resolver(kSlowName, "");
    TestSupport::Latch answered(2);
    Caller first(&answered), joined(&answered);
    first.lookup->Start(kSlowName);
    ASSERT_TRUE(resolver.WaitStarted(1));
    joined.lookup->Start(kSlowName);
    resolver.Release();
    ASSERT_TRUE(answered.Wait());
    EXPECT_EQ(first.Answer(), "failed");
    EXPECT_EQ(joined.Answer(), "failed");
    EXPECT_TRUE(TestSupport::BlockingResolver::LookupsEnded());
}

// A lookup whose thread cannot be started, whatever the failure, fails at once on the caller's
// thread and leaves nothing running: the next caller of the name, well within the join age, starts
// a lookup of its own and is answered.
TEST(HostLookup, ALookupWhoseThreadCannotStartFailsAndIsNotJoined)
{
    struct Failure
    {
        const char* name;
        std::function<void()> raise;
    };
    const Failure failures[] = {
        {"no-memory.test", [] { throw std::bad_alloc(); }},
        {"no-thread.test",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }},
    };
    for (const Failure& failure : failures)
    {
        SCOPED_TRACE(failure.name);
        TestSupport::BlockingResolver resolver(failure.name, "127.0.0.3");
        resolver.Release();
        Caller unstarted;
        {
            int attempts = 0;
            ThreadStarterGuard failing([&](std::function<void()>) {
                ++attempts;
                failure.raise();
            });
            EXPECT_NO_THROW(unstarted.lookup->Start(failure.name));
            EXPECT_EQ(attempts, 1);
        }
        EXPECT_EQ(unstarted.Calls(), 1);
        EXPECT_EQ(unstarted.Answer(), "failed");
        EXPECT_EQ(unstarted.Thread(), std::this_thread::get_id());

        TestSupport::Latch answered(1);
        Caller next(&answered);
        next.lookup->Start(failure.name);
        ASSERT_TRUE(answered.Wait());
        EXPECT_EQ(next.Answer(), "127.0.0.3 ");
        EXPECT_NE(next.Thread(), std::this_thread::get_id());
        EXPECT_EQ(resolver.Started(), 1);
        EXPECT_TRUE(TestSupport::BlockingResolver::LookupsEnded());
    }
}

// An address literal needs no resolver: it is answered before Start returns, even while the
// resolver would hang for that very text.
TEST(HostLookup, AnAddressLiteralIsAnsweredAtOnce)
{
    for (const char* literal : {"127.0.0.2", "::1"})
    {
        SCOPED_TRACE(literal);
        TestSupport::BlockingResolver resolver(literal);
        Caller caller;
        caller.lookup->Start(literal);
        EXPECT_EQ(caller.Calls(), 1);
        EXPECT_EQ(caller.Answer(), std::string(literal) + " ");
        EXPECT_EQ(caller.Thread(), std::this_thread::get_id());
        EXPECT_EQ(resolver.Started(), 0);
    }
}
