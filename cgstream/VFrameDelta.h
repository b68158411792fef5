// Which part of a frame one connection sends: per requested type the item count, or the mark
// that the type holds the very item objects of the frame sent before.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "VControlItems.h"
#include "VItem.h"
#include "VItemBuffer.h"

namespace BrantixCGStreamUtils
{

// A frame's items by type id, in frame order. The pointers do not own: the frames that hold
// the items keep them alive.
typedef std::map<uint32_t, std::vector<const BrantixCGStream::VItem*>> VItemGroups;

// Groups the items into current (its lists are emptied first, its keys kept, null items
// skipped) and fills contents against previous: a requested type is unchanged when it holds
// exactly the item objects of previous (as a multiset) and is neither absent nor in added;
// every other requested type is counted, before any filter. Then current and previous are
// swapped, so previous describes this frame. Types that are not requested are left out.
void ComposeFrameDelta(const std::vector<std::shared_ptr<BrantixCGStream::VItem>>& items,
                       const std::set<uint32_t>& requested, const std::set<uint32_t>& added,
                       VItemGroups& current, VItemGroups& previous, BrantixCGStream::VContents& contents);

// Writes the frame packet that contents describes into the emptied buffer: contents first when
// withContents, then per counted type, in ascending order, the items of groups (the frame's
// grouping) that the filter lets pass, in frame order. Unchanged types add no items.
void WriteFramePacket(const BrantixCGStream::VContents& contents, const VItemGroups& groups,
                      const BrantixCGStream::VFilter& filter, bool withContents, BrantixCGStream::VItemBuffer& buffer);

} // namespace BrantixCGStreamUtils
