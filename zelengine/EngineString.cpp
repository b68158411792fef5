// The engine's counted string.
#include "EngineString.h"

#include <cstring>

#include "EngineMemory.h"

namespace Zel
{

// Frees this string's block before taking over other's pointer and length; other is left empty so
// its destructor releases nothing, and a self-move changes nothing.
EngineString& EngineString::operator=(EngineString&& other) noexcept
{
    if (this != &other)
    {
        release();
        m_Text = other.m_Text;
        m_Length = other.m_Length;
        other.m_Text = nullptr;
        other.m_Length = 0;
    }
    return *this;
}

void EngineString::assign(const char* text)
{
    if (!text)
        return;
    const size_t length = std::strlen(text);
    // Copy before releasing: text may point into this string.
    char* copy = static_cast<char*>(engineAlloc(length + 1, 128));
    // When no block can be had the string keeps its old text and length.
    if (!copy)
        return;
    std::memcpy(copy, text, length + 1);
    release();
    m_Text = copy;
    m_Length = static_cast<uint32_t>(length);
}

void EngineString::release()
{
    if (m_Text)
        engineRelease(m_Text);
    m_Text = nullptr;
    m_Length = 0;
}

// A null argument compares as an empty string; the loop stops at the first differing byte or at a
// shared NUL, so "ab" against "a" gives 'b' - 0, a positive result.
int compareKeys(const char* a, const char* b)
{
    const signed char* p = reinterpret_cast<const signed char*>(a ? a : "");
    const signed char* q = reinterpret_cast<const signed char*>(b ? b : "");
    while (*p == *q && *p != 0)
    {
        ++p;
        ++q;
    }
    return static_cast<int>(*p) - static_cast<int>(*q);
}

} // namespace Zel
