// The relay client: its item table, the hand-over of the newest frame, a real stream from our
// own CG stream server on loopback, and its reconnects after a loss or a stall.
#include "CGRelayClient.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "BlockingResolver.h"
#include "CGPacket.h"
#include "NetworkBackend.h"
#include "RawTcpServer.h"
#include "StderrTap.h"
#include "Sync.h"
#include "VCGServer.h"
#include "VCGServerFrame.h"
#include "VItems.h"

using namespace BrantixCGStream;
using BrantixCGStreamUtils::VCGData;
using BrantixCGStreamUtils::VCGServer;
using BrantixCGStreamUtils::VCGServerFrame;
using TestSupport::PacketOf;

namespace
{

// An item of a type the relay has no class for; the server sends it as any other.
class UnknownItem : public VItem
{
public:
    explicit UnknownItem(uint32_t type) : m_Type(type) {}
    uint32_t TypeID() const override { return m_Type; }
    uint32_t FilterID() const override { return kNoFilterID; }
    bool Read(VItemBuffer& buffer) override { return buffer.Read(Value); }
    void Write(VItemBuffer& buffer) const override { buffer.Write(Value); }
    uint32_t Value = 0xA5A5A5A5u;

private:
    uint32_t m_Type;
};

constexpr std::chrono::milliseconds kFailedConnectPause = BrantixFlowlaneSDK::CPP::NetworkBackend::kFailedConnectPause;

// Shortens the stall timeout for one test.
struct ShortStallTimeout
{
    ShortStallTimeout() { BrantixFlowlaneSDK::CPP::NetworkBackend::SetStallTimeout(std::chrono::milliseconds(200)); }
    ~ShortStallTimeout() { BrantixFlowlaneSDK::CPP::NetworkBackend::SetStallTimeout(std::chrono::milliseconds(0)); }
};

std::shared_ptr<VCGData> Numbered(uint32_t number)
{
    auto frame = std::make_shared<VCGData>();
    auto info = std::make_shared<VFrameInfo>();
    info->Value = number;
    frame->m_Items.emplace(VFrameInfo::kTypeID, info);
    return frame;
}

uint32_t NumberOf(const VCGData& frame)
{
    const auto found = frame.m_Items.find(VFrameInfo::kTypeID);
    return found == frame.m_Items.end() ? 0 : static_cast<const VFrameInfo&>(*found->second).Value;
}

// A loopback port that nothing listens on.
uint16_t ClosedPort()
{
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// Our own server standing in for the data server; it sends no keep-alive while a test runs, so
// every frame that reaches the relay is one the test added (or the greeting).
class RelayedServer
{
public:
    explicit RelayedServer(uint16_t port = 0)
    {
        m_pServer->SetKeepAliveInterval(std::chrono::hours(1));
        VObjectEnums offered;
        for (uint32_t type = 0; type <= 42; ++type)
            offered.Types.insert(type);
        started = m_pServer->Start(offered, {boost::asio::ip::address_v4::loopback(), port}, 10, 1);
    }
    ~RelayedServer() { m_pServer->Stop(); }

    uint16_t Port() { return m_pServer->GetLocalEndpoint().port(); }
    VCGServer& operator*() { return *m_pServer; }
    VCGServer* operator->() { return m_pServer.get(); }

    // Until the relay's filter reached the server.
    std::set<uint32_t> WaitRequested()
    {
        VObjectEnums requested;
        TestSupport::Eventually([&] {
            m_pServer->GetRequestedObjects(requested);
            return !requested.Types.empty();
        });
        return requested.Types;
    }

    void AddNumbered(uint32_t number)
    {
        auto frame = VCGServerFrame::Create();
        auto info = std::make_shared<VFrameInfo>();
        info->Value = number;
        frame->m_Items.push_back(info);
        m_pServer->AddFrame(frame);
    }

    bool started = false;

private:
    std::shared_ptr<VCGServer> m_pServer = VCGServer::Create();
};

// Takes until a frame with the number arrives; null when it never does.
std::shared_ptr<VCGData> TakeNumbered(CGRelayClient& relay, uint32_t number)
{
    std::shared_ptr<VCGData> found;
    TestSupport::Eventually([&] {
        auto frame = relay.TakeLatestFrame();
        if (frame && NumberOf(*frame) == number)
            found = frame;
        return found != nullptr;
    });
    return found;
}

} // namespace

TEST(CGRelayClientTest, CreateItemMakesTheTableClassesAndNothingElse)
{
    std::vector<uint32_t> known = {65001, 100001, 100004};
    for (uint32_t type = 1; type <= 41; ++type)
        if (type != 21)
            known.push_back(type);
    for (uint32_t type : known)
    {
        const auto item = CGRelayClient::CreateItem(type);
        ASSERT_NE(item, nullptr) << type;
        EXPECT_EQ(item->TypeID(), type);
        EXPECT_NE(CGRelayClient::CreateItem(type), item) << "a new item each time";
    }
    for (uint32_t type : {0u, 21u, 42u, 64999u, 65000u, 65002u, 100000u, 100002u, 100003u, 100005u, 100007u, 0xFFFFFFFFu})
        EXPECT_EQ(CGRelayClient::CreateItem(type), nullptr) << type;
}

TEST(CGRelayClientTest, TakeReturnsTheNewestFrameOnceAndReleasesTheReplacedOne)
{
    CGRelayClient relay("127.0.0.1", ClosedPort());
    EXPECT_EQ(relay.TakeLatestFrame(), nullptr);

    auto first = Numbered(1), second = Numbered(2);
    std::weak_ptr<VCGData> firstSeen = first;
    relay.SetLatestFrame(first);
    relay.SetLatestFrame(second);
    first.reset();
    EXPECT_TRUE(firstSeen.expired()) << "a frame replaced before it was taken is released";

    EXPECT_EQ(relay.TakeLatestFrame(), second);
    EXPECT_EQ(relay.TakeLatestFrame(), nullptr);
    EXPECT_EQ(relay.TakeLatestFrame(), nullptr);
}

// Frames set on another thread while this one takes: every take is newer than the one before,
// none comes twice, and the last set is the last taken.
TEST(CGRelayClientTest, HandOverBetweenThreadsNeverRepeatsOrGoesBack)
{
    constexpr uint32_t kFrames = 2000;
    CGRelayClient relay("127.0.0.1", ClosedPort());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t n = 1; n <= kFrames; ++n)
            relay.SetLatestFrame(Numbered(n));
        done = true;
    });

    std::vector<uint32_t> taken;
    for (;;)
    {
        const bool finished = done;
        if (auto frame = relay.TakeLatestFrame())
            taken.push_back(NumberOf(*frame));
        else if (finished)
            break;
    }
    writer.join();

    ASSERT_FALSE(taken.empty());
    for (size_t i = 1; i < taken.size(); ++i)
        ASSERT_LT(taken[i - 1], taken[i]) << "take " << i;
    EXPECT_EQ(taken.back(), kFrames);
    EXPECT_EQ(relay.TakeLatestFrame(), nullptr);
}

// The relay asks for types 0 to 39 in streaming mode and receives the server's items; one it
// has no class for is skipped by the client.
TEST(CGRelayClientTest, StreamsTypesUpTo39AndSkipsTypesWithoutAClass)
{
    RelayedServer server;
    ASSERT_TRUE(server.started);
    CGRelayClient relay("127.0.0.1", server.Port());
    std::set<uint32_t> upTo39;
    for (uint32_t type = 0; type <= 39; ++type)
        upTo39.insert(type);
    // The client adds the contents item to every streaming request.
    upTo39.insert(VContents::kTypeID);
    ASSERT_EQ(server.WaitRequested(), upTo39);

    auto frame = VCGServerFrame::Create();
    auto info = std::make_shared<VFrameInfo>();
    info->Value = 7;
    auto application = std::make_shared<VApplicationInfo>();
    application->YUp = 1;
    auto rates = std::make_shared<VFrameRateInfo>();
    rates->Rates["Camera"] = 120.0;
    frame->m_Items = {info, std::make_shared<UnknownItem>(21), application, rates,
                      std::make_shared<UnknownItem>(40)};
    server->AddFrame(frame);

    const auto received = TakeNumbered(relay, 7);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->m_Items.size(), 3u);
    EXPECT_EQ(received->m_Items.count(21), 0u);
    EXPECT_EQ(received->m_Items.count(40), 0u) << "not requested";
    ASSERT_EQ(received->m_Items.count(VApplicationInfo::kTypeID), 1u);
    EXPECT_EQ(static_cast<const VApplicationInfo&>(*received->m_Items.find(37)->second).YUp, 1);
    ASSERT_EQ(received->m_Items.count(VFrameRateInfo::kTypeID), 1u);
    EXPECT_EQ(static_cast<const VFrameRateInfo&>(*received->m_Items.find(39)->second).Rates, rates->Rates);
    EXPECT_EQ(relay.TakeLatestFrame(), nullptr) << "nothing arrived since";

    // Stop closes the connection: the server loses its client.
    relay.Stop();
    EXPECT_TRUE(TestSupport::Eventually([&] {
        server.AddNumbered(8);
        return server->GetNumberOfConnections() == 0;
    }));
}

// The data server goes away and comes back on the same port: the relay says so once each way,
// drops what the old connection left untaken, and relays the new connection's frames.
TEST(CGRelayClientTest, ReconnectsWhenTheServerComesBackAndSaysSoOnce)
{
    TestSupport::StderrTap err;
    auto server = std::make_unique<RelayedServer>();
    ASSERT_TRUE(server->started);
    const uint16_t port = server->Port();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    CGRelayClient relay("127.0.0.1", port);
    server->WaitRequested();
    server->AddNumbered(1);
    const auto first = TakeNumbered(relay, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(relay.StillCurrent(first), first);

    // Received before the loss and not yet taken.
    relay.SetLatestFrame(Numbered(99));
    server.reset();
    ASSERT_TRUE(err.WaitFor("Relay connection to the data server at " + address + " lost; reconnecting\n"));
    // Taken before the loss by a pass that then waited through it.
    EXPECT_EQ(relay.StillCurrent(first), nullptr);
    EXPECT_EQ(relay.TakeLatestFrame(), nullptr);

    // Refused attempts meanwhile add no line.
    std::this_thread::sleep_for(3 * kFailedConnectPause);
    server = std::make_unique<RelayedServer>(port);
    ASSERT_TRUE(server->started);
    server->WaitRequested();
    server->AddNumbered(2);
    const auto second = TakeNumbered(relay, 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(relay.StillCurrent(second), second);
    ASSERT_TRUE(err.WaitFor("Relay connection to the data server at " + address + " is back\n"));
    EXPECT_EQ((*server)->GetNumberOfConnections(), 1);

    relay.Stop();
    const std::string text = err.Finish();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

// Items that the new server's first frame names unchanged are not taken from the old
// connection's frames.
TEST(CGRelayClientTest, ANewConnectionCarriesNothingOverFromTheOldOne)
{
    TestSupport::RawTcpServer server;
    CGRelayClient relay("127.0.0.1", server.Port());
    VSubjectInfo subject;
    subject.SubjectID = 7;
    VFrameInfo one, two;
    one.Value = 1;
    two.Value = 2;
    VContents full, delta;
    full.Counts = {{VSubjectInfo::kTypeID, 1}, {VFrameInfo::kTypeID, 1}};
    delta.Counts = {{VFrameInfo::kTypeID, 1}};
    delta.Unchanged = {VSubjectInfo::kTypeID};

    ASSERT_TRUE(server.Accept());
    server.Send(PacketOf({&full, &subject, &one}));
    const auto first = TakeNumbered(relay, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_Items.count(VSubjectInfo::kTypeID), 1u);

    server.CloseConnections();
    ASSERT_TRUE(server.Accept());
    server.Send(PacketOf({&delta, &two}));
    const auto second = TakeNumbered(relay, 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->m_Items.count(VSubjectInfo::kTypeID), 0u);
}

// A server that begins a packet and never finishes it holds its connection open: the relay
// counts it as lost after the stall timeout and connects again.
TEST(CGRelayClientTest, AStalledConnectionIsLostAndMadeAgain)
{
    ShortStallTimeout stallTimeout;
    TestSupport::StderrTap err;
    TestSupport::RawTcpServer server;
    CGRelayClient relay("127.0.0.1", server.Port());
    VFrameInfo one, two;
    one.Value = 1;
    two.Value = 2;

    ASSERT_TRUE(server.Accept());
    server.Send(PacketOf({&one}));
    ASSERT_NE(TakeNumbered(relay, 1), nullptr);
    const std::vector<char> packet = PacketOf({&two});
    server.Send(std::vector<char>(packet.begin(), packet.begin() + packet.size() / 2));
    ASSERT_TRUE(err.WaitFor("stalled"));
    ASSERT_TRUE(err.WaitFor("lost; reconnecting\n"));

    ASSERT_TRUE(server.Accept());
    server.Send(packet);
    ASSERT_NE(TakeNumbered(relay, 2), nullptr);
    EXPECT_TRUE(err.WaitFor("is back\n"));
}

// Against a server that closes every connection at once, attempts come no faster than the
// client SDK's, nothing is said (no connection brought anything), and Stop ends them.
TEST(CGRelayClientTest, AttemptsArePacedAndStopEndsThem)
{
    TestSupport::StderrTap err;
    TestSupport::RawTcpServer server;
    auto relay = std::make_unique<CGRelayClient>("127.0.0.1", server.Port());
    // From the second on: the first waits in the backlog until the relay is made.
    std::vector<std::chrono::steady_clock::time_point> accepted;
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(server.Accept());
        accepted.push_back(std::chrono::steady_clock::now());
        server.CloseConnections();
    }
    EXPECT_GE(accepted.back() - accepted[1], 3 * kFailedConnectPause * 9 / 10);

    auto stopped = std::async(std::launch::async, [&] { relay->Stop(); });
    ASSERT_TRUE(TestSupport::Ready(stopped));
    // A connect that was under way when Stop came may still arrive; none after it.
    server.Accept(2 * kFailedConnectPause);
    server.CloseConnections();
    EXPECT_FALSE(server.Accept(3 * kFailedConnectPause));
    relay.reset();
    EXPECT_EQ(err.Finish(), "");
}

// Destroying the relay while the server streams to it: the client's thread is done before the
// relay's frame slot goes.
TEST(CGRelayClientTest, DestructionWhileFramesArrive)
{
    RelayedServer server;
    ASSERT_TRUE(server.started);
    auto relay = std::make_unique<CGRelayClient>("127.0.0.1", server.Port());
    server.WaitRequested();
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (uint32_t n = 1; !stop; ++n)
        {
            server.AddNumbered(n);
            std::this_thread::yield();
        }
    });
    std::shared_ptr<VCGData> frame;
    ASSERT_TRUE(TestSupport::Eventually([&] { return (frame = relay->TakeLatestFrame()) && NumberOf(*frame) > 3; }));
    relay.reset();
    stop = true;
    feeder.join();
    // A taken frame belongs to its taker and outlives the relay.
    EXPECT_GT(NumberOf(*frame), 3u);
}

// The data server's name no longer resolves and its name server does not answer: Stop and the
// destruction return while the lookup hangs, and its late answer reaches no connection.
TEST(CGRelayClientTest, StopDoesNotWaitForAHangingLookup)
{
    TestSupport::BlockingResolver resolver("data-server.test");
    RelayedServer server;
    ASSERT_TRUE(server.started);
    auto relay = std::make_unique<CGRelayClient>("data-server.test", server.Port());
    ASSERT_TRUE(resolver.WaitStarted(1));

    auto stopped = std::async(std::launch::async, [&] {
        relay->Stop();
        relay.reset();
    });
    EXPECT_TRUE(TestSupport::Ready(stopped));
    EXPECT_EQ(resolver.Answered(), 0) << "the stop waited for the lookup";

    resolver.Release();
    ASSERT_TRUE(TestSupport::BlockingResolver::LookupsEnded());
    EXPECT_EQ(server->GetNumberOfConnections(), 0);
}
