// Composition of one connection's frame delta.
#include "VFrameDelta.h"

#include <algorithm>

#include "Packet.h"

namespace BrantixCGStreamUtils
{

namespace
{

typedef VFrameIndex::const_iterator Cursor;

// Finds the run of one type's items; valid only on an index sorted by Type, as IndexFrame leaves
// it. The comparator reads only Type, so the probe's Order and Item do not matter. An absent type
// gives an empty range.
std::pair<Cursor, Cursor> ItemsOf(const VFrameIndex& index, uint32_t type)
{
    return std::equal_range(index.begin(), index.end(), VIndexedItem{type, 0, nullptr},
                            [](const VIndexedItem& a, const VIndexedItem& b) { return a.Type < b.Type; });
}

// Each entry of one range matches at most one of the other.
bool SameObjects(std::pair<Cursor, Cursor> now, std::pair<Cursor, Cursor> before)
{
    const auto same = [](const VIndexedItem& a, const VIndexedItem& b) { return a.Item == b.Item; };
    // Ranges of different lengths cannot hold the same multiset, so this skips the copies below.
    if (now.second - now.first != before.second - before.first)
        return false;
    // Reused items normally stand in the same order: no copies then.
    if (std::equal(now.first, now.second, before.first, same))
        return true;
    // Compares the item pointers as multisets, sorting copies of both: now {A, B} against before
    // {B, A} fails std::equal, but both sort to {A, B}, so the result is true.
    std::vector<const BrantixCGStream::VItem*> a, b;
    for (Cursor at = now.first; at != now.second; ++at)
        a.push_back(at->Item);
    for (Cursor at = before.first; at != before.second; ++at)
        b.push_back(at->Item);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

} // namespace

void IndexFrame(const std::vector<std::shared_ptr<BrantixCGStream::VItem>>& items, VFrameIndex& index)
{
    index.clear();
    uint32_t order = 0;
    // Null items are skipped before they take an order number.
    for (const auto& item : items)
        if (item)
            index.push_back(VIndexedItem{item->TypeID(), order++, item.get()});
    // std::sort allocates nothing, unlike a stable sort; the order field keeps frame order.
    std::sort(index.begin(), index.end(), [](const VIndexedItem& a, const VIndexedItem& b) {
        // Ties on type fall back to frame order, so each type's run comes out of ItemsOf in frame
        // order.
        return a.Type != b.Type ? a.Type < b.Type : a.Order < b.Order;
    });
}

void ComposeContents(const VFrameIndex& now, const VFrameIndex* before, const std::set<uint32_t>& requested,
                     const std::set<uint32_t>& added, BrantixCGStream::VContents& contents)
{
    contents.Counts.clear();
    contents.Unchanged.clear();
    for (uint32_t type : requested)
    {
        const auto present = ItemsOf(now, type);
        const uint32_t count = uint32_t(present.second - present.first);
        // A type with no items is counted as 0 rather than marked unchanged. A type in added is
        // always counted, and so is every type when there is no frame before.
        if (count != 0 && before != nullptr && added.count(type) == 0 && SameObjects(present, ItemsOf(*before, type)))
        {
            // The requested types arrive ascending, so inserting at the end keeps each insertion
            // constant time.
            contents.Unchanged.insert(contents.Unchanged.end(), type);
            continue;
        }
        contents.Counts.emplace_hint(contents.Counts.end(), type, count);
    }
}

void WriteFramePacket(const BrantixCGStream::VContents& contents, const VFrameIndex& now,
                      const BrantixCGStream::VFilter& filter, bool withContents, BrantixCGStream::VItemBuffer& buffer)
{
    BrantixCGStream::VPacketWriter packet(buffer);
    if (withContents)
        packet.WriteItem(contents);
    for (const auto& count : contents.Counts)
    {
        // Absent types add no items.
        if (count.second == 0)
            continue;
        const auto items = ItemsOf(now, count.first);
        for (Cursor at = items.first; at != items.second; ++at)
            if (filter.Allows(*at->Item))
                packet.WriteItem(*at->Item);
    }
}

} // namespace BrantixCGStreamUtils
