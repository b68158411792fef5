// One client connection of the CG stream server, seen from raw loopback clients.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "ServerHarness.h"
#include "StderrTap.h"
#include "VCGServerStream.h"
#include "WireBytes.h"

using namespace BrantixCGStream;
using namespace CGTest;
using TestSupport::UdpListener;

namespace
{

typedef std::map<uint32_t, uint32_t> Counts;
typedef std::vector<uint32_t> TypeList;

std::vector<char> U32(uint32_t value)
{
    std::vector<char> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

VStartMulticastSender CopiesTo(const UdpListener& listener)
{
    VStartMulticastSender item;
    item.DestinationAddress = listener.Address();
    item.SourceAddress = 0x7F000001; // 127.0.0.1
    item.Port = listener.Port();
    return item;
}

// Filters near the packet limit that let one subject of type 8 pass (3 or 4 in most tests).
VFilter LargeFilter(uint32_t subject)
{
    VFilter filter;
    for (uint32_t type = 20; type < 28; ++type)
        for (uint32_t id = 0; id < 1900; ++id)
            filter.Filters[type].insert(id);
    filter.Filters[8] = {subject};
    return filter;
}

VTarnHaptics Marker(uint32_t id)
{
    VTarnHaptics marker;
    marker.Ids = {id};
    return marker;
}

class CGServerStream : public ServerTest
{
protected:
    // Requests the types and changes a large filter until changes wait for the budget: with the
    // clock standing, what the client sends next is read but its changes are not applied.
    void HoldChanges(RawCGClient& client, const std::set<uint32_t>& types)
    {
        const auto request = TypesItem(types);
        const VFilter filters[] = {LargeFilter(3), LargeFilter(4)};
        const uint64_t read = m_Server->PacketsRead();
        ASSERT_TRUE(client.Send(PacketOf({&request, &filters[0]})));
        for (int i = 1; i < 12; ++i)
            ASSERT_TRUE(client.Send(PacketOf({&filters[i % 2]})));
        ASSERT_TRUE(TestSupport::Eventually([&] { return m_Server->PacketsRead() == read + 12; }));
    }
};

} // namespace

TEST_F(CGServerStream, GreetingOffersTheTypesAndNothingComesUnasked)
{
    RawCGClient client(m_Port);
    std::vector<char> greeting;
    ASSERT_TRUE(client.ReadPacket(greeting));
    // Offered 1, 2, 5, 8, 9 plus keep-alive, contents and filter.
    EXPECT_EQ(ToHex(greeting), ToHex(Hex("01 00 2B 1A 2C 00 00 00 A1 86 01 00 24 00 00 00 08 00 00 00"
                                         "01 00 00 00 02 00 00 00 05 00 00 00 08 00 00 00 09 00 00 00"
                                         "A3 86 01 00 A4 86 01 00 A7 86 01 00")));
    for (uint32_t tag = 1; tag <= 3; ++tag)
        AddTagged(tag);
    // Had any frame come unasked, it would arrive before the answer to this request.
    const auto types = TypesItem({kTagType});
    const auto once = RequestItem(false);
    ASSERT_TRUE(client.Send(PacketOf({&types, &once})));
    EXPECT_EQ(Next(client).Tag(), 3u);
}

TEST_F(CGServerStream, SingleFramesTakeTheNewestAndStreamsTheBufferInOrder)
{
    for (uint32_t tag = 1; tag <= 14; ++tag)
        AddTagged(tag); // frames 5 to 14 stay buffered
    auto streaming = Streaming({kTagType});
    for (uint32_t tag = 5; tag <= 14; ++tag)
        EXPECT_EQ(Next(*streaming).Tag(), tag);

    auto single = Connect();
    const auto types = TypesItem({kTagType});
    const auto once = RequestItem(false);
    ASSERT_TRUE(single->Send(PacketOf({&types, &once})));
    EXPECT_EQ(Next(*single).Tag(), 14u);
    // Nothing newer yet: the second request waits for frame 15.
    SendHandled(*single, {&once});
    AddTagged(15);
    EXPECT_EQ(Next(*single).Tag(), 15u);
    EXPECT_EQ(Next(*streaming).Tag(), 15u);

    AddTagged(16);
    AddTagged(17);
    EXPECT_EQ(Next(*streaming).Tag(), 16u);
    EXPECT_EQ(Next(*streaming).Tag(), 17u);
    // Had frame 16 been sent unasked, it would arrive before the answer.
    ASSERT_TRUE(single->Send(PacketOf({&once})));
    EXPECT_EQ(Next(*single).Tag(), 17u);
}

TEST_F(CGServerStream, ContentsNameUnchangedTypesAndCountBeforeTheFilter)
{
    auto client = Connect();
    const ItemPtr l3 = LocalSegments(3);
    const ItemPtr l4 = LocalSegments(4);
    const auto once = RequestItem(false);
    const auto withContents = TypesItem({kTagType, 8, 9, 777, VContents::kTypeID});
    VFilter only3;
    only3.Filters[8] = {3};
    SendHandled(*client, {&withContents, &only3, &once});

    AddTagged(1, {l3, l4});
    Received first = Next(*client);
    EXPECT_EQ(first.types, (TypeList{VContents::kTypeID, kTagType, 8}));
    ASSERT_NE(first.Contents(), nullptr);
    EXPECT_EQ(first.Contents()->Counts, (Counts{{kTagType, 1}, {8, 2}, {9, 0}, {777, 0}, {VContents::kTypeID, 0}}));
    EXPECT_TRUE(first.Contents()->Unchanged.empty());
    EXPECT_EQ(first.FilterIDs(8), TypeList{3});

    // The same subject items again: only named.
    SendHandled(*client, {&once});
    AddTagged(2, {l3, l4});
    Received second = Next(*client);
    EXPECT_EQ(second.types, (TypeList{VContents::kTypeID, kTagType}));
    ASSERT_NE(second.Contents(), nullptr);
    EXPECT_EQ(second.Contents()->Counts, (Counts{{kTagType, 1}, {9, 0}, {777, 0}, {VContents::kTypeID, 0}}));
    EXPECT_EQ(second.Contents()->Unchanged, std::set<uint32_t>{8});

    // A new filter lets through an item the client never had: the type goes out in full.
    VFilter only4;
    only4.Filters[8] = {4};
    SendHandled(*client, {&only4, &once});
    AddTagged(3, {l3, l4});
    Received third = Next(*client);
    ASSERT_NE(third.Contents(), nullptr);
    EXPECT_EQ(third.Contents()->Counts.count(8), 1u);
    EXPECT_TRUE(third.Contents()->Unchanged.empty());
    EXPECT_EQ(third.FilterIDs(8), TypeList{4});

    // Without type 100004 requested there are no contents, and unchanged types still stay out.
    const auto withoutContents = TypesItem({kTagType, 8});
    SendHandled(*client, {&withoutContents, &once});
    AddTagged(4, {l3, l4});
    EXPECT_EQ(Next(*client).types, TypeList{kTagType});
}

TEST_F(CGServerStream, ClientsShareAFramePacketOnlyWhenTheirDeltaIsTheSame)
{
    const ItemPtr l3 = LocalSegments(3);
    const auto types = TypesItem({kTagType, 8, VContents::kTypeID});
    const auto once = RequestItem(false);
    auto first = Connect();
    SendHandled(*first, {&types, &once});
    AddTagged(1, {l3});
    EXPECT_EQ(Next(*first).Tag(), 1u);
    SendHandled(*first, {&once});
    AddTagged(2, {l3});
    const Received delta = Next(*first);

    // Frame 2 again, for a client with the same request that had no frame before: whole.
    auto second = Connect();
    ASSERT_TRUE(second->Send(PacketOf({&types, &once})));
    const Received whole = Next(*second);
    EXPECT_EQ(delta.Tag(), 2u);
    EXPECT_EQ(whole.Tag(), 2u);
    ASSERT_NE(delta.Contents(), nullptr);
    ASSERT_NE(whole.Contents(), nullptr);
    EXPECT_EQ(delta.Contents()->Unchanged, std::set<uint32_t>{8});
    EXPECT_EQ(delta.FilterIDs(8), TypeList{});
    EXPECT_TRUE(whole.Contents()->Unchanged.empty());
    EXPECT_EQ(whole.FilterIDs(8), TypeList{3});

    // Both had frame 2: frame 3 is the same bytes for both. A client filtering subjects out
    // gets its own.
    auto third = Connect();
    VFilter none;
    none.Filters[8] = {};
    ASSERT_TRUE(third->Send(PacketOf({&types, &none, &once})));
    EXPECT_EQ(Next(*third).Tag(), 2u);
    SendHandled(*first, {&once});
    SendHandled(*second, {&once});
    SendHandled(*third, {&once});
    AddTagged(3, {l3, LocalSegments(4)});
    const Received a = Next(*first);
    const Received b = Next(*second);
    const Received c = Next(*third);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.FilterIDs(8), (TypeList{3, 4}));
    EXPECT_EQ(c.Tag(), 3u);
    EXPECT_EQ(c.FilterIDs(8), TypeList{});
}

TEST_F(CGServerStream, AClientThatNeverReadsHoldsUpNoOther)
{
    auto stuck = Streaming({kTagType, 8});
    auto reading = Streaming({kTagType, 8});
    // 100 KB frames: the stuck client's socket buffers fill after a few dozen.
    for (uint32_t tag = 1; tag <= 120; ++tag)
    {
        AddTagged(tag, {LocalSegments(3, 1000)});
        EXPECT_EQ(Next(*reading).Tag(), tag);
        if (HasFailure())
            break;
    }
}

TEST_F(CGServerStream, UdpCopiesAreTheFramePacketsByteForByte)
{
    UdpListener listener;
    UdpListener second;
    auto client = Connect();
    const ItemPtr l3 = LocalSegments(3);
    const auto types = TypesItem({kTagType, 8, VContents::kTypeID});
    const auto copies = CopiesTo(listener);
    const auto once = RequestItem(false);
    SendHandled(*client, {&types, &copies, &once});

    std::vector<char> datagram;
    AddTagged(1, {l3});
    Received full = Next(*client);
    ASSERT_TRUE(listener.Receive(datagram));
    EXPECT_EQ(datagram, full.bytes);

    SendHandled(*client, {&once});
    AddTagged(2, {l3});
    Received delta = Next(*client);
    ASSERT_TRUE(listener.Receive(datagram));
    EXPECT_EQ(datagram, delta.bytes);
    ASSERT_NE(delta.Contents(), nullptr);
    EXPECT_EQ(delta.Contents()->Unchanged, std::set<uint32_t>{8});

    // A second start without a stop keeps the first destination and the delta.
    const auto elsewhere = CopiesTo(second);
    SendHandled(*client, {&elsewhere, &once});
    AddTagged(3, {l3});
    Received kept = Next(*client);
    ASSERT_TRUE(listener.Receive(datagram));
    EXPECT_EQ(datagram, kept.bytes);
    EXPECT_TRUE(second.Quiet());
    ASSERT_NE(kept.Contents(), nullptr);
    EXPECT_EQ(kept.Contents()->Unchanged, std::set<uint32_t>{8});

    // After a stop, a new start takes the new destination and sends a whole frame.
    const VStopMulticastSender stop;
    SendHandled(*client, {&stop, &elsewhere, &once});
    AddTagged(4, {l3});
    Received restarted = Next(*client);
    ASSERT_TRUE(second.Receive(datagram));
    EXPECT_EQ(datagram, restarted.bytes);
    ASSERT_NE(restarted.Contents(), nullptr);
    EXPECT_TRUE(restarted.Contents()->Unchanged.empty());
    EXPECT_EQ(restarted.FilterIDs(8), TypeList{3});
    EXPECT_TRUE(listener.Quiet());
}

TEST_F(CGServerStream, CopiesToAThirdPartyAreRefused)
{
    UdpListener thirdParty("127.0.0.2");
    auto client = Connect();
    const auto types = TypesItem({kTagType});
    const auto copies = CopiesTo(thirdParty);
    const auto stream = RequestItem(true);
    SendHandled(*client, {&types, &copies, &stream});
    for (uint32_t tag = 1; tag <= 3; ++tag)
    {
        AddTagged(tag);
        EXPECT_EQ(Next(*client).Tag(), tag);
    }
    // A copy goes out before its TCP packet, so it would be waiting by now.
    EXPECT_TRUE(thirdParty.Quiet());
}

TEST_F(CGServerStream, FrameTooLargeForADatagramEndsTheCopiesButNotTheClient)
{
    UdpListener listener;
    auto client = Connect();
    const auto types = TypesItem({kTagType, 8});
    const auto copies = CopiesTo(listener);
    const auto stream = RequestItem(true);
    SendHandled(*client, {&types, &copies, &stream});

    testing::internal::CaptureStderr();
    AddTagged(1, {LocalSegments(3, 700)}); // about 70 KB
    Received large = Next(*client);
    EXPECT_GT(large.bytes.size(), 65507u);
    AddTagged(2, {LocalSegments(3)});
    Received small = Next(*client);
    EXPECT_EQ(small.Tag(), 2u);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("stopped"), std::string::npos) << said;
    EXPECT_TRUE(listener.Quiet());
}

TEST_F(CGServerStream, FrameRequestFollowedByACopyStopSendsNothingAtOnce)
{
    const auto types = TypesItem({kTagType});
    const auto once = RequestItem(false);
    const VStopMulticastSender stop;
    enum class Added
    {
        AfterThePacket,
        WhileItIsApplied,
        WhileChangesWait,
    };
    uint32_t tag = 0;
    // The next frame comes once the packet is handled, after the request was read and before it
    // is applied, or while the client's changes wait for the budget: it is newer than the
    // request, and serves it.
    for (const Added added : {Added::AfterThePacket, Added::WhileItIsApplied, Added::WhileChangesWait})
    {
        SCOPED_TRACE(int(added));
        auto client = Connect();
        AddTagged(++tag);
        const uint32_t next = ++tag;
        if (added == Added::WhileChangesWait)
        {
            HoldChanges(*client, {kTagType});
            const uint64_t read = m_Server->PacketsRead();
            ASSERT_TRUE(client->Send(PacketOf({&once, &stop})));
            // Ordered by the read, not by time: the clock stands, so the hold goes on.
            ASSERT_TRUE(TestSupport::Eventually([&] { return m_Server->PacketsRead() == read + 1; }));
            AddTagged(next);
            EXPECT_EQ(Next(*client).Tag(), next);
            continue;
        }
        if (added == Added::WhileItIsApplied)
            m_Server->OnNextPacketRead([this, next] { AddTagged(next); });
        SendHandled(*client, {&types, &once, &stop});
        if (added == Added::AfterThePacket)
            AddTagged(next);
        EXPECT_EQ(Next(*client).Tag(), next);
    }
}

namespace
{

struct Hostile
{
    const char* name;
    std::vector<char> (*bytes)();
};

std::vector<char> HttpRequest()
{
    const std::string text = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return std::vector<char>(text.begin(), text.end());
}

// An 11-byte packet whose 3-byte body cannot hold an item header; a request follows it.
std::vector<char> ShortItemHeader()
{
    const auto stream = RequestItem(true);
    return Concat({U32(kPacketMarker), U32(3), Hex("A2 86 01"), PacketOf({&stream})});
}

std::vector<char> HugeLength()
{
    return Concat({U32(kPacketMarker), U32(0xFFFFFFF0u), Hex("00 01 02 03")});
}

// A frame request whose payload is missing.
std::vector<char> TruncatedItem()
{
    return Concat({U32(kPacketMarker), U32(8), U32(VRequestFrame::kTypeID), U32(0)});
}

// A frame request of length 0 whose read would take its byte from the next item.
std::vector<char> ItemReadPastItsBlock()
{
    const auto types = TypesItem({kTagType});
    const std::vector<char> next = PacketOf({&types});
    return Concat({U32(kPacketMarker), U32(uint32_t(8 + next.size() - 8)), U32(VRequestFrame::kTypeID), U32(0),
                   std::vector<char>(next.begin() + 8, next.end())});
}

std::vector<char> ItemLongerThanThePacket()
{
    return Concat({U32(kPacketMarker), U32(9), U32(VRequestFrame::kTypeID), U32(2), Hex("01")});
}

// A filter whose count claims more ids than the item holds: unreadable, never sized.
std::vector<char> FilterCountBeyondItsItem()
{
    return Concat({U32(kPacketMarker), U32(8 + 12), U32(VFilter::kTypeID), U32(12), U32(1), U32(8), U32(1000)});
}

// A haptics set, and a request, whose counts claim more ids than their items hold.
std::vector<char> HapticsCountBeyondItsItem()
{
    return Concat({U32(kPacketMarker), U32(8 + 12), U32(VTarnHaptics::kTypeID), U32(12), U32(5), U32(1), U32(2)});
}

std::vector<char> TypesCountBeyondItsItem()
{
    return Concat({U32(kPacketMarker), U32(8 + 8), U32(VObjectEnums::kTypeID), U32(8), U32(10), U32(kTagType)});
}

// A filter whose last id would be the next item's first bytes.
std::vector<char> FilterReadPastItsItem()
{
    const auto stream = RequestItem(true);
    const std::vector<char> next = PacketOf({&stream});
    return Concat({U32(kPacketMarker), U32(uint32_t(8 + 12 + next.size() - 8)), U32(VFilter::kTypeID), U32(12), U32(1),
                   U32(8), U32(1), std::vector<char>(next.begin() + 8, next.end())});
}

// Refused on its header: longer than any packet a client needs.
std::vector<char> HundredThousandTypes()
{
    std::set<uint32_t> types;
    for (uint32_t type = 0; type < 100000; ++type)
        types.insert(type);
    const auto request = TypesItem(types);
    return PacketOf({&request});
}

// Short enough to be read, but the count is checked before any set is built.
std::vector<char> TwoThousandTypes()
{
    std::set<uint32_t> types;
    for (uint32_t type = 0; type < 2000; ++type)
        types.insert(type);
    const auto request = TypesItem(types);
    return PacketOf({&request});
}

const Hostile kHostile[] = {
    {"HttpRequest", HttpRequest},
    {"ShortItemHeader", ShortItemHeader},
    {"HugeLength", HugeLength},
    {"TruncatedItem", TruncatedItem},
    {"ItemReadPastItsBlock", ItemReadPastItsBlock},
    {"ItemLongerThanThePacket", ItemLongerThanThePacket},
    {"FilterCountBeyondItsItem", FilterCountBeyondItsItem},
    {"HapticsCountBeyondItsItem", HapticsCountBeyondItsItem},
    {"TypesCountBeyondItsItem", TypesCountBeyondItsItem},
    {"FilterReadPastItsItem", FilterReadPastItsItem},
    {"HundredThousandTypes", HundredThousandTypes},
    {"TwoThousandTypes", TwoThousandTypes},
};

} // namespace

TEST_F(CGServerStream, HostileClientsAreClosedWhileOthersStream)
{
    // The largest request set allowed, and large filter and haptics sets.
    std::set<uint32_t> types = {kTagType};
    for (uint32_t type = 1000; types.size() < 1024; ++type)
        types.insert(type);
    auto good = Streaming(types);
    VFilter largest;
    VTarnHaptics haptics;
    for (uint32_t id = 0; id < 5000; ++id)
    {
        largest.Filters[1000 + id % 512].insert(id);
        haptics.Ids.insert(id);
    }
    SendHandled(*good, {&largest, &haptics});
    uint32_t tag = 0;
    testing::internal::CaptureStderr();
    for (const Hostile& hostile : kHostile)
    {
        SCOPED_TRACE(hostile.name);
        auto client = Connect();
        ASSERT_TRUE(client->Send(hostile.bytes()));
        EXPECT_TRUE(client->WaitClosed());
        AddTagged(++tag);
        EXPECT_EQ(Next(*good).Tag(), tag);
    }
    // Every hostile connection ends; AddFrame then drops its entry.
    EXPECT_TRUE(TestSupport::Eventually([&] {
        m_Server->AddFrame(VCGServerFrame::Create());
        return m_Server->GetNumberOfConnections() == 1;
    }));
    // One line for the first of each kind; the line limit's clock has not moved, so the stop
    // sums up the rest in one more.
    EXPECT_TRUE(m_Server->Stop());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 4) << said;
    EXPECT_NE(said.find("127.0.0.1 sent bytes that are not a CG stream packet"), std::string::npos) << said;
    EXPECT_NE(said.find("exceeds the limit of 65536 bytes"), std::string::npos) << said;
    EXPECT_NE(said.find("\nCG stream server: 8 more connections closed for a bad request, 1 more packet over the "
                        "length limit, the last: closing the connection of 127.0.0.1: a request for 2000 types (at "
                        "most 1024)\n"),
              std::string::npos)
        << said;
}

namespace
{

class CGKeepAlive : public ServerTest
{
protected:
    std::chrono::milliseconds KeepAliveInterval() const override { return kInterval; }
    static constexpr std::chrono::milliseconds kInterval{200};
};

constexpr std::chrono::milliseconds CGKeepAlive::kInterval;

typedef std::chrono::steady_clock Clock;

} // namespace

TEST_F(CGKeepAlive, IdleClientsHearEveryIntervalAndFramesPostponeIt)
{
    auto idle = Connect();
    const auto keepAliveOnly = TypesItem({VKeepAlive::kTypeID});
    const Clock::time_point requested = Clock::now();
    ASSERT_TRUE(idle->Send(PacketOf({&keepAliveOnly})));
    EXPECT_EQ(Next(*idle).types, TypeList{VKeepAlive::kTypeID});
    EXPECT_EQ(Next(*idle).types, TypeList{VKeepAlive::kTypeID});
    EXPECT_GE(Clock::now() - requested, 2 * kInterval);

    auto streaming = Streaming({kTagType, VKeepAlive::kTypeID});
    // Half an interval into the wait that the request armed, a frame moves the next
    // keep-alive to a whole interval after it.
    std::this_thread::sleep_for(kInterval / 2);
    const Clock::time_point added = Clock::now();
    AddTagged(1);
    Received packet;
    do
        packet = Next(*streaming);
    while (packet.Tag() != 1 && !HasFailure());
    EXPECT_EQ(Next(*streaming).types, TypeList{VKeepAlive::kTypeID});
    EXPECT_GE(Clock::now() - added, kInterval);
}

namespace
{

// Reads frames on its own thread until one tagged last or later; every tag must be new.
class TagReader
{
public:
    TagReader(std::unique_ptr<RawCGClient> client, uint32_t last)
        : m_pClient(std::move(client)), m_Thread([this, last] { Run(last); })
    {
    }
    ~TagReader() { Join(); }

    void Join()
    {
        if (m_Thread.joinable())
            m_Thread.join();
    }
    RawCGClient& Client() { return *m_pClient; }
    const std::vector<uint32_t>& Tags() const { return m_Tags; }
    bool Ended() const { return m_bEnded; }

private:
    void Run(uint32_t last)
    {
        std::vector<char> bytes;
        while (m_pClient->ReadPacket(bytes))
        {
            BrantixCGStream::VItemBuffer buffer(bytes);
            BrantixCGStream::VPacketReader reader(buffer);
            while (reader.Next())
                if (reader.TypeID() == kTagType)
                {
                    VFrameInfo info;
                    if (reader.ReadItem(info))
                        m_Tags.push_back(info.Value);
                }
            if (!m_Tags.empty() && m_Tags.back() >= last)
            {
                m_bEnded = true;
                return;
            }
        }
    }

    std::unique_ptr<RawCGClient> m_pClient;
    std::vector<uint32_t> m_Tags;
    std::atomic<bool> m_bEnded{false};
    std::thread m_Thread;
};

} // namespace

TEST_F(CGServerStream, NoClientReceivesAFrameTwiceThroughFloodsOfRequests)
{
    constexpr uint32_t kFrames = 300;
    constexpr int kClients = 6;
    std::vector<std::unique_ptr<TagReader>> readers;
    for (int i = 0; i < kClients; ++i)
        readers.push_back(std::make_unique<TagReader>(Streaming({kTagType, 8}), kFrames));

    // Half the clients flood while they read: new filters, new types, frame requests of both
    // kinds and copies started and stopped, as fast as their sockets take them.
    std::atomic<bool> flooding{true};
    std::vector<std::thread> flooders;
    for (int i = 0; i < kClients; i += 2)
        flooders.emplace_back([&, i] {
            RawCGClient& client = readers[i]->Client();
            for (uint32_t round = 0; flooding; ++round)
            {
                VFilter filter;
                filter.Filters[8] = {round % 5, 3};
                const auto types = TypesItem(round % 2 == 0 ? std::set<uint32_t>{kTagType, 8}
                                                            : std::set<uint32_t>{kTagType, 8, 9, 1000 + round % 7});
                const auto request = RequestItem(round % 3 != 0);
                const auto streamAgain = RequestItem(true);
                const VStopMulticastSender stop;
                if (!client.Send(PacketOf({&filter, &types, &request, &stop, &streamAgain})))
                    return;
            }
        });
    // A tenth of a second passes with each frame: the flooders' budgets let them change their
    // requests about once a frame.
    for (uint32_t tag = 1; tag <= kFrames; ++tag)
    {
        m_Clock.Advance(std::chrono::milliseconds(100));
        AddTagged(tag, {LocalSegments(3), LocalSegments(4 + tag % 2)});
        if (tag % 10 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A flooder that lagged behind the buffer has lost frames, as the protocol allows: more
    // frames come until every client has one of the last ones.
    for (uint32_t tag = kFrames + 1;
         !std::all_of(readers.begin(), readers.end(), [](const auto& reader) { return reader->Ended(); }); ++tag)
    {
        if (tag > kFrames + 20000)
        {
            ADD_FAILURE() << "some client never got to the last frames";
            break;
        }
        m_Clock.Advance(std::chrono::milliseconds(100));
        AddTagged(tag);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The stop ends a flooder's send that waits for a read held for its budget.
    flooding = false;
    m_Server->Stop();
    for (auto& thread : flooders)
        thread.join();
    for (int i = 0; i < kClients; ++i)
    {
        SCOPED_TRACE(i);
        readers[i]->Join();
        const std::vector<uint32_t>& tags = readers[i]->Tags();
        ASSERT_FALSE(tags.empty());
        for (std::size_t at = 1; at < tags.size(); ++at)
            ASSERT_LT(tags[at - 1], tags[at]) << "at " << at;
    }
}

TEST_F(CGServerStream, RequestsThatChangeSomethingAreServedWithoutFramesToo)
{
    // A few changes are within any client's budget: with no frame at all, every one of them is
    // handled.
    auto client = Connect();
    for (uint32_t round = 0; round < 5; ++round)
    {
        VFilter filter;
        filter.Filters[8] = {round};
        const auto types = TypesItem({kTagType, 8, 100 + round});
        SendHandled(*client, {&filter, &types});
    }
    const auto once = RequestItem(false);
    SendHandled(*client, {&once});
    AddTagged(1, {LocalSegments(4)});
    const Received frame = Next(*client);
    EXPECT_EQ(frame.Tag(), 1u);
    EXPECT_EQ(frame.FilterIDs(8), TypeList{4});
}

namespace
{

// No client looks stalled until the test moves the server's clock.
class CGStalledClient : public ServerTest
{
protected:
    std::chrono::milliseconds StallTimeout() const override { return std::chrono::seconds(2); }
};

} // namespace

TEST_F(CGStalledClient, AClientThatReadsNothingWhileFramesWaitIsClosed)
{
    TestSupport::StderrTap tap;
    auto idle = Connect();
    auto stuck = Streaming({kTagType, 8});
    auto reading = Streaming({kTagType, 8});
    // About 1 MB each: the stuck client's socket buffers fill with the first few.
    for (uint32_t tag = 1; tag <= 12; ++tag)
    {
        AddTagged(tag, {LocalSegments(3, 10000)});
        EXPECT_EQ(Next(*reading).Tag(), tag);
    }
    // Time passes only now, and fast: nothing waits for the reading client any more. The line
    // comes first: a client that drained its socket would not be stalled any more.
    EXPECT_TRUE(TestSupport::Eventually([&] {
        m_Clock.Advance(std::chrono::milliseconds(100));
        return tap.Count("it has read nothing for 2 s while frames waited for it") == 1;
    }));
    EXPECT_TRUE(stuck->WaitClosed());
    // Nothing waited for the idle client and the reading one took every frame: both stay.
    const auto types = TypesItem({kTagType});
    const auto once = RequestItem(false);
    ASSERT_TRUE(idle->Send(PacketOf({&types, &once})));
    EXPECT_EQ(Next(*idle).Tag(), 12u);
    AddTagged(13);
    EXPECT_EQ(Next(*reading).Tag(), 13u);
}

TEST_F(CGServerStream, FiltersAndHapticsSetsAsLargeAsAPacketHoldsAreTaken)
{
    // Keyed camera items of 1,900 cameras over eight types: 15,200 ids.
    VFilter cameras;
    for (uint32_t type = 20; type < 28; ++type)
        for (uint32_t id = 0; id < 1900; ++id)
            cameras.Filters[type].insert(id);
    cameras.Filters[8] = {3, 5000};
    VTarnHaptics haptics;
    for (uint32_t id = 0; id < 15000; ++id)
        haptics.Ids.insert(100000 + id);
    auto client = Streaming({kTagType, 8});
    ASSERT_TRUE(client->Send(PacketOf({&cameras})));
    ASSERT_TRUE(client->Send(PacketOf({&haptics})));
    ASSERT_TRUE(TestSupport::Eventually([&] {
        std::set<uint32_t> held;
        m_Server->GetHaptics(held);
        return held == haptics.Ids;
    }));
    AddTagged(1, {LocalSegments(3), LocalSegments(4), LocalSegments(5000)});
    EXPECT_EQ(Next(*client).FilterIDs(8), (TypeList{3, 5000}));
}

namespace
{

// The clients' request budgets refill only when the test moves the server's clock: a read held
// for the budget waits for ever unless the test lets time pass.
class CGRequestBudget : public ServerTest
{
protected:
    // The connection's haptics set as the server shows it: the marker of its last packet read.
    uint32_t LastMarker()
    {
        std::set<uint32_t> haptics;
        m_Server->GetHaptics(haptics);
        return haptics.empty() ? 0 : *haptics.rbegin();
    }
};

} // namespace

TEST_F(CGRequestBudget, ASetUpSplitOverPacketsIsServedAtOnce)
{
    AddTagged(1, {LocalSegments(3), LocalSegments(4)});
    UdpListener listener;
    std::set<uint32_t> manyTypes = {kTagType, 8};
    for (uint32_t type = 1000; manyTypes.size() < 1024; ++type)
        manyTypes.insert(type);
    const VFilter largest = LargeFilter(3);
    VTarnHaptics haptics;
    for (uint32_t id = 0; id < 15000; ++id)
        haptics.Ids.insert(id);
    const auto types = TypesItem({kTagType, 8});
    const auto allTypes = TypesItem(manyTypes);
    const auto stream = RequestItem(true);
    const auto once = RequestItem(false);
    VFilter only3;
    only3.Filters[8] = {3};
    const auto copies = CopiesTo(listener);
    struct Case
    {
        const char* name;
        // One packet each.
        std::vector<std::vector<const VItem*>> packets;
        TypeList subjects;
        bool copied;
    };
    const Case cases[] = {
        {"TypesThenStream", {{&types}, {&stream}}, {3, 4}, false},
        {"TypesThenSingleFrame", {{&types}, {&once}}, {3, 4}, false},
        {"FilterThenRequest", {{&only3}, {&types, &once}}, {3}, false},
        {"CopiesThenStream", {{&types, &copies}, {&stream}}, {3, 4}, true},
        {"LargestSetUp", {{&allTypes}, {&largest}, {&haptics}, {&copies}, {&stream}}, {3}, true},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        auto client = Connect();
        for (const auto& packet : row.packets)
            ASSERT_TRUE(client->Send(PacketOf(packet)));
        // No other frame comes and no time passes: a held read would hold this for ever.
        const Received first = Next(*client);
        EXPECT_EQ(first.Tag(), 1u);
        EXPECT_EQ(first.FilterIDs(8), row.subjects);
        std::vector<char> datagram;
        EXPECT_TRUE(row.copied ? listener.Receive(datagram) && datagram == first.bytes : listener.Quiet());
    }
    // A filter sent after the request is read at once too, and the next frame has it.
    auto client = Connect();
    ASSERT_TRUE(client->Send(PacketOf({&types, &stream})));
    EXPECT_EQ(Next(*client).Tag(), 1u);
    VFilter only4;
    only4.Filters[8] = {4};
    SendHandled(*client, {&only4});
    AddTagged(2, {LocalSegments(3), LocalSegments(4)});
    EXPECT_EQ(Next(*client).FilterIDs(8), TypeList{4});
}

TEST_F(CGRequestBudget, ChangesBeyondTheBudgetWaitUntilItRefillsWhileFramesGoOn)
{
    auto client = Streaming({kTagType});
    constexpr uint32_t kPackets = 300;
    constexpr uint32_t kFirstMarker = 0x60000000;
    const uint64_t read = m_Server->PacketsRead();
    for (uint32_t i = 1; i <= kPackets; ++i)
    {
        const auto types = TypesItem({kTagType, 1000 + i % 2});
        VTarnHaptics marker;
        marker.Ids = {kFirstMarker + i};
        ASSERT_TRUE(client->Send(PacketOf({&types, &marker})));
    }
    // All are read, and the changes stop while the clock stands; the frames go on.
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_Server->PacketsRead() == read + kPackets; }));
    const uint32_t held = LastMarker();
    EXPECT_GT(held, kFirstMarker);
    EXPECT_LT(held, kFirstMarker + kPackets);
    for (uint32_t tag = 1; tag <= 3; ++tag)
    {
        AddTagged(tag);
        EXPECT_EQ(Next(*client).Tag(), tag);
    }
    EXPECT_EQ(LastMarker(), held);
    // Time lets the rest in, a budget's worth at a time.
    EXPECT_TRUE(TestSupport::Eventually([&] {
        m_Clock.Advance(std::chrono::milliseconds(500));
        return LastMarker() == kFirstMarker + kPackets;
    }));
}

namespace
{

// A client starting and stopping copies 600 times in one packet, as fast as it can.
std::vector<const VItem*> CopyChurn(const VItem& start, const VItem& stop)
{
    std::vector<const VItem*> churn;
    for (int i = 0; i < 600; ++i)
    {
        churn.push_back(&start);
        churn.push_back(&stop);
    }
    return churn;
}

} // namespace

TEST_F(CGRequestBudget, OnlyTheLastStateOfTheCopiesInAPacketCounts)
{
    UdpListener a;
    UdpListener b;
    const auto toA = CopiesTo(a);
    const auto toB = CopiesTo(b);
    const VStopMulticastSender stop;
    const auto once = RequestItem(false);
    struct Case
    {
        const char* name;
        bool startWithA;
        std::vector<const VItem*> items;
        const UdpListener* copied; // null: none
    };
    const std::vector<const VItem*> churn = CopyChurn(toA, stop);
    std::vector<const VItem*> churnToB = churn;
    churnToB.push_back(&toB);
    const Case cases[] = {
        {"StartStopStart", false, {&toA, &stop, &toB}, &b},
        {"StartStop", false, {&toA, &stop}, nullptr},
        {"StopStart", true, {&stop, &toB}, &b},
        {"StartWhileRunning", true, {&toB}, &a},
        {"ChurnEndingStopped", true, churn, nullptr},
        {"ChurnEndingStarted", false, churnToB, &b},
    };
    const auto types = TypesItem({kTagType});
    uint32_t tag = 0;
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        auto client = Connect();
        if (row.startWithA)
            SendHandled(*client, {&types, &toA});
        else
            SendHandled(*client, {&types});
        // Within the budget of a client's set-up, however many sockets the items name.
        SendHandled(*client, row.items);
        AddTagged(++tag);
        ASSERT_TRUE(client->Send(PacketOf({&once})));
        const Received frame = Next(*client);
        EXPECT_EQ(frame.Tag(), tag);
        std::vector<char> datagram;
        for (UdpListener* listener : {&a, &b})
        {
            const bool copied = listener == row.copied;
            EXPECT_TRUE(copied ? listener->Receive(datagram) && datagram == frame.bytes : listener->Quiet());
        }
    }
}

namespace
{

// A set-up and then a single frame after each that arrives, the request packet sent again
// unchanged every time.
struct SteadyClient
{
    const char* name;
    std::vector<const VItem*> request;
    std::chrono::nanoseconds period;
    uint32_t frames;
};

} // namespace

TEST_F(CGRequestBudget, ASingleFrameClientResendingItsUnchangedSetsIsNeverHeld)
{
    std::set<uint32_t> some = {kTagType};
    for (uint32_t type = 0; some.size() < 41; ++type)
        some.insert(type);
    std::set<uint32_t> most = {kTagType};
    for (uint32_t type = 1000; most.size() < 1024; ++type)
        most.insert(type);
    VFilter filter;
    for (uint32_t type = 20; type < 28; ++type)
        for (uint32_t id = 0; id < 130; ++id)
            filter.Filters[type].insert(id);
    VTarnHaptics haptics;
    haptics.Ids = {1, 2, 3};
    const auto someTypes = TypesItem(some);
    const auto mostTypes = TypesItem(most);
    const auto tagOnly = TypesItem({kTagType});
    const auto once = RequestItem(false);
    const std::chrono::nanoseconds at1000Hz = std::chrono::milliseconds(1);
    const std::chrono::nanoseconds at120Hz = std::chrono::nanoseconds(1000000000 / 120);
    // Each for longer than the budgets' first capacity would last at a unit per four bytes read
    // or with an unchanged haptics set charged as a change.
    const SteadyClient rows[] = {
        {"41TypesAt1000Hz", {&someTypes, &once}, at1000Hz, 10000},
        {"1024TypesAt120Hz", {&mostTypes, &once}, at120Hz, 2400},
        {"A1040IdFilterAt120Hz", {&tagOnly, &filter, &once}, at120Hz, 2400},
        {"AHapticsSetAt1000Hz", {&tagOnly, &haptics, &once}, at1000Hz, 10000},
    };
    uint32_t tag = 0;
    for (const SteadyClient& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto client = Connect();
        const std::vector<char> request = PacketOf(row.request);
        AddTagged(++tag);
        ASSERT_TRUE(client->Send(request));
        // The clock moves only by the frame period: a held read or change would wait for ever.
        for (uint32_t frame = 0; frame < row.frames; ++frame)
        {
            ASSERT_EQ(Next(*client).Tag(), tag);
            ASSERT_TRUE(client->Send(request));
            m_Clock.Advance(row.period);
            AddTagged(++tag);
        }
        EXPECT_EQ(Next(*client).Tag(), tag);
    }
}

TEST_F(CGRequestBudget, AfterAHoldTheNewestStateOfEachKindIsInEffectAtOnce)
{
    UdpListener a;
    UdpListener b;
    auto client = Connect();
    const auto types = TypesItem({kTagType, 8});
    const auto toA = CopiesTo(a);
    SendHandled(*client, {&types, &toA});
    const VFilter filters[] = {LargeFilter(3), LargeFilter(4)};
    // Twelve changes of a large filter: the change budget is in debt after some eight, and the
    // read budget holds them all.
    constexpr uint32_t kFirstMarker = 0x60000000;
    constexpr uint32_t kChanges = 12;
    const uint64_t read = m_Server->PacketsRead();
    for (uint32_t i = 0; i < kChanges; ++i)
    {
        const VTarnHaptics marker = Marker(kFirstMarker + i);
        ASSERT_TRUE(client->Send(PacketOf({&filters[i % 2], &marker})));
    }
    // Then every kind changes once more.
    const auto newTypes = TypesItem({kTagType, 8, 9, VContents::kTypeID});
    VFilter only3;
    only3.Filters[8] = {3};
    const VStopMulticastSender stop;
    const auto toB = CopiesTo(b);
    const VTarnHaptics last = Marker(kFirstMarker + 100);
    ASSERT_TRUE(client->Send(PacketOf({&newTypes, &only3, &stop, &toB, &last})));
    // All of it has been read while the clock stood, and most of it waits.
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_Server->PacketsRead() == read + kChanges + 1; }));
    const uint32_t held = LastMarker();
    EXPECT_GE(held, kFirstMarker);
    EXPECT_LT(held, kFirstMarker + kChanges - 1);

    // However long the hold, the first apply after it brings in the newest of everything.
    m_Clock.Advance(std::chrono::seconds(60));
    ASSERT_TRUE(TestSupport::Eventually([&] { return LastMarker() != held; }));
    EXPECT_EQ(LastMarker(), kFirstMarker + 100);
    AddTagged(1, {LocalSegments(3), LocalSegments(4)});
    const auto once = RequestItem(false);
    ASSERT_TRUE(client->Send(PacketOf({&once})));
    const Received frame = Next(*client);
    EXPECT_EQ(frame.Tag(), 1u);
    EXPECT_EQ(frame.FilterIDs(8), TypeList{3});
    ASSERT_NE(frame.Contents(), nullptr);
    EXPECT_EQ(frame.Contents()->Counts.count(9), 1u);
    std::vector<char> datagram;
    EXPECT_TRUE(b.Receive(datagram) && datagram == frame.bytes);
    EXPECT_TRUE(a.Quiet());
}

TEST_F(CGRequestBudget, AClientChangingALargeFilterSeesEachChangeWithinThreeSeconds)
{
    const VFilter filters[] = {LargeFilter(3), LargeFilter(4)};
    constexpr uint32_t kFirstMarker = 0x60000000;
    constexpr auto kStep = std::chrono::milliseconds(250);
    struct Rate
    {
        const char* name;
        int stepsPerChange;
    };
    // Markers grow from row to row: a closed client's may still show for a while.
    uint32_t marker = kFirstMarker;
    // Once a second, and four times a second, which is beyond the change budget's refill.
    for (const Rate& rate : {Rate{"EverySecond", 4}, Rate{"FourTimesASecond", 1}})
    {
        SCOPED_TRACE(rate.name);
        auto client = Connect();
        // The marker sent with the change of each step.
        std::vector<uint32_t> sent;
        for (int step = 0; step < 240; ++step)
        {
            if (step % rate.stepsPerChange == 0)
            {
                ++marker;
                const VTarnHaptics item = Marker(marker);
                const uint64_t read = m_Server->PacketsRead();
                ASSERT_TRUE(client->Send(PacketOf({&filters[marker % 2], &item})));
                // Read at once, whatever the budgets say: the clock moves on only then.
                ASSERT_TRUE(TestSupport::Eventually([&] { return m_Server->PacketsRead() == read + 1; }));
            }
            sent.push_back(marker);
            m_Clock.Advance(kStep);
            // In effect by now: the change sent three seconds ago, or a newer one.
            const int due = step - 12;
            if (due >= 0)
            {
                ASSERT_TRUE(TestSupport::Eventually([&] { return LastMarker() >= sent[std::size_t(due)]; }))
                    << "step " << step;
            }
        }
    }
}

TEST_F(CGRequestBudget, ASingleFrameClientGetsItsFramesWhileItsChangesWait)
{
    std::set<uint32_t> some = {kTagType};
    for (uint32_t type = 1000; some.size() < 40; ++type)
        some.insert(type);
    const auto without9 = TypesItem(some);
    some.insert(9);
    const auto with9 = TypesItem(some);
    const VFilter filters[] = {LargeFilter(3), LargeFilter(4)};
    const auto tagAnd8 = TypesItem({kTagType, 8});
    const auto once = RequestItem(false);
    const std::chrono::nanoseconds period = std::chrono::nanoseconds(1000000000 / 120);
    // A request after every frame at 120 Hz; every changeEvery-th one also changes the filter
    // (a 15,200-id one, once a second) or a type of 41, with a marker that shows it applied.
    struct Row
    {
        const char* name;
        uint32_t changeEvery;
        bool filter;
        uint32_t frames;
    };
    // Each for longer than the change budget's capacity lasts at that rate of changes.
    const Row rows[] = {
        {"A15200IdFilterOnceASecond", 120, true, 40 * 120},
        {"OneOf41TypesWithEveryRequest", 1, false, 10 * 120},
    };
    constexpr auto kDue = std::chrono::seconds(3);
    // Above the markers of SendHandled.
    uint32_t marker = 0x7F000000;
    uint32_t tag = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto client = Connect();
        SendHandled(*client, {&tagAnd8});
        // When each marker was sent, on the server's clock.
        std::vector<std::pair<std::chrono::nanoseconds, uint32_t>> sent;
        std::chrono::nanoseconds now{0};
        uint32_t seen = 0;
        uint32_t changes = 0;
        AddTagged(++tag);
        for (uint32_t frame = 0; frame < row.frames + 3 * 120; ++frame)
        {
            const bool change = frame < row.frames && frame % row.changeEvery == 0;
            if (change)
            {
                const VTarnHaptics item = Marker(++marker);
                sent.emplace_back(now, marker);
                const VItem* set = row.filter ? static_cast<const VItem*>(&filters[changes % 2])
                                              : static_cast<const VItem*>(changes % 2 == 0 ? &with9 : &without9);
                ++changes;
                ASSERT_TRUE(client->Send(PacketOf({set, &item, &once})));
            }
            else
                ASSERT_TRUE(client->Send(PacketOf({&once})));
            // Every request gets its frame, whatever waits: the clock moves on only then.
            const Received received = Next(*client);
            ASSERT_EQ(received.Tag(), tag);
            now += period;
            m_Clock.Advance(period);
            AddTagged(++tag);
            // In effect by now: the change sent three seconds ago, or a newer one.
            uint32_t due = 0;
            for (const auto& entry : sent)
                if (entry.first + kDue <= now)
                    due = entry.second;
            ASSERT_TRUE(TestSupport::Eventually([&] { return LastMarker() >= due; })) << "frame " << frame;
            const uint32_t last = LastMarker();
            ASSERT_GE(last, seen);
            seen = last;
        }
        // The newest change is the one that stays.
        EXPECT_EQ(seen, marker);
    }
}

namespace
{

// A packet of items each naming ids no earlier packet named.
struct FreshPackets
{
    const char* name;
    std::vector<char> (*packet)(uint32_t index);
};

constexpr uint32_t kFreshBase = 0x10000000;

// A packet written word by word, as fast as the test needs thousands of large ones.
class WordPacket
{
public:
    void Begin(uint32_t type)
    {
        m_Words.push_back(type);
        m_Item = m_Words.size();
        m_Words.push_back(0);
    }
    void Add(uint32_t word) { m_Words.push_back(word); }
    // count words from first on, a set as the wire has it.
    void AddSet(uint32_t first, uint32_t count)
    {
        Add(count);
        for (uint32_t value = first; value < first + count; ++value)
            Add(value);
    }
    void End() { m_Words[m_Item] = uint32_t(4 * (m_Words.size() - m_Item - 1)); }
    std::vector<char> Bytes()
    {
        m_Words[1] = uint32_t(4 * (m_Words.size() - 2));
        std::vector<char> bytes(4 * m_Words.size());
        std::memcpy(bytes.data(), m_Words.data(), bytes.size());
        return bytes;
    }

private:
    std::vector<uint32_t> m_Words{kPacketMarker, 0};
    std::size_t m_Item = 0;
};

std::vector<char> FreshTypes(uint32_t index)
{
    WordPacket packet;
    for (uint32_t i = 0; i < 15; ++i)
    {
        packet.Begin(VObjectEnums::kTypeID);
        packet.AddSet(kFreshBase + (index * 15 + i) * 1024, 1024);
        packet.End();
    }
    return packet.Bytes();
}

std::vector<char> FreshFilter(uint32_t index)
{
    WordPacket packet;
    packet.Begin(VFilter::kTypeID);
    packet.Add(8);
    for (uint32_t type = 0; type < 8; ++type)
    {
        packet.Add(kFreshBase + index * 8 + type);
        packet.AddSet(kFreshBase + (index * 8 + type) * 1900, 1900);
    }
    packet.End();
    return packet.Bytes();
}

std::vector<char> FreshHaptics(uint32_t index)
{
    WordPacket packet;
    packet.Begin(VTarnHaptics::kTypeID);
    packet.AddSet(kFreshBase + index * 15000, 15000);
    packet.End();
    return packet.Bytes();
}

// Starts of copies to the client's own address at ports no packet named before, a stop after
// every second one, and a start last.
std::vector<char> FreshCopies(uint32_t index)
{
    std::vector<VStartMulticastSender> starts(600);
    const VStopMulticastSender stop;
    std::vector<const VItem*> items;
    for (uint32_t i = 0; i < starts.size(); ++i)
    {
        starts[i].DestinationAddress = 0x7F000001;
        starts[i].SourceAddress = 0x7F000001;
        starts[i].Port = uint16_t(1024 + (index * 600 + i) % 60000);
        items.push_back(&starts[i]);
        if (i % 2 == 1 && i + 1 < starts.size())
            items.push_back(&stop);
    }
    return PacketOf(items);
}

} // namespace

TEST_F(CGRequestBudget, WhatAConnectionKeepsStaysWithinItsBoundsWhateverItIsSent)
{
    using BrantixCGStreamUtils::VCGServerStream;
    constexpr std::size_t kTypes = VCGServerStream::kMaxRequestedTypes;
    // Containers grow to twice what they held at the most.
    constexpr std::size_t kPacketRoom = 2 * std::size_t(BrantixCGStream::kMaxClientPacketLength);
    std::mutex mutex;
    VCGServerStream::VFootprint most;
    m_Server->WatchPacketsRead([&](VCGServerStream& connection) {
        const VCGServerStream::VFootprint now = connection.Footprint();
        std::lock_guard<std::mutex> lock(mutex);
        for (auto field : {&VCGServerStream::VFootprint::requestedTypes, &VCGServerStream::VFootprint::addedTypes,
                           &VCGServerStream::VFootprint::pendingTypes, &VCGServerStream::VFootprint::pendingAdded,
                           &VCGServerStream::VFootprint::typesRoom, &VCGServerStream::VFootprint::filterIds,
                           &VCGServerStream::VFootprint::hapticsIds, &VCGServerStream::VFootprint::filterPayloads,
                           &VCGServerStream::VFootprint::hapticsPayloads, &VCGServerStream::VFootprint::readBuffer,
                           &VCGServerStream::VFootprint::copyStarts})
            most.*field = std::max(most.*field, now.*field);
    });
    const auto withinBounds = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_LE(most.requestedTypes, kTypes);
        EXPECT_LE(most.addedTypes, kTypes);
        EXPECT_LE(most.pendingTypes, 2 * kTypes);
        EXPECT_LE(most.pendingAdded, 2 * kTypes);
        EXPECT_LE(most.typesRoom, 2 * kTypes);
        EXPECT_LE(most.filterIds, kPacketRoom / 8);
        EXPECT_LE(most.hapticsIds, kPacketRoom / 8);
        EXPECT_LE(most.filterPayloads, kPacketRoom);
        EXPECT_LE(most.hapticsPayloads, kPacketRoom);
        EXPECT_LE(most.readBuffer, kPacketRoom);
        EXPECT_LE(most.copyStarts, VCGServerStream::kMaxCopyStarts);
        return !::testing::Test::HasFailure();
    };
    const FreshPackets kinds[] = {
        {"FreshTypes", FreshTypes},
        {"FreshFilters", FreshFilter},
        {"FreshHaptics", FreshHaptics},
        {"CopyStartsAndStops", FreshCopies},
    };
    const auto once = RequestItem(false);
    const std::vector<char> request = PacketOf({&once});
    constexpr uint32_t kPackets = 2000;
    for (const FreshPackets& kind : kinds)
        for (const bool held : {false, true})
        {
            SCOPED_TRACE(std::string(kind.name) + (held ? ", changes held" : ", never held"));
            auto client = Connect();
            const uint64_t first = m_Server->PacketsRead();
            for (uint32_t index = 0; index < kPackets; ++index)
            {
                const std::vector<char> packet = kind.packet(index);
                // Never held: the clock gives both budgets more than the packet costs. Held: only
                // its reading, so that changes wait for ever more while reading goes on.
                const uint64_t units = (packet.size() + VCGServerStream::kReadBytesPerUnit - 1) /
                                       VCGServerStream::kReadBytesPerUnit;
                m_Clock.Advance(held ? std::chrono::nanoseconds(units * 1000000000 / VCGServerStream::kReadUnitsPerSecond)
                                     : std::chrono::nanoseconds(std::chrono::seconds(1)));
                ASSERT_TRUE(client->Send(packet));
                // The clock refills a budget only up to its capacity: each few packets are read
                // before it moves on.
                if (index % 10 == 9)
                {
                    ASSERT_TRUE(TestSupport::Eventually([&] { return m_Server->PacketsRead() == first + index + 1; }));
                    ASSERT_TRUE(withinBounds()) << "after packet " << index;
                }
            }
            // One more packet shows what the last one left once applied.
            ASSERT_TRUE(client->Send(request));
            ASSERT_TRUE(TestSupport::Eventually([&] { return m_Server->PacketsRead() == first + kPackets + 1; }));
            ASSERT_TRUE(withinBounds());
        }
}

TEST_F(CGRequestBudget, AFlooderThatLeavesWhileItsReadsAreHeldIsLetGoWithinFiveSeconds)
{
    const VFilter filters[] = {LargeFilter(3), LargeFilter(4)};
    const std::vector<char> packets[] = {PacketOf({&filters[0]}), PacketOf({&filters[1]})};
    // A client that read everything ends with its end behind what it queued; one that leaves a
    // frame unread resets the connection at once.
    for (const bool frameUnread : {false, true})
    {
        SCOPED_TRACE(frameUnread ? "a frame left unread" : "everything read");
        auto client = Connect();
        if (frameUnread)
        {
            const auto types = TypesItem({kTagType});
            const auto once = RequestItem(false);
            const uint64_t read = m_Server->PacketsRead();
            ASSERT_TRUE(client->Send(PacketOf({&types, &once})));
            ASSERT_TRUE(TestSupport::Eventually([&] { return m_Server->PacketsRead() == read + 1; }));
            AddTagged(1);
        }
        const int fd = client->Fd();
        // What it may queue stays within what it asks for, whatever the host's defaults.
        const int sendBuffer = 1 << 20;
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
        ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
        // The clock stands: once the read budget is in debt, reading stops.
        const uint64_t first = m_Server->PacketsRead();
        const uint64_t holds = m_Server->ReadHolds();
        // As fast as the server reads, until its reads are held and the socket's buffers are full.
        std::size_t sent = 0;
        std::size_t done = 0;
        for (;;)
        {
            const std::vector<char>& bytes = packets[sent % 2];
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0)
            {
                done += std::size_t(n);
                if (done == bytes.size())
                {
                    done = 0;
                    ++sent;
                }
                continue;
            }
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            if (m_Server->ReadHolds() > holds)
                break;
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, 10);
        }
        const uint64_t readWhenItLeft = m_Server->PacketsRead();
        EXPECT_GT(sent, readWhenItLeft - first);
        // It leaves: what it queued, and then its end, wait behind the held reads.
        client.reset();
        const auto closed = [this] {
            m_Server->AddFrame(VCGServerFrame::Create());
            return m_Server->GetNumberOfConnections() == 0;
        };
        if (frameUnread)
        {
            // Seen at the held read's next look, with nothing more read.
            EXPECT_TRUE(TestSupport::Eventually(closed));
            EXPECT_EQ(m_Server->PacketsRead(), readWhenItLeft);
            continue;
        }
        // Each step refills more than a packet's reading: the server reads on, or has seen the end.
        auto waited = std::chrono::milliseconds(0);
        while (!closed() && waited < std::chrono::seconds(5))
        {
            const uint64_t read = m_Server->PacketsRead();
            m_Clock.Advance(std::chrono::milliseconds(100));
            waited += std::chrono::milliseconds(100);
            ASSERT_TRUE(TestSupport::Eventually([&] { return m_Server->PacketsRead() > read || closed(); }));
        }
        // A connection left open would show its held reads to the next row.
        ASSERT_TRUE(closed()) << "still open after " << waited.count() << " ms";
    }
}

TEST_F(CGRequestBudget, AClientThatEndsItsSideWhileItsReadsAreHeldGetsTheFrameItAskedFor)
{
    using BrantixCGStreamUtils::VCGServerStream;
    const VFilter filters[] = {LargeFilter(3), LargeFilter(4)};
    const std::vector<char> packets[] = {PacketOf({&filters[0]}), PacketOf({&filters[1]})};
    auto client = Connect();
    const auto types = TypesItem({kTagType});
    SendHandled(*client, {&types});
    // One packet more than the read budget holds: reading waits after it, and the clock stands.
    const uint64_t units = (packets[0].size() + VCGServerStream::kReadBytesPerUnit - 1) /
                           VCGServerStream::kReadBytesPerUnit;
    const uint64_t read = m_Server->PacketsRead();
    const uint64_t holds = m_Server->ReadHolds();
    const uint64_t beyond = VCGServerStream::kReadCapacity / units + 1;
    for (uint64_t i = 0; i < beyond; ++i)
        ASSERT_TRUE(client->Send(packets[i % 2]));
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_Server->PacketsRead() == read + beyond; }));
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_Server->ReadHolds() > holds; }));
    AddTagged(1);
    const auto once = RequestItem(false);
    ASSERT_TRUE(client->Send(PacketOf({&once})));
    // It sends nothing more, and waits for its frame.
    ASSERT_EQ(::shutdown(client->Fd(), SHUT_WR), 0);
    EXPECT_EQ(Next(*client).Tag(), 1u);
}

TEST_F(CGRequestBudget, OnePacketShowsWhatItsItemsSplitOverTwoWould)
{
    UdpListener a;
    UdpListener b;
    const auto toA = CopiesTo(a);
    const auto toB = CopiesTo(b);
    VStartMulticastSender unbindable = toB;
    unbindable.SourceAddress = 0x7F000003; // 127.0.0.3
    m_Server->SetUnbindableSource(unbindable.SourceAddress);
    const auto thirdParty = [&] {
        VStartMulticastSender item = toB;
        item.DestinationAddress = 0x7F000002; // 127.0.0.2, not the client
        return item;
    }();
    const VStopMulticastSender stop;
    const auto once = RequestItem(false);
    const auto stream = RequestItem(true);
    const auto full = TypesItem({kTagType, 8, VContents::kTypeID});
    const auto without8 = TypesItem({kTagType, VContents::kTypeID});
    VFilter only3;
    only3.Filters[8] = {3};
    const std::vector<const VItem*> churn = CopyChurn(toA, stop);
    std::vector<const VItem*> churnToB = churn;
    churnToB.push_back(&toB);
    struct Case
    {
        const char* name;
        bool startWithA;
        std::vector<const VItem*> items;
        // Where the two packets part.
        std::size_t split;
        const UdpListener* copied; // null: none
        // The items ask for the next frame themselves.
        bool requestFrame;
    };
    const Case cases[] = {
        {"ATypeDroppedAndTakenBack", false, {&without8, &full}, 1, nullptr, false},
        {"AStartThatCannotBindThenOneThatCan", false, {&unbindable, &toB}, 1, &b, false},
        {"ARefusedStartThenAnAllowedOne", false, {&thirdParty, &toB}, 1, &b, false},
        {"StartStopStart", false, {&toA, &stop, &toB}, 2, &b, false},
        {"StartStop", false, {&toA, &stop}, 1, nullptr, false},
        {"StopStart", true, {&stop, &toB}, 1, &b, false},
        {"StartWhileRunning", true, {&toB, &toB}, 1, &a, false},
        {"ChurnEndingStopped", true, churn, 600, nullptr, false},
        {"ChurnEndingStarted", false, churnToB, 601, &b, false},
        {"FilterThenStream", false, {&only3, &stream}, 1, nullptr, true},
        {"RequestThenStopLeavesItWaiting", true, {&once, &stop}, 1, nullptr, true},
    };
    const ItemPtr l3 = LocalSegments(3);
    const ItemPtr l4 = LocalSegments(4);
    uint32_t tag = 0;
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        Received frames[2];
        for (int packets = 1; packets <= 2; ++packets)
        {
            SCOPED_TRACE(packets);
            auto client = Connect();
            // A frame sent before: the next one names the types whose items stayed.
            if (row.startWithA)
                SendHandled(*client, {&full, &toA});
            else
                SendHandled(*client, {&full});
            AddTagged(++tag, {l3, l4});
            ASSERT_TRUE(client->Send(PacketOf({&once})));
            const Received before = Next(*client);
            ASSERT_EQ(before.Tag(), tag);
            std::vector<char> datagram;
            if (row.startWithA)
            {
                ASSERT_TRUE(a.Receive(datagram) && datagram == before.bytes);
            }

            const std::vector<const VItem*> first(row.items.begin(), row.items.begin() + std::ptrdiff_t(row.split));
            const std::vector<const VItem*> second(row.items.begin() + std::ptrdiff_t(row.split), row.items.end());
            if (packets == 1)
                SendHandled(*client, row.items);
            else
            {
                ASSERT_TRUE(client->Send(PacketOf(first)));
                SendHandled(*client, second);
            }
            AddTagged(++tag, {l3, l4});
            if (!row.requestFrame)
            {
                ASSERT_TRUE(client->Send(PacketOf({&once})));
            }
            frames[packets - 1] = Next(*client);
            EXPECT_EQ(frames[packets - 1].Tag(), tag);
            for (UdpListener* listener : {&a, &b})
            {
                const bool copied = listener == row.copied;
                EXPECT_TRUE(copied ? listener->Receive(datagram) && datagram == frames[packets - 1].bytes
                                   : listener->Quiet());
            }
        }
        // The same items, the same names of unchanged types and the same subjects.
        EXPECT_EQ(frames[0].types, frames[1].types);
        ASSERT_NE(frames[0].Contents(), nullptr);
        ASSERT_NE(frames[1].Contents(), nullptr);
        EXPECT_EQ(frames[0].Contents()->Counts, frames[1].Contents()->Counts);
        EXPECT_EQ(frames[0].Contents()->Unchanged, frames[1].Contents()->Unchanged);
        EXPECT_EQ(frames[0].FilterIDs(8), frames[1].FilterIDs(8));
    }
}
