// The CG stream byte buffer: value codecs, bounds and block framing.
#include "VItemBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "WireBytes.h"

using namespace BrantixCGStream;
using CGTest::Hex;
using CGTest::ToHex;

namespace
{

// A record of a u32 and a fixed array, like the segment poses: 28 bytes on the wire.
struct Pose
{
    uint32_t ID = 0;
    std::array<double, 3> T{};
    VWIRE_FIELDS(ID, T)
};

// A record that starts with a count: at least 8 bytes on the wire.
struct Line
{
    std::vector<uint8_t> Data;
    uint32_t Tail = 0;
    VWIRE_FIELDS(Data, Tail)
};

template<class T>
std::vector<char> Encode(const T& value)
{
    VItemBuffer buffer;
    buffer.Write(value);
    return buffer.Bytes();
}

template<class T>
bool Decode(const std::vector<char>& bytes, T& value, uint32_t* consumed = nullptr)
{
    VItemBuffer buffer(bytes);
    const bool ok = buffer.Read(value);
    if (consumed)
        *consumed = buffer.Position();
    return ok;
}

} // namespace

TEST(VItemBuffer, ScalarsAreLittleEndianAndBitExact)
{
    EXPECT_EQ(ToHex(Encode(uint8_t(0xAB))), ToHex(Hex("AB")));
    EXPECT_EQ(ToHex(Encode(uint16_t(0x1B58))), ToHex(Hex("58 1B")));
    EXPECT_EQ(ToHex(Encode(uint32_t(0xEF010203))), ToHex(Hex("03 02 01 EF")));
    EXPECT_EQ(ToHex(Encode(uint64_t(0x0102030405060708))), ToHex(Hex("08 07 06 05 04 03 02 01")));
    EXPECT_EQ(ToHex(Encode(1.0)), ToHex(Hex("00 00 00 00 00 00 F0 3F")));

    // A signalling NaN with a payload and the smallest denormal keep every bit both ways.
    for (const char* hex : {"01 00 00 00 00 00 F4 7F", "01 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 80"})
    {
        double value = 0;
        ASSERT_TRUE(Decode(Hex(hex), value));
        EXPECT_EQ(ToHex(Encode(value)), ToHex(Hex(hex)));
    }
    for (const char* hex : {"01 00 A0 7F", "01 00 00 00"})
    {
        float value = 0;
        ASSERT_TRUE(Decode(Hex(hex), value));
        EXPECT_EQ(ToHex(Encode(value)), ToHex(Hex(hex)));
    }
}

TEST(VItemBuffer, ShortReadsFailWithoutPassingTheEnd)
{
    VItemBuffer buffer(Hex("01 02 03"));
    uint32_t value = 7;
    EXPECT_FALSE(buffer.Read(value));
    EXPECT_EQ(buffer.Position(), 0u);
    uint16_t half = 0;
    EXPECT_TRUE(buffer.Read(half));
    EXPECT_EQ(half, 0x0201);
    uint64_t wide = 0;
    EXPECT_FALSE(buffer.Read(wide));

    // A position far past the end, near 2^32: the sum must not wrap into a "valid" read.
    buffer.SetPosition(0xFFFFFFFEu);
    EXPECT_EQ(buffer.Remaining(), 0u);
    EXPECT_FALSE(buffer.Read(value));
    std::string text;
    EXPECT_FALSE(buffer.ReadString(text));
}

TEST(VItemBuffer, WritesGrowOrOverwriteInPlace)
{
    VItemBuffer buffer(Hex("AA BB"));
    buffer.SetPosition(6);
    buffer.Write(uint32_t(0x11223344));
    EXPECT_EQ(ToHex(buffer.Bytes()), ToHex(Hex("AA BB 00 00 00 00 44 33 22 11")));
    EXPECT_EQ(buffer.Position(), 10u);

    buffer.SetPosition(1);
    buffer.Write(uint8_t(0xCC));
    EXPECT_EQ(ToHex(buffer.Bytes()), ToHex(Hex("AA CC 00 00 00 00 44 33 22 11")));

    // Writing a u32 4 bytes beyond the end grows the vector by 8, the first 4 of them zero.
    VItemBuffer grown(Hex("01 02"));
    grown.SetPosition(6);
    grown.Write(uint32_t(1));
    EXPECT_EQ(grown.Bytes().size(), 10u);

    buffer.Clear();
    EXPECT_TRUE(buffer.Bytes().empty());
    EXPECT_EQ(buffer.Position(), 0u);

    VItemBuffer edge;
    edge.SetPosition(0xFFFFFFFCu);
    EXPECT_THROW(edge.Write(uint64_t(0)), std::length_error);
}

TEST(VItemBuffer, Strings)
{
    EXPECT_EQ(ToHex(Encode(std::string())), ToHex(Hex("00 00 00 00")));
    EXPECT_EQ(ToHex(Encode(std::string("AB"))), ToHex(Hex("02 00 00 00 41 42")));

    std::string text = "old";
    uint32_t consumed = 0;
    ASSERT_TRUE(Decode(Hex("00 00 00 00 FF"), text, &consumed));
    EXPECT_EQ(text, "");
    EXPECT_EQ(consumed, 4u);

    // Counts just past the remaining bytes, and near 2^32, fail without reading outside.
    for (const char* hex : {"03 00 00 00 41 42", "FF FF FF FF 41", "FC FF FF FF 41 42 43 44", "01 00 00"})
        EXPECT_FALSE(Decode(Hex(hex), text)) << hex;
}

TEST(VItemBuffer, VectorsOfEveryElementKind)
{
    const std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(ToHex(Encode(bytes)), ToHex(Hex("03 00 00 00 01 02 03")));
    const std::vector<float> floats{1.0f};
    EXPECT_EQ(ToHex(Encode(floats)), ToHex(Hex("01 00 00 00 00 00 80 3F")));
    const std::vector<std::string> strings{"A", ""};
    EXPECT_EQ(ToHex(Encode(strings)), ToHex(Hex("02 00 00 00 01 00 00 00 41 00 00 00 00")));

    std::vector<Pose> poses{{7, {1, 2, 3}}, {9, {}}};
    std::vector<char> wire = Encode(poses);
    EXPECT_EQ(wire.size(), 4u + 2 * 28);
    std::vector<Pose> back{{1, {}}};
    ASSERT_TRUE(Decode(wire, back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].ID, 7u);
    EXPECT_EQ(back[0].T[2], 3.0);
    EXPECT_EQ(back[1].ID, 9u);

    // Vectors of vectors, the inner ones empty and not.
    std::vector<std::vector<Line>> blobs{{{{1, 2, 3}, 5}, {{}, 6}}, {}};
    wire = Encode(blobs);
    std::vector<std::vector<Line>> blobsBack;
    uint32_t consumed = 0;
    ASSERT_TRUE(Decode(wire, blobsBack, &consumed));
    EXPECT_EQ(consumed, wire.size());
    EXPECT_EQ(ToHex(Encode(blobsBack)), ToHex(wire));
    ASSERT_EQ(blobsBack.size(), 2u);
    EXPECT_EQ(blobsBack[0][0].Data.size(), 3u);
    EXPECT_EQ(blobsBack[0][1].Tail, 6u);

    // A count of 0 is an empty vector and replaces what was there.
    ASSERT_TRUE(Decode(Hex("00 00 00 00"), back));
    EXPECT_TRUE(back.empty());
}

TEST(VItemBuffer, VectorCountsAreBoundedByTheElementsTrueWireSize)
{
    // Each count is one more than the remaining bytes can hold at the element's smallest size.
    std::vector<Pose> poses;
    EXPECT_FALSE(Decode(Hex("02 00 00 00"), poses)); // no bytes at all
    std::vector<char> wire = Hex("02 00 00 00");
    wire.resize(4 + 28 + 27);
    EXPECT_FALSE(Decode(wire, poses));
    EXPECT_EQ(poses.capacity(), 0u); // refused before anything was allocated

    std::vector<Line> lines;
    wire = Hex("02 00 00 00");
    wire.resize(4 + 15);
    EXPECT_FALSE(Decode(wire, lines));
    EXPECT_EQ(lines.capacity(), 0u);

    std::vector<std::string> strings;
    EXPECT_FALSE(Decode(Hex("FF FF FF FF 00 00 00 00"), strings));
    EXPECT_EQ(strings.capacity(), 0u);
    std::vector<double> doubles;
    EXPECT_FALSE(Decode(Hex("00 00 00 20 00 00 00 00 00 00 00 00"), doubles)); // 2^29 * 8 wraps 32 bits
    EXPECT_EQ(doubles.capacity(), 0u);
}

TEST(VItemBuffer, SetsAndMaps)
{
    // A set reads its repeated values once and writes them ascending.
    std::set<uint32_t> set{99};
    ASSERT_TRUE(Decode(Hex("03 00 00 00 05 00 00 00 03 00 00 00 05 00 00 00"), set));
    EXPECT_EQ(set, (std::set<uint32_t>{3, 5}));
    EXPECT_EQ(ToHex(Encode(set)), ToHex(Hex("02 00 00 00 03 00 00 00 05 00 00 00")));
    EXPECT_FALSE(Decode(Hex("02 00 00 00 05 00 00 00 03 00 00"), set));

    std::map<uint32_t, uint32_t> counts;
    ASSERT_TRUE(Decode(Hex("02 00 00 00 08 00 00 00 03 00 00 00 08 00 00 00 04 00 00 00"), counts));
    EXPECT_EQ(counts, (std::map<uint32_t, uint32_t>{{8, 3}})); // the first value stays

    // String keys in byte order: a shorter key first, bytes compared unsigned.
    const std::map<std::string, double> rates{{"b", 2.0}, {"ab", 1.0}, {"a", 0.5}, {"\xC3", 3.0}};
    std::vector<char> wire = Encode(rates);
    EXPECT_EQ(ToHex(wire), ToHex(Hex("04 00 00 00"
                                     "01 00 00 00 61 00 00 00 00 00 00 E0 3F"
                                     "02 00 00 00 61 62 00 00 00 00 00 00 F0 3F"
                                     "01 00 00 00 62 00 00 00 00 00 00 00 40"
                                     "01 00 00 00 C3 00 00 00 00 00 00 08 40")));
    std::map<std::string, double> ratesBack{{"x", 1.0}};
    ASSERT_TRUE(Decode(wire, ratesBack));
    EXPECT_EQ(ratesBack, rates);

    const std::map<uint32_t, std::set<uint32_t>> filters{{2, {1001, 7}}, {8, {}}};
    wire = Encode(filters);
    EXPECT_EQ(ToHex(wire), ToHex(Hex("02 00 00 00 02 00 00 00 02 00 00 00 07 00 00 00 E9 03 00 00"
                                     "08 00 00 00 00 00 00 00")));
    std::map<uint32_t, std::set<uint32_t>> filtersBack;
    ASSERT_TRUE(Decode(wire, filtersBack));
    EXPECT_EQ(filtersBack, filters);
    // A set cut short fails the whole map.
    wire.resize(wire.size() - 5);
    EXPECT_FALSE(Decode(wire, filtersBack));
    // Counts beyond the bytes fail at once.
    EXPECT_FALSE(Decode(Hex("FF FF FF FF 00 00 00 00"), filtersBack));
    EXPECT_FALSE(Decode(Hex("FF FF FF 7F 00 00 00 00"), set));
}

TEST(VItemBlockWriter, PatchesLengthsOfEmptyAndNestedBlocks)
{
    VItemBuffer buffer;
    {
        VItemBlockWriter empty(buffer, 0x01020304);
    }
    EXPECT_EQ(ToHex(buffer.Bytes()), ToHex(Hex("04 03 02 01 00 00 00 00")));

    buffer.Clear();
    {
        VItemBlockWriter outer(buffer, 7);
        {
            VItemBlockWriter inner(buffer, 8);
            buffer.Write(uint16_t(0xBEEF));
        }
        VItemBlockWriter second(buffer, 9);
    }
    EXPECT_EQ(ToHex(buffer.Bytes()), ToHex(Hex("07 00 00 00 12 00 00 00"
                                               "08 00 00 00 02 00 00 00 EF BE"
                                               "09 00 00 00 00 00 00 00")));

    // Left by an exception: the block is still closed with the length of what was written.
    buffer.Clear();
    try
    {
        VItemBlockWriter block(buffer, 5);
        buffer.Write(uint8_t(1));
        throw std::runtime_error("stop");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_EQ(ToHex(buffer.Bytes()), ToHex(Hex("05 00 00 00 01 00 00 00 01")));
}

TEST(VItemBlockReader, ReadsHeadersAndSeeksToTheBlockEnd)
{
    // Two blocks; the first one's reader consumes only part of its content.
    VItemBuffer buffer(Hex("02 00 00 00 03 00 00 00 AA BB CC  05 00 00 00 00 00 00 00"));
    {
        VItemBlockReader first(buffer);
        EXPECT_EQ(first.ID(), 2u);
        EXPECT_EQ(first.Start(), 8u);
        EXPECT_EQ(first.End(), 11u);
        EXPECT_TRUE(first.InBlock());
        uint8_t value = 0;
        buffer.Read(value);
    }
    EXPECT_EQ(buffer.Position(), 11u);
    {
        VItemBlockReader second(buffer);
        EXPECT_EQ(second.ID(), 5u);
        EXPECT_FALSE(second.InBlock()); // empty content
    }
    EXPECT_EQ(buffer.Position(), 19u);

    // A reader that went past its block is moved back to the block's end.
    VItemBuffer over(Hex("02 00 00 00 01 00 00 00 AA BB CC DD"));
    {
        VItemBlockReader block(over);
        uint32_t value = 0;
        EXPECT_TRUE(over.Read(value));
        EXPECT_FALSE(block.InBlock());
    }
    EXPECT_EQ(over.Position(), 9u);

    // Fewer than 8 bytes: start = end = 0, not in the block, the position where reading stopped.
    for (const auto& [hex, stop, id] : {std::tuple{"01 02 03", 0u, 0u}, std::tuple{"01 00 00 00 02 00", 4u, 1u}})
    {
        VItemBuffer shortBuffer(Hex(hex));
        {
            VItemBlockReader block(shortBuffer);
            EXPECT_EQ(block.ID(), id);
            EXPECT_EQ(block.Start(), 0u);
            EXPECT_EQ(block.End(), 0u);
            EXPECT_FALSE(block.InBlock());
        }
        EXPECT_EQ(shortBuffer.Position(), stop);
    }
}
