// Text handed across the client SDK boundary: borrowed from the caller or owned through an allocator.
#pragma once

#include <iosfwd>
#include <string>

namespace BrantixFlowlaneSDK
{
namespace CPP
{

// Makes and frees the owned text of a String. Whoever allocated a text frees it, so a String
// keeps a pointer to the allocator that made its text.
class IStringAllocator
{
public:
    // Returns a new zero-terminated copy of text, or null when no memory is left.
    virtual char* AllocateCopy(const char* text) = 0;
    virtual void Free(char* text) = 0;

protected:
    virtual ~IStringAllocator() = default;
};

// The allocator of every text that the SDK returns (new[] and delete[] of this library).
IStringAllocator& DefaultStringAllocator();

// Its text is the owned one when an allocator is set, else the borrowed one. Callers pass
// borrowed text and must keep it alive while the String or a copy of it is used; a copy of an
// owned String owns a new copy made through the same allocator.
class String
{
public:
    String() = default;
    // Borrowed: no copy is made.
    String(const char* text) : m_pBorrowed(text) {}
    // Owned: a copy of text made through allocator.
    String(const char* text, IStringAllocator& allocator);

    String(const String& other);
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    ~String();

    // Never null: "" when there is no text.
    const char* Text() const;
    bool Empty() const { return *Text() == '\0'; }
    bool Owned() const { return m_pAllocator != nullptr; }
    IStringAllocator* Allocator() const { return m_pAllocator; }

    operator std::string() const { return Text(); }

private:
    void Swap(String& other) noexcept;

    char* m_pOwned = nullptr;
    const char* m_pBorrowed = nullptr;
    IStringAllocator* m_pAllocator = nullptr;
};

std::ostream& operator<<(std::ostream& out, const String& text);

// An owned copy of text, as the SDK returns its texts.
String OwnedCopy(const std::string& text);

} // namespace CPP
} // namespace BrantixFlowlaneSDK
