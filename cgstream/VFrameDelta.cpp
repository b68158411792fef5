// Composition of one connection's frame delta.
#include "VFrameDelta.h"

#include <algorithm>

#include "Packet.h"

namespace BrantixCGStreamUtils
{

namespace
{

typedef std::vector<const BrantixCGStream::VItem*> ItemList;

// Each entry of one list matches at most one of the other.
bool SameObjects(const ItemList& now, const ItemList& before)
{
    if (now.size() != before.size())
        return false;
    // Reused items normally stand in the same order: no copies then.
    if (std::equal(now.begin(), now.end(), before.begin()))
        return true;
    ItemList a(now);
    ItemList b(before);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

} // namespace

void ComposeFrameDelta(const std::vector<std::shared_ptr<BrantixCGStream::VItem>>& items,
                       const std::set<uint32_t>& requested, const std::set<uint32_t>& added,
                       VItemGroups& current, VItemGroups& previous, BrantixCGStream::VContents& contents)
{
    contents.Counts.clear();
    contents.Unchanged.clear();
    for (auto& group : current)
        group.second.clear();
    for (const auto& item : items)
        if (item)
            current[item->TypeID()].push_back(item.get());

    static const ItemList kNone;
    for (uint32_t type : requested)
    {
        const auto now = current.find(type);
        const ItemList& present = now == current.end() ? kNone : now->second;
        const uint32_t count = uint32_t(present.size());
        if (count != 0 && added.count(type) == 0)
        {
            const auto before = previous.find(type);
            if (before != previous.end() && SameObjects(present, before->second))
            {
                contents.Unchanged.insert(contents.Unchanged.end(), type);
                continue;
            }
        }
        contents.Counts.emplace_hint(contents.Counts.end(), type, count);
    }
    current.swap(previous);
}

void WriteFramePacket(const BrantixCGStream::VContents& contents, const VItemGroups& groups,
                      const BrantixCGStream::VFilter& filter, bool withContents, BrantixCGStream::VItemBuffer& buffer)
{
    BrantixCGStream::VPacketWriter packet(buffer);
    if (withContents)
        packet.WriteItem(contents);
    for (const auto& count : contents.Counts)
    {
        if (count.second == 0)
            continue;
        const auto group = groups.find(count.first);
        if (group == groups.end())
            continue;
        for (const BrantixCGStream::VItem* item : group->second)
            if (filter.Allows(*item))
                packet.WriteItem(*item);
    }
}

} // namespace BrantixCGStreamUtils
