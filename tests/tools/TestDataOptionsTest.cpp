// The test data server's command line: each option, and clear errors for bad arguments.
#include <gtest/gtest.h>

#include "TestDataOptions.h"

using TestData::Options;
using TestData::ParseOptions;
using TestData::ParseResult;

// ParseOptions takes the arguments after the program name. Every option appears once except
// --occlude, which repeats and appends in order, so Occluded keeps LeftHand before Head.
TEST(TestDataOptions, ReadsEveryOption)
{
    Options options;
    std::string error;
    // The error text is streamed after the assertion so that a refused argument shows its reason.
    // Port 0 is accepted, and --frames accepts 4294967295, the largest 32-bit unsigned value; the
    // refusal test shows that 4294967296 is an error.
    ASSERT_EQ(ParseOptions({"--port", "0", "--bind", "127.0.0.2", "--rate", "59.94", "--yup", "--rigid-bodies", "3",
                            "--occlude", "LeftHand", "--occlude", "Head", "--constant", "--frames", "4294967295",
                            "--actors", "64"},
                           options, error),
              ParseResult::Run)
        << error;
    EXPECT_EQ(options.Port, 0);
    EXPECT_EQ(options.BindAddress, "127.0.0.2");
    EXPECT_EQ(options.Rate, 59.94);
    EXPECT_TRUE(options.YUp);
    // Neither --no-actor nor --no-subjects was given, so Actor keeps its default of true.
    EXPECT_TRUE(options.Actor);
    EXPECT_EQ(options.Actors, 64u);
    EXPECT_EQ(options.RigidBodies, 3u);
    EXPECT_EQ(options.Occluded, (std::vector<std::string>{"LeftHand", "Head"}));
    EXPECT_TRUE(options.ConstantPose);
    EXPECT_EQ(options.FrameLimit, 4294967295u);

    // With no arguments the defaults are port 801, 120 frames per second, one actor and FrameLimit
    // 0, a value the refusal test shows --frames itself cannot set.
    Options defaults;
    ASSERT_EQ(ParseOptions({}, defaults, error), ParseResult::Run);
    EXPECT_EQ(defaults.Port, 801);
    EXPECT_EQ(defaults.Rate, 120.0);
    EXPECT_TRUE(defaults.Actor);
    EXPECT_EQ(defaults.Actors, 1u);
    EXPECT_EQ(defaults.FrameLimit, 0u);

    Options none;
    // --no-subjects clears both the actor and the rigid bodies.
    ASSERT_EQ(ParseOptions({"--no-subjects"}, none, error), ParseResult::Run);
    EXPECT_FALSE(none.Actor);
    EXPECT_EQ(none.RigidBodies, 0u);
    // --help returns Help even after other valid options.
    EXPECT_EQ(ParseOptions({"--frames", "2", "--help"}, none, error), ParseResult::Help);
}

// Each case is parsed into fresh Options and must return Error with a non-empty message. The cases
// cover a missing value, out-of-range numbers, trailing junk, unknown names, and option pairs that
// conflict, such as rigid bodies or actors after --no-subjects.
TEST(TestDataOptions, RefusesBadArguments)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--port"},          {"--port", "65536"},     {"--port", "-1"},        {"--port", "80x"},
        {"--bind", "host"},  {"--rate", "0"},         {"--rate", "1000.5"},    {"--rate", "nan"},
        {"--rate", "5e"},    {"--rigid-bodies", "17"}, {"--occlude", "Tail"},  {"--frames", "0"},
        {"--frames", "4294967296"},                   {"--no-subjects", "--rigid-bodies", "1"},
        {"--no-actor", "--occlude", "Head"},          {"--verbose"},           {"port"},
        {"--actors"},        {"--actors", "0"},       {"--actors", "65"},      {"--actors", "2x"},
        {"--actors", "2", "--no-actor"},              {"--no-subjects", "--actors", "1"},
    };
    for (const auto& args : cases)
    {
        Options options;
        std::string error;
        // args[0] labels a failing case, but it names only the first argument, so several --port
        // cases look alike in the output.
        EXPECT_EQ(ParseOptions(args, options, error), ParseResult::Error) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}
