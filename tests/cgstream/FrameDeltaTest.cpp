// Frame-delta composition and frame packets of one connection, and the UDP copy address rule.
#include <gtest/gtest.h>

#include "Packet.h"
#include "VCGServerStream.h"
#include "VFrameDelta.h"
#include "VItems.h"

using namespace BrantixCGStream;
using BrantixCGStreamUtils::ComposeContents;
using BrantixCGStreamUtils::IndexFrame;
using BrantixCGStreamUtils::VFrameIndex;
using BrantixCGStreamUtils::WriteFramePacket;

namespace
{

typedef std::vector<std::shared_ptr<VItem>> Items;
typedef std::set<uint32_t> Types;

// Builds a subject-info item, which is type 2 in the table below, with only its subject id set.
std::shared_ptr<VItem> Subject(uint32_t id)
{
    auto item = std::make_shared<VSubjectInfo>();
    item->SubjectID = id;
    return item;
}

// Builds a local-segments item, which is type 8 in the table, with two default segments.
std::shared_ptr<VItem> Local(uint32_t id)
{
    auto item = std::make_shared<VLocalSegments>();
    item->SubjectID = id;
    item->Segments.resize(2);
    return item;
}

// Items shared by the frames of the table: the same objects stand in several frames.
struct Objects
{
    // Each field is made once per test, so the cases compare by object identity: l4 and l4New
    // share subject id 4 yet count as different items.
    std::shared_ptr<VItem> s1 = Subject(1);
    std::shared_ptr<VItem> l3 = Local(3);
    std::shared_ptr<VItem> l4 = Local(4);
    std::shared_ptr<VItem> l4New = Local(4);
};

// One table row: the frames before and now, built from one Objects; the types requested and newly
// added; and the expected counts and unchanged types of the composed contents.
struct DeltaCase
{
    const char* name;
    Items (*before)(const Objects&);
    Items (*now)(const Objects&);
    Types requested;
    Types added;
    bool forgetBefore; // a new filter or a UDP start forgets the frame sent before
    std::map<uint32_t, uint32_t> counts;
    Types unchanged;
};

Items S1L3L4(const Objects& o) { return {o.s1, o.l3, o.l4}; }
Items L4S1L3(const Objects& o) { return {o.l4, o.s1, o.l3}; }
Items S1L3L4New(const Objects& o) { return {o.s1, o.l3, o.l4New}; }
Items L3L4(const Objects& o) { return {o.l3, o.l4}; }
Items L3L3(const Objects& o) { return {o.l3, o.l3}; }
Items S1(const Objects& o) { return {o.s1}; }
Items S1NullL3(const Objects& o) { return {o.s1, nullptr, o.l3}; }
Items None(const Objects&) { return {}; }

// Each row reads as before, now, requested, added, forget, counts, unchanged. A type missing from
// counts was either sent as unchanged or not sent at all. In EachObjectMatchesOnce the second l3
// cannot match l4 again, so type 8 goes out with both items. In AbsentTypesCountZero, types 9 and
// 100004 are requested but absent, so each counts 0.
const DeltaCase kCases[] = {
    {"SameObjectsAreUnchanged", S1L3L4, S1L3L4, {2, 8}, {}, false, {}, {2, 8}},
    {"OrderDoesNotMatter", S1L3L4, L4S1L3, {2, 8}, {}, false, {}, {2, 8}},
    {"OneNewObjectSendsTheWholeType", S1L3L4, S1L3L4New, {2, 8}, {}, false, {{8, 2}}, {2}},
    {"EachObjectMatchesOnce", L3L4, L3L3, {8}, {}, false, {{8, 2}}, {}},
    {"NewlyRequestedTypeGoesInFull", S1L3L4, S1L3L4, {2, 8}, {8}, false, {{8, 2}}, {2}},
    {"AbsentTypesCountZero", S1, S1, {2, 9, 100004}, {9}, false, {{9, 0}, {100004, 0}}, {2}},
    {"TypesNotRequestedAreLeftOut", S1L3L4, S1L3L4New, {2}, {}, false, {}, {2}},
    {"ForgottenPreviousFrameGoesInFull", S1L3L4, S1L3L4, {2, 8}, {}, true, {{2, 1}, {8, 2}}, {}},
    {"FirstFrameGoesInFull", None, S1L3L4, {2, 8}, {}, false, {{2, 1}, {8, 2}}, {}},
    {"NullItemsAreSkipped", S1L3L4, S1NullL3, {2, 8}, {}, false, {{8, 1}}, {2}},
};

// Makes gtest print a case by its name rather than its raw bytes.
void PrintTo(const DeltaCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrameDelta : public ::testing::TestWithParam<DeltaCase>
{
};

} // namespace

TEST_P(FrameDelta, CountsAndUnchangedMarks)
{
    const DeltaCase& c = GetParam();
    const Objects objects;
    const Items before = c.before(objects);
    const Items now = c.now(objects);
    VFrameIndex beforeIndex;
    VFrameIndex nowIndex;
    IndexFrame(before, beforeIndex);
    IndexFrame(now, nowIndex);
    VContents contents;
    // A null previous index stands for a frame that was forgotten or never sent, so every present
    // type goes in full.
    ComposeContents(nowIndex, c.forgetBefore ? nullptr : &beforeIndex, c.requested, c.added, contents);
    EXPECT_EQ(contents.Counts, c.counts);
    EXPECT_EQ(contents.Unchanged, c.unchanged);
    // The index holds each type's items in frame order.
    std::vector<const VItem*> eights;
    for (const auto& item : now)
        if (item && item->TypeID() == 8)
            eights.push_back(item.get());
    std::vector<const VItem*> indexed;
    for (const auto& entry : nowIndex)
        if (entry.Type == 8)
            indexed.push_back(entry.Item);
    EXPECT_EQ(indexed, eights);
}

// Each case's name becomes its test name, so the names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Table, FrameDelta, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DeltaCase>& info) { return std::string(info.param.name); });

namespace
{

// What one written packet holds: each item's type and filter id in order, and the decoded contents
// item if there is one.
struct Sent
{
    std::vector<uint32_t> types;
    std::vector<uint32_t> filterIds;
    VContents contents;
};

Sent Decode(VItemBuffer& buffer)
{
    Sent sent;
    // Reading starts from the beginning, whatever the buffer's position after writing.
    buffer.SetPosition(0);
    VPacketReader reader(buffer);
    EXPECT_TRUE(reader.MarkerValid());
    while (reader.Next())
    {
        sent.types.push_back(reader.TypeID());
        auto item = MakeItem(reader.TypeID());
        EXPECT_TRUE(item && item->Read(buffer));
        sent.filterIds.push_back(item->FilterID());
        if (reader.TypeID() == VContents::kTypeID)
            sent.contents = static_cast<VContents&>(*item);
    }
    EXPECT_FALSE(reader.Malformed());
    return sent;
}

} // namespace

TEST(FramePacket, ContentsFirstThenCountedTypesInOrderThroughTheFilter)
{
    const Objects o;
    auto frameInfo = std::make_shared<VFrameInfo>();
    VFrameIndex first, second, third;
    // The second frame adds a new frame-info item of type 5. The third swaps l4 for l4New and
    // drops the frame info.
    IndexFrame({o.l4, o.s1, o.l3}, first);
    IndexFrame({o.l4, frameInfo, o.s1, o.l3}, second);
    IndexFrame({o.l4New, o.s1, o.l3}, third);
    VContents contents;
    const Types requested = {2, 5, 8, 100004};
    // Against the first frame, types 2 and 8 hold the same objects and become unchanged. Type 5 is
    // new, and 100004, the contents type, is absent with count 0.
    ComposeContents(second, &first, requested, {}, contents);

    VFilter filter;
    // Of type 8, only items with filter id 3 pass, here l3, whose subject id is 3.
    filter.Filters[8] = {3};
    VItemBuffer buffer;
    WriteFramePacket(contents, second, filter, true, buffer);
    const Sent withContents = Decode(buffer);
    // With the contents flag set, the contents item comes first, then 5, the only counted type
    // with items.
    EXPECT_EQ(withContents.types, (std::vector<uint32_t>{100004, 5}));
    // Unchanged types add no items; the counts are those before the filter.
    EXPECT_EQ(withContents.contents.Unchanged, (Types{2, 8}));

    ComposeContents(third, &second, requested, {}, contents);
    WriteFramePacket(contents, third, filter, false, buffer);
    const Sent filtered = Decode(buffer);
    // Type 8 changed through l4New and counts 2, while type 5 left the frame and counts 0.
    EXPECT_EQ(contents.Counts, (std::map<uint32_t, uint32_t>{{5, 0}, {8, 2}, {100004, 0}}));
    EXPECT_EQ(filtered.types, (std::vector<uint32_t>{8}));
    // Only l3 passes the filter, so one item goes out although the count says 2.
    EXPECT_EQ(filtered.filterIds, (std::vector<uint32_t>{3}));
}

TEST(CopyDestination, OnlyGroupsBroadcastAndTheClientItselfFromPort1024)
{
    using boost::asio::ip::make_address_v4;
    struct Case
    {
        const char* destination;
        uint16_t port;
        const char* client;
        bool allowed;
    };
    const Case cases[] = {
        {"239.1.2.3", 7000, "10.0.0.5", true},
        {"224.0.0.0", 7000, "10.0.0.5", true},
        {"239.255.255.255", 1024, "0.0.0.0", true},
        {"239.255.255.255", 65535, "0.0.0.0", true},
        {"255.255.255.255", 7000, "10.0.0.5", true},
        {"10.0.0.5", 7000, "10.0.0.5", true},
        {"127.0.0.1", 7000, "127.0.0.1", true},
        {"127.0.0.2", 7000, "127.0.0.1", false},
        {"10.0.0.6", 7000, "10.0.0.5", false},
        {"223.255.255.255", 7000, "10.0.0.5", false},
        {"240.0.0.1", 7000, "10.0.0.5", false},
        {"10.0.0.255", 7000, "10.0.0.5", false},
        {"239.1.2.3", 0, "10.0.0.5", false},
        {"10.0.0.5", 0, "10.0.0.5", false},
        // Below 1024 listen the system's services, also on the client's own host.
        {"10.0.0.5", 999, "10.0.0.5", false},
        {"127.0.0.1", 1023, "127.0.0.1", false},
        {"127.0.0.1", 1024, "127.0.0.1", true},
        {"239.1.2.3", 1, "10.0.0.5", false},
        {"255.255.255.255", 1023, "10.0.0.5", false},
        {"0.0.0.0", 7000, "0.0.0.0", false},
        {"0.0.0.0", 7000, "10.0.0.5", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrantixCGStreamUtils::IsAllowedCopyDestination(make_address_v4(c.destination), c.port,
                                                                 make_address_v4(c.client)),
                  c.allowed)
            << c.destination << ":" << c.port << " for " << c.client;
}
