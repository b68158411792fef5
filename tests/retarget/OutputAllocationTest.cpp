// Once running, sending a frame to connected clients allocates nothing on the sending thread:
// neither the output frame builder nor the server's AddFrame.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "AllocationCount.h"
#include "CGOutputServer.h"
#include "CGPacket.h"
#include "HumanoidFixture.h"
#include "RawCGClient.h"
#include "Sync.h"
#include "VCGData.h"
#include "VItems.h"

namespace
{

using namespace BrantixCGStream;

// Only the thread under test counts: the io threads allocate as they like.
TestSupport::AllocationCounter g_Allocations{0};

// A character with the humanoid's solver at rest.
class RestingHumanoid : public IKSkeleton
{
public:
    explicit RestingHumanoid(const std::string& name)
    {
        setName(name);
        const std::vector<Zel::BoneDescriptor> bones = TestSupport::humanoidDescriptors();
        m_pSolver = std::make_unique<Zel::IKSolver>();
        m_pSolver->setup(bones.data(), static_cast<uint32_t>(bones.size()));
        m_pSolver->rebuild();
        m_pSolver->updateForwardKinematics();
    }

    int32_t getFrameNumber() const override { return 0; }
    bool init(const OptionsFile&) override { return false; }
    bool setupTasks(const OptionsFile&) override { return false; }
    bool setTaskOffset() override { return false; }
};

// A streaming client that counts the packets it reads, on a thread of its own.
class CountingClient
{
public:
    CountingClient(uint16_t port, const std::set<uint32_t>& types) : m_Client(port)
    {
        VObjectEnums request;
        request.Types = types;
        VRequestFrame stream;
        stream.Stream = 1;
        m_Client.Send(TestSupport::PacketOf({&request, &stream}));
        m_Thread = std::thread([this] {
            std::vector<char> packet;
            while (m_Client.ReadPacket(packet))
                ++m_Packets;
        });
    }
    ~CountingClient()
    {
        m_Client.Shutdown();
        m_Thread.join();
    }

    uint64_t Packets() const { return m_Packets; }

private:
    TestSupport::RawCGClient m_Client;
    std::atomic<uint64_t> m_Packets{0};
    std::thread m_Thread;
};

// A relayed frame as the relay client hands it over: rates, the application info and a few
// reconstructions, new objects each time.
std::shared_ptr<BrantixCGStreamUtils::VCGData> Relayed(uint32_t frame)
{
    auto data = std::make_shared<BrantixCGStreamUtils::VCGData>();
    auto rates = std::make_shared<VFrameRateInfo>();
    rates->Rates["Source"] = 120.0;
    auto application = std::make_shared<VApplicationInfo>();
    application->YUp = 1;
    auto info = std::make_shared<VFrameInfo>();
    info->Value = frame;
    auto recons = std::make_shared<VLabeledRecons>();
    recons->Recons.resize(20);
    for (const std::shared_ptr<VItem>& item : std::vector<std::shared_ptr<VItem>>{info, recons, application, rates})
        data->m_Items.emplace(item->TypeID(), item);
    return data;
}

TEST(OutputAllocation, FramesToConnectedClientsAllocateNothingOnTheSendingThread)
{
    // The counter sees what it is meant to see.
    {
        TestSupport::ScopedAllocationCount count(&g_Allocations);
        void* volatile probe = operator new(16);
        operator delete(probe);
    }
    ASSERT_EQ(g_Allocations, 1u);

    const CGOutputServer::SkeletonList skeletons = {std::make_shared<RestingHumanoid>("Hero"),
                                                    std::make_shared<RestingHumanoid>("Sidekick")};
    CGOutputServer output(0, &skeletons, 1, {1.0f, 2.0f});
    const uint16_t port = output.GetServer()->GetLocalEndpoint().port();
    ASSERT_NE(port, 0);
    // Two clients with one request, sharing packets, and one with another.
    std::vector<std::unique_ptr<CountingClient>> clients;
    const std::set<uint32_t> everything = {1, 2, 5, 6, 8, 9, 28, 37, 39, VContents::kTypeID};
    clients.push_back(std::make_unique<CountingClient>(port, everything));
    clients.push_back(std::make_unique<CountingClient>(port, everything));
    clients.push_back(std::make_unique<CountingClient>(port, std::set<uint32_t>{9, 39}));
    ASSERT_TRUE(TestSupport::Eventually([&] { return output.GetServer()->GetNumberOfConnections() == 3; }));

    // Every client has each frame before the next goes: the frames held stay as many, and the
    // pools stop growing.
    uint32_t sent = 0;
    const auto sendOne = [&](bool counting) {
        const auto relayed = Relayed(++sent);
        {
            TestSupport::ScopedAllocationCount count(counting ? &g_Allocations : nullptr);
            output.SendFrame(relayed);
        }
        return TestSupport::Eventually([&] {
            for (const auto& client : clients)
                if (client->Packets() < 1 + sent) // the greeting and every frame
                    return false;
            return true;
        });
    };
    for (int frame = 0; frame < 40; ++frame)
        ASSERT_TRUE(sendOne(false));
    g_Allocations = 0;
    for (int frame = 0; frame < 200; ++frame)
        ASSERT_TRUE(sendOne(true));
    EXPECT_EQ(g_Allocations, 0u);
    output.Stop();
}

} // namespace
