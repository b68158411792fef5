// Channel numbers and fields with to_chars/from_chars: the same text and the same accept/reject
// as the classic-locale streams, at a fraction of their cost.
#include "ChannelText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <system_error>

namespace ChannelText
{

namespace
{

// White space of the classic ctype table, which the extraction skips and words end at.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* skipSpace(const char* p, const char* end)
{
    while (p < end && isSpace(*p))
        ++p;
    return p;
}

// For the rare value beyond float range only: strtof tells underflow from overflow.
locale_t classicLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

void appendNumber(std::string& line, double value)
{
    // "-1.23457e+308" is the longest text of six significant digits.
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    line.append(text, written.ptr);
}

void appendNumber(std::string& line, uint32_t value)
{
    char text[16];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    line.append(text, written.ptr);
}

bool appendFieldText(std::string& line, std::string_view text)
{
    bool replaced = false;
    for (char c : text)
    {
        if (c == ',' || c == '\r' || c == '\n' || c == '\0')
        {
            c = '_';
            replaced = true;
        }
        line += c;
    }
    return replaced;
}

bool parseInt(std::string_view field, int32_t& value)
{
    const char* const end = field.data() + field.size();
    const char* const first = skipSpace(field.data(), end);
    const char* p = first;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    const char* const digits = p;
    while (p < end && isDigit(*p))
        ++p;
    if (p == digits)
        return false;
    // from_chars takes a minus but not a plus.
    const char* const from = *first == '+' ? first + 1 : first;
    int32_t parsed = 0;
    const std::from_chars_result result = std::from_chars(from, p, parsed);
    if (result.ec != std::errc() || result.ptr != p)
        return false;
    value = parsed;
    return true;
}

bool parseFloat(std::string_view field, float& value)
{
    // The extraction collects sign, digits, one point and, after a digit, one exponent with an
    // optional sign, and stops at anything else; what it collected must then convert in full,
    // so "1e" and "1e+" fail where a longest-prefix reading would take 1.
    const char* const end = field.data() + field.size();
    const char* const first = skipSpace(field.data(), end);
    const char* p = first;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    const char* const number = p;
    bool mantissa = false, point = false, exponent = false, exponentDigits = false;
    while (p < end)
    {
        const char c = *p;
        if (isDigit(c))
        {
            (exponent ? exponentDigits : mantissa) = true;
            ++p;
        }
        else if (c == '.' && !point && !exponent)
        {
            point = true;
            ++p;
        }
        else if ((c == 'e' || c == 'E') && !exponent && mantissa)
        {
            exponent = true;
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
        }
        else
        {
            break;
        }
    }
    if (!mantissa || (exponent && !exponentDigits))
        return false;

    const char* const from = *first == '+' ? number : first;
    float parsed = 0.0f;
    const std::from_chars_result result = std::from_chars(from, p, parsed, std::chars_format::general);
    if (result.ptr != p)
        return false;
    if (result.ec == std::errc::result_out_of_range)
    {
        // The extraction gives the underflowed value (a zero of the right sign) and fails on
        // overflow.
        const std::string token(from, p);
        parsed = strtof_l(token.c_str(), nullptr, classicLocale());
        if (std::isinf(parsed))
            return false;
    }
    else if (result.ec != std::errc())
    {
        return false;
    }
    value = parsed;
    return true;
}

bool parseWord(std::string_view field, std::string& word)
{
    const char* const end = field.data() + field.size();
    const char* const first = skipSpace(field.data(), end);
    const char* p = first;
    while (p < end && !isSpace(*p))
        ++p;
    if (p == first)
        return false;
    word.assign(first, p);
    return true;
}

} // namespace ChannelText
