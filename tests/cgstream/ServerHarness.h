// Loopback harness of the CG stream server tests: a started server, tagged frames, the
// client's request packets and the decoding of what it receives.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "AnyItem.h"
#include "CGPacket.h"
#include "ManualClock.h"
#include "Packet.h"
#include "RawCGClient.h"
#include "Sync.h"
#include "VCGServer.h"
#include "VCGServerStream.h"
#include "VItems.h"

namespace CGTest
{

using BrantixCGStreamUtils::VCGServer;
using BrantixCGStreamUtils::VCGServerFrame;
using TestSupport::PacketOf;
using TestSupport::RawCGClient;
typedef std::shared_ptr<BrantixCGStream::VItem> ItemPtr;

// The type of the item that tags each test frame.
constexpr uint32_t kTagType = BrantixCGStream::VFrameInfo::kTypeID;


inline BrantixCGStream::VObjectEnums TypesItem(const std::set<uint32_t>& types)
{
    BrantixCGStream::VObjectEnums item;
    item.Types = types;
    return item;
}

inline BrantixCGStream::VRequestFrame RequestItem(bool stream)
{
    BrantixCGStream::VRequestFrame item;
    item.Stream = stream ? 1 : 0;
    return item;
}

inline ItemPtr LocalSegments(uint32_t subject, std::size_t segments = 1)
{
    auto item = std::make_shared<BrantixCGStream::VLocalSegments>();
    item->SubjectID = subject;
    item->Segments.resize(segments);
    return item;
}

// One packet as received.
struct Received
{
    std::vector<char> bytes;
    std::vector<uint32_t> types;
    std::vector<ItemPtr> items;

    // The tag of a frame built by ServerTest::AddTagged; 0 when there is none.
    uint32_t Tag() const
    {
        for (const auto& item : items)
            if (item && item->TypeID() == BrantixCGStream::VFrameInfo::kTypeID)
                return static_cast<const BrantixCGStream::VFrameInfo&>(*item).Value;
        return 0;
    }
    const BrantixCGStream::VContents* Contents() const
    {
        for (const auto& item : items)
            if (item && item->TypeID() == BrantixCGStream::VContents::kTypeID)
                return static_cast<const BrantixCGStream::VContents*>(item.get());
        return nullptr;
    }
    std::vector<uint32_t> FilterIDs(uint32_t type) const
    {
        std::vector<uint32_t> ids;
        for (const auto& item : items)
            if (item && item->TypeID() == type)
                ids.push_back(item->FilterID());
        return ids;
    }
};

// Fails the test when no whole, well-formed packet arrives.
inline Received Next(RawCGClient& client)
{
    Received received;
    if (!client.ReadPacket(received.bytes))
    {
        ADD_FAILURE() << "no packet arrived";
        return received;
    }
    BrantixCGStream::VItemBuffer buffer(received.bytes);
    BrantixCGStream::VPacketReader reader(buffer);
    EXPECT_TRUE(reader.MarkerValid());
    while (reader.Next())
    {
        received.types.push_back(reader.TypeID());
        ItemPtr item = MakeAnyItem(reader.TypeID());
        if (item && !item->Read(buffer))
            ADD_FAILURE() << "unreadable item of type " << reader.TypeID();
        received.items.push_back(item);
    }
    EXPECT_FALSE(reader.Malformed()) << reader.Error();
    return received;
}

// A server that counts the client packets it has read and can act at that moment, before the
// packet is applied, and counts the looks of its connections' held reads.
class CountingServer : public VCGServer
{
public:
    explicit CountingServer(Now now) : VCGServer(std::move(now)) {}

    uint64_t PacketsRead() const { return m_PacketsRead; }
    // Grows as a read is held and at each look while it stays held: once it has grown past a
    // count taken before a flood, the flooder's reads have stopped: only a clock moved on or the
    // peer's end starts them again, and its reset closes the connection.
    uint64_t ReadHolds() const { return m_ReadHolds; }
    // Copies from this source fail to bind, as from an address on no interface of this host.
    void SetUnbindableSource(uint32_t source) { m_UnbindableSource = source; }
    // Runs once, on the lane, when the next packet has been read.
    void OnNextPacketRead(std::function<void()> action)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Action = std::move(action);
    }
    // Runs on the lane for every packet read from now on, with its connection.
    void WatchPacketsRead(std::function<void(BrantixCGStreamUtils::VCGServerStream&)> watch)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Watch = std::move(watch);
    }

protected:
    void OnClientPacketRead(BrantixCGStreamUtils::VCGServerStream& connection) override
    {
        std::function<void()> action;
        std::function<void(BrantixCGStreamUtils::VCGServerStream&)> watch;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            action.swap(m_Action);
            watch = m_Watch;
        }
        if (action)
            action();
        if (watch)
            watch(connection);
        ++m_PacketsRead;
    }
    void OnClientReadHeld(BrantixCGStreamUtils::VCGServerStream&) override { ++m_ReadHolds; }
    void BindCopySocket(boost::asio::ip::udp::socket& socket, const boost::asio::ip::udp::endpoint& source,
                        boost::system::error_code& error) override
    {
        if (source.address().to_v4().to_uint() == m_UnbindableSource)
            error = boost::system::error_code(EADDRNOTAVAIL, boost::system::system_category());
        else
            VCGServer::BindCopySocket(socket, source, error);
    }

private:
    std::mutex m_Mutex;
    std::function<void()> m_Action;
    std::function<void(BrantixCGStreamUtils::VCGServerStream&)> m_Watch;
    std::atomic<uint64_t> m_PacketsRead{0};
    std::atomic<uint64_t> m_ReadHolds{0};
    std::atomic<uint32_t> m_UnbindableSource{0};
};

class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override { StartServer(); }
    void TearDown() override { m_Server->Stop(); }

    void StartServer()
    {
        m_Server = std::make_shared<CountingServer>(m_Clock.Function());
        m_Server->SetKeepAliveInterval(KeepAliveInterval());
        m_Server->SetStallTimeout(StallTimeout());
        ASSERT_TRUE(m_Server->Start(TypesItem({1, 2, 5, 8, 9}),
                                    boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), 10,
                                    2));
        m_Port = m_Server->GetLocalEndpoint().port();
        ASSERT_NE(m_Port, 0);
    }

    virtual std::chrono::milliseconds KeepAliveInterval() const { return VCGServer::kDefaultKeepAliveInterval; }
    virtual std::chrono::milliseconds StallTimeout() const { return VCGServer::kDefaultStallTimeout; }

    // Connects and takes the greeting.
    std::unique_ptr<RawCGClient> Connect()
    {
        auto client = std::make_unique<RawCGClient>(m_Port);
        EXPECT_EQ(Next(*client).types, std::vector<uint32_t>{BrantixCGStream::VObjectEnums::kTypeID});
        return client;
    }

    // Sends the items in one packet and returns once the server has handled all of it: the
    // packet ends with a haptics set of a fresh id, which the server shows only after the
    // whole packet (and any frame it sent at once).
    void SendHandled(RawCGClient& client, std::vector<const BrantixCGStream::VItem*> items)
    {
        BrantixCGStream::VTarnHaptics marker;
        const uint32_t id = ++m_Marker;
        marker.Ids = {id};
        items.push_back(&marker);
        ASSERT_TRUE(client.Send(PacketOf(items)));
        ASSERT_TRUE(TestSupport::Eventually([&] {
            std::set<uint32_t> haptics;
            m_Server->GetHaptics(haptics);
            return haptics.count(id) != 0;
        }));
    }

    // A client that requested the types and asked for a stream of frames.
    std::unique_ptr<RawCGClient> Streaming(const std::set<uint32_t>& types)
    {
        auto client = Connect();
        const auto request = TypesItem(types);
        const auto stream = RequestItem(true);
        SendHandled(*client, {&request, &stream});
        return client;
    }

    // A frame whose type-5 item carries the tag, followed by the items given.
    std::shared_ptr<VCGServerFrame> AddTagged(uint32_t tag, const std::vector<ItemPtr>& items = {})
    {
        auto frame = VCGServerFrame::Create();
        auto info = std::make_shared<BrantixCGStream::VFrameInfo>();
        info->Value = tag;
        frame->m_Items.push_back(info);
        frame->m_Items.insert(frame->m_Items.end(), items.begin(), items.end());
        m_Server->AddFrame(frame);
        return frame;
    }

    // The server's clock: its line limit, the clients' request budgets and its stall checks see
    // time pass only when the test moves it.
    TestSupport::ManualClock m_Clock;
    std::shared_ptr<CountingServer> m_Server;
    uint16_t m_Port = 0;
    std::atomic<uint32_t> m_Marker{0x70000000};
};

} // namespace CGTest
