// test_data_server run from the command line: what it prints, its stop after N frames, bad arguments.
#include <gtest/gtest.h>

#include "Process.h"

// Runs the built server as a child process, with port 0, rate 500 and five frames so the run stays
// short. Its stdout must hold the banner, the stop notice, each subject line, the occluded Head
// segment and the final count.
TEST(TestDataProgram, PrintsWhatItServesAndStopsAfterTheFrames)
{
    const auto run = TestSupport::RunProcess(TEST_DATA_SERVER, {"--port", "0", "--rate", "500", "--frames", "5",
                                                                "--rigid-bodies", "1", "--occlude", "Head"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Each line may appear anywhere in the output. The banner is matched only up to the colon
    // because the port is chosen when the socket binds.
    for (const char* line : {"Test data server on 127.0.0.1:", "Stops after 5 frames\n",
                             "Subject \"Actor\" (id 1): 25 segments, millimetres, walking\n",
                             "  Head (parent Neck), occluded\n",
                             "Subject \"RigidBody1\" (id 2): 1 segment, millimetres, circling\n",
                             "Done: 5 frames sent\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
    // The banner shows the port actually bound, not the 0 that was asked for.
    EXPECT_EQ(run.out.find("127.0.0.1:0,"), std::string::npos);
}

// A bad value exits with code 2 and writes both the reason and the usage to stderr, leaving stdout
// empty. --help instead exits with 0 and prints usage listing --frames N on stdout.
TEST(TestDataProgram, BadArgumentsGiveUsageAndCode2)
{
    const auto run = TestSupport::RunProcess(TEST_DATA_SERVER, {"--rate", "fast"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--rate takes frames per second"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Usage: test_data_server"), std::string::npos);
    EXPECT_TRUE(run.out.empty());

    const auto help = TestSupport::RunProcess(TEST_DATA_SERVER, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--frames N"), std::string::npos);
}

// With three actors and one rigid body, ids run 1 to 4 in that order. Actors after the first are
// named Actor2 and Actor3 and are placed in 500 mm steps to the left of Actor, so Actor3 sits at 2
// × 500 = 1000 mm.
TEST(TestDataProgram, ServesSeveralActors)
{
    const auto run = TestSupport::RunProcess(TEST_DATA_SERVER, {"--port", "0", "--rate", "500", "--frames", "2",
                                                                "--actors", "3", "--rigid-bodies", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* line : {"Subject \"Actor\" (id 1): 25 segments, millimetres, walking\n",
                             "Subject \"Actor2\" (id 2): 25 segments, millimetres, walking, 500 mm to the left of Actor\n",
                             "Subject \"Actor3\" (id 3): 25 segments, millimetres, walking, 1000 mm to the left of Actor\n",
                             "Subject \"RigidBody1\" (id 4): 1 segment, millimetres, circling\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
    // The segments are listed once, under the first actor.
    EXPECT_EQ(run.out.find("  Hips (parent none)"), run.out.rfind("  Hips (parent none)"));
}
