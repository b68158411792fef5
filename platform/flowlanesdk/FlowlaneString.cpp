// Ownership of the client SDK's String and the SDK's own allocator.
#include "FlowlaneString.h"

#include <cstring>
#include <new>
#include <ostream>
#include <utility>

namespace BrantixFlowlaneSDK
{
namespace CPP
{

namespace
{

class NewDeleteAllocator final : public IStringAllocator
{
public:
    // A null text is copied as the empty string, so a successful copy always holds at least the
    // terminator.
    char* AllocateCopy(const char* text) override
    {
        if (text == nullptr)
            text = "";
        const std::size_t size = std::strlen(text) + 1;
        // With nothrow new, running out of memory yields a null copy instead of an exception;
        // String::Text then reads that as "".
        char* copy = new (std::nothrow) char[size];
        if (copy != nullptr)
            std::memcpy(copy, text, size);
        return copy;
    }

    void Free(char* text) override { delete[] text; }
};

} // namespace

IStringAllocator& DefaultStringAllocator()
{
    static NewDeleteAllocator allocator;
    return allocator;
}

String::String(const char* text, IStringAllocator& allocator)
    : m_pOwned(allocator.AllocateCopy(text != nullptr ? text : "")), m_pAllocator(&allocator)
{
}

// The borrowed pointer is shared as it is, while an owned text gets its own copy through the same
// allocator, so each String frees only its own text.
String::String(const String& other)
    : m_pBorrowed(other.m_pBorrowed), m_pAllocator(other.m_pAllocator)
{
    if (m_pAllocator != nullptr)
        m_pOwned = m_pAllocator->AllocateCopy(other.Text());
}

// The members start null, so the swap leaves other empty and its destructor frees nothing.
String::String(String&& other) noexcept
{
    Swap(other);
}

String& String::operator=(const String& other)
{
    String copy(other);
    Swap(copy);
    return *this;
}

// Moving into taken empties other at once; our old text then leaves with taken and is freed by its
// destructor, not left in other.
String& String::operator=(String&& other) noexcept
{
    String taken(std::move(other));
    Swap(taken);
    return *this;
}

// A borrowed text belongs to the caller and is never freed here.
String::~String()
{
    if (m_pAllocator != nullptr && m_pOwned != nullptr)
        m_pAllocator->Free(m_pOwned);
}

const char* String::Text() const
{
    const char* text = m_pAllocator != nullptr ? m_pOwned : m_pBorrowed;
    return text != nullptr ? text : "";
}

void String::Swap(String& other) noexcept
{
    std::swap(m_pOwned, other.m_pOwned);
    std::swap(m_pBorrowed, other.m_pBorrowed);
    std::swap(m_pAllocator, other.m_pAllocator);
}

std::ostream& operator<<(std::ostream& out, const String& text)
{
    return out << text.Text();
}

String OwnedCopy(const std::string& text)
{
    return String(text.c_str(), DefaultStringAllocator());
}

} // namespace CPP
} // namespace BrantixFlowlaneSDK
