// The options file syntax and typed look-ups, as tables of file texts and look-ups.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>

#include "OptionsFile.h"
#include "TempFiles.h"

namespace
{

// Every rule of the syntax in one file; the last line has no line feed.
const char* const kRules =
    "stray=before any header\n"
    "; comment=1\n"
    "[A]\n"
    "dup=1\n"
    "dup=2\n"
    "  spaced key \t=\t inner  value \t\n"
    "empty=\n"
    "blank= \t \n"
    "=novalue\n"
    "eq=a=b\n"
    "semi=12;note\n"
    " ;x=3\n"
    "noequals\n"
    "[B\n"
    "afterbad=6\n"
    "[]\n"
    "afterempty=7\n"
    "[A]\n"
    "dup=3\n"
    "second=5\n"
    "[C\n"
    "stillDiscarded=1\n"
    "[ Spaced ]\n"
    "k=8\n"
    "[Nums] ignored after the bracket\n"
    "int=12abc\n"
    "trunc=1.9\n"
    "word=true\n"
    "two=2\n"
    "exp=1e3\n"
    "plus=+2.5\n"
    "neg=-3\n"
    "comma=2,5\n"
    "text=abc\n"
    "huge=1e39\n"
    "last=9";

const char* const kDefault = "<default>";

struct StringLookup
{
    const char* section;
    const char* key;
    const char* expected;
};

const StringLookup kStringLookups[] = {
    {"A", "stray", kDefault},
    {"A", "dup", "1"},
    {"A", "spaced key", "inner  value"},
    {"A", "empty", kDefault},
    {"A", "blank", kDefault},
    {"A", "", kDefault},
    {"A", "eq", "a=b"},
    {"A", "semi", "12;note"},
    {"A", ";x", "3"},
    {"A", "; comment", kDefault},
    {"A", "afterbad", "6"},
    {"A", "afterempty", "7"},
    {"A", "second", kDefault},
    {"A", "stillDiscarded", kDefault},
    {"a", "dup", kDefault},
    {"B", "afterbad", kDefault},
    {"Spaced", "k", kDefault},
    {" Spaced ", "k", "8"},
    {"Nums", "text", "abc"},
    {"Nums", "last", "9"},
    {"Missing", "k", kDefault},
    {nullptr, "k", kDefault},
    {"A", nullptr, kDefault},
};

enum class Get
{
    Int,
    Float,
    Bool
};

struct NumberLookup
{
    const char* section;
    const char* key;
    Get get;
    double def;
    double expected;
};

const NumberLookup kNumberLookups[] = {
    {"A", "dup", Get::Int, 7, 1},
    {"A", "semi", Get::Int, 7, 12},
    {"A", "second", Get::Int, 7, 7},
    {"Nums", "int", Get::Int, 0, 12},
    {"Nums", "trunc", Get::Int, 0, 1},
    {"Nums", "trunc", Get::Float, 0, 1.9f},
    {"Nums", "text", Get::Int, 5, 0},
    {"Nums", "text", Get::Float, 5, 0},
    {"Nums", "exp", Get::Float, 0, 1000},
    {"Nums", "plus", Get::Float, 0, 2.5},
    {"Nums", "plus", Get::Int, 0, 2},
    {"Nums", "neg", Get::Int, 0, -3},
    {"Nums", "neg", Get::Float, 0, -3},
    {"Nums", "comma", Get::Float, 0, 2},
    {"Nums", "huge", Get::Float, 0, HUGE_VAL},
    {"Nums", "missing", Get::Float, 0.25, 0.25},
    {"Nums", "word", Get::Bool, 1, 0},
    {"Nums", "two", Get::Bool, 0, 1},
    {"Nums", "missing", Get::Bool, 1, 1},
    {"Nums", "missing", Get::Bool, 0, 0},
};

std::string withCrLf(const std::string& text)
{
    std::string result;
    for (char c : text)
    {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

void checkRules(const std::string& text)
{
    OptionsFile options;
    std::istringstream in(text);
    ASSERT_TRUE(options.parse(in));

    for (const StringLookup& l : kStringLookups)
    {
        SCOPED_TRACE(std::string("[") + (l.section ? l.section : "null") + "] " + (l.key ? l.key : "null"));
        EXPECT_EQ(options.getString(l.section, l.key, kDefault), l.expected);
    }
    for (const NumberLookup& l : kNumberLookups)
    {
        SCOPED_TRACE(std::string("[") + l.section + "] " + l.key + " as " + std::to_string(int(l.get)));
        switch (l.get)
        {
        case Get::Int:
            EXPECT_EQ(options.getInt(l.section, l.key, int32_t(l.def)), int32_t(l.expected));
            break;
        case Get::Float:
            EXPECT_EQ(options.getFloat(l.section, l.key, float(l.def)), float(l.expected));
            break;
        case Get::Bool:
            EXPECT_EQ(options.getBool(l.section, l.key, l.def != 0), l.expected != 0);
            break;
        }
    }
}

TEST(OptionsFile, LookupsFollowTheSyntaxWithLfAndCrLf)
{
    {
        SCOPED_TRACE("LF");
        checkRules(kRules);
    }
    {
        SCOPED_TRACE("CR LF");
        checkRules(withCrLf(kRules));
    }
}

// Restores the classic locale however the test ends.
struct GlobalLocale
{
    ~GlobalLocale()
    {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }
};

TEST(OptionsFile, NumbersIgnoreACommaDecimalLocale)
{
    GlobalLocale restore;
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the locale de_DE.UTF-8 must be generated on this machine";
    std::locale::global(std::locale("de_DE.UTF-8"));
    ASSERT_EQ(std::atof("2,5"), 2.5) << "de_DE.UTF-8 is not comma-decimal";

    checkRules(kRules);
}

TEST(OptionsFile, SmallFiles)
{
    struct Case
    {
        const char* text;
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"", "S", "k", kDefault},
        {"; only a comment\n\n;another\n", "S", "k", kDefault},
        {"\xEF\xBB\xBF[S]\nk=1\n[T]\nk=2\n", "S", "k", kDefault},
        {"\xEF\xBB\xBF[S]\nk=1\n[T]\nk=2\n", "T", "k", "2"},
        {"[S]\nk=no final line feed", "S", "k", "no final line feed"},
        {"[S]\r\nk=1\r\n\r\n", "S", "k", "1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        OptionsFile options;
        std::istringstream in(c.text);
        EXPECT_TRUE(options.parse(in));
        EXPECT_EQ(options.getString(c.section, c.key, kDefault), c.expected);
    }
}

TEST(OptionsFile, LoadReadsTheFileAndReportsFailures)
{
    const std::string path = TestSupport::WriteTempFile("options.ini", withCrLf(kRules));
    testing::internal::CaptureStdout();
    OptionsFile loaded;
    EXPECT_TRUE(loaded.load(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(loaded.getString(" Spaced ", "k", kDefault), "8");

    // The path is a value, never a format.
    const std::string missing = TestSupport::TempPath("no such %s%n%d.ini");
    testing::internal::CaptureStdout();
    OptionsFile absent;
    EXPECT_FALSE(absent.load(missing));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: Unable to read options file: " + missing + ".\n");
    EXPECT_EQ(absent.getInt("A", "dup", 4), 4);

    std::istringstream broken("[A]\ndup=1\n");
    broken.setstate(std::ios::failbit);
    testing::internal::CaptureStdout();
    OptionsFile unread;
    EXPECT_FALSE(unread.parse(broken));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: Unable to read options stream\n");
}

} // namespace
