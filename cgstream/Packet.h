// CG stream packets: a marker, a length and item blocks back to back; their limits, building
// and parsing.
#pragma once

#include <cstdint>

#include "VItemBuffer.h"

namespace BrantixCGStream
{

constexpr uint32_t kPacketMarker = 0x1A2B0001u;
constexpr uint32_t kPacketHeaderSize = 8;
// Largest length any packet can declare: header plus body must fit the 32-bit position.
constexpr uint32_t kMaxPacketLength = 0xFFFFFFFFu - kPacketHeaderSize;
// What a server accepts from a client: requests, filters and haptics sets are small (at most
// 1024 types, ids or filter entries each, some 12 KB for the largest filter), and a longer
// packet is refused on its header, before its body is read.
constexpr uint32_t kMaxClientPacketLength = 1u << 16;
// What a client accepts from a server unless told otherwise: camera and video items from a
// data server can be large.
constexpr uint32_t kDefaultMaxServerPacketLength = 1u << 30;
// An item block's own header: u32 type id, u32 payload length.
constexpr uint32_t kItemHeaderSize = 8;

enum class VPacketHeaderStatus
{
    Ok,
    Incomplete, // fewer than 8 bytes
    BadMarker,
    TooLong, // the length exceeds the receiver's cap
};

// Checks the 8-byte header at the start of the buffer's bytes (not at its position). length
// gets L whenever the marker is right, so that a caller can report a length over its cap.
VPacketHeaderStatus CheckPacketHeader(const VItemBuffer& buffer, uint32_t maxLength, uint32_t& length);

// Empties the buffer and begins one packet in it; WriteItem adds the items in sending order,
// and L is patched when the writer ends.
class VPacketWriter : public VItemBlockWriter
{
public:
    explicit VPacketWriter(VItemBuffer& buffer);

private:
    static VItemBuffer& Cleared(VItemBuffer& buffer);
};

// Walks the items of the packet at the buffer's position. The owner reads each item at its
// place (ReadItem); Next then resumes at the item's end, whatever the read consumed. A packet whose item headers do not tile its body
// exactly is malformed, so the walk always moves forward and stops at the packet's end.
// Ending the reader moves the position to the packet's end.
class VPacketReader
{
public:
    explicit VPacketReader(VItemBuffer& buffer);
    ~VPacketReader();
    VPacketReader(const VPacketReader&) = delete;
    VPacketReader& operator=(const VPacketReader&) = delete;

    // The header was read in full and holds the packet marker.
    bool MarkerValid() const { return m_MarkerValid; }
    // Steps to the next item. True: TypeID and Length describe it and the position is at its
    // payload. False: the packet has ended, or it is malformed (see Malformed).
    bool Next();
    uint32_t TypeID() const { return m_TypeID; }
    uint32_t Length() const { return m_ItemEnd - m_ItemStart; }
    // Reads the current item's payload into item; false when it cannot be read or would take
    // bytes beyond the item's end, which belong to the next item.
    bool ReadItem(VItem& item);
    // Set when the packet cannot be walked: the walk stops and Error says why.
    bool Malformed() const { return m_Error != nullptr; }
    const char* Error() const { return m_Error; }

private:
    VItemBuffer& m_Buffer;
    bool m_MarkerValid = false;
    uint32_t m_PacketEnd = 0;
    uint32_t m_NextItem = 0;
    uint32_t m_TypeID = 0;
    uint32_t m_ItemStart = 0;
    uint32_t m_ItemEnd = 0;
    const char* m_Error = nullptr;
};

} // namespace BrantixCGStream
