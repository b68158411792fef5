// Fuzzes a whole packet: walked, its items read, and when it is sound, built again.
#include <cstdlib>

#include "AnyItem.h"
#include "Packet.h"

using namespace BrantixCGStream;

// Reads every item of the packet; false when the packet or an item is malformed.
static bool Parse(const std::vector<char>& bytes, std::vector<std::shared_ptr<VItem>>& items)
{
    VItemBuffer buffer(bytes);
    VPacketReader packet(buffer);
    size_t steps = 0;
    while (packet.Next())
    {
        // Each item takes at least its 8-byte header: the walk cannot stall.
        if (++steps > bytes.size() / kItemHeaderSize)
            std::abort();
        std::shared_ptr<VItem> item = CGTest::MakeAnyItem(packet.TypeID());
        if (!item)
            continue;
        if (!item->Read(buffer))
            return false;
        items.push_back(item);
    }
    return packet.MarkerValid() && !packet.Malformed();
}

static std::vector<char> Build(const std::vector<std::shared_ptr<VItem>>& items)
{
    VItemBuffer buffer;
    {
        VPacketWriter packet(buffer);
        for (const auto& item : items)
            packet.WriteItem(*item);
    }
    return buffer.Bytes();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::shared_ptr<VItem>> items;
    if (!Parse(std::vector<char>(data, data + size), items))
        return 0;
    // Items are read bounded by the buffer, not by their block, so a sound packet may still
    // carry bytes an item did not use; its rebuilt form must be stable.
    const std::vector<char> built = Build(items);
    std::vector<std::shared_ptr<VItem>> again;
    if (!Parse(built, again) || again.size() != items.size() || Build(again) != built)
        std::abort();
    for (size_t i = 0; i < items.size(); ++i)
        if (again[i]->TypeID() != items[i]->TypeID())
            std::abort();
    return 0;
}
