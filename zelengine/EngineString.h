// The engine's counted string for bone names, stored in engine blocks.
#pragma once

#include <cstdint>

namespace Zel
{

class EngineString
{
public:
    EngineString() = default;
    explicit EngineString(const char* text) { assign(text); }
    EngineString(const EngineString& other) { assign(other.m_Text); }
    EngineString(EngineString&& other) noexcept : m_Text(other.m_Text), m_Length(other.m_Length)
    {
        other.m_Text = nullptr;
        other.m_Length = 0;
    }
    // A copy of an empty string is empty (assign alone would keep the old text).
    EngineString& operator=(const EngineString& other)
    {
        if (this == &other)
            return *this;
        if (other.m_Text)
            assign(other.m_Text);
        else
            release();
        return *this;
    }
    EngineString& operator=(EngineString&& other) noexcept;
    ~EngineString() { release(); }

    // A null text leaves the string unchanged; an empty text gives a one-byte block holding NUL.
    void assign(const char* text);
    void release();

    const char* text() const { return m_Text; }
    // Never null: an empty string reads as "".
    const char* c_str() const { return m_Text ? m_Text : ""; }
    uint32_t length() const { return m_Length; }

private:
    char* m_Text = nullptr;
    uint32_t m_Length = 0;
};

// Compares byte by byte as signed 8-bit characters: negative, zero or positive.
int compareKeys(const char* a, const char* b);

} // namespace Zel
