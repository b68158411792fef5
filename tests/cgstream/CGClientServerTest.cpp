// The CG stream client and server of this library, end to end on loopback.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include "ClientRecorder.h"
#include "Sync.h"
#include "Threads.h"
#include "VCGClient.h"
#include "VCGServer.h"
#include "VItems.h"

using namespace BrantixCGStream;
using BrantixCGStreamUtils::VCGClient;
using BrantixCGStreamUtils::VCGData;
using BrantixCGStreamUtils::VCGServer;
using BrantixCGStreamUtils::VCGServerFrame;
using CGTest::ClientRecorder;
using CGTest::ItemsOf;

namespace
{

// Gives the 40 types 0 to 39. The server offers them and the first client asks for them, so no one
// ever requests type 40.
std::set<uint32_t> TypesUpTo39()
{
    std::set<uint32_t> types;
    for (uint32_t type = 0; type <= 39; ++type)
        types.insert(type);
    return types;
}

// Data frames only: the greeting carries no frame info.
std::vector<std::shared_ptr<VCGData>> DataFrames(ClientRecorder& recorder)
{
    std::vector<std::shared_ptr<VCGData>> frames;
    for (const auto& frame : recorder.Frames())
        if (frame->m_Items.count(VFrameInfo::kTypeID) != 0)
            frames.push_back(frame);
    return frames;
}

} // namespace

TEST(CGClientServer, StreamsEveryRequestedTypeInOrderAndCarriesStaticItems)
{
    // 20 frames in all, sent as 4 batches of 5, with the test waiting for each batch to arrive
    // before sending the next.
    constexpr uint32_t kBatches = 4;
    constexpr uint32_t kBatchSize = 5; // below the server's buffer, so no frame is dropped
    constexpr uint32_t kFrames = kBatches * kBatchSize;

    auto server = VCGServer::Create();
    VObjectEnums offered;
    offered.Types = TypesUpTo39();
    // Port 0 on loopback lets the system pick a free port, which is read back below for the
    // clients.
    ASSERT_TRUE(server->Start(offered, {boost::asio::ip::address_v4::loopback(), 0}, 10, 1));
    const uint16_t port = server->GetLocalEndpoint().port();

    // One client asks for every type, one for the frame info alone.
    auto everything = std::make_shared<ClientRecorder>();
    auto frameInfoOnly = std::make_shared<ClientRecorder>();
    auto allClient = CGTest::MakeRecordedClient(everything);
    auto oneClient = CGTest::MakeRecordedClient(frameInfoOnly);
    allClient->SetFilter(TypesUpTo39());
    oneClient->SetFilter({VFrameInfo::kTypeID});
    allClient->Connect("127.0.0.1", port, 2);
    oneClient->Connect("127.0.0.1", port, 2);
    // Frames are added only once the server's requested types include 39, which only the first
    // client's filter holds, so that client's request has reached the server.
    ASSERT_TRUE(TestSupport::Eventually([&] {
        VObjectEnums requested;
        server->GetRequestedObjects(requested);
        return requested.Types.count(39) != 0;
    }));

    // Types 1, 2 and 28 describe the subject and stay the same objects; every other type of
    // 1 to 40 is made anew each frame, and type 5 carries the frame's sequence number.
    std::map<uint32_t, std::shared_ptr<VItem>> fixed;
    for (uint32_t type : {1u, 2u, 28u})
        fixed[type] = MakeItem(type);
    static_cast<VSubjectInfo&>(*fixed[2]).Name = "Orvane";
    uint32_t sequence = 0;
    for (uint32_t batch = 0; batch < kBatches; ++batch)
    {
        for (uint32_t i = 0; i < kBatchSize; ++i)
        {
            auto frame = VCGServerFrame::Create();
            for (uint32_t type = 1; type <= 40; ++type)
            {
                // Fixed types reuse the same object every frame. MakeItem gives no item for type
                // 21, so each frame carries 39 items: types 1 to 40 without 21.
                std::shared_ptr<VItem> item = fixed.count(type) != 0 ? fixed[type] : MakeItem(type);
                if (!item)
                    continue;
                if (type == VFrameInfo::kTypeID)
                    static_cast<VFrameInfo&>(*item).Value = ++sequence;
                frame->m_Items.push_back(item);
            }
            server->AddFrame(frame);
        }
        // The recorder also keeps the greeting, so the wait is for one more than the frames sent
        // so far: 6 after the first batch.
        ASSERT_TRUE(everything->WaitFrames(1 + sequence));
        ASSERT_TRUE(frameInfoOnly->WaitFrames(1 + sequence));
    }

    const auto frames = DataFrames(*everything);
    ASSERT_EQ(frames.size(), kFrames);
    for (uint32_t n = 0; n < kFrames; ++n)
    {
        const VCGData& frame = *frames[n];
        for (uint32_t type = 0; type <= 40; ++type)
        {
            const auto items = ItemsOf(frame, type);
            // Type 21 has no class, type 40 was not requested.
            if (type == 0 || type == 21 || type == 40)
            {
                EXPECT_TRUE(items.empty()) << "type " << type;
                continue;
            }
            ASSERT_EQ(items.size(), 1u) << "frame " << n << " type " << type;
            if (fixed.count(type) != 0)
            {
                // An unchanged type is handed over as the very object first received, so the
                // pointers match frame 0's.
                EXPECT_EQ(items[0], ItemsOf(*frames[0], type)[0]) << "frame " << n << " type " << type;
            }
            else if (n > 0)
            {
                // Types made anew each frame must arrive as a new object, not the previous
                // frame's.
                EXPECT_NE(items[0], ItemsOf(*frames[n - 1], type)[0]) << "frame " << n << " type " << type;
            }
        }
        // Types 1 to 39 without 21 give 38 items, since type 40 is filtered out.
        EXPECT_EQ(frame.m_Items.size(), 38u);
        EXPECT_EQ(static_cast<VFrameInfo&>(*ItemsOf(frame, VFrameInfo::kTypeID)[0]).Value, n + 1);
    }
    EXPECT_EQ(static_cast<VSubjectInfo&>(*ItemsOf(*frames.back(), 2)[0]).Name, "Orvane");

    const auto few = DataFrames(*frameInfoOnly);
    ASSERT_EQ(few.size(), kFrames);
    for (uint32_t n = 0; n < kFrames; ++n)
    {
        ASSERT_EQ(few[n]->m_Items.size(), 1u);
        // m_Items holds only the frame info here, so its first entry is that item.
        EXPECT_EQ(static_cast<VFrameInfo&>(*few[n]->m_Items.begin()->second).Value, n + 1);
    }

    // Stopping the server ends both connections; nothing reconnects.
    EXPECT_TRUE(server->Stop());
    // Each recorder holds two records: connected, then disconnected when the server stops.
    ASSERT_TRUE(everything->WaitConnections(2));
    ASSERT_TRUE(frameInfoOnly->WaitConnections(2));
    allClient.reset();
    oneClient.reset();
    // Dropping the last handles to both clients must end their threads.
    EXPECT_TRUE(TestSupport::Eventually([] { return TestSupport::CountThreadsNamed("CG Client") == 0; }));
    // The first record is the connection coming up.
    EXPECT_TRUE(everything->Connections()[0]);
    EXPECT_EQ(DataFrames(*everything).size(), kFrames);
}
