// The registry text file: reading, faults with their line, and writing back what was read.
#include <gtest/gtest.h>

#include <string>

#include "RegistryFile.h"

using WinLayer::RegistryFile;
using WinLayer::RegValue;

namespace
{

// Only the text is set; the type stays at RegValue's default, which a plain name=text line must
// also parse to for the equality checks below to hold.
RegValue String(const std::string& text)
{
    RegValue value;
    value.text = text;
    return value;
}

RegValue Dword(uint32_t number)
{
    RegValue value;
    value.type = RegValue::Type::Dword;
    value.number = number;
    return value;
}

} // namespace

TEST(RegistryFile, ReadsKeysAndValues)
{
    // Mixes CRLF and LF endings, ; and # comments, a blank line, blanks around a key line and a
    // value name, doubled and trailing backslashes in a key, and values with sz: or dword:
    // prefixes.
    const std::string text =
        "; HKEY_LOCAL_MACHINE\r\n"
        "# another comment\n"
        "\n"
        "  [Software\\\\Brantix\\Brantix Orvane 1.2.2\\]  \r\n"
        "InstallDir=C:\\Program Files\\Brantix\\Orvane\\\r\n"
        "  Padded =   kept from here  \n"
        "Build=dword:A2\n"
        "Text=sz:dword:1\n"
        "Lead=sz:  x\n"
        "Empty=\n"
        "a=b=c\n"
        "[Other]\n"
        "Build=dword:ffffffff\n"
        "[software\\BRANTIX\\Brantix Orvane 1.2.2]\n"
        "build=dword:1\n"
        // Blanks at the ends of a key name are part of it: two more keys.
        "[Software\\Brantix\\Brantix Orvane 1.2.2 ]\n"
        "Build=dword:2\n"
        "[ Software\\Brantix]\n"
        "Build=dword:3\n";
    RegistryFile registry;
    std::string error;
    ASSERT_TRUE(registry.Parse(text, error)) << error;

    // The lookup form of the first key line: the doubled backslash became one separator and the
    // trailing one was dropped.
    const std::string key = "Software\\Brantix\\Brantix Orvane 1.2.2";
    struct Case
    {
        std::string key;
        std::string name;
        RegValue value;
    };
    // Lookups ignore case in key and name. Blanks right after = are dropped but trailing ones
    // kept, so "   kept from here  " reads as "kept from here  "; after sz: the rest is kept
    // verbatim, blanks and a dword: prefix included; only the first = splits name from value.
    const Case cases[] = {
        {key, "InstallDir", String("C:\\Program Files\\Brantix\\Orvane\\")},
        {"SOFTWARE\\brantix\\BRANTIX ORVANE 1.2.2", "installdir", String("C:\\Program Files\\Brantix\\Orvane\\")},
        {key, "Padded", String("kept from here  ")},
        {key, "Build", Dword(1)}, // the later line wins, whatever the case of its key
        {key, "Text", String("dword:1")},
        {key, "Lead", String("  x")},
        {key, "Empty", String("")},
        {key, "a", String("b=c")},
        {"Other", "Build", Dword(0xffffffffu)},
        {key + " ", "Build", Dword(2)},
        {" Software\\Brantix", "Build", Dword(3)},
    };
    for (const Case& c : cases)
    {
        const RegValue* value = registry.Find(c.key, c.name);
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_TRUE(*value == c.value) << c.name;
    }
    EXPECT_EQ(registry.Find(key, "Missing"), nullptr);
    // A value belongs to one key only: the parent key does not see its child's InstallDir.
    EXPECT_EQ(registry.Find("Software\\Brantix", "InstallDir"), nullptr);

    // A key counts as present when it or a key below it was read, so the parent and the empty root
    // exist; a partial segment or an unread child does not.
    EXPECT_TRUE(registry.HasKey(key));
    EXPECT_TRUE(registry.HasKey("software\\brantix"));
    EXPECT_TRUE(registry.HasKey(""));
    EXPECT_FALSE(registry.HasKey("Software\\Brant"));
    EXPECT_FALSE(registry.HasKey("Software\\Brantix\\Brantix Orvane 1.2.2\\Sub"));
    EXPECT_FALSE(registry.HasKey("Software\\Brantix\\ Brantix Orvane 1.2.2"));
    EXPECT_FALSE(registry.HasKey("Software \\Brantix"));
    // The key read with a leading blank is a different key, so its Build is not found without the
    // blank.
    EXPECT_EQ(registry.Find("Software\\Brantix", "Build"), nullptr);
}

TEST(RegistryFile, FaultsNameTheirLineAndLeaveNothing)
{
    struct Case
    {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"[Software", "line 1: key line without a closing ]"},
        {"[", "line 1: key line without a closing ]"},
        {"[a] b", "line 1: key line without a closing ]"},
        {"x=1", "line 1: value before the first key"},
        {"[k]\r\n\r\njunk", "line 3: neither a key, a value nor a comment"},
        {"[k]\n =v", "line 2: value without a name"},
        {"[k]\nv=dword:", "line 2: dword value is not 1 to 8 hex digits"},
        {"[k]\nv=dword:123456789", "line 2: dword value is not 1 to 8 hex digits"},
        {"[k]\nv=dword:12g", "line 2: dword value is not 1 to 8 hex digits"},
        {"[k]\nv=dword:1 ", "line 2: dword value is not 1 to 8 hex digits"},
    };
    for (const Case& c : cases)
    {
        RegistryFile registry;
        std::string error;
        // A good parse first, so the check that k is gone shows that a failed Parse drops what an
        // earlier one loaded.
        ASSERT_TRUE(registry.Parse("[k]\nv=1\n", error));
        EXPECT_FALSE(registry.Parse(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(registry.HasKey("k"));
    }
}

TEST(RegistryFile, WritesWhatItReadsBack)
{
    RegistryFile registry;
    const std::string key = "Software\\Brantix\\Brantix Orvane 1.2.2";
    // Texts a written line could misread: empty, leading blanks or tab, trailing blanks, and text
    // that begins like a dword: or sz: prefix.
    const RegValue values[] = {String("C:\\Orvane\\"), String(""),  String("  lead"),  String("\ttab"),
                               String("dword:5"),      String("sz:x"), String("trail  "), Dword(0),
                               Dword(0xa2)};
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i)
        ASSERT_TRUE(registry.Set(key, "v" + std::to_string(i), values[i]));
    // End and doubled separators are dropped, and a later Set differing only in case reaches the
    // same key and name, so a lookup finds the later value.
    ASSERT_TRUE(registry.Set("\\Other\\\\Key\\", "V0", String("x")));
    ASSERT_TRUE(registry.Set("other\\key", "v0", String("replaced")));

    RegistryFile reread;
    std::string error;
    ASSERT_TRUE(reread.Parse(registry.Serialize(), error)) << error;
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i)
    {
        const RegValue* value = reread.Find(key, "v" + std::to_string(i));
        ASSERT_NE(value, nullptr) << i;
        EXPECT_TRUE(*value == values[i]) << i;
    }
    ASSERT_NE(reread.Find("Other\\Key", "V0"), nullptr);
    EXPECT_EQ(reread.Find("Other\\Key", "V0")->text, "replaced");
    EXPECT_EQ(reread.Serialize(), registry.Serialize());
    // Keys come out in the order first set, as a key line with no end separators, then each value
    // as name=text with no prefix, even when the text is empty.
    EXPECT_EQ(registry.Serialize().rfind("[Software\\Brantix\\Brantix Orvane 1.2.2]\nv0=C:\\Orvane\\\nv1=\n", 0), 0u);
}

TEST(RegistryFile, RefusesWhatALineCannotHold)
{
    struct Case
    {
        std::string key;
        std::string name;
        std::string value;
    };
    // Refused: an empty name, blanks at either end of a name, an = or a leading [, ; or # in it,
    // and a line break or carriage return in any part; a refused Set adds nothing.
    const Case cases[] = {
        {"k", "", "v"},      {"k", " n", "v"},   {"k", "n ", "v"},     {"k", "a=b", "v"}, {"k", "[n", "v"},
        {"k", ";n", "v"},    {"k", "#n", "v"},   {"k", "n\n", "v"},    {"k", "n", "a\nb"}, {"k", "n", "a\r"},
        {"k\nj", "n", "v"},
    };
    for (const Case& c : cases)
    {
        RegistryFile registry;
        EXPECT_FALSE(registry.Set(c.key, c.name, String(c.value))) << c.name << "|" << c.value;
        EXPECT_EQ(registry.Serialize(), "");
    }
}
