// The base of every CG stream item: a type id, a filter key and a payload codec.
#pragma once

#include <cstdint>

#include "VItemBuffer.h"

namespace BrantixCGStream
{

// FilterID of a class without a filter key.
constexpr uint32_t kNoFilterID = 0xFFFFFFFFu;

class VItem
{
public:
    // The class's type id on the wire.
    virtual uint32_t TypeID() const = 0;
    // The object id that a VFilter tests, or kNoFilterID.
    virtual uint32_t FilterID() const = 0;
    // Replaces the content by the payload at the buffer's position; false when the buffer
    // holds too few bytes (the item is then partly filled). Bounded by the buffer, not by the
    // item's block: the block reader realigns the position afterwards.
    virtual bool Read(VItemBuffer& buffer) = 0;
    // Appends exactly the fields that Read reads, in the same order.
    virtual void Write(VItemBuffer& buffer) const = 0;
    virtual ~VItem() = default;
};

} // namespace BrantixCGStream
