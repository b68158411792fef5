// Engine text: FString and the conversions between engine (wide) and narrow text.
#pragma once

#include <string>

#include "CoreTypes.h"

namespace ESearchCase
{
enum Type
{
    CaseSensitive,
    IgnoreCase
};
}

// Narrow text is 7-bit ASCII. Whatever has no place there becomes '?', one per character going
// to narrow text and one per byte coming from it, so no conversion fails or changes length.
class FTCHARToANSI
{
public:
    explicit FTCHARToANSI(const TCHAR* Source);
    const ANSICHAR* Get() const { return Converted.c_str(); }
    int32 Length() const { return static_cast<int32>(Converted.size()); }

private:
    std::string Converted;
};

class FANSIToTCHAR
{
public:
    explicit FANSIToTCHAR(const ANSICHAR* Source);
    const TCHAR* Get() const { return Converted.c_str(); }
    int32 Length() const { return static_cast<int32>(Converted.size()); }

private:
    std::wstring Converted;
};

// The pointer lives until the end of the full expression that holds the macro.
#define TCHAR_TO_ANSI(str) FTCHARToANSI(static_cast<const TCHAR*>(str)).Get()
#define ANSI_TO_TCHAR(str) FANSIToTCHAR(static_cast<const ANSICHAR*>(str)).Get()

class FString
{
public:
    FString() = default;
    FString(const TCHAR* Text);
    // Narrow text, converted as FANSIToTCHAR does.
    FString(const ANSICHAR* Text);
    FString(const FString&) = default;
    FString& operator=(const FString&) = default;
    // A moved-from string is empty.
    FString(FString&& Other) noexcept;
    FString& operator=(FString&& Other) noexcept;

    // Never null: an empty string gives "".
    const TCHAR* operator*() const { return Data.c_str(); }
    int32 Len() const { return static_cast<int32>(Data.size()); }
    bool IsEmpty() const { return Data.empty(); }
    void Empty() { Data.clear(); }

    FString& operator+=(const FString& Text);
    FString& operator+=(const TCHAR* Text);

    // Folds ASCII letters only, as the engine's comparisons of names and strings do.
    bool Equals(const FString& Other, ESearchCase::Type SearchCase = ESearchCase::CaseSensitive) const;

    friend FString operator+(const FString& A, const FString& B);
    friend FString operator+(const FString& A, const TCHAR* B);
    friend FString operator+(const TCHAR* A, const FString& B);

private:
    std::wstring Data;
};

// The engine compares strings with == ignoring case; Equals compares exactly by default.
inline bool operator==(const FString& A, const FString& B) { return A.Equals(B, ESearchCase::IgnoreCase); }
inline bool operator!=(const FString& A, const FString& B) { return !(A == B); }
inline bool operator==(const FString& A, const TCHAR* B) { return A.Equals(FString(B), ESearchCase::IgnoreCase); }
inline bool operator!=(const FString& A, const TCHAR* B) { return !(A == B); }
inline bool operator==(const TCHAR* A, const FString& B) { return B == A; }
inline bool operator!=(const TCHAR* A, const FString& B) { return !(B == A); }
