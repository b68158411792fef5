// Host-name lookups: one resolver call per name at a time, answers only to callers still waiting,
// address literals without the resolver.
#include "VHostLookup.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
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
