// Every CG stream item type against an independent description of its wire layout, and the
// golden payloads.
#include "VItems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "Packet.h"
#include "WireBytes.h"

using namespace BrantixCGStream;
using CGTest::Hex;
using CGTest::ToHex;

namespace
{

// Which leading u32 of a payload the item's FilterID must equal in the round-trip test.
enum class Key
{
    // No key: FilterID must be kNoFilterID.
    None,
    // The u32 at byte 0 of the payload.
    First,
    // The u32 at bytes 4 to 7, after the first field; every layout marked Second starts with "4
    // 4", so those bytes exist.
    Second
};

// Wire layouts written down from the type table, not from the code. 1, 2, 4, 8: values of
// that many bytes; "8*9": nine of them; s: string; S: set of u32; [..]: vector of records of
// the enclosed fields; M(kv): map with keys k and values v. Spaces only separate.
struct TypeCase
{
    uint32_t type;
    // Builds a fresh default item; the prefix check calls it once per prefix so no earlier partial
    // read affects the next.
    std::function<std::unique_ptr<VItem>()> make;
    Key key;
    // An empty layout, as for 100003 and 100006, means a payload of zero bytes.
    const char* layout;
};

// Wraps make_unique<T> as a capture-free factory so each table row can hold a different item type.
template<class T>
std::function<std::unique_ptr<VItem>()> New()
{
    return [] { return std::make_unique<T>(); };
}

const std::vector<TypeCase>& Types()
{
    // Built once on first call and shared by every test; type 21 is absent here and appears in the
    // list that MakeItem must reject.
    static const std::vector<TypeCase> types = {
        {1, New<VStreamInfo>(), Key::None, "8"},
        {2, New<VSubjectInfo>(), Key::First, "4 s [4 4 4*6 s] [4 s] [4 4]"},
        {3, New<VDeviceInfo>(), Key::First, "4 8 s"},
        {4, New<VChannelInfo>(), Key::First, "4 4 s [s]"},
        {5, New<VFrameInfo>(), Key::None, "4"},
        {6, New<VLabeledRecons>(), Key::None, "[4 4 8 8*3 8*9 4]"},
        {7, New<VUnlabeledRecons>(), Key::None, "[8 8*3 8*9 4]"},
        {8, New<VLocalSegments>(), Key::First, "4 [4 8*3 8*9]"},
        {9, New<VGlobalSegments>(), Key::First, "4 [4 8*3 8*9]"},
        {10, New<VForceFrame>(), Key::Second, "4 4 4 [4]"},
        {11, New<VMomentFrame>(), Key::Second, "4 4 4 [4]"},
        {12, New<VCentreOfPressureFrame>(), Key::Second, "4 4 4 [4]"},
        {13, New<VVoltageFrame>(), Key::Second, "4 4 4 [4]"},
        {14, New<VCameraInfo>(), Key::First, "4 8 s s s 4 4 8 8 1 1 4 8"},
        {15, New<VCentroidTracks>(), Key::Second, "4 4 [4 8 4 4]"},
        {16, New<VCentroids>(), Key::Second, "4 4 [8*2 8 8]"},
        {17, New<VGreyscaleBlobs>(), Key::Second, "4 4 [[[1] 4]]"},
        {18, New<VEdgePairs>(), Key::Second, "4 4 [4 2]"},
        {19, New<VCameraCalibrationInfo>(), Key::First, "4 8*3 8*9 8*2 8*2 8 8 8"},
        {20, New<VForcePlateInfo>(), Key::First, "4 4*3 4*9 4*6 4*3 4*9"},
        {22, New<VVideoFrame>(), Key::Second, "4 4 2 2 2 2 4 [1]"},
        {23, New<VTimecode>(), Key::None, "1 1 1 1 2 2 4 4 1"},
        {24, New<VUnlabeledReconRayAssignments>(), Key::None, "[4 4 [4 4 4]]"},
        {25, New<VLabeledReconRayAssignments>(), Key::None, "[4 4 [4 4 4]]"},
        {26, New<VLatencyInfo>(), Key::None, "[s 8]"},
        {27, New<VCameraCalibrationHealth>(), Key::None, "8 [4 8*5]"},
        {28, New<VSubjectTopology>(), Key::First, "4 [4 8*3 8*9]"},
        {29, New<VSubjectHealth>(), Key::First, "4 8 8"},
        {30, New<VCameraWand2d>(), Key::First, "4 4 [8*2] 4 1"},
        {31, New<VCameraWand3d>(), Key::First, "4 [8*3] 4 1"},
        {32, New<VEyeTrackerFrame>(), Key::Second, "4 4 4*3"},
        {33, New<VEyeTrackerInfo>(), Key::First, "4 4 4 4*3 4*9"},
        {34, New<VChannelInfoExtra>(), Key::First, "4 4 s s"},
        {35, New<VTarnHaptics>(), Key::None, "S"},
        {36, New<VHardwareFrameInfo>(), Key::None, "4"},
        {37, New<VApplicationInfo>(), Key::None, "1"},
        {38, New<VDeviceInfoExtra>(), Key::First, "4 8"},
        {39, New<VFrameRateInfo>(), Key::None, "M(s8)"},
        {40, New<VObjectQuality>(), Key::First, "4 8"},
        {41, New<VCentroidWeights>(), Key::Second, "4 4 [4]"},
        {65001, New<VCameraTimingInfo>(), Key::First, "4 8 8"},
        {100001, New<VObjectEnums>(), Key::None, "S"},
        {100002, New<VRequestFrame>(), Key::None, "1"},
        {100003, New<VKeepAlive>(), Key::None, ""},
        {100004, New<VContents>(), Key::None, "M(44) S"},
        {100005, New<VStartMulticastSender>(), Key::None, "4 4 2"},
        {100006, New<VStopMulticastSender>(), Key::None, ""},
        {100007, New<VFilter>(), Key::None, "M(4S)"},
    };
    return types;
}

// Writes a valid payload for a layout: NaN, denormal and negative-zero bit patterns among the
// values, containers of 0 to 3 elements, sets and maps ascending without repeats.
class PayloadMaker
{
public:
    // A fixed seed makes each generated payload reproducible, so a failure can be replayed from
    // its seed.
    explicit PayloadMaker(uint32_t seed) : m_Random(seed) {}

    // Clears the previous output first, then treats the whole layout as one sequence.
    std::vector<char> Make(const std::string& layout)
    {
        m_Out.clear();
        size_t at = 0;
        Sequence(layout, at, layout.size());
        return m_Out;
    }

private:
    // For each element it first skips past it to find any "*n" suffix, then generates the element
    // n times from its saved start. For example, "8*9" moves past '8', reads 9 and writes nine
    // 8-byte values; '*' with no digits gives zero copies.
    void Sequence(const std::string& layout, size_t& at, size_t end)
    {
        while (at < end)
        {
            if (layout[at] == ' ')
            {
                ++at;
                continue;
            }
            const size_t start = at;
            SkipElement(layout, at);
            size_t repeat = 1;
            if (at < end && layout[at] == '*')
            {
                ++at;
                repeat = 0;
                while (at < end && isdigit(static_cast<unsigned char>(layout[at])))
                    repeat = repeat * 10 + size_t(layout[at++] - '0');
            }
            for (size_t i = 0; i < repeat; ++i)
            {
                // A copy of the start, so each repetition parses the same element while at stays
                // past the suffix.
                size_t cursor = start;
                Element(layout, cursor);
            }
        }
    }

    // Counts '[' and '(' together and returns the index where depth falls back to zero; for "[4
    // [4]]" starting at 0 it returns 6. If the layout is unbalanced it records a non-fatal failure
    // and returns the length, which ends the caller's loop.
    static size_t Closing(const std::string& layout, size_t open)
    {
        int depth = 0;
        for (size_t i = open; i < layout.size(); ++i)
        {
            if (layout[i] == '[' || layout[i] == '(')
                ++depth;
            else if ((layout[i] == ']' || layout[i] == ')') && --depth == 0)
                return i;
        }
        ADD_FAILURE() << "unbalanced layout " << layout;
        return layout.size();
    }

    // Only moves the cursor and writes nothing: a vector jumps past its matching ']', a map past
    // its "(kv)", and any other code is one character.
    static void SkipElement(const std::string& layout, size_t& at)
    {
        if (layout[at] == '[')
            at = Closing(layout, at) + 1;
        else if (layout[at] == 'M')
            at = Closing(layout, at + 1) + 1;
        else
            ++at;
    }

    // Writes the bytes for the one element at at and leaves at just past it.
    void Element(const std::string& layout, size_t& at)
    {
        const char code = layout[at];
        if (code == '[')
        {
            const size_t close = Closing(layout, at);
            // A vector gets a u32 count of 0 to 3, then its enclosed fields that many times.
            // Nested vectors such as "[[[1] 4]]" recurse through Sequence.
            const uint32_t count = Next() % 4;
            Put(count, 4);
            for (uint32_t i = 0; i < count; ++i)
            {
                size_t inner = at + 1;
                Sequence(layout, inner, close);
            }
            at = close + 1;
            return;
        }
        // The cursor moves past the code before the switch, so map parsing can index relative to
        // it.
        ++at;
        switch (code)
        {
        // One- and two-byte fields take the low bytes of a random u32.
        case '1': Put(Next(), 1); break;
        case '2': Put(Next(), 2); break;
        // Half of the picks (0 to 3 out of 8) use a fixed bit pattern and the rest draw a fresh
        // value.
        case '4': Put(Pattern4(), 4); break;
        case '8': Put(Pattern8(), 8); break;
        case 's': String(Text()); break;
        case 'S': Set(); break;
        // Here at points at '(', so the key code is at at+1 and the value code at at+2, and adding
        // 4 skips "(kv)". For "M(s8)" at index 0, at is 1, the key is 's', the value is '8', and
        // at ends at 5.
        case 'M': Map(layout[at + 1], layout[at + 2]); at += 4; break;
        default: ADD_FAILURE() << "bad layout code " << code;
        }
    }

    // One draw from mt19937, which always yields a 32-bit value.
    uint32_t Next() { return uint32_t(m_Random()); }
    uint64_t Pattern4()
    {
        static const uint32_t patterns[] = {0x7FA00001u, 0x00000001u, 0x80000000u, 0xFF800000u};
        const uint32_t pick = Next() % 8;
        return pick < 4 ? patterns[pick] : Next();
    }
    uint64_t Pattern8()
    {
        static const uint64_t patterns[] = {0x7FF4000000000001ull, 1ull, 0x8000000000000000ull, 0xFFF8000000000000ull};
        const uint32_t pick = Next() % 8;
        return pick < 4 ? patterns[pick] : (uint64_t(Next()) << 32 | Next());
    }
    std::string Text()
    {
        // The length is 0 to 3, and the bytes are arbitrary and may include NUL, so the reader
        // must rely on the length prefix.
        std::string text(Next() % 4, '\0');
        for (char& c : text)
            c = char(Next());
        return text;
    }
    // Writes little-endian, low byte first; Put(0x1234, 2) appends 34 12. Any bits above width
    // bytes are dropped.
    void Put(uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            m_Out.push_back(char(value >> (8 * i)));
    }
    void String(const std::string& text)
    {
        // A u32 byte count, then the raw bytes with no terminator.
        Put(text.size(), 4);
        m_Out.insert(m_Out.end(), text.begin(), text.end());
    }
    // std::set sorts the ids and drops duplicates, and the loop draws until count distinct ids
    // exist. About a third of the draws add 0xFFFFFFFF, which the filter test uses as kNoFilterID,
    // and the set lets it appear at most once.
    std::vector<uint32_t> AscendingIds()
    {
        std::set<uint32_t> ids;
        const uint32_t count = Next() % 4;
        while (ids.size() < count)
            ids.insert(Next() % 3 == 0 ? 0xFFFFFFFFu : Next());
        return {ids.begin(), ids.end()};
    }
    // The ids go out ascending and unique, because the round trip compares written bytes exactly
    // and a reader that sorts would otherwise change them.
    void Set()
    {
        const std::vector<uint32_t> ids = AscendingIds();
        Put(ids.size(), 4);
        for (uint32_t id : ids)
            Put(id, 4);
    }
    // Keys must be unique and ascending for the byte-exact round trip: string keys pass through
    // std::set<std::string>, which orders them by byte, and u32 keys come from AscendingIds. Each
    // key is followed by its value: '4' is a random u32, '8' a pattern, and anything else, as in
    // "M(4S)", a set.
    void Map(char key, char value)
    {
        std::vector<std::string> names;
        std::vector<uint32_t> ids;
        size_t count = 0;
        if (key == 's')
        {
            std::set<std::string> unique;
            const uint32_t wanted = Next() % 4;
            while (unique.size() < wanted)
                unique.insert(Text());
            names.assign(unique.begin(), unique.end());
            count = names.size();
        }
        else
        {
            ids = AscendingIds();
            count = ids.size();
        }
        Put(count, 4);
        for (size_t i = 0; i < count; ++i)
        {
            if (key == 's')
                String(names[i]);
            else
                Put(ids[i], 4);
            if (value == '4')
                Put(Next(), 4);
            else if (value == '8')
                Put(Pattern8(), 8);
            else
                Set();
        }
    }

    // Shared across the nested Sequence and Element calls of one Make, so the draw order decides
    // the payload.
    std::mt19937 m_Random;
    std::vector<char> m_Out;
};

// memcpy avoids any alignment requirement, but nothing checks bounds: offset+4 must be within the
// payload.
uint32_t U32At(const std::vector<char>& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Serialises an item into a fresh buffer and returns exactly what Write produced.
std::vector<char> Payload(const VItem& item)
{
    VItemBuffer buffer;
    item.Write(buffer);
    return buffer.Bytes();
}

} // namespace

// For 12 seeds per type, the test checks a byte-exact round trip, the FilterID from the key
// column, and rejection of every truncated payload.
TEST(VItems, EveryTypeReadsAndWritesItsLayoutExactly)
{
    for (const TypeCase& c : Types())
    {
        SCOPED_TRACE("type " + std::to_string(c.type));
        std::unique_ptr<VItem> item = c.make();
        EXPECT_EQ(item->TypeID(), c.type);
        for (uint32_t seed = 1; seed <= 12; ++seed)
        {
            // Mixing the type into the seed gives each type different payloads.
            const std::vector<char> payload = PayloadMaker(seed * 7919 + c.type).Make(c.layout);
            VItemBuffer buffer(payload);
            // The same item each time: a read replaces everything the previous seed left.
            ASSERT_TRUE(item->Read(buffer)) << ToHex(payload);
            // A read that stopped early would leave bytes unconsumed and still pass the write-back
            // only by chance.
            EXPECT_EQ(buffer.Position(), payload.size());
            // ASSERT ends the whole test here, so the FilterID check never runs on an item that
            // failed to round-trip.
            ASSERT_EQ(ToHex(Payload(*item)), ToHex(payload));

            // For example, type 10 with layout "4 4 4 [4]" is keyed Second, so FilterID must equal
            // the u32 at bytes 4 to 7.
            const uint32_t expected = c.key == Key::None    ? kNoFilterID
                                      : c.key == Key::First ? U32At(payload, 0)
                                                            : U32At(payload, 4);
            EXPECT_EQ(item->FilterID(), expected);

            // Every field is required: each strict prefix of the payload is too short.
            for (size_t length = 0; length < payload.size(); ++length)
            {
                VItemBuffer prefix(std::vector<char>(payload.begin(), payload.begin() + long(length)));
                // Length 0 is included, and for an empty layout the loop never runs.
                EXPECT_FALSE(c.make()->Read(prefix)) << "prefix of " << length << " bytes";
            }
        }
    }
}

TEST(VItems, MakersExistForTheDataTypesAndTwoControlTypes)
{
    for (const TypeCase& c : Types())
    {
        // Table types above 65001 have no maker except 100001 and 100004; the other control types
        // are only constructed directly.
        const bool hasMaker = c.type <= 65001 || c.type == 100001 || c.type == 100004;
        const std::shared_ptr<VItem> item = MakeItem(c.type);
        ASSERT_EQ(item != nullptr, hasMaker) << c.type;
        if (item)
        {
            EXPECT_EQ(item->TypeID(), c.type);
            // A new item is empty: all zeros but the timecode's fourth-to-last u32.
            const std::vector<char> empty = Payload(*item);
            std::vector<char> zeros(empty.size(), 0);
            // The timecode layout "1 1 1 1 2 2 4 4 1" puts its first 4-byte field at bytes 8 to
            // 11, the one field that is not zero by default, as the golden timecode below also
            // shows.
            if (c.type == VTimecode::kTypeID)
                std::fill(zeros.begin() + 8, zeros.begin() + 12, char(0xFF));
            EXPECT_EQ(ToHex(empty), ToHex(zeros)) << c.type;
        }
    }
    // Gaps in the table, values next to 65001, the 1000xx range outside the two makers, and the
    // largest u32 must all yield null.
    for (uint32_t type : {0u, 21u, 42u, 65000u, 65002u, 100000u, 100002u, 100003u, 100005u, 100006u, 100007u,
                          100008u, 0xFFFFFFFFu})
        EXPECT_EQ(MakeItem(type), nullptr) << type;
}

TEST(VItems, GoldenPayloads)
{
    VStartMulticastSender start;
    // The payload is 4 + 4 + 2 = 10 bytes: both addresses and the port, little-endian, with no
    // count prefix.
    start.DestinationAddress = (239u << 24) | (1u << 16) | (2u << 8) | 3u;
    start.SourceAddress = (10u << 24) | 5u;
    start.Port = 7000;
    EXPECT_EQ(ToHex(Payload(start)), ToHex(Hex("03 02 01 EF, 05 00 00 0A, 58 1B")));

    VContents contents;
    // The map goes out sorted by key even though 9 is inserted first, followed by the unchanged
    // set.
    contents.Counts = {{9, 3}, {8, 3}};
    contents.Unchanged = {2};
    EXPECT_EQ(ToHex(Payload(contents)), ToHex(Hex("02 00 00 00, 08 00 00 00, 03 00 00 00, 09 00 00 00, 03 00 00 00,"
                                                  "01 00 00 00, 02 00 00 00")));

    VSubjectInfo subject;
    // Empty vectors go out as zero u32 counts, while the name is a u32 length followed by its
    // bytes.
    subject.SubjectID = 1001;
    subject.Name = "A";
    VSegmentDescription root;
    root.SegmentID = 1;
    root.Name = "Hips";
    subject.Segments.push_back(root);
    EXPECT_EQ(ToHex(Payload(subject)),
              ToHex(Hex("E9 03 00 00, 01 00 00 00, 41, 01 00 00 00, 00 00 00 00, 01 00 00 00,"
                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00,"
                        "04 00 00 00 48 69 70 73, 00 00 00 00, 00 00 00 00")));

    VLocalSegments local;
    local.SubjectID = 7;
    EXPECT_EQ(ToHex(Payload(local)), ToHex(Hex("07 00 00 00 00 00 00 00")));
    VTimecode timecode;
    EXPECT_EQ(ToHex(Payload(timecode)), ToHex(Hex("00 00 00 00 00 00 00 00 FF FF FF FF 00 00 00 00 00")));
    VVideoFrame video;
    // 4+4+2+2+2+2+4 bytes of fields plus a zero u32 count makes 24.
    EXPECT_EQ(Payload(video).size(), 24u);
    VForceFrame force;
    // Three u32 fields plus an empty vector's count make 16.
    EXPECT_EQ(Payload(force).size(), 16u);
    // 4 + 4*(3+9+6+3+9) = 124.
    EXPECT_EQ(Payload(VForcePlateInfo()).size(), 124u);

    // Fixed record sizes: one record each.
    const std::pair<const char*, size_t> records[] = {
        {"segment pose", 100}, {"labeled recon", 116}, {"unlabeled recon", 108}, {"centroid track", 20},
        {"centroid", 32},      {"edge pair", 6},       {"ray", 12},              {"camera health", 44}};
    VLocalSegments poses;
    poses.Segments.resize(1);
    VLabeledRecons labeled;
    labeled.Recons.resize(1);
    VUnlabeledRecons unlabeled;
    unlabeled.Recons.resize(1);
    VCentroidTracks tracks;
    tracks.Tracks.resize(1);
    VCentroids centroids;
    centroids.Centroids.resize(1);
    VEdgePairs pairs;
    pairs.Pairs.resize(1);
    VLabeledReconRayAssignments rays;
    rays.Assignments.resize(1);
    rays.Assignments[0].Rays.resize(1);
    VCameraCalibrationHealth health;
    health.Cameras.resize(1);
    // Subtracting the fixed fields and the count prefixes leaves one record. Poses lose their
    // subject id and count (8), leaving 4+24+72 = 100. Rays lose the outer count and the record's
    // 4, 4 and inner count (16), leaving one 12-byte ray.
    const size_t sizes[] = {Payload(poses).size() - 8,      Payload(labeled).size() - 4,
                            Payload(unlabeled).size() - 4,  Payload(tracks).size() - 12,
                            Payload(centroids).size() - 12, Payload(pairs).size() - 12,
                            Payload(rays).size() - 16,      Payload(health).size() - 12};
    for (size_t i = 0; i < std::size(records); ++i)
        EXPECT_EQ(sizes[i], records[i].second) << records[i].first;

    // Haptics ids 5, 3, 5 read as {3, 5}.
    VTarnHaptics haptics;
    // A wire set may be unsorted and repeated; the read normalises it, so only two ids are written
    // back.
    VItemBuffer wire(Hex("03 00 00 00 05 00 00 00 03 00 00 00 05 00 00 00"));
    ASSERT_TRUE(haptics.Read(wire));
    EXPECT_EQ(ToHex(Payload(haptics)), ToHex(Hex("02 00 00 00, 03 00 00 00, 05 00 00 00")));

    // Rates go out in name order; a name repeated on the wire keeps its first rate.
    VFrameRateInfo rates;
    rates.Rates["b"] = 2.0;
    rates.Rates["a"] = 1.0;
    EXPECT_EQ(ToHex(Payload(rates)), ToHex(Hex("02 00 00 00 01 00 00 00 61 00 00 00 00 00 00 F0 3F"
                                               "01 00 00 00 62 00 00 00 00 00 00 00 40")));
    VItemBuffer repeated(Hex("02 00 00 00 01 00 00 00 61 00 00 00 00 00 00 F0 3F"
                             "01 00 00 00 61 00 00 00 00 00 00 00 40"));
    ASSERT_TRUE(rates.Read(repeated));
    // The read replaced the whole map, so the earlier "b" entry is gone.
    EXPECT_EQ(rates.Rates, (std::map<std::string, double>{{"a", 1.0}}));

    // A greyscale blob of two lines of 3 and 0 bytes.
    VGreyscaleBlobs blobs;
    // Assign takes the nested form and Nested returns it; the zero-length line checks that an
    // empty inner vector survives the round trip.
    blobs.Blobs.Assign({{{{1, 2, 3}, 11}, {{}, 12}}});
    VGreyscaleBlobs blobsBack;
    VItemBuffer blobWire(Payload(blobs));
    ASSERT_TRUE(blobsBack.Read(blobWire));
    const auto back = blobsBack.Blobs.Nested();
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].size(), 2u);
    EXPECT_EQ(back[0][0].Field1, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(back[0][0].Field2, 11u);
    EXPECT_EQ(back[0][1].Field1.size(), 0u);
    EXPECT_EQ(back[0][1].Field2, 12u);
}

TEST(VItems, ControlItemBlocks)
{
    VItemBuffer buffer;
    {
        // The braces end the writer's lifetime before the buffer's bytes are compared.
        VPacketWriter packet(buffer);
        packet.WriteItem(VKeepAlive());
        packet.WriteItem(VStopMulticastSender());
        VRequestFrame stream;
        stream.Stream = 1;
        packet.WriteItem(stream);
    }
    EXPECT_EQ(ToHex(buffer.Bytes()), ToHex(Hex("01 00 2B 1A 19 00 00 00"
                                               "A3 86 01 00 00 00 00 00"
                                               "A6 86 01 00 00 00 00 00"
                                               "A2 86 01 00 01 00 00 00 01")));
}

// Types with no entry in Filters pass, which is why centroids passes even though its type is never
// listed.
TEST(VFilter, Allows)
{
    VSubjectInfo subject1001;
    subject1001.SubjectID = 1001;
    VSubjectInfo subject1002;
    subject1002.SubjectID = 1002;
    VCentroids centroids;
    centroids.ObjectID = 1001;
    VFrameInfo frame;

    VFilter filter;
    for (const VItem* item : std::initializer_list<const VItem*>{&subject1001, &subject1002, &centroids, &frame})
        EXPECT_TRUE(filter.Allows(*item)); // an empty filter lets everything pass

    filter.Filters = {{VSubjectInfo::kTypeID, {1001}}, {VFrameInfo::kTypeID, {}}};
    EXPECT_TRUE(filter.Allows(subject1001));
    EXPECT_FALSE(filter.Allows(subject1002));
    EXPECT_TRUE(filter.Allows(centroids));
    EXPECT_FALSE(filter.Allows(frame)); // an empty set lets none of its type pass
    // A class without a key passes only when its set holds 0xFFFFFFFF.
    filter.Filters[VFrameInfo::kTypeID] = {kNoFilterID};
    EXPECT_TRUE(filter.Allows(frame));

    VFilter copy;
    // Copy assignment must carry over the whole map, including the empty and kNoFilterID sets.
    copy = filter;
    EXPECT_EQ(copy.Filters, filter.Filters);
}
