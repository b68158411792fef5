// AddFrame neither allocates nor frees on the adding thread, not even beside clients whose
// requests change with every frame: what their requests made is let go of on the server's own
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "AllocationCount.h"
#include "CGPacket.h"
#include "RawCGClient.h"
#include "Sync.h"
#include "VCGServer.h"
#include "VItems.h"

namespace
{

using namespace BrantixCGStream;
using BrantixCGStreamUtils::VCGServer;
using BrantixCGStreamUtils::VCGServerFrame;

// Only the adding thread counts: the server's threads allocate and free as they like.
TestSupport::AllocationCounter g_Allocations{0};
TestSupport::AllocationCounter g_Frees{0};

// Streams every frame on a thread of its own; a changing client answers each with a new filter
// and a new request, so that each frame is encoded for a profile of its own.
class Client
{
public:
    Client(uint16_t port, bool changing) : m_Client(port)
    {
        m_Thread = std::thread([this, changing] { Run(changing); });
    }
    ~Client()
    {
        m_Client.Shutdown();
        m_Thread.join();
    }

    uint64_t Packets() const { return m_Packets; }

private:
    void Run(bool changing)
    {
        std::vector<char> packet;
        if (!m_Client.ReadPacket(packet))
            return;
        VObjectEnums types;
        types.Types = {VFrameInfo::kTypeID, VLocalSegments::kTypeID};
        VRequestFrame stream;
        stream.Stream = 1;
        m_Client.Send(TestSupport::PacketOf({&types, &stream}));
        for (uint32_t round = 0; m_Client.ReadPacket(packet); ++round)
        {
            ++m_Packets;
            if (!changing)
                continue;
            VFilter filter;
            filter.Filters[VLocalSegments::kTypeID] = {round, round + 1};
            types.Types = {VFrameInfo::kTypeID, VLocalSegments::kTypeID, 1000 + round % 2};
            if (!m_Client.Send(TestSupport::PacketOf({&filter, &types})))
                return;
        }
    }

    TestSupport::RawCGClient m_Client;
    std::atomic<uint64_t> m_Packets{0};
    std::thread m_Thread;
};

TEST(AddFrameAllocation, ClientsChangingTheirRequestsEveryFrameCostTheAddingThreadNothing)
{
    // The counters see what they are meant to see.
    {
        TestSupport::ScopedAllocationCount count(&g_Allocations);
        TestSupport::CountThisThreadFreesInto(&g_Frees);
        void* volatile probe = operator new(16);
        operator delete(probe);
        TestSupport::CountThisThreadFreesInto(nullptr);
    }
    ASSERT_EQ(g_Allocations, 1u);
    ASSERT_EQ(g_Frees, 1u);

    constexpr uint32_t kFrames = 300;
    // Made up front and kept: the frames and their items are the test's, not the server's.
    std::vector<std::shared_ptr<VCGServerFrame>> frames;
    for (uint32_t tag = 1; tag <= kFrames; ++tag)
    {
        auto frame = VCGServerFrame::Create();
        auto info = std::make_shared<VFrameInfo>();
        info->Value = tag;
        frame->m_Items.push_back(info);
        for (uint32_t subject = 0; subject < 4; ++subject)
        {
            auto segments = std::make_shared<VLocalSegments>();
            segments->SubjectID = subject;
            segments->Segments.resize(20);
            frame->m_Items.push_back(segments);
        }
        frames.push_back(frame);
    }
    auto server = VCGServer::Create();
    VObjectEnums offered;
    offered.Types = {VFrameInfo::kTypeID, VLocalSegments::kTypeID};
    ASSERT_TRUE(server->Start(offered, {boost::asio::ip::address_v4::loopback(), 0}, 10, 1));
    const uint16_t port = server->GetLocalEndpoint().port();
    std::vector<std::unique_ptr<Client>> clients;
    clients.push_back(std::make_unique<Client>(port, false));
    clients.push_back(std::make_unique<Client>(port, true));
    clients.push_back(std::make_unique<Client>(port, true));
    ASSERT_TRUE(TestSupport::Eventually([&] { return server->GetNumberOfConnections() == 3; }));

    // Every client has each frame before the next goes, so the changes come between frames.
    for (uint32_t sent = 1; sent <= kFrames; ++sent)
    {
        const bool counting = sent > 50;
        {
            TestSupport::ScopedAllocationCount count(counting ? &g_Allocations : nullptr);
            TestSupport::CountThisThreadFreesInto(counting ? &g_Frees : nullptr);
            server->AddFrame(frames[sent - 1]);
            TestSupport::CountThisThreadFreesInto(nullptr);
        }
        if (sent == 50)
        {
            g_Allocations = 0;
            g_Frees = 0;
        }
        ASSERT_TRUE(TestSupport::Eventually([&] {
            for (const auto& client : clients)
                if (client->Packets() < sent)
                    return false;
            return true;
        }));
    }
    EXPECT_EQ(g_Allocations, 0u);
    EXPECT_EQ(g_Frees, 0u);
    server->Stop();
}

} // namespace
