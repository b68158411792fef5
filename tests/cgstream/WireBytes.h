// Byte vectors written as hex text for the CG stream tests, and their printing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace CGTest
{

// "E9 03 00 00, 41" -> bytes; anything but hex digits separates.
inline std::vector<char> Hex(const std::string& text)
{
    // Holds the bytes built so far, in the order their digit pairs appear.
    std::vector<char> bytes;
    // Counts hex digits since the last byte was pushed; a digit left unpaired at the end is
    // dropped, so "ABC" gives one byte.
    int nibbles = 0;
    unsigned value = 0;
    for (char c : text)
    {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // Spaces, commas and any other non-hex characters are skipped; a "0x" prefix is not
        // recognised, so its 0 counts as a digit.
        if (digit < 0)
            continue;
        // Builds the byte high digit first: "E9" gives 14 * 16 + 9 = 233, stored as char(233).
        value = value * 16 + unsigned(digit);
        if (++nibbles == 2)
        {
            bytes.push_back(char(value));
            nibbles = 0;
            value = 0;
        }
    }
    return bytes;
}

inline std::string ToHex(const std::vector<char>& bytes)
{
    std::string text;
    // Two digits, a space and the terminating NUL fill exactly four characters.
    char part[4];
    for (char c : bytes)
    {
        // The cast through uint8_t keeps a negative char such as -23 printing as "E9" rather than
        // sign-extended; each byte is followed by a space, the last one included.
        std::snprintf(part, sizeof part, "%02X ", unsigned(uint8_t(c)));
        text += part;
    }
    return text;
}

// Parts are appended in the order given; an empty part adds nothing.
inline std::vector<char> Concat(std::initializer_list<std::vector<char>> parts)
{
    std::vector<char> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace CGTest
