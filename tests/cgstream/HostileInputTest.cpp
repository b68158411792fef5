// Malformed CG stream packets: each is refused in bounded time, allocating about its own size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "Packet.h"
#include "VItems.h"
#include "WireBytes.h"

using namespace BrantixCGStream;
using CGTest::Concat;
using CGTest::Hex;

namespace
{
std::atomic<bool> g_Counting{false};
std::atomic<size_t> g_Allocated{0};
} // namespace

// Counts what a receive allocates in all.
#if defined(__GNUC__) && !defined(__clang__)
// GCC takes the free in a replaced operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size)
{
    if (g_Counting)
        g_Allocated += size;
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace
{

struct Received
{
    bool ok = false;
    size_t items = 0;
    size_t allocated = 0;
};

// A receiver as the client and the connections are: made items read at their place, unknown
// types skipped, the first failure drops the packet. Filters are read as a connection would.
Received Receive(const std::vector<char>& bytes)
{
    VItemBuffer buffer(bytes);
    Received result;
    g_Allocated = 0;
    g_Counting = true;
    {
        VPacketReader packet(buffer);
        result.ok = packet.MarkerValid();
        for (int guard = 0; result.ok && packet.Next(); ++guard)
        {
            if (guard > 1000)
            {
                ADD_FAILURE() << "the walk does not end";
                break;
            }
            std::shared_ptr<VItem> item =
                packet.TypeID() == VFilter::kTypeID ? std::make_shared<VFilter>() : MakeItem(packet.TypeID());
            if (!item)
                continue;
            result.ok = item->Read(buffer);
            result.items += result.ok;
        }
        result.ok = result.ok && !packet.Malformed();
    }
    g_Counting = false;
    result.allocated = g_Allocated;
    return result;
}

std::vector<char> U32(uint32_t value)
{
    std::vector<char> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// One packet holding one item; the lengths are true unless given.
std::vector<char> Packet(uint32_t type, const std::vector<char>& payload)
{
    const std::vector<char> item = Concat({U32(type), U32(uint32_t(payload.size())), payload});
    return Concat({U32(kPacketMarker), U32(uint32_t(item.size())), item});
}

} // namespace

TEST(HostileInput, MalformedPacketsFailInBoundedTimeAndMemory)
{
    const std::vector<char> subject = Hex("E9 03 00 00 01 00 00 00 41 00 00 00 00 00 00 00 00 00 00 00 00");
    std::vector<char> truncatedSubject = subject;
    truncatedSubject.pop_back();

    struct Case
    {
        const char* what;
        std::vector<char> packet;
    };
    const Case cases[] = {
        {"1 trailing byte", Hex("01 00 2B 1A 0D 00 00 00 05 00 00 00 04 00 00 00 01 00 00 00 AA")},
        {"3 trailing bytes", Hex("01 00 2B 1A 03 00 00 00 AA BB CC")},
        {"item length wraps 32 bits", Hex("01 00 2B 1A 0C 00 00 00 05 00 00 00 F8 FF FF FF 01 00 00 00")},
        {"item runs past the packet", Hex("01 00 2B 1A 0C 00 00 00 05 00 00 00 05 00 00 00 01 00 00 00")},
        {"huge packet length", Hex("01 00 2B 1A F7 FF FF FF 05 00 00 00 04 00 00 00 01 00 00 00")},
        {"truncated item", Packet(VSubjectInfo::kTypeID, truncatedSubject)},
        {"huge byte count", Packet(VVideoFrame::kTypeID, Concat({Hex("00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"
                                                                    "00 00 00 00"),
                                                                U32(0xFFFFFFFFu), std::vector<char>(64)}))},
        {"huge string count", Packet(VSubjectInfo::kTypeID, Concat({U32(1), U32(0xFFFFFFF0u), std::vector<char>(64)}))},
        // Enough bytes for 4 per record, far too few for the true 100.
        {"record count of 4 bytes each", Packet(VLocalSegments::kTypeID, Concat({U32(7), U32(1000), std::vector<char>(4000)}))},
        {"huge record count", Packet(VLocalSegments::kTypeID, Concat({U32(7), U32(0x7FFFFFFFu), std::vector<char>(400)}))},
        // 0x028F5C29 times 100 wraps 32 bits to 4.
        {"record count wrapping 32 bits", Packet(VGlobalSegments::kTypeID, Concat({U32(7), U32(0x028F5C29u), std::vector<char>(64)}))},
        {"4-byte count wrapping 32 bits", Packet(VForceFrame::kTypeID, Concat({U32(1), U32(2), U32(3), U32(0x40000001u), std::vector<char>(64)}))},
        {"huge string vector", Packet(VChannelInfo::kTypeID, Concat({U32(1), U32(2), U32(0), U32(0xFFFFFFFFu), std::vector<char>(64)}))},
        {"nested counts", Packet(VGreyscaleBlobs::kTypeID, Concat({U32(1), U32(2), U32(16), U32(0xFFFFFFFFu), std::vector<char>(60)}))},
        {"huge set count", Packet(VObjectEnums::kTypeID, Concat({U32(0xFFFFFFFFu), U32(1), U32(2)}))},
        {"map count wrapping 32 bits", Packet(VContents::kTypeID, Concat({U32(0x20000000u), U32(1), U32(2)}))},
        {"huge filter set", Packet(VFilter::kTypeID, Concat({U32(1), U32(2), U32(0xFFFFFFFFu), U32(5)}))},
        {"huge rate name", Packet(VFrameRateInfo::kTypeID, Concat({U32(1), U32(0xFFFFFFFFu), std::vector<char>(16)}))},
    };
    for (const Case& c : cases)
    {
        const Received received = Receive(c.packet);
        EXPECT_FALSE(received.ok) << c.what;
        // Never more than a small multiple of what was sent (one string object per 4 bytes is
        // the worst a valid layout allows).
        EXPECT_LE(received.allocated, 16 * c.packet.size() + 4096) << c.what;
    }

    // The same receiver takes a sound packet.
    const Received sound = Receive(Concat({Hex("01 00 2B 1A 31 00 00 00"), U32(2), U32(21), subject,
                                           U32(42), U32(0), U32(5), U32(4), U32(9)}));
    EXPECT_TRUE(sound.ok);
    EXPECT_EQ(sound.items, 2u);
}
