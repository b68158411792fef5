// The options file syntax and typed look-ups, as tables of file texts and look-ups.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <streambuf>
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

// Every string lookup passes this default, so an expected value equal to it means the lookup found
// no usable value for that section and key.
const char* const kDefault = "<default>";

// One getString row: section and key may be null, and expected is the text the lookup must return.
struct StringLookup
{
    const char* section;
    const char* key;
    const char* expected;
};

// Expected results against kRules. The first of the repeated dup values wins. A later [A] header
// discards its lines until the next valid header, so second and stillDiscarded give the default.
// Headers like [B and [] leave A current. Keys and values are trimmed but keep inner spaces. Only
// a ';' in the first column starts a comment. A value splits at the first '='. Section names are
// case-sensitive and keep their spaces.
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

// Which typed getter a NumberLookup row calls.
enum class Get
{
    Int,
    Float,
    Bool
};

// def and expected are held as doubles and converted at the call to int32_t, float or bool
// (nonzero is true).
struct NumberLookup
{
    const char* section;
    const char* key;
    Get get;
    double def;
    double expected;
};

// getInt takes the leading number, so "12abc" gives 12 and "1.9" gives 1. Text with no number
// gives 0 rather than the default. "2,5" reads as 2. "true" reads as false and "2" as true, so
// booleans are numeric. 1.9f widened to double and narrowed back equals getFloat's result exactly.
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
    // Beyond the float range: not finite as a float, so unreadable (NonFiniteFloats has the line).
    {"Nums", "huge", Get::Float, 0.5, 0.5},
    {"Nums", "missing", Get::Float, 0.25, 0.25},
    {"Nums", "word", Get::Bool, 1, 0},
    {"Nums", "two", Get::Bool, 0, 1},
    {"Nums", "missing", Get::Bool, 1, 1},
    {"Nums", "missing", Get::Bool, 0, 0},
};

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb"; kRules' last line has no LF and so gets
// no CR.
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

// Parses text from a stream, then runs both tables against it; the ASSERT ends the check early if
// parsing fails.
void checkRules(const std::string& text)
{
    OptionsFile options;
    std::istringstream in(text);
    ASSERT_TRUE(options.parse(in));
    // The lookup of huge reports itself: tested in NonFiniteFloats.
    testing::internal::CaptureStdout();

    // Each string row uses the same options parsed once above, so lookups must not change what
    // later lookups see.
    for (const StringLookup& l : kStringLookups)
    {
        // Null members print as "null" because concatenating a null char pointer into a
        // std::string is undefined.
        SCOPED_TRACE(std::string("[") + (l.section ? l.section : "null") + "] " + (l.key ? l.key : "null"));
        EXPECT_EQ(options.getString(l.section, l.key, kDefault), l.expected);
    }
    for (const NumberLookup& l : kNumberLookups)
    {
        // The getter shows as its enumerator value: 0 Int, 1 Float, 2 Bool.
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
    // Ends the capture opened before the loops and drops its text; a capture must end before the
    // next one starts.
    testing::internal::GetCapturedStdout();
}

// The same tables must hold whether lines end in LF or CR LF.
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
    // Resets both the C++ global locale and the C library locale, since the test changes both.
    ~GlobalLocale()
    {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }
};

TEST(OptionsFile, NumbersIgnoreACommaDecimalLocale)
{
    GlobalLocale restore;
    // The test needs this locale installed and fails at this point without it.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the locale de_DE.UTF-8 must be generated on this machine";
    std::locale::global(std::locale("de_DE.UTF-8"));
    // Confirms the C library really reads a comma as the decimal point, so the "comma" row reading
    // 2 shows numbers are parsed independently of the locale.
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
    // The three leading bytes make the first header unreadable while [T] still reads. A missing
    // final LF and trailing blank CR LF lines change nothing.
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
        // Parsing succeeds even on empty text or text with only comments.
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
    // A successful load prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(loaded.getString(" Spaced ", "k", kDefault), "8");

    // The path is a value, never a format.
    const std::string missing = TestSupport::TempPath("no such %s%n%d.ini");
    testing::internal::CaptureStdout();
    OptionsFile absent;
    EXPECT_FALSE(absent.load(missing));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: Unable to read options file: " + missing + ".\n");
    EXPECT_EQ(absent.getInt("A", "dup", 4), 4);

    // A folder opens but cannot be read: unreadable, not an empty file of defaults.
    const std::string folder = TestSupport::TempPath("");
    testing::internal::CaptureStdout();
    OptionsFile directory;
    // The load fails with the same warning as a missing file, and leaves no values behind.
    EXPECT_FALSE(directory.load(folder));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: Unable to read options file: " + folder + ".\n");

    std::istringstream broken("[A]\ndup=1\n");
    // failbit is set before parse is called: parse returns false and prints the stream warning,
    // which names no path.
    broken.setstate(std::ios::failbit);
    testing::internal::CaptureStdout();
    OptionsFile unread;
    EXPECT_FALSE(unread.parse(broken));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: Unable to read options stream\n");
}

// A float that does not read as a finite number would reach the solver and the wire as nan or
// inf: it gives the default and one line, under the same number rules in any process locale.
TEST(OptionsFile, NonFiniteFloatsGiveTheDefaultWithOneLine)
{
    // Values that only begin with nan or inf, such as "nano", "infinite" and "+Inf;note", are
    // rejected like the plain ones, as are "1e39" and "-1e39", which exceed the float range.
    const char* const values[] = {"nan", "NaN", "-nan", "nan(0x7)", "nano", "inf", "-inf", "INF", "infinity",
                                  "infinite", "1e39", "-1e39", "+Inf;note"};
    std::string text = "[Solver]\n";
    for (size_t i = 0; i < std::size(values); ++i)
        text += "k" + std::to_string(i) + "=" + values[i] + "\n";
    // 3.4e38 lies just inside the float range and reads back exactly. 1e-50 underflows to 0 with
    // no warning, so only a non-finite result triggers the warning.
    text += "finite=3.4e38\nsmall=1e-50\n";
    const std::string path = TestSupport::WriteTempFile("nonfinite.ini", text);

    for (const char* locale : {"C", "de_DE.UTF-8"})
    {
        SCOPED_TRACE(locale);
        // Restores the locale at the end of each pass, so the C pass runs before the comma-decimal
        // one changes anything.
        GlobalLocale restore;
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        OptionsFile options;
        ASSERT_TRUE(options.load(path));
        for (size_t i = 0; i < std::size(values); ++i)
        {
            SCOPED_TRACE(values[i]);
            const std::string key = "k" + std::to_string(i);
            testing::internal::CaptureStdout();
            EXPECT_EQ(options.getFloat("Solver", key.c_str(), 0.25f), 0.25f);
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      "WARNING: Not a finite number, default used: [Solver] " + key + " in options file: " + path +
                          ".\n");
            // getString still returns the raw text, so only getFloat rejects these values.
            EXPECT_EQ(options.getString("Solver", key.c_str(), ""), values[i]);
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(options.getFloat("Solver", "finite", 0.0f), 3.4e38f);
        EXPECT_EQ(options.getFloat("Solver", "small", 1.0f), 0.0f);
        EXPECT_EQ(options.getFloat("Solver", "missing", 0.5f), 0.5f);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }

    // A stream has no path.
    std::istringstream in("[A]\nk=inf\n");
    // Options parsed from a stream are named "options stream" in the warning in place of a path.
    OptionsFile streamed;
    ASSERT_TRUE(streamed.parse(in));
    testing::internal::CaptureStdout();
    EXPECT_EQ(streamed.getFloat("A", "k", 1.0f), 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: Not a finite number, default used: [A] k in options file: options stream.\n");
}

// The text of the cap's refusal for a source.
std::string tooLarge(const std::string& source)
{
    // Built from kMaxOptionsBytes, so the expected message follows the cap if its value changes.
    return "WARNING: Options file larger than " + std::to_string(kMaxOptionsBytes) + " bytes, not read: " + source +
           ".\n";
}

// Writes a file of exactly size bytes: a section with one key, then a comment filling the rest.
std::string writeFileOfSize(const std::string& name, std::size_t size)
{
    // The nine-byte head, size minus ten bytes of fill, then a LF. For size 100 that is 9 + 90 + 1
    // bytes; size must be at least 10.
    const std::string path = TestSupport::TempPath(name);
    std::ofstream out(path, std::ios::binary);
    const std::string head = "[S]\nk=1\n;";
    out << head;
    const std::string fill(64 * 1024, 'x');
    for (std::size_t left = size - head.size() - 1; left > 0;)
    {
        // The fill is written in chunks of at most 64 KiB, so a file near the cap needs no buffer
        // of its size.
        const std::size_t n = left < fill.size() ? left : fill.size();
        out.write(fill.data(), std::streamsize(n));
        left -= n;
    }
    out << '\n';
    return path;
}

// A stream that never ends, without holding what it gives.
class EndlessBuffer : public std::streambuf
{
public:
    // 4096 semicolons with no line feed: the parser sees one line that never ends.
    EndlessBuffer() : m_Chunk(4096, ';') {}

protected:
    int_type underflow() override
    {
        // Each underflow points the get area at the same chunk again, so reading never reaches EOF
        // and memory never grows; only the size cap can end the parse.
        setg(m_Chunk.data(), m_Chunk.data(), m_Chunk.data() + m_Chunk.size());
        return traits_type::to_int_type(m_Chunk[0]);
    }

private:
    std::string m_Chunk;
};

// A file is read with a bounded read: one that passes the cap is refused as an unreadable one is,
// whether or not it has a size (/dev/zero never ends and has no line end); pipes stay readable.
TEST(OptionsFile, FilesAboveTheSizeCapAreRefused)
{
    int ends[2];
    // Writes seven bytes, then closes the write end so a reader sees EOF after "[S]\nk=1".
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string piped = "[S]\nk=1";
    ASSERT_EQ(::write(ends[1], piped.data(), piped.size()), ssize_t(piped.size()));
    ::close(ends[1]);

    struct Case
    {
        std::string path;
        bool loads;
    };
    // A file of exactly the cap loads and one byte more is refused. /dev/zero has no size yet is
    // refused by the same cap. The pipe, reached through /dev/fd, loads normally.
    const Case cases[] = {
        {writeFileOfSize("atcap.ini", kMaxOptionsBytes), true},
        {writeFileOfSize("overcap.ini", kMaxOptionsBytes + 1), false},
        {"/dev/zero", false},
        {"/dev/fd/" + std::to_string(ends[0]), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        OptionsFile options;
        testing::internal::CaptureStdout();
        EXPECT_EQ(options.load(c.path), c.loads);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.loads ? "" : tooLarge(c.path));
        // A refused file keeps no values: the lookup gives the default.
        EXPECT_EQ(options.getString("S", "k", kDefault), c.loads ? "1" : kDefault);
    }
    ::close(ends[0]);

    EndlessBuffer endless;
    std::istream in(&endless);
    OptionsFile streamed;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(streamed.parse(in));
    // A stream past the cap is refused with the same message, naming "options stream".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), tooLarge("options stream"));
}

} // namespace
