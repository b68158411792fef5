// The text of the subject channels without streams: numbers written as a default-formatted
// stream writes a double, fields read as formatted extraction in the classic locale reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ChannelText
{

// Appends value as an ostream with default flags and the classic locale writes it: six
// significant digits, the shorter of fixed and scientific notation as %g chooses, "inf",
// "-inf", "nan", "-nan" for the non-finite values.
void appendNumber(std::string& line, double value);
void appendNumber(std::string& line, uint32_t value);

// Appends text with every character that would break a line or shift a field (comma, CR, LF,
// NUL) replaced by '_'. True when something was replaced.
bool appendFieldText(std::string& line, std::string_view text);

// The same acceptance and value as `stream >> value` on a classic-locale stream over the field:
// leading white space skipped, the longest prefix that the extraction collects taken, the rest
// ignored. False where the extraction fails (nothing numeric, an exponent without digits, a
// value beyond the type's range); value is then left unchanged.
bool parseInt(std::string_view field, int32_t& value);
bool parseFloat(std::string_view field, float& value);
// The first word: leading white space skipped, up to the next white space. False for a field of
// white space only.
bool parseWord(std::string_view field, std::string& word);

} // namespace ChannelText
