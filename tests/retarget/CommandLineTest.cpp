// The command-line grammar of the retargeting server, as one table of command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

namespace
{

// The entry a case expects, compared field by field with the CharacterSpec that parseArguments
// fills: file, source, name, isRigidBody and importScale.
struct Entry
{
    std::string file, source, name;
    bool rigid;
    float scale;
};

// The option globals a case expects after parsing; each initializer is what the test expects when
// the command line leaves that option alone, so an empty refused line passes only if resetOptions
// leaves these same values.
struct Options
{
    std::string ip = "";
    uint32_t port = 802;
    uint32_t vrpn = kNoVrpnPort;
    uint32_t fr = 120;
    uint32_t zup = 0;
};

struct Case
{
    std::vector<std::string> args; // after the program name
    // Whether parseArguments returns true; the entries are compared only when it does.
    bool accepted;
    std::vector<Entry> entries;
    // Checked after every case, refused ones included; a table row may give just the leading
    // members, as {"", 900} sets ip and port and leaves the rest at their defaults.
    Options options;
};

// Options for the usual case of an address and, unless given, port 802; vrpn, frame rate and zUp
// stay at their defaults.
Options Ip(const std::string& ip, uint32_t port = 802)
{
    Options o;
    o.ip = ip;
    o.port = port;
    return o;
}

// Runs one command line from a clean state: resetOptions first, so globals set by an earlier case
// can't pass for this one's, then argv with the program name in slot 0. The c_str pointers stay
// valid because args outlives the call.
bool Parse(const std::vector<std::string>& args, std::vector<CharacterSpec>& entries)
{
    resetOptions();
    std::vector<const char*> argv{"OrvaneRT"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    return parseArguments(entries, static_cast<int>(argv.size()), argv.data());
}

// Trace text with each argument in brackets, so empty and blank-padded arguments show: {"--port",
// ""} traces as [--port][].
std::string Joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& a : args)
        text += "[" + a + "]";
    return text;
}

// Every option at its default, for refused lines and lines that set nothing.
const Options kNone;
// Address text for --ip; the test only expects it back unchanged in serverAddress.
const std::string kIp = "h:801";

} // namespace

TEST(CommandLine, GrammarTable)
{
    // From the table: --char alone takes its source from defaultSourceName and an empty name;
    // source Vessik or vessik marks a rigid body, VESSIK does not; an entry that lacks
    // --importScale, or is cut off by a stray word or option, is dropped while the line is still
    // accepted; most values starting with '-' refuse the line, but --name -N with no --importScale
    // after it only drops the entry. A number read that fails, or that passes 4294967295, keeps
    // the previous value, and --port 70000 is taken as it stands.
    const std::vector<Case> cases = {
        // The basic refusals.
        {{}, false, {}, kNone},
        {{"host"}, false, {}, kNone},
        {{""}, false, {}, kNone},
        {{"--port", "900"}, false, {}, {"", 900}},
        {{"--ip", "127.0.0.1:801"}, true, {}, Ip("127.0.0.1:801")},
        // Entry forms.
        {{"--char", "Bob_Solver_1", "--port", "900", "--ip", kIp}, true, {{"Bob_Solver_1", "Bob", "", false, 1.0f}}, Ip(kIp, 900)},
        {{"--char", "A_B_C", "--ip", kIp}, true, {{"A_B_C", "A", "", false, 1.0f}}, Ip(kIp)},
        {{"--char", "F", "--source", "S", "--name", "N", "--importScale", "0.5", "--ip", kIp}, true, {{"F", "S", "N", false, 0.5f}}, Ip(kIp)},
        {{"--char", "F", "--source", "Vessik", "--name", "N", "--importScale", "1", "--ip", kIp}, true, {{"F", "Vessik", "N", true, 1.0f}}, Ip(kIp)},
        {{"--char", "F", "--source", "vessik", "--name", "N", "--importScale", "1", "--ip", kIp}, true, {{"F", "vessik", "N", true, 1.0f}}, Ip(kIp)},
        {{"--char", "F", "--source", "VESSIK", "--name", "N", "--importScale", "1", "--ip", kIp}, true, {{"F", "VESSIK", "N", false, 1.0f}}, Ip(kIp)},
        {{"--char", "F", "--source", "S", "A", "B", "--importScale", "3", "--ip", kIp}, true, {{"F", "S", "", false, 3.0f}}, Ip(kIp)},
        {{"--char", "F", "X", "Y", "--name", "N", "--importScale", "2", "--ip", kIp}, true, {{"F", "", "N", false, 2.0f}}, Ip(kIp)},
        {{"--char", "F", "", "Y", "--name", "N", "--importScale", "2", "--ip", kIp}, true, {{"F", "", "N", false, 2.0f}}, Ip(kIp)},
        {{"--char", "F", "--source", "S", "--name", "N", "--importScale", "abc", "--ip", kIp}, true, {{"F", "S", "N", false, 1.0f}}, Ip(kIp)},
        {{"--char", "F", "--source", "S", "--name", "N", "--importScale", "2.5xyz", "--ip", kIp}, true, {{"F", "S", "N", false, 2.5f}}, Ip(kIp)},
        {{"--char", "F", "--source", "S", "--name", "N", "--importScale", "1e999", "--ip", kIp}, true, {{"F", "S", "N", false, 1.0f}}, Ip(kIp)},
        {{"--char", "F", "--source", "S", "--name", "N", "--importScale", "1",
          "--char", "G", "--source", "T", "--name", "M", "--importScale", "2", "--ip", kIp},
         true, {{"F", "S", "N", false, 1.0f}, {"G", "T", "M", false, 2.0f}}, Ip(kIp)},
        // Dropped entries.
        {{"--char", "F", "--source", "S", "--name", "N", "--port", "900", "--ip", kIp}, true, {}, Ip(kIp, 900)},
        {{"--char", "F", "-char", "--ip", kIp}, true, {}, Ip(kIp)},
        {{"--char", "F", "--source", "S", "--name", "N", "--importScale", "-1", "--ip", kIp}, true, {}, Ip(kIp)},
        {{"--char", "F", "--source", "S", "--name", "N", "--char", "--ip", kIp}, true, {}, Ip(kIp)},
        {{"--char", "F", "--source", "S", "--name", "N", "G", "--ip", kIp}, true, {}, Ip(kIp)},
        {{"--char", "F", "--source", "S", "--name", "N", "--Zup", "--ip", kIp}, true, {}, [] { auto o = Ip(kIp); o.zup = 1; return o; }()},
        {{"--char", "F", "--source", "S", "--name", "-N", "--importScale", "1", "--ip", kIp}, false, {}, kNone},
        {{"--char", "F", "--source", "S", "--name", "-N", "--ip", kIp}, true, {}, Ip(kIp)},
        // Refusals inside an entry.
        {{"--char", "-F", "--ip", kIp}, false, {}, kNone},
        {{"--char", "F", "--source", "-x", "--name", "N", "--importScale", "1", "--ip", kIp}, false, {}, kNone},
        {{"--char", "F", "--source", "S", "--name", "N", "--char", "G", "--source", "T", "--name", "M", "--importScale", "1", "--ip", kIp}, false, {}, kNone},
        {{"--char", "F", "--source", "S", "--name", "N", "--ip", "-x"}, false, {}, kNone},
        // Numbers: leading digits only, a failed read keeps the old value.
        {{"--port", "abc", "--ip", kIp}, true, {}, Ip(kIp)},
        {{"--port", "12abc", "--ip", kIp}, true, {}, Ip(kIp, 12)},
        {{"--port", "+5", "--ip", kIp}, true, {}, Ip(kIp)},
        {{"--port", " 5", "--ip", kIp}, true, {}, Ip(kIp)},
        {{"--port", "", "--ip", kIp}, true, {}, Ip(kIp)},
        {{"--port", "70000", "--ip", kIp}, true, {}, Ip(kIp, 70000)},
        {{"--port", "4294967295", "--ip", kIp}, true, {}, Ip(kIp, 4294967295u)},
        {{"--port", "4294967296", "--ip", kIp}, true, {}, Ip(kIp)},
        {{"--port", "99999999999999999999", "--ip", kIp}, true, {}, Ip(kIp)},
        {{"--vrpnport", "3883", "--fr", "60", "--Zup", "--ip", kIp}, true, {}, [] { auto o = Ip(kIp); o.vrpn = 3883; o.fr = 60; o.zup = 1; return o; }()},
        {{"--port", "-1", "--ip", kIp}, false, {}, kNone},
        {{"--unknown", "--ip", kIp}, true, {}, Ip(kIp)},
        // A later option overrides an earlier one.
        {{"--ip", "a:1", "--port", "900", "--ip", "b:2", "--port", "901", "--fr", "1", "--fr", "2"}, true, {}, [] { auto o = Ip("b:2", 901); o.fr = 2; return o; }()},
        // Command lines cut short at every position.
        {{"--ip"}, false, {}, kNone},
        {{"--ip", kIp, "--port"}, false, {}, Ip(kIp)},
        {{"--ip", kIp, "--vrpnport"}, false, {}, Ip(kIp)},
        {{"--ip", kIp, "--fr"}, false, {}, Ip(kIp)},
        {{"--ip", kIp, "--char"}, false, {}, Ip(kIp)},
        {{"--ip", kIp, "--char", "A_B_C"}, true, {{"A_B_C", "A", "", false, 1.0f}}, Ip(kIp)},
        {{"--ip", kIp, "--char", "F", "--source"}, false, {}, Ip(kIp)},
        {{"--ip", kIp, "--char", "F", "--source", "S"}, true, {}, Ip(kIp)},
        {{"--ip", kIp, "--char", "F", "X"}, true, {}, Ip(kIp)},
        {{"--ip", kIp, "--char", "F", "X", "Y"}, true, {}, Ip(kIp)},
        {{"--ip", kIp, "--char", "F", "--source", "S", "--name"}, true, {}, Ip(kIp)},
        {{"--ip", kIp, "--char", "F", "--source", "S", "--name", "N"}, true, {}, Ip(kIp)},
        {{"--ip", kIp, "--char", "F", "--source", "S", "--name", "N", "--importScale"}, true, {}, Ip(kIp)},
        {{"--ip", kIp, "--char", "F", "--source", "S", "--name", "N", "--importScale", "2"}, true, {{"F", "S", "N", false, 2.0f}}, Ip(kIp)},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(Joined(c.args));
        // Starts with one stale entry, so each accepted case, empty expected lists included,
        // checks that parseArguments replaces the vector's contents and does not append to them.
        std::vector<CharacterSpec> entries{{"stale", "x", "y", true, 9.0f}};
        EXPECT_EQ(Parse(c.args, entries), c.accepted);
        // Checked before the refusal test below: a refused line keeps whatever it set before the
        // refusal, as {"--port", "900"} leaves port 900 and {"--ip", kIp, "--port"} leaves the
        // address.
        EXPECT_EQ(serverAddress, c.options.ip);
        EXPECT_EQ(outputPort, c.options.port);
        EXPECT_EQ(vrpnPort, c.options.vrpn);
        EXPECT_EQ(frameRate, c.options.fr);
        EXPECT_EQ(zUp, c.options.zup);
        if (!c.accepted)
            continue; // the caller discards the entries of a refused command line
        // ASSERT ends the whole test on a size mismatch, so later cases go unchecked; it also
        // keeps the index loop below within both vectors.
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t k = 0; k < entries.size(); ++k)
        {
            EXPECT_EQ(entries[k].file, c.entries[k].file);
            EXPECT_EQ(entries[k].source, c.entries[k].source);
            EXPECT_EQ(entries[k].name, c.entries[k].name);
            EXPECT_EQ(entries[k].isRigidBody, c.entries[k].rigid);
            EXPECT_FLOAT_EQ(entries[k].importScale, c.entries[k].scale);
        }
    }
}

// The expected source is the text before the second-to-last underscore, and empty when there are
// fewer than two: A_B_C_D gives A_B, a__b gives a past its empty middle part, and _a_b gives the
// empty text before its first underscore.
TEST(CommandLine, DefaultSourceName)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Actor_Solver_1", "Actor"}, {"A_B_C_D", "A_B"}, {"Actor_1", ""}, {"Actor", ""}, {"", ""},
        {"dir/Actor_Solver_1", "dir/Actor"}, {"a__b", "a"}, {"__", ""}, {"_a_b", ""}, {"a_", ""},
    };
    for (const auto& [file, source] : cases)
        EXPECT_EQ(defaultSourceName(file), source) << file;
}

// The leading number is read with leading blanks, a sign or a bare point allowed, and an
// incomplete exponent is left over as trailing text. Zero, infinity, NaN and very small values
// fall back to 1.0: 1e-38 is kept and 1e-39 is not, and their reciprocals, 1e38 and 1e39, lie on
// either side of float's largest value, about 3.4e38. A leading blank lets " -2" through as -2,
// while -1 in the grammar table drops the entry.
TEST(CommandLine, ImportScaleReadsItsLeadingNumber)
{
    struct Scale
    {
        const char* text;
        float scale;
    };
    const Scale cases[] = {
        // The number before trailing text, an incomplete exponent being trailing text.
        {"2e", 2.0f},
        {"2E", 2.0f},
        {"2.5e+", 2.5f},
        {"2.5e-x", 2.5f},
        {"1e3", 1000.0f},
        {"1E-1cm", 0.1f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"+3", 3.0f},
        {" 2", 2.0f},
        {" -2", -2.0f},
        {"1e-38", 1e-38f},
        // Not a number: the default stays.
        {".", 1.0f},
        {"e5", 1.0f},
        {"+", 1.0f},
        // Scales that could not be undone on the way out keep 1.0.
        {"0x2", 1.0f},
        {"0", 1.0f},
        {"0.0e7", 1.0f},
        {" -0", 1.0f},
        {"1e999", 1.0f},
        {"inf", 1.0f},
        {"nan", 1.0f},
        {"1e-45", 1.0f},
        {"1e-39", 1.0f},
    };
    for (const Scale& c : cases)
    {
        SCOPED_TRACE(std::string("[") + c.text + "]");
        std::vector<CharacterSpec> entries;
        // Only --importScale varies; the assertion shows that each of these texts leaves the line
        // accepted with its entry kept, so only the value differs.
        ASSERT_TRUE(Parse({"--char", "F", "--source", "S", "--name", "N", "--importScale", c.text, "--ip", kIp}, entries));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_FLOAT_EQ(entries[0].importScale, c.scale);
    }
}
