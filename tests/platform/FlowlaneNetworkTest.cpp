// The client SDK over loopback against the in-process test data server and a bare CG stream server.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "BlockingResolver.h"
#include "CGPacket.h"
#include "FlowlaneClient.h"
#include "NetworkBackend.h"
#include "HumanoidFixture.h"
#include "IKSegment.h"
#include "ManualClock.h"
#include "QuatAssert.h"
#include "RawTcpServer.h"
#include "StderrTap.h"
#include "Sync.h"
#include "TestDataServer.h"
#include "VCGServer.h"
#include "VControlItems.h"
#include "VItems.h"

namespace sdk = BrantixFlowlaneSDK::CPP;
using TestSupport::PacketOf;
using TestSupport::kHumanoidBoneCount;
using TestSupport::kHumanoidBones;

namespace
{

std::string Address(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Port 0 lets the system choose a free port, read back through Port().
TestData::Options ServerOptions()
{
    TestData::Options options;
    options.Port = 0;
    options.Rate = 200.0;
    return options;
}

// ASSERT failures here return only from this helper; the calling test goes on after the failure is
// recorded.
void ConnectPush(sdk::Client& client, uint16_t port)
{
    ASSERT_EQ(client.Connect(Address(port).c_str()).Result, sdk::Result::Success);
    ASSERT_EQ(client.SetStreamMode(sdk::StreamMode::ServerPush).Result, sdk::Result::Success);
}

::testing::AssertionResult QuatNear(const double (&actual)[4], const float* expected)
{
    // The client's doubles are narrowed to float to match the fixture's quaternions; q and -q are
    // accepted alike because both give the same rotation.
    const float a[4] = {float(actual[0]), float(actual[1]), float(actual[2]), float(actual[3])};
    return TestSupport::QuatEqualUpToSign(a, expected, 2e-6f);
}

// A bare server whose frames a test writes item by item.
struct BareServer
{
    BareServer()
    {
        BrantixCGStream::VObjectEnums offered;
        // Offers every type ID from 0 to 39, so no item a test adds is refused for its type.
        for (uint32_t type = 0; type <= 39; ++type)
            offered.Types.insert(type);
        // Binds loopback on port 0; Port() reads back the port chosen.
        started = server->Start(offered, {boost::asio::ip::address_v4::loopback(), 0}, 10, 1);
    }
    // Stopping here ends the server with each test, even after a failed assertion.
    ~BareServer() { server->Stop(); }

    // Each call queues one frame holding exactly these items.
    void Add(std::vector<std::shared_ptr<BrantixCGStream::VItem>> items)
    {
        auto frame = BrantixCGStreamUtils::VCGServerFrame::Create();
        frame->m_Items = std::move(items);
        server->AddFrame(frame);
    }
    uint16_t Port() { return server->GetLocalEndpoint().port(); }

    // Created as the member is initialised, before the constructor body starts it.
    std::shared_ptr<BrantixCGStreamUtils::VCGServer> server = BrantixCGStreamUtils::VCGServer::Create();
    bool started = false;
};

} // namespace

TEST(FlowlaneNetwork, ReadsTheServedSubjectsAndPoses)
{
    TestData::Options options = ServerOptions();
    options.RigidBodies = 1;
    // LeftHand is served as occluded, which the segment loop below checks.
    options.Occluded = {"LeftHand"};
    TestData::Server server(options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;

    sdk::Client client;
    ConnectPush(client, server.Port());
    EXPECT_TRUE(client.IsConnected().Connected);
    // A second Connect is refused and leaves the first connection in place.
    EXPECT_EQ(client.Connect("127.0.0.2:1").Result, sdk::Result::ClientAlreadyConnected);
    EXPECT_TRUE(client.IsConnected().Connected);
    // The axis mapping is set before the first frame arrives.
    EXPECT_EQ(client.SetAxisMapping(sdk::Direction::Forward, sdk::Direction::Left, sdk::Direction::Up).Result,
              sdk::Result::Success);

    // Nothing is current before the first frame.
    EXPECT_EQ(client.GetSubjectCount().Result, sdk::Result::NoFrame);
    EXPECT_EQ(client.GetFrameNumber().Result, sdk::Result::NoFrame);
    EXPECT_EQ(client.GetSegmentCount("Actor").Result, sdk::Result::NoFrame);

    ASSERT_EQ(client.GetFrame().Result, sdk::Result::Success);
    const auto subjects = client.GetSubjectCount();
    ASSERT_EQ(subjects.Result, sdk::Result::Success);
    // One actor and one rigid body, so index 2 is one past the end.
    ASSERT_EQ(subjects.SubjectCount, 2u);
    EXPECT_STREQ(client.GetSubjectName(0).SubjectName.Text(), "Actor");
    EXPECT_STREQ(client.GetSubjectName(1).SubjectName.Text(), "RigidBody1");
    EXPECT_EQ(client.GetSubjectName(2).Result, sdk::Result::InvalidIndex);
    EXPECT_EQ(client.GetSegmentCount("Nobody").Result, sdk::Result::InvalidSubjectName);
    EXPECT_EQ(client.GetSegmentName("Nobody", 0).Result, sdk::Result::InvalidSubjectName);
    EXPECT_EQ(client.GetSegmentLocalTranslation("Nobody", "Hips").Result, sdk::Result::InvalidSubjectName);
    EXPECT_EQ(client.GetSegmentParentName("Actor", "Tail").Result, sdk::Result::InvalidSegmentName);
    // An index equal to the bone count is one past the last segment.
    EXPECT_EQ(client.GetSegmentName("Actor", kHumanoidBoneCount).Result, sdk::Result::InvalidIndex);

    // The walk poses frame n as the fixture's frame n - 1, in millimetres.
    TestSupport::HumanoidWalk walk;
    uint32_t previous = 0;
    for (int repeat = 0; repeat < 3; ++repeat)
    {
        if (repeat > 0)
        {
            ASSERT_EQ(client.GetFrame().Result, sdk::Result::Success);
        }
        const auto number = client.GetFrameNumber();
        ASSERT_EQ(number.Result, sdk::Result::Success);
        // Frame numbers increase with each frame, starting above 0.
        ASSERT_GT(number.FrameNumber, previous);
        previous = number.FrameNumber;
        // Frame number 1 is the fixture's frame 0.
        walk.pose(number.FrameNumber - 1);

        const auto count = client.GetSegmentCount("Actor");
        ASSERT_EQ(count.Result, sdk::Result::Success);
        ASSERT_EQ(count.SegmentCount, kHumanoidBoneCount);
        for (uint32_t i = 0; i < kHumanoidBoneCount; ++i)
        {
            const TestSupport::HumanoidBone& bone = kHumanoidBones[i];
            SCOPED_TRACE(bone.name);
            const auto name = client.GetSegmentName("Actor", i);
            ASSERT_EQ(name.Result, sdk::Result::Success);
            ASSERT_STREQ(name.SegmentName.Text(), bone.name);
            EXPECT_TRUE(name.SegmentName.Owned());
            const auto parent = client.GetSegmentParentName("Actor", bone.name);
            ASSERT_EQ(parent.Result, sdk::Result::Success);
            EXPECT_STREQ(parent.SegmentName.Text(), bone.parent);

            const auto restT = client.GetSegmentStaticTranslation("Actor", bone.name);
            const auto restR = client.GetSegmentStaticRotationQuaternion("Actor", bone.name);
            ASSERT_EQ(restT.Result, sdk::Result::Success);
            ASSERT_EQ(restR.Result, sdk::Result::Success);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(restT.Translation[k], bone.restTranslation[k] * 10.0, 1e-9);
            const float* q = bone.restQuaternion;
            // The fixture's rest quaternion is normalised first, so only its direction is
            // compared.
            const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            const float rest[4] = {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
            EXPECT_TRUE(QuatNear(restR.Rotation, rest));

            const auto localT = client.GetSegmentLocalTranslation("Actor", bone.name);
            const auto localR = client.GetSegmentLocalRotationQuaternion("Actor", bone.name);
            ASSERT_EQ(localT.Result, sdk::Result::Success);
            ASSERT_EQ(localR.Result, sdk::Result::Success);
            // Only LeftHand is occluded; its local values are not compared.
            const bool occluded = std::string(bone.name) == "LeftHand";
            EXPECT_EQ(localT.Occluded, occluded);
            EXPECT_EQ(localR.Occluded, occluded);
            if (occluded)
                continue;
            Zel::IKSegment* segment = walk.reference().getSegment(bone.name);
            const Zel::Vec4 t = *segment->getLocalTranslation();
            EXPECT_NEAR(localT.Translation[0], Zel::getX(t) * 10.0, 1e-9);
            EXPECT_NEAR(localT.Translation[1], Zel::getY(t) * 10.0, 1e-9);
            EXPECT_NEAR(localT.Translation[2], Zel::getZ(t) * 10.0, 1e-9);
            float expected[4];
            Zel::store4(expected, *segment->getLocalOrientation());
            EXPECT_TRUE(QuatNear(localR.Rotation, expected));
        }
    }

    // After Disconnect, queries answer NotConnected, and so does a second Disconnect.
    EXPECT_EQ(client.Disconnect().Result, sdk::Result::Success);
    EXPECT_FALSE(client.IsConnected().Connected);
    EXPECT_EQ(client.GetSubjectCount().Result, sdk::Result::NotConnected);
    EXPECT_EQ(client.Disconnect().Result, sdk::Result::NotConnected);
}

TEST(FlowlaneNetwork, ServerStopAnswersNotConnectedAndARestartReconnects)
{
    // Held by pointer so the server can be destroyed and later replaced on the same port.
    auto server = std::make_unique<TestData::Server>(ServerOptions());
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
    const uint16_t port = server->Port();

    sdk::Client client;
    ConnectPush(client, port);
    ASSERT_EQ(client.GetFrame().Result, sdk::Result::Success);

    server.reset();
    // Frames that came before the close may still be taken; then the loss shows.
    EXPECT_TRUE(TestSupport::Eventually([&] { return client.GetFrame().Result == sdk::Result::NotConnected; }));
    EXPECT_FALSE(client.IsConnected().Connected);
    EXPECT_EQ(client.GetSubjectCount().Result, sdk::Result::NotConnected);
    // Nothing listens on the port now, so the attempt fails outright.
    EXPECT_EQ(client.Connect(Address(port).c_str()).Result, sdk::Result::ConnectionFailed);

    TestData::Options again = ServerOptions();
    // The new server takes the old port, so the same address reconnects.
    again.Port = port;
    server = std::make_unique<TestData::Server>(again);
    ASSERT_TRUE(server->Start(error)) << error;
    ASSERT_EQ(client.Connect(Address(port).c_str()).Result, sdk::Result::Success);
    // The stream mode holds across connections.
    ASSERT_EQ(client.GetFrame().Result, sdk::Result::Success);
    EXPECT_STREQ(client.GetSubjectName(0).SubjectName.Text(), "Actor");
}

TEST(FlowlaneNetwork, DisconnectWakesAWaitingGetFrame)
{
    BareServer server;
    ASSERT_TRUE(server.started);
    sdk::Client client;
    ConnectPush(client, server.Port());

    // No frame ever comes: the wait ends by its bound ...
    EXPECT_EQ(client.GetFrame().Result, sdk::Result::FrameTimeout);

    // ... or by a Disconnect from another thread, which it reports as a lost connection.
    auto frame = std::async(std::launch::async, [&] { return client.GetFrame().Result; });
    // Gives the waiting GetFrame time to start before Disconnect; the test does not depend on it
    // having started.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(client.Disconnect().Result, sdk::Result::Success);
    ASSERT_TRUE(TestSupport::Ready(frame));
    EXPECT_EQ(frame.get(), sdk::Result::NotConnected);
}

TEST(FlowlaneNetwork, DisconnectWhileAnotherThreadReadsFrames)
{
    TestData::Server server(ServerOptions());
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    sdk::Client client;
    ConnectPush(client, server.Port());

    // The retargeting server's stop: its reader thread reads frames until the streaming thread
    // disconnects.
    TestSupport::Latch reading(1);
    auto reader = std::async(std::launch::async, [&] {
        uint32_t frames = 0;
        for (;;)
        {
            const uint32_t result = client.GetFrame().Result;
            if (result == sdk::Result::NotConnected)
                return frames;
            // Only successful reads count towards the three frames.
            if (result == sdk::Result::Success && ++frames == 3)
                reading.Arrive();
            const auto count = client.GetSegmentCount("Actor");
            for (uint32_t i = 0; i < count.SegmentCount; ++i)
            {
                const sdk::String name = client.GetSegmentName("Actor", i).SegmentName;
                client.GetSegmentParentName("Actor", name);
                client.GetSegmentLocalTranslation("Actor", name);
                client.GetSegmentLocalRotationQuaternion("Actor", name);
            }
        }
    });
    // Disconnects whatever the wait gave, so that the reader ends in any case.
    EXPECT_TRUE(reading.Wait());
    EXPECT_EQ(client.Disconnect().Result, sdk::Result::Success);
    ASSERT_TRUE(TestSupport::Ready(reader));
    EXPECT_GE(reader.get(), 3u);
    EXPECT_FALSE(client.IsConnected().Connected);
}

TEST(FlowlaneNetwork, NumbersFramesWithoutFrameInfoAndMapsAxes)
{
    BareServer server;
    ASSERT_TRUE(server.started);
    sdk::Client client;
    ConnectPush(client, server.Port());
    // Forward, Up, Right: (x, y, z) reads as (x, z, -y).
    ASSERT_EQ(client.SetAxisMapping(sdk::Direction::Forward, sdk::Direction::Up, sdk::Direction::Right).Result,
              sdk::Result::Success);
    // The same axes in a different order are refused.
    EXPECT_EQ(client.SetAxisMapping(sdk::Direction::Forward, sdk::Direction::Right, sdk::Direction::Up).Result,
              sdk::Result::InvalidAxisMapping);
    // Stream mode value 1 is refused with InvalidStreamMode.
    EXPECT_EQ(client.SetStreamMode(static_cast<sdk::StreamMode::Enum>(1)).Result, sdk::Result::InvalidStreamMode);

    // These frames carry no frame info, so the client numbers them 1, 2, 3 itself.
    auto info = std::make_shared<BrantixCGStream::VSubjectInfo>();
    info->SubjectID = 3;
    info->Name = "Box";
    info->Segments.resize(1);
    info->Segments[0].SegmentID = 1;
    info->Segments[0].Name = "Box";
    const double turn = 0.6; // about native z
    for (int n = 0; n < 3; ++n)
    {
        auto local = std::make_shared<BrantixCGStream::VLocalSegments>();
        local->SubjectID = 3;
        local->Segments.resize(1);
        local->Segments[0].SegmentID = 1;
        local->Segments[0].Translation = {1.0, 2.0, 3.0 + n};
        // Taken row by row, this is a rotation by turn about native z.
        local->Segments[0].Rotation = {std::cos(turn), -std::sin(turn), 0, std::sin(turn), std::cos(turn), 0, 0, 0, 1};
        server.Add({info, local});
    }

    for (uint32_t n = 1; n <= 3; ++n)
    {
        ASSERT_EQ(client.GetFrame().Result, sdk::Result::Success);
        EXPECT_EQ(client.GetFrameNumber().FrameNumber, n);
        const auto t = client.GetSegmentLocalTranslation("Box", "Box");
        ASSERT_EQ(t.Result, sdk::Result::Success);
        EXPECT_EQ(t.Translation[0], 1.0);
        EXPECT_EQ(t.Translation[1], 2.0 + n);
        EXPECT_EQ(t.Translation[2], -2.0);
        // Output y points up: a turn about native z is a turn about output y.
        const float expected[4] = {0.0f, float(std::sin(turn / 2)), 0.0f, float(std::cos(turn / 2))};
        EXPECT_TRUE(QuatNear(client.GetSegmentLocalRotationQuaternion("Box", "Box").Rotation, expected));
    }
}

TEST(FlowlaneNetwork, ClientPullTakesTheNewestFrame)
{
    BareServer server;
    ASSERT_TRUE(server.started);
    sdk::Client client;
    ASSERT_EQ(client.Connect(Address(server.Port()).c_str()).Result, sdk::Result::Success);
    // In client pull mode GetFrame answers at once, here with nothing received yet.
    EXPECT_EQ(client.GetFrame().Result, sdk::Result::NoFrame);

    for (uint32_t n = 1; n <= 3; ++n)
    {
        auto info = std::make_shared<BrantixCGStream::VFrameInfo>();
        // Frame numbers 101 to 103 come from the frame info.
        info->Value = 100 + n;
        server.Add({info});
    }
    // Pulling skips straight to the newest frame received, so the loop ends at 103.
    EXPECT_TRUE(TestSupport::Eventually([&] {
        return client.GetFrame().Result == sdk::Result::Success && client.GetFrameNumber().FrameNumber == 103;
    }));
    // Once the newest frame is taken there is no new one; the frame number stays 103, and the
    // frames carried no subjects.
    EXPECT_EQ(client.GetFrame().Result, sdk::Result::NoFrame);
    EXPECT_EQ(client.GetFrameNumber().FrameNumber, 103u);
    EXPECT_EQ(client.GetSubjectCount().SubjectCount, 0u);
}

TEST(FlowlaneNetwork, RefusedAndMalformedAddresses)
{
    // A port that was free a moment ago: nothing listens there.
    boost::asio::io_context io;
    // Binding to port 0 and closing again leaves a port that was just free and now has no
    // listener.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
    const uint16_t port = probe.local_endpoint().port();
    probe.close();

    sdk::Client client;
    // A refusal comes back at once; the failed attempt still lasts its pause, so a caller that
    // reconnects in a loop does not spin.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Connect(Address(port).c_str()).Result, sdk::Result::ConnectionFailed);
    // A failed connect takes at least kFailedConnectPause, however quickly it was refused.
    EXPECT_GE(std::chrono::steady_clock::now() - started, sdk::NetworkBackend::kFailedConnectPause);
    EXPECT_FALSE(client.IsConnected().Connected);
    // The stream mode can be set only while connected.
    EXPECT_EQ(client.SetStreamMode(sdk::StreamMode::ServerPush).Result, sdk::Result::NotConnected);
    // Empty host and port, port 0, a port above 65535 and a host name with a space are each
    // refused as malformed.
    for (const char* address : {":", "127.0.0.1:0", "127.0.0.1:65536", "host name:80"})
        EXPECT_EQ(client.Connect(address).Result, sdk::Result::InvalidHostName) << address;
}

namespace
{

// The 200 ms also appears in the expected log text "sent nothing for 200 ms".
constexpr std::chrono::milliseconds kShortStallTimeout{200};

// Shortens the stall timeout for one test.
struct ShortStallTimeout
{
    // Declared before the client in each test, so the setting applies to its connections and is
    // undone only after the client is destroyed.
    ShortStallTimeout() { sdk::NetworkBackend::SetStallTimeout(kShortStallTimeout); }
    ~ShortStallTimeout() { sdk::NetworkBackend::SetStallTimeout(std::chrono::milliseconds(0)); }
};

// The clock that times the silence of the backend's connections, moved only by the test. The
// backend reads it off the test's thread only to note when it heard a packet (or connected), so
// the test can wait until a packet has been heard at the time it set.
class SilenceClock
{
public:
    SilenceClock()
    {
        // Counts each read made off the test thread, then returns the manual time; the backend
        // reads it when it hears a packet or connects.
        sdk::NetworkBackend::SetClock([this] {
            if (std::this_thread::get_id() != m_TestThread)
                ++m_Heard;
            return m_Clock.Now();
        });
    }
    // Declared before the client in each test, so the client is gone before the clock is removed.
    ~SilenceClock() { sdk::NetworkBackend::SetClock(nullptr); }

    void Advance(std::chrono::milliseconds by) { m_Clock.Advance(by); }
    // False when the backend heard nothing within a generous wait.
    bool WaitHeard(int count)
    {
        return TestSupport::Eventually([&] { return m_Heard >= count; });
    }
    int Heard() const { return m_Heard; }

private:
    // Set when the clock is constructed, which happens on the test thread.
    const std::thread::id m_TestThread = std::this_thread::get_id();
    TestSupport::ManualClock m_Clock;
    // Atomic because backend threads increment it while the test thread reads it.
    std::atomic<int> m_Heard{0};
};

std::vector<char> Greeting(bool offersKeepAlives)
{
    BrantixCGStream::VObjectEnums offered;
    // The greeting offers frame info and contents, and keep-alives only when asked.
    offered.Types = {BrantixCGStream::VFrameInfo::kTypeID, BrantixCGStream::VContents::kTypeID};
    if (offersKeepAlives)
        offered.Types.insert(BrantixCGStream::VKeepAlive::kTypeID);
    // Sent first on a raw connection, as the greeting a server gives.
    return PacketOf({&offered});
}

std::vector<char> NumberedFrame(uint32_t number)
{
    BrantixCGStream::VFrameInfo info;
    info.Value = number;
    // A packet whose only item is the frame info carrying this number.
    return PacketOf({&info});
}

} // namespace

TEST(FlowlaneNetwork, StalledPacketEndsTheConnectionWithOneLineAndTheNextConnectWorks)
{
    ShortStallTimeout stallTimeout;
    // Held still: the silence that the stall also is never what ends the connection.
    SilenceClock silence;
    TestSupport::StderrTap err;
    TestSupport::RawTcpServer server;
    sdk::Client client;
    ConnectPush(client, server.Port());
    ASSERT_TRUE(server.Accept());
    server.Send(Greeting(true));
    server.Send(NumberedFrame(1));
    ASSERT_EQ(client.GetFrame().Result, sdk::Result::Success);
    const std::vector<char> frame = NumberedFrame(2);
    // Only the first 12 bytes of frame 2 arrive, so the client waits on a partial packet until the
    // stall timeout.
    server.Send(std::vector<char>(frame.begin(), frame.begin() + 12));

    // The client gives up on the partial packet and reports NotConnected.
    EXPECT_TRUE(TestSupport::Eventually([&] { return client.GetFrame().Result == sdk::Result::NotConnected; }));
    // The stall is reported on stderr with a line containing "stalled".
    EXPECT_TRUE(err.WaitFor("stalled"));
    // The client closed its end of the socket.
    EXPECT_TRUE(server.ClosedByPeer());

    // The reconnect of the client SDK's callers.
    ASSERT_EQ(client.Connect(Address(server.Port()).c_str()).Result, sdk::Result::Success);
    ASSERT_TRUE(server.Accept());
    // The whole of frame 2 on the new connection is read normally and keeps its number, 2.
    server.Send(frame);
    ASSERT_EQ(client.GetFrame().Result, sdk::Result::Success);
    EXPECT_EQ(client.GetFrameNumber().FrameNumber, 2u);
    client.Disconnect();
    const std::string text = err.Finish();
    // The stall is the only line written during the test.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// The backend asks for keep-alives: a connection that brings no packet at all for the stall
// timeout is lost, unless the server never offered keep-alives. The test's clock passes the
// timeout in quarters; where keep-alives flow, one is heard in each.
TEST(FlowlaneNetwork, SilenceEndsTheConnectionOnlyWhereKeepAlivesWereOffered)
{
    ShortStallTimeout stallTimeout;
    // 8 quarters make two full stall timeouts.
    constexpr int kQuarters = 8;
    const struct
    {
        const char* what;
        bool keepAlivesFlow;   // a server of ours sending them
        bool offersKeepAlives; // else a raw server that greets and falls silent
        int quarters;          // until the connection is lost, or kQuarters
    } cases[] = {
        {"keep-alives come", true, true, kQuarters},
        {"nothing comes after a greeting that offered keep-alives", false, true, 5},
        {"the greeting offered no keep-alives", false, false, kQuarters},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Only a case that ends before kQuarters loses its connection.
        const bool lost = c.quarters < kQuarters;
        SilenceClock clock;
        TestSupport::StderrTap err;
        BareServer ours;
        // Our server sends a keep-alive every 50 ms; unused when the raw server is the peer.
        ours.server->SetKeepAliveInterval(kShortStallTimeout / 4);
        TestSupport::RawTcpServer raw;
        sdk::Client client;
        // ClientPull: GetFrame answers at once.
        ASSERT_EQ(client.Connect(Address(c.keepAlivesFlow ? ours.Port() : raw.Port()).c_str()).Result,
                  sdk::Result::Success);
        if (!c.keepAlivesFlow)
        {
            ASSERT_TRUE(raw.Accept());
            raw.Send(Greeting(c.offersKeepAlives));
        }
        // The connection and the greeting.
        ASSERT_TRUE(clock.WaitHeard(2));
        uint32_t result = sdk::Result::NoFrame;
        int quarters = 0;
        // Each pass moves the clock by a quarter and polls once, until the connection is lost or
        // all 8 quarters are spent.
        while (result == sdk::Result::NoFrame && quarters < kQuarters)
        {
            clock.Advance(kShortStallTimeout / 4);
            ++quarters;
            if (c.keepAlivesFlow)
            {
                // Waits for a keep-alive heard at the new time, so the backend's last-heard time
                // is now and not the one before.
                ASSERT_TRUE(clock.WaitHeard(clock.Heard() + 1));
            }
            result = client.GetFrame().Result;
        }
        // The quarter at which the connection was lost, or all 8.
        EXPECT_EQ(quarters, c.quarters);
        EXPECT_EQ(result, lost ? sdk::Result::NotConnected : sdk::Result::NoFrame);
        EXPECT_EQ(client.IsConnected().Connected, !lost);
        client.Disconnect();
        const std::string text = err.Finish();
        // The silence message appears exactly when the connection was lost, as the only line
        // written.
        EXPECT_EQ(text.find("sent nothing for 200 ms") != std::string::npos, lost) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), lost ? 1 : 0) << text;
    }
}

// The data server's name server does not answer: a Disconnect from another thread ends the
// Connect that waits for the lookup, and returns itself, while the lookup still hangs.
TEST(FlowlaneNetwork, DisconnectEndsAConnectWhoseLookupHangs)
{
    // Lookups of this name hang until Release.
    TestSupport::BlockingResolver resolver("data-server.test");
    BareServer server;
    ASSERT_TRUE(server.started);
    sdk::Client client;
    const std::string address = "data-server.test:" + std::to_string(server.Port());
    auto connecting = std::async(std::launch::async, [&] { return client.Connect(address.c_str()).Result; });
    // Waits until the lookup has begun, so the Disconnect lands while Connect is still waiting on
    // it.
    ASSERT_TRUE(resolver.WaitStarted(1));

    auto disconnected = std::async(std::launch::async, [&] { return client.Disconnect().Result; });
    ASSERT_TRUE(TestSupport::Ready(disconnected));
    ASSERT_TRUE(TestSupport::Ready(connecting));
    // Connect returned while the lookup was still unanswered.
    EXPECT_EQ(resolver.Answered(), 0) << "the client waited for the lookup";
    EXPECT_EQ(connecting.get(), sdk::Result::ConnectionFailed);
    // No connection was ever made, so Disconnect reports NotConnected while still ending the
    // pending Connect.
    EXPECT_EQ(disconnected.get(), sdk::Result::NotConnected);

    resolver.Release();
    // After Release every hung lookup finishes.
    ASSERT_TRUE(TestSupport::BlockingResolver::LookupsEnded());
    EXPECT_FALSE(client.IsConnected().Connected);
    // The server never saw a connection.
    EXPECT_EQ(server.server->GetNumberOfConnections(), 0);
}
