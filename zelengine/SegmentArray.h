// The solver's segments, held by value; a segment keeps its address until the array reallocates.
#pragma once

#include <cstdint>

#include "SegmentO.h"

namespace Zel
{

class SegmentArray
{
public:
    SegmentArray() = default;
    SegmentArray(const SegmentArray&) = delete;
    SegmentArray& operator=(const SegmentArray&) = delete;
    ~SegmentArray() { clear(); }

    // Shrinking releases the dropped segments (their storage stays); new slots copy prototype.
    void resize(uint32_t n, const Segment& prototype);
    void clear();

    uint32_t count() const { return m_Count; }
    uint32_t capacity() const { return m_Capacity; }
    Segment& operator[](uint32_t i) { return m_Segments[i]; }
    const Segment& operator[](uint32_t i) const { return m_Segments[i]; }
    Segment* data() { return m_Segments; }

private:
    // Storage for exactly n segments; every segment gets a new address.
    void reallocate(uint32_t n);

    uint32_t m_Count = 0;
    uint32_t m_Capacity = 0;
    Segment* m_Segments = nullptr;
};

} // namespace Zel
