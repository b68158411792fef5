// A growable array of pointers that does not own what they point to.
#pragma once

#include <cstdint>

namespace Zel
{

template <class T>
class PointerArray
{
public:
    PointerArray() = default;
    PointerArray(const PointerArray&) = delete;
    PointerArray& operator=(const PointerArray&) = delete;
    ~PointerArray() { clear(); }

    void append(T* item)
    {
        if (m_Count == m_Capacity)
            reserve(m_Count + 8);
        m_Items[m_Count++] = item;
    }

    // A block of exactly n entries holding the old ones that fit.
    void reserve(uint32_t n)
    {
        T** items = n ? new T*[n]() : nullptr;
        const uint32_t kept = m_Count < n ? m_Count : n;
        for (uint32_t i = 0; i < kept; ++i)
            items[i] = m_Items[i];
        delete[] m_Items;
        m_Items = items;
        m_Capacity = n;
        m_Count = kept;
    }

    void clear()
    {
        delete[] m_Items;
        m_Items = nullptr;
        m_Count = 0;
        m_Capacity = 0;
    }

    // Drops the entries and keeps the block.
    void removeAll() { m_Count = 0; }

    uint32_t count() const { return m_Count; }
    uint32_t capacity() const { return m_Capacity; }
    T* operator[](uint32_t i) const { return m_Items[i]; }
    T*& operator[](uint32_t i) { return m_Items[i]; }
    T* const* begin() const { return m_Items; }
    T* const* end() const { return m_Items + m_Count; }

private:
    uint32_t m_Count = 0;
    uint32_t m_Capacity = 0;
    T** m_Items = nullptr;
};

} // namespace Zel
