// Engine text: conversions, FString operations and the printf-style formatter.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <type_traits>

#include "AssertionMacros.h"
#include "UnrealString.h"

// Narrows to ASCII only. Each character from 1 to 0x7F is copied, and every other value becomes
// '?', including negative ones where TCHAR is signed. A null Source leaves Converted empty.
FTCHARToANSI::FTCHARToANSI(const TCHAR* Source)
{
    if (Source == nullptr)
    {
        return;
    }
    for (const TCHAR* P = Source; *P != 0; ++P)
    {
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

TCHAR ToLowerAscii(TCHAR Character)
{
    // Only ASCII A to Z are folded. Other letters pass unchanged, so a case-insensitive Equals
    // does not match accented upper and lower case pairs.
    return (Character >= 'A' && Character <= 'Z') ? Character + ('a' - 'A') : Character;
}

FString::FString(const TCHAR* Text)
{
    if (Text != nullptr)
    {
        Data = Text;
    }
}

FString::FString(const ANSICHAR* Text) : Data(FANSIToTCHAR(Text).Get()) {}

FString::FString(FString&& Other) noexcept : Data(std::move(Other.Data))
{
    // Clears the source explicitly: a moved-from std::wstring is only valid but unspecified, and
    // this guarantees that Other is empty.
    Other.Data.clear();
}

FString& FString::operator=(FString&& Other) noexcept
{
    // The self-move guard matters because without it the move followed by clear() would wipe the
    // string.
    if (this != &Other)
    {
        Data = std::move(Other.Data);
        Other.Data.clear();
    }
    return *this;
}

FString& FString::operator=(const TCHAR* Text)
{
    // A null pointer assigns an empty string instead of constructing a std::wstring from null.
    Data = Text != nullptr ? Text : L"";
    return *this;
}

TCHAR FString::operator[](int32 Index) const
{
    // Index must lie in [0, Len()). Out-of-range access is caught by check before the raw index is
    // used.
    check(Index >= 0 && Index < Len());
    return Data[static_cast<SIZE_T>(Index)];
}

FString& FString::operator+=(const FString& Text)
{
    Data += Text.Data;
    return *this;
}

FString& FString::operator+=(const TCHAR* Text)
{
    if (Text != nullptr)
    {
        Data += Text;
    }
    return *this;
}

FString& FString::operator+=(TCHAR Character)
{
    Data += Character;
    return *this;
}

bool FString::Equals(const FString& Other, ESearchCase::Type SearchCase) const
{
    if (SearchCase == ESearchCase::CaseSensitive)
    {
        return Data == Other.Data;
    }
    // On the case-insensitive path, ToLowerAscii maps one character to one character, so differing
    // lengths can never be equal.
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

namespace
{

bool IsDigit(TCHAR C)
{
    return C >= '0' && C <= '9';
}

template <typename T>
void AppendNumber(std::wstring& Out, const std::string& Spec, T Value)
{
    // The first snprintf, with a null buffer, only measures the output. A negative result (an
    // encoding error) or an empty result appends nothing. The buffer holds one extra byte for the
    // NUL that snprintf writes, and the resize then drops it.
    const int Size = std::snprintf(nullptr, 0, Spec.c_str(), Value);
    if (Size <= 0)
    {
        return;
    }
    std::string Buffer(static_cast<SIZE_T>(Size) + 1, '\0');
    std::snprintf(Buffer.data(), Buffer.size(), Spec.c_str(), Value);
    Buffer.resize(static_cast<SIZE_T>(Size));
    Out += FANSIToTCHAR(Buffer.c_str()).Get();
}

void AppendPadded(std::wstring& Out, const std::wstring& Text, int Width, bool bLeftAlign)
{
    // For example, Width 5 with "ab" gives 3 spaces, while Width -1 (no width given) gives none.
    const int Padding = Width > static_cast<int>(Text.size()) ? Width - static_cast<int>(Text.size()) : 0;
    if (!bLeftAlign)
    {
        Out.append(static_cast<SIZE_T>(Padding), L' ');
    }
    Out += Text;
    if (bLeftAlign)
    {
        Out.append(static_cast<SIZE_T>(Padding), L' ');
    }
}

// Reads the argument of one integer conversion by its length modifier.
template <bool bSigned>
void AppendInteger(std::wstring& Out, const std::string& Spec, const std::string& Length, va_list& Args)
{
    using Long = std::conditional_t<bSigned, long, unsigned long>;
    using LongLong = std::conditional_t<bSigned, long long, unsigned long long>;
    using Size = std::conditional_t<bSigned, std::make_signed_t<std::size_t>, std::size_t>;
    using Max = std::conditional_t<bSigned, std::intmax_t, std::uintmax_t>;
    using Int = std::conditional_t<bSigned, int, unsigned int>;
    // The va_arg type must match what the caller passed, and the length modifier chooses it. Both
    // "z" and "t" read the size-sized type. "h" and "hh" fall to int, because shorter arguments
    // are promoted to int in varargs.
    if (Length == "l")
    {
        AppendNumber(Out, Spec, va_arg(Args, Long));
    }
    else if (Length == "ll")
    {
        AppendNumber(Out, Spec, va_arg(Args, LongLong));
    }
    else if (Length == "z" || Length == "t")
    {
        AppendNumber(Out, Spec, va_arg(Args, Size));
    }
    else if (Length == "j")
    {
        AppendNumber(Out, Spec, va_arg(Args, Max));
    }
    else
    {
        AppendNumber(Out, Spec, va_arg(Args, Int));
    }
}

// Makes one pass over the format. Literal characters are copied. Each conversion is rebuilt as a
// narrow printf spec (flags, width, precision, length) and passed to snprintf for numbers. %s and
// %c are handled here, because their arguments are TCHAR. Arguments are consumed strictly in
// order, and a '*' takes its int before the value.
std::wstring FormatText(const TCHAR* Format, va_list& Args)
{
    std::wstring Out;
    for (const TCHAR* P = Format; *P != 0; ++P)
    {
        if (*P != '%')
        {
            Out += *P;
            continue;
        }
        // Start remembers the '%', so an unknown conversion can be copied verbatim. A format
        // ending in '%' reaches the default case with Conversion 0 and is copied alone.
        const TCHAR* const Start = P++;
        if (*P == '%')
        {
            Out += '%';
            continue;
        }
        std::string Spec = "%";
        bool bLeftAlign = false;
        // The *P != 0 test is needed because wcschr also matches the string's terminating NUL.
        while (*P != 0 && std::wcschr(L"-+ #0", *P) != nullptr)
        {
            bLeftAlign = bLeftAlign || *P == '-';
            Spec += static_cast<char>(*P++);
        }
        int Width = -1;
        if (*P == '*')
        {
            Width = va_arg(Args, int);
            ++P;
            if (Width < 0)
            {
                // A negative width from the arguments means left alignment.
                bLeftAlign = true;
                // INT32_MIN cannot be negated as an int, so it becomes 0. A width of -8 becomes
                // left-aligned width 8, with "-" and then "8" added to the spec.
                Width = Width == INT32_MIN ? 0 : -Width;
                Spec += '-';
            }
        }
        else if (IsDigit(*P))
        {
            Width = 0;
            // Digits are read until Width reaches 100000, and the clamp below caps any larger
            // value. For example, "123456" gives 123456, which is clamped to 100000.
            while (IsDigit(*P) && Width < 100000)
            {
                Width = Width * 10 + (*P++ - '0');
            }
        }
        Width = Width > 100000 ? 100000 : Width;
        if (Width >= 0)
        {
            Spec += std::to_string(Width);
        }
        int Precision = -1;
        if (*P == '.')
        {
            ++P;
            if (*P == '*')
            {
                // A negative precision from '*' stays below 0. It then adds nothing to the spec
                // and does not truncate %s.
                Precision = va_arg(Args, int);
                ++P;
            }
            else
            {
                Precision = 0;
                while (IsDigit(*P) && Precision < 100000)
                {
                    Precision = Precision * 10 + (*P++ - '0');
                }
            }
            Precision = Precision > 100000 ? 100000 : Precision;
            if (Precision >= 0)
            {
                Spec += '.' + std::to_string(Precision);
            }
        }
        std::string Length;
        // Length modifiers are collected as text, such as "ll". Integer conversions pass them on
        // in the spec.
        while (*P != 0 && std::wcschr(L"hlzjtL", *P) != nullptr)
        {
            Length += static_cast<char>(*P++);
        }
        const TCHAR Conversion = *P;
        switch (Conversion)
        {
        case 's':
        {
            const TCHAR* Text = va_arg(Args, const TCHAR*);
            std::wstring Value = Text != nullptr ? Text : L"(null)";
            // Precision limits the character count, so "%.3s" of "abcdef" gives "abc". A null
            // pointer prints "(null)".
            if (Precision >= 0 && static_cast<SIZE_T>(Precision) < Value.size())
            {
                Value.resize(static_cast<SIZE_T>(Precision));
            }
            AppendPadded(Out, Value, Width, bLeftAlign);
            break;
        }
        case 'c':
            // The character arrives promoted to int and is narrowed back to TCHAR.
            AppendPadded(Out, std::wstring(1, static_cast<TCHAR>(va_arg(Args, int))), Width, bLeftAlign);
            break;
        case 'd':
        case 'i':
            // For example, flags "-0", width 8 and length "ll" build the spec "%-08lld".
            AppendInteger<true>(Out, Spec + Length + static_cast<char>(Conversion), Length, Args);
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            AppendInteger<false>(Out, Spec + Length + static_cast<char>(Conversion), Length, Args);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // Only 'L' changes the argument type. Any other modifier is dropped from the spec, so
            // "%lf" reads a double and formats it as "%f".
            if (Length == "L")
            {
                AppendNumber(Out, Spec + "L" + static_cast<char>(Conversion), va_arg(Args, long double));
            }
            else
            {
                AppendNumber(Out, Spec + static_cast<char>(Conversion), va_arg(Args, double));
            }
            break;
        case 'p':
            AppendNumber(Out, Spec + "p", va_arg(Args, void*));
            break;
        default:
            // Unknown (or %n): copied as it stands, without touching an argument.
            Out.append(Start, Conversion == 0 ? P : P + 1);
            if (Conversion == 0)
            {
                return Out;
            }
            break;
        }
    }
    return Out;
}

} // namespace

FString FString::Printf(const TCHAR* Format, ...)
{
    FString Result;
    if (Format == nullptr)
    {
        return Result;
    }
    va_list Args;
    va_start(Args, Format);
    // Formatting happens in a single pass between va_start and va_end.
    Result.Data = FormatText(Format, Args);
    va_end(Args);
    return Result;
}

// Shared with the log call, which formats the same way.
FString FormatTextV(const TCHAR* Format, va_list Args)
{
    FString Result;
    if (Format != nullptr)
    {
        va_list Copy;
        // Formats from a copy, so the caller's va_list is left unconsumed and still usable after
        // this call.
        va_copy(Copy, Args);
        Result += FormatText(Format, Copy).c_str();
        va_end(Copy);
    }
    return Result;
}
