// CG stream packets: header checks, building, and the walk over items, malformed ones included.
#include "Packet.h"

#include <gtest/gtest.h>

#include "VItem.h"
#include "WireBytes.h"

using namespace BrantixCGStream;
using CGTest::Hex;
using CGTest::ToHex;

namespace
{

// A u16 payload under a type id of the test's choosing.
class Probe : public VItem
{
public:
    Probe(uint32_t type, uint16_t value) : m_Type(type), Value(value) {}
    uint32_t TypeID() const override { return m_Type; }
    uint32_t FilterID() const override { return kNoFilterID; }
    bool Read(VItemBuffer& buffer) override { return buffer.Read(Value); }
    void Write(VItemBuffer& buffer) const override { buffer.Write(Value); }

    uint32_t m_Type;
    uint16_t Value;
};

struct Walked
{
    std::vector<uint32_t> types;
    bool malformed = false;
    uint32_t endPosition = 0;
};

// Walks a packet reading a u16 from every item, as a receiver that handles each type would.
Walked Walk(const std::vector<char>& bytes)
{
    VItemBuffer buffer(bytes);
    Walked result;
    {
        VPacketReader packet(buffer);
        EXPECT_TRUE(packet.MarkerValid());
        for (int guard = 0; packet.Next(); ++guard)
        {
            EXPECT_LT(guard, 100) << "the walk does not move forward";
            if (guard >= 100)
                break;
            result.types.push_back(packet.TypeID());
            Probe item(packet.TypeID(), 0);
            item.Read(buffer);
        }
        result.malformed = packet.Malformed();
    }
    result.endPosition = buffer.Position();
    return result;
}

} // namespace

TEST(Packet, BuildsMarkerLengthAndItemsInOrder)
{
    VItemBuffer buffer(Hex("DE AD BE EF DE AD BE EF DE AD BE EF"));
    buffer.SetPosition(5);
    {
        VPacketWriter packet(buffer);
        packet.WriteItem(Probe(100003, 0x0201));
        packet.WriteItem(Probe(7, 0xFFEE));
    }
    EXPECT_EQ(ToHex(buffer.Bytes()), ToHex(Hex("01 00 2B 1A 14 00 00 00"
                                               "A3 86 01 00 02 00 00 00 01 02"
                                               "07 00 00 00 02 00 00 00 EE FF")));
    {
        VPacketWriter empty(buffer);
    }
    EXPECT_EQ(ToHex(buffer.Bytes()), ToHex(Hex("01 00 2B 1A 00 00 00 00")));
}

TEST(Packet, HeaderCheckUsesNoLengthBeforeTheMarker)
{
    struct Case
    {
        std::string hex;
        uint32_t cap;
        VPacketHeaderStatus status;
        uint32_t length;
    };
    const Case cases[] = {
        {"01 00 2B 1A 00 00 00 00", kMaxClientPacketLength, VPacketHeaderStatus::Ok, 0},
        {"01 00 2B 1A 00 00 01 00", kMaxClientPacketLength, VPacketHeaderStatus::Ok, 1u << 16},
        {"01 00 2B 1A 01 00 01 00", kMaxClientPacketLength, VPacketHeaderStatus::TooLong, (1u << 16) + 1},
        {"01 00 2B 1A FF FF FF FF", 0xFFFFFFFFu, VPacketHeaderStatus::TooLong, 0xFFFFFFFFu},
        {"01 00 2B 1A F7 FF FF FF", 0xFFFFFFFFu, VPacketHeaderStatus::Ok, kMaxPacketLength},
        // A plain HTTP request: "GET / HTTP/1.1"
        {"47 45 54 20 2F 20 48 54 54 50 2F 31 2E 31", kDefaultMaxServerPacketLength, VPacketHeaderStatus::BadMarker, 77},
        {"01 00 2B 1A 00 00 00", kMaxClientPacketLength, VPacketHeaderStatus::Incomplete, 77},
    };
    for (const Case& c : cases)
    {
        uint32_t length = 77;
        EXPECT_EQ(CheckPacketHeader(VItemBuffer(Hex(c.hex)), c.cap, length), c.status) << c.hex;
        EXPECT_EQ(length, c.length) << c.hex;
    }
}

TEST(Packet, WalkResumesAtEachItemsEnd)
{
    // The first item's block is longer than its u16 payload; the reader skips the rest. The
    // third item's block is empty: its u16 read takes the next item's header bytes, and the
    // walk still resumes at the block's end. The last has type 9, which nobody handles.
    const std::vector<char> packet = Hex("01 00 2B 1A 26 00 00 00"
                                         "05 00 00 00 04 00 00 00 01 00 FF FF"
                                         "06 00 00 00 02 00 00 00 02 00"
                                         "07 00 00 00 00 00 00 00"
                                         "09 00 00 00 00 00 00 00");
    const Walked walked = Walk(packet);
    EXPECT_FALSE(walked.malformed);
    EXPECT_EQ(walked.types, (std::vector<uint32_t>{5, 6, 7, 9}));
    EXPECT_EQ(walked.endPosition, packet.size());

    const Walked empty = Walk(Hex("01 00 2B 1A 00 00 00 00"));
    EXPECT_FALSE(empty.malformed);
    EXPECT_TRUE(empty.types.empty());

    // Bytes after the packet's end are not the packet's.
    const Walked trailing = Walk(Hex("01 00 2B 1A 0A 00 00 00 05 00 00 00 02 00 00 00 01 00 EE EE"));
    EXPECT_FALSE(trailing.malformed);
    EXPECT_EQ(trailing.types, (std::vector<uint32_t>{5}));
    EXPECT_EQ(trailing.endPosition, 18u);
}

TEST(Packet, MalformedPacketsEndTheWalk)
{
    struct Case
    {
        const char* what;
        std::string hex;
        std::vector<uint32_t> types; // items handed out before the fault
    };
    const Case cases[] = {
        {"1 trailing byte", "01 00 2B 1A 0B 00 00 00 05 00 00 00 02 00 00 00 01 00 AA", {5}},
        {"3 trailing bytes", "01 00 2B 1A 03 00 00 00 AA BB CC", {}},
        {"7 trailing bytes", "01 00 2B 1A 07 00 00 00 05 00 00 00 02 00 00", {}},
        {"item runs past the packet",
         "01 00 2B 1A 0A 00 00 00 05 00 00 00 03 00 00 00 01 00 EE EE", {}},
        {"item length wraps 32 bits", "01 00 2B 1A 0A 00 00 00 05 00 00 00 FC FF FF FF 01 00", {}},
        {"huge item length", "01 00 2B 1A 08 00 00 00 05 00 00 00 FF FF FF FF", {}},
        {"packet length past the bytes", "01 00 2B 1A 0A 01 00 00 05 00 00 00 02 00 00 00 01 00", {}},
        {"huge packet length", "01 00 2B 1A FF FF FF FF 05 00 00 00 02 00 00 00 01 00", {}},
    };
    for (const Case& c : cases)
    {
        const Walked walked = Walk(Hex(c.hex));
        EXPECT_TRUE(walked.malformed) << c.what;
        EXPECT_EQ(walked.types, c.types) << c.what;
    }

    // A wrong marker or a cut header: no item, no walk, the reader says why.
    for (const char* hex : {"02 00 2B 1A 00 00 00 00", "01 00 2B 1A 00"})
    {
        VItemBuffer buffer(Hex(hex));
        VPacketReader packet(buffer);
        EXPECT_FALSE(packet.MarkerValid()) << hex;
        EXPECT_FALSE(packet.Next()) << hex;
        EXPECT_NE(packet.Error(), nullptr) << hex;
    }
}
