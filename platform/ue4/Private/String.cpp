// Engine text: conversions, FString operations and the process-wide name table behind FName.
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Containers/UnrealString.h"
#include "UObject/NameTypes.h"

namespace
{

TCHAR ToLowerAscii(TCHAR Character)
{
    // Folds only A to Z, so case-insensitive comparisons and name lookups treat all other
    // characters as distinct.
    return (Character >= 'A' && Character <= 'Z') ? Character + ('a' - 'A') : Character;
}

} // namespace

FTCHARToANSI::FTCHARToANSI(const TCHAR* Source)
{
    if (Source == nullptr)
    {
        return;
    }
    for (const TCHAR* P = Source; *P != 0; ++P)
    {
        // Each character outside 1 to 127 becomes one '?', so "é" becomes "?". A null source gives
        // an empty result.
        const bool bAscii = *P > 0 && *P <= 0x7F;
        Converted += bAscii ? static_cast<ANSICHAR>(*P) : '?';
    }
}

FANSIToTCHAR::FANSIToTCHAR(const ANSICHAR* Source)
{
    if (Source == nullptr)
    {
        return;
    }
    for (const ANSICHAR* P = Source; *P != 0; ++P)
    {
        const unsigned char Byte = static_cast<unsigned char>(*P);
        Converted += Byte <= 0x7F ? static_cast<TCHAR>(Byte) : TCHAR('?');
    }
}

FString::FString(const TCHAR* Text)
{
    if (Text != nullptr)
    {
        // A null pointer gives an empty string.
        Data = Text;
    }
}

FString::FString(const ANSICHAR* Text) : Data(FANSIToTCHAR(Text).Get()) {}

FString::FString(FString&& Other) noexcept : Data(std::move(Other.Data))
{
    // Clears the source explicitly so a moved-from FString is known to be empty, not just in a
    // valid but unspecified state.
    Other.Data.clear();
}

FString& FString::operator=(FString&& Other) noexcept
{
    // Without this guard a self-move would clear the string.
    if (this != &Other)
    {
        Data = std::move(Other.Data);
        Other.Data.clear();
    }
    return *this;
}

FString& FString::operator+=(const FString& Text)
{
    Data += Text.Data;
    return *this;
}

FString& FString::operator+=(const TCHAR* Text)
{
    // Appending null does nothing.
    if (Text != nullptr)
    {
        Data += Text;
    }
    return *this;
}

bool FString::Equals(const FString& Other, ESearchCase::Type SearchCase) const
{
    if (SearchCase == ESearchCase::CaseSensitive)
    {
        return Data == Other.Data;
    }
    // Strings of different lengths can never match case-insensitively here, because folding is one
    // character to one.
    if (Data.size() != Other.Data.size())
    {
        return false;
    }
    for (SIZE_T i = 0; i < Data.size(); ++i)
    {
        if (ToLowerAscii(Data[i]) != ToLowerAscii(Other.Data[i]))
        {
            return false;
        }
    }
    return true;
}

FString operator+(const FString& A, const FString& B)
{
    // Each operator copies the left side and appends the right, leaving both operands unchanged.
    FString Result(A);
    Result += B;
    return Result;
}

FString operator+(const FString& A, const TCHAR* B)
{
    FString Result(A);
    Result += B;
    return Result;
}

FString operator+(const TCHAR* A, const FString& B)
{
    FString Result(A);
    Result += B;
    return Result;
}

// Names

namespace
{

// Every FName is an index into this table. Index 0 reads "None", and the constructor maps both
// empty text and any casing of "none" to it.
struct FNameTable
{
    std::mutex Mutex;
    // Stores the spelling seen first for each index, and indexes are never reused or removed.
    std::deque<std::wstring> Spellings;               // by index; the first spelling added
    std::unordered_map<std::wstring, int32> ByFolded; // case-folded text to index

    FNameTable()
    {
        Spellings.emplace_back(L"None");
        ByFolded.emplace(L"", 0);
        ByFolded.emplace(L"none", 0);
    }
};

// Never destroyed, so names stay readable from static destructors.
FNameTable& Table()
{
    static FNameTable* const Instance = new FNameTable;
    return *Instance;
}

// Looks up by case-folded text. FName("Foo") followed by FName("FOO") gives one index, and
// ToString returns "Foo".
int32 FindOrAdd(const TCHAR* Text)
{
    // Null text is treated as empty, so it finds index 0 and never reaches the insert below.
    std::wstring Folded = Text != nullptr ? Text : L"";
    for (TCHAR& C : Folded)
    {
        C = ToLowerAscii(C);
    }
    FNameTable& Names = Table();
    std::lock_guard<std::mutex> Lock(Names.Mutex);
    const auto Found = Names.ByFolded.find(Folded);
    if (Found != Names.ByFolded.end())
    {
        return Found->second;
    }
    // A new index is the current count, so indexes stay dense: the third spelling added overall
    // gets index 2.
    const int32 Index = static_cast<int32>(Names.Spellings.size());
    Names.Spellings.emplace_back(Text);
    Names.ByFolded.emplace(std::move(Folded), Index);
    return Index;
}

} // namespace

FName::FName(const TCHAR* Name) : Index(FindOrAdd(Name)) {}

// Non-ASCII bytes become '?' before lookup, so different non-ASCII names can share one index.
FName::FName(const ANSICHAR* Name) : Index(FindOrAdd(FANSIToTCHAR(Name).Get())) {}

FString FName::ToString() const
{
    FNameTable& Names = Table();
    std::lock_guard<std::mutex> Lock(Names.Mutex);
    // Index must have come from FindOrAdd. The spelling is copied while the lock is held.
    return FString(Names.Spellings[static_cast<SIZE_T>(Index)].c_str());
}
