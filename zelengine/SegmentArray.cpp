// Growth and shrinking of the solver's segment array.
#include "SegmentArray.h"

namespace Zel
{

void SegmentArray::resize(uint32_t n, const Segment& prototype)
{
    // Each dropped slot is overwritten with a default Segment. Capacity stays as it was.
    if (n < m_Count)
    {
        for (uint32_t i = n; i < m_Count; ++i)
            m_Segments[i] = Segment();
        m_Count = n;
        return;
    }
    if (n > m_Capacity)
        reallocate(n);
    for (uint32_t i = m_Count; i < n; ++i)
        m_Segments[i] = prototype;
    m_Count = n;
}

void SegmentArray::reallocate(uint32_t n)
{
    Segment* segments = n ? new Segment[n] : nullptr;
    // All slots up to the old capacity are copied, not just the counted ones.
    const uint32_t kept = n < m_Capacity ? n : m_Capacity;
    for (uint32_t i = 0; i < kept; ++i)
        segments[i] = m_Segments[i];
    delete[] m_Segments;
    m_Segments = segments;
    m_Capacity = n;
    if (m_Count > n)
        m_Count = n;
}

void SegmentArray::clear()
{
    delete[] m_Segments;
    m_Segments = nullptr;
    m_Count = 0;
    m_Capacity = 0;
}

} // namespace Zel
