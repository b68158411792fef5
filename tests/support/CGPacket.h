// A whole CG stream packet written from items, as a peer in a test sends it.
#pragma once

#include <vector>

#include "Packet.h"
#include "VItem.h"

namespace TestSupport
{

// The items in sending order.
inline std::vector<char> PacketOf(const std::vector<const BrantixCGStream::VItem*>& items)
{
    BrantixCGStream::VItemBuffer buffer;
    {
        BrantixCGStream::VPacketWriter packet(buffer);
        for (const BrantixCGStream::VItem* item : items)
            packet.WriteItem(*item);
    }
    return buffer.Bytes();
}

} // namespace TestSupport
