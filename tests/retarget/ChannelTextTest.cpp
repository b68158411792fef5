// The channel's numbers and fields against the classic-locale streams they replace: the same
// text for every double, the same accept/reject and value for every field.
#include "ChannelText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string streamText(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

std::string channelText(double value)
{
    std::string text;
    ChannelText::appendNumber(text, value);
    return text;
}

double fromBits(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The value, its neighbours a few ulps either way, and the same with the sign turned.
void addAround(std::vector<double>& values, double value, int steps = 3)
{
    for (double sign : {1.0, -1.0})
    {
        double below = sign * value, above = sign * value;
        values.push_back(sign * value);
        for (int i = 0; i < steps; ++i)
        {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, sign * HUGE_VAL);
            values.push_back(below);
            values.push_back(above);
        }
    }
}

TEST(ChannelTextTest, NumbersAreTheStreamsTextForEdgeValues)
{
    std::vector<double> values = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  fromBits(0x7ff0000000000001ull),  // signalling NaN
                                  fromBits(0xfff8dead00000000ull),  // negative NaN with a payload
                                  0.5,
                                  2.5,
                                  1234565.0,
                                  0.0000125,
                                  0.08715574274765817};
    // Denormals, the normal limits, float's limits as the client's doubles carry them.
    for (double v : {std::numeric_limits<double>::denorm_min(), 1e-320, 2.2250738585072009e-308, DBL_MIN, DBL_MAX,
                     1e300, double(FLT_MIN), double(FLT_MAX), double(std::numeric_limits<float>::denorm_min())})
        addAround(values, v);
    // Where %g switches notation (below 1e-4, from 999999.5 up), where six digits round up a
    // decade, and the decades around them.
    for (double v : {1e-5, 1e-4, 9.999995e-5, 9.9999949999e-5, 1e5, 99999.95, 999999.5, 1e6, 9.999995, 0.9999995})
        addAround(values, v, 5);
    for (int e = -30; e <= 30; ++e)
        addAround(values, std::pow(10.0, e), 1);

    for (double value : values)
        EXPECT_EQ(channelText(value), streamText(value)) << std::hexfloat << value;
}

TEST(ChannelTextTest, NumbersAreTheStreamsTextForARandomSample)
{
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> pose(-3000.0, 3000.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> exponent(-320.0, 308.0);
    int mismatches = 0;
    for (int i = 0; i < 100000 && mismatches < 10; ++i)
    {
        // Any bit pattern (every class of double), then the values a stage sends.
        const double values[] = {fromBits(random()), pose(random), unit(random),
                                 unit(random) * std::pow(10.0, exponent(random))};
        for (double value : values)
        {
            const std::string expected = streamText(value);
            if (channelText(value) != expected)
            {
                ++mismatches;
                ADD_FAILURE() << std::hexfloat << value << ": " << channelText(value) << " != " << expected;
            }
        }
    }
}

TEST(ChannelTextTest, FrameNumbersAreUnsignedDecimals)
{
    for (uint32_t n : {0u, 1u, 9u, 10u, 1234u, 2147483648u, 4294967295u})
    {
        std::string text;
        ChannelText::appendNumber(text, n);
        EXPECT_EQ(text, std::to_string(n));
    }
}

// What `stream >> value` gives on a classic-locale stream over the field.
template <class T>
bool streamParse(const std::string& field, T& value)
{
    std::istringstream in(field);
    in.imbue(std::locale::classic());
    return static_cast<bool>(in >> value);
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Each accessor's parse against the stream's: success, and the value bit for bit.
::testing::AssertionResult ParsesAsTheStream(const std::string& field)
{
    int32_t streamInt = 0, channelInt = 0;
    const bool intByStream = streamParse(field, streamInt);
    const bool intByChannel = ChannelText::parseInt(field, channelInt);
    if (intByStream != intByChannel || (intByStream && streamInt != channelInt))
        return ::testing::AssertionFailure() << "int of '" << field << "': stream " << intByStream << " " << streamInt
                                             << ", channel " << intByChannel << " " << channelInt;

    float streamFloat = 0.0f, channelFloat = 0.0f;
    const bool floatByStream = streamParse(field, streamFloat);
    const bool floatByChannel = ChannelText::parseFloat(field, channelFloat);
    if (floatByStream != floatByChannel || (floatByStream && !sameBits(streamFloat, channelFloat)))
        return ::testing::AssertionFailure() << "float of '" << field << "': stream " << floatByStream << " "
                                             << std::hexfloat << streamFloat << ", channel " << floatByChannel << " "
                                             << channelFloat;

    std::string streamWord, channelWord;
    const bool wordByStream = streamParse(field, streamWord);
    const bool wordByChannel = ChannelText::parseWord(field, channelWord);
    if (wordByStream != wordByChannel || (wordByStream && streamWord != channelWord))
        return ::testing::AssertionFailure() << "word of '" << field << "': stream " << wordByStream << " '"
                                             << streamWord << "', channel " << wordByChannel << " '" << channelWord
                                             << "'";
    return ::testing::AssertionSuccess();
}

TEST(ChannelTextTest, FieldsParseAsTheStreamForEdgeFields)
{
    const std::vector<std::string> fields = {
        "", " ", "\t\v\f\r\n", "1", "+1", "-1", "+-1", "-+1", "--1", "+", "-", "0", "-0", "+0", "00", "0000001",
        "00.000e-000", "7.9", "1.5e+002", " 42x", "  Hips  ", "Left Hand", "abc", "42 43", "\v1", "1,5",
        // The exponent: its digits are needed once it is taken.
        "1e", "1E", "1e+", "1e-", "1ex", "1e+x", "1e5", "1E5", "1e+5", "1e-5", "1e5e5", "1e5.5", "1e+-5", "e5",
        ".e5", "0e5", "0.e1", "-0e-0",
        // Points.
        ".", "-.", "+.", ".5", "-.5", "5.", "1.e5", "1.2.3", "..5",
        // What the extraction never takes: hexadecimal, names of non-finite values.
        "0x10", "0X1p3", "inf", "-inf", "nan", "-nan", "NaN", "infinity", "1nan",
        // float's range: its limit, overflow, the subnormals and underflow to zero.
        "3.4028235e38", "3.40282346e38", "3.4028236e38", "3.40282357e38", "3.5e38", "1e39", "-1e39", "1e400",
        "1.17549435e-38", "1e-40", "1.4e-45", "1e-45", "7.1e-46", "7.006492e-46", "7e-46", "1e-46", "-1e-46",
        "1e-400", "-1e-400", "0.000000000000000000000000000000000000000000001401298464324817",
        // int's range, and beyond long's.
        "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999", "9223372036854775807",
        "9223372036854775808", "-9223372036854775809", "18446744073709551616",
        "123456789012345678901234567890123456789012345678901234567890",
        std::string("1\0" "2", 3), std::string("\0" "5", 2), "1\xff", "\xa0" "1"};
    for (const std::string& field : fields)
        EXPECT_TRUE(ParsesAsTheStream(field));
}

TEST(ChannelTextTest, FieldsParseAsTheStreamForARandomSample)
{
    std::mt19937_64 random(42);
    // Short strings over the characters the grammar turns on, with a stray byte now and then.
    const std::string alphabet = "0123456789+-.eE x\t,";
    std::uniform_int_distribution<size_t> length(0, 12);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size());
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> digits(1, 12);
    int failures = 0;
    for (int i = 0; i < 100000 && failures < 10; ++i)
    {
        std::string junk;
        for (size_t n = length(random); n > 0; --n)
        {
            const size_t k = pick(random);
            junk += k < alphabet.size() ? alphabet[k] : static_cast<char>(byte(random));
        }
        // Any float, and any double, written with up to a dozen digits: rounding, subnormals,
        // overflow beyond float's range.
        uint32_t floatBits = static_cast<uint32_t>(random());
        float f;
        std::memcpy(&f, &floatBits, sizeof f);
        char text[2][48];
        std::snprintf(text[0], sizeof text[0], "%.*g", digits(random), static_cast<double>(f));
        std::snprintf(text[1], sizeof text[1], "%.*e", digits(random), fromBits(random()));
        for (const std::string& field : {junk, std::string(text[0]), std::string(text[1])})
        {
            const ::testing::AssertionResult same = ParsesAsTheStream(field);
            if (!same)
            {
                ++failures;
                ADD_FAILURE() << same.message();
            }
        }
    }
}

// Only what would break the line or shift a field is replaced.
TEST(ChannelTextTest, FieldTextReplacesLineBreakingCharacters)
{
    const struct
    {
        std::string name;
        const char* written;
        bool replaced;
    } cases[] = {
        {"LeftHand", "LeftHand", false},
        {"Left Hand", "Left Hand", false},
        {"", "", false},
        {"Left,Hand", "Left_Hand", true},
        {"Hand\r\n", "Hand__", true},
        {"a\nb", "a_b", true},
        {std::string("a\0b", 3), "a_b", true},
        {",,", "__", true},
        {"Fu\xc3\x9f;|\t", "Fu\xc3\x9f;|\t", false},
    };
    for (const auto& c : cases)
    {
        std::string line = "frame,";
        EXPECT_EQ(ChannelText::appendFieldText(line, c.name), c.replaced) << c.written;
        EXPECT_EQ(line, std::string("frame,") + c.written);
    }
}

} // namespace
