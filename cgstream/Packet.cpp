// Packet header checks, packet building and the walk over a packet's items.
#include "Packet.h"

#include "VItem.h"

namespace BrantixCGStream
{

// Reads the header from the start of the bytes, not from the position, taking marker and length in
// host byte order through memcpy. length is written only once the marker matches, and it is
// written even when the result is TooLong. For example, with maxLength 65536 a declared length of
// 70000 gives TooLong with length 70000, which the caller can report.
VPacketHeaderStatus CheckPacketHeader(const VItemBuffer& buffer, uint32_t maxLength, uint32_t& length)
{
    if (buffer.Size() < kPacketHeaderSize)
        return VPacketHeaderStatus::Incomplete;
    const char* bytes = buffer.Data();
    uint32_t marker = 0;
    std::memcpy(&marker, bytes, 4);
    if (marker != kPacketMarker)
        return VPacketHeaderStatus::BadMarker;
    std::memcpy(&length, bytes + 4, 4);
    // Both caps apply: the receiver's own cap, and kMaxPacketLength, which keeps the header plus
    // the body within a 32-bit position.
    if (length > maxLength || length > kMaxPacketLength)
        return VPacketHeaderStatus::TooLong;
    return VPacketHeaderStatus::Ok;
}

// Called in the base initializer, so the buffer is emptied before VItemBlockWriter starts the
// packet in it.
VItemBuffer& VPacketWriter::Cleared(VItemBuffer& buffer)
{
    buffer.Clear();
    return buffer;
}

VPacketWriter::VPacketWriter(VItemBuffer& buffer) : VItemBlockWriter(Cleared(buffer), kPacketMarker) {}

VPacketReader::VPacketReader(VItemBuffer& buffer) : m_Buffer(buffer)
{
    uint32_t marker = 0;
    uint32_t length = 0;
    if (!m_Buffer.Read(marker) || !m_Buffer.Read(length))
    {
        m_Error = "incomplete packet header";
        return;
    }
    if (marker != kPacketMarker)
    {
        m_Error = "wrong packet marker";
        return;
    }
    m_MarkerValid = true;
    m_NextItem = m_Buffer.Position();
    // Summed in 64 bits so that a huge length cannot wrap. For example, with the position at 8, a
    // length of 100 and a Size of 50, the end is 108, which is past the bytes received.
    const uint64_t end = uint64_t(m_NextItem) + length;
    if (end > m_Buffer.Size())
    {
        m_Error = "packet length runs past the bytes received";
        // Makes the destructor leave the position just past the header.
        m_PacketEnd = m_NextItem;
        return;
    }
    m_PacketEnd = uint32_t(end);
}

// With a wrong or short header, the position stays wherever the header reads left it.
VPacketReader::~VPacketReader()
{
    if (m_MarkerValid)
        m_Buffer.SetPosition(m_PacketEnd);
}

bool VPacketReader::Next()
{
    if (m_Error != nullptr || !m_MarkerValid)
        return false;
    // Resume at the previous item's end whatever its reader did with the position.
    m_Buffer.SetPosition(m_NextItem);
    if (m_NextItem == m_PacketEnd)
        return false;
    // For example, 5 bytes left before the packet's end cannot hold an 8-byte item header.
    if (m_PacketEnd - m_NextItem < kItemHeaderSize)
    {
        m_Error = "incomplete item header at the packet's end";
        return false;
    }
    uint32_t length = 0;
    m_Buffer.Read(m_TypeID);
    m_Buffer.Read(length);
    m_ItemStart = m_Buffer.Position();
    // 64-bit sum: a length that would wrap the 32-bit end is caught here too.
    if (uint64_t(m_ItemStart) + length > m_PacketEnd)
    {
        m_Error = "item length runs past the packet's end";
        return false;
    }
    m_ItemEnd = m_ItemStart + length;
    m_NextItem = m_ItemEnd;
    return true;
}

bool VPacketReader::ReadItem(VItem& item)
{
    // A read that stops short of the item's end is accepted, because Next resumes at m_NextItem
    // anyway. Only a read that overruns into the next item fails.
    return item.Read(m_Buffer) && m_Buffer.Position() <= m_ItemEnd;
}

} // namespace BrantixCGStream
