// The VRPN output driven from a thread of its own, as the streaming loop drives it, while
// clients connect both ways from another thread and a misbehaving peer comes and goes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "FakePoseSource.h"
#include "SubjectTracker.h"
#include "TempFolder.h"
#include "VRPNStreamer.h"
#include "VrpnLayer.h"
#include "VrpnTestClient.h"

using TestSupport::PumpUntil;
using TestSupport::VrpnTestClient;

namespace
{

// Runs in a folder of its own with the sensor file, and back where it was at the end.
class InFolder
{
public:
    explicit InFolder(const std::string& sensorFile)
    {
        if (!getcwd(m_Old, sizeof m_Old) || chdir(m_Folder.Path().c_str()) != 0)
            throw std::runtime_error("cannot change to " + m_Folder.Path());
        std::ofstream(SubjectTracker::kSensorFileName) << sensorFile;
    }
    ~InFolder() { EXPECT_EQ(chdir(m_Old), 0); }

private:
    TestSupport::TempFolder m_Folder;
    char m_Old[4096];
};

// The streaming thread: makes, runs and destroys the output on its own, frame after frame.
class StreamingThread
{
public:
    explicit StreamingThread(std::shared_ptr<VRPNPoseSource> skeleton)
    {
        std::future<uint16_t> ready = m_Port.get_future();
        m_Thread = std::thread([this, skeleton] {
            VRPNStreamer streamer({skeleton}, 0, true, "127.0.0.1");
            m_Port.set_value(VrpnLayer::listenPort(*streamer.connection()));
            while (!m_Stop)
            {
                streamer.mainloop();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        m_PortNumber = ready.get();
    }
    ~StreamingThread()
    {
        m_Stop = true;
        m_Thread.join();
    }

    uint16_t port() const { return m_PortNumber; }

private:
    std::atomic<bool> m_Stop{false};
    std::promise<uint16_t> m_Port;
    uint16_t m_PortNumber = 0;
    std::thread m_Thread;
};

TEST(VRPNStreaming, ClientsBothWaysReceiveFramesFromTheStreamingThread)
{
    InFolder folder("Hips = 1\nHead = 3\n");
    testing::internal::CaptureStdout();
    auto skeleton = std::make_shared<FakePoseSource>(
        "Zoe", std::vector<FakeSegment>{{"Hips", {0, 0, 100}, {0, 0, 0, 1}}, {"Head", {0, 0, 170}, {0, 0, 0, 1}}});
    StreamingThread streaming(skeleton);
    skeleton.reset();
    const uint16_t vrpnPort = streaming.port();

    VrpnTestClient direct("Zoe"), back("Zoe");
    ASSERT_TRUE(direct.ConnectDirect(vrpnPort));
    ASSERT_TRUE(back.StartConnectBack(vrpnPort));
    auto pollBoth = [&] {
        direct.Poll(2);
        back.Poll(2);
    };
    auto received = [&](size_t count) {
        return direct.Reports().size() >= count && back.Reports().size() >= count;
    };
    EXPECT_TRUE(PumpUntil(pollBoth, [&] { return received(20) && direct.Pongs() >= 1 && back.Pongs() >= 1; }));

    const int hostile = TestSupport::ConnectLoopback(vrpnPort);
    ASSERT_GE(hostile, 0);
    const std::string garbage = VrpnTestClient::Cookie() + std::string(48, '\xff');
    ASSERT_EQ(send(hostile, garbage.data(), garbage.size(), MSG_NOSIGNAL), ssize_t(garbage.size()));
    bool closed = false;
    EXPECT_TRUE(PumpUntil([&] { pollBoth(); closed = closed || TestSupport::PeerClosed(hostile, 0); },
                          [&] { return closed; }));
    close(hostile);
    direct.ClearReports();
    back.ClearReports();
    EXPECT_TRUE(PumpUntil(pollBoth, [&] { return received(20); }));

    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VRPN streamed tracker name: Zoe\n");
    for (const VrpnTestClient* client : {&direct, &back})
    {
        EXPECT_TRUE(client->Errors().empty()) << client->Errors().front();
        for (const auto& r : client->Reports())
        {
            // Z up: (0, 0, z) in the solver is (0, -z / 100, 0) in the report.
            ASSERT_TRUE(r.sensor == 1 || r.sensor == 3) << r.sensor;
            EXPECT_NEAR(r.position[1], r.sensor == 1 ? -1.0 : -1.7, 1e-6);
            EXPECT_NEAR(r.quaternion[0], 0.70710677, 1e-7);
        }
    }
}

} // namespace
