// Which part of a frame one connection sends: per requested type the item count, or the mark
// that the type holds the very item objects of the frame sent before.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "VControlItems.h"
#include "VItem.h"
#include "VItemBuffer.h"

namespace BrantixCGStreamUtils
{

// One item of a frame, with its place in the frame.
struct VIndexedItem
{
    uint32_t Type = 0;
    uint32_t Order = 0;
    const BrantixCGStream::VItem* Item = nullptr;
};

// A frame's items ordered by type id, each type's items in frame order, null items left out.
// The pointers do not own: the frame keeps the items alive.
typedef std::vector<VIndexedItem> VFrameIndex;

// Refills index (its storage is reused) from the frame's items.
void IndexFrame(const std::vector<std::shared_ptr<BrantixCGStream::VItem>>& items, VFrameIndex& index);

// Fills contents for the frame now against the frame sent before (null when there is none or it
// was forgotten): a requested type is unchanged when it holds exactly the item objects of before
// (as a multiset) and is neither absent nor in added; every other requested type is counted,
// before any filter. Types that are not requested are left out.
void ComposeContents(const VFrameIndex& now, const VFrameIndex* before, const std::set<uint32_t>& requested,
                     const std::set<uint32_t>& added, BrantixCGStream::VContents& contents);

// Writes the frame packet that contents describes into the emptied buffer: contents first when
// withContents, then per counted type, in ascending order, the frame's items that the filter
// lets pass, in frame order. Unchanged types add no items.
void WriteFramePacket(const BrantixCGStream::VContents& contents, const VFrameIndex& now,
                      const BrantixCGStream::VFilter& filter, bool withContents, BrantixCGStream::VItemBuffer& buffer);

} // namespace BrantixCGStreamUtils
