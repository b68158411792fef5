// Both retargeting programs refuse a wrong command line: message, one awaited character, exit 2.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Process.h"

using namespace std::chrono_literals;
using TestSupport::ChildProcess;

namespace
{

const std::string kExpectedStderr =
    "Wrong arguments\n"
    "Usage: orvane [--ip server_ip] <--port ouput_port>  <--char Character_File_Name <--source "
    "Character_Server_Name> > ...\n";

class EntryProcess : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (std::string(GetParam()) == ORVANE_RT && (std::string(ORVANE_RT).empty() || !TestSupport::CpuHasAvx()))
            GTEST_SKIP() << "the AVX program is not built here or this processor has no AVX: it is not run";
    }
};

} // namespace

TEST_P(EntryProcess, WrongArgumentsWaitForOneCharacter)
{
    // Held-open input: the program waits; one byte ends it.
    ChildProcess held(GetParam(), {"bare-host"}, /*keepStdinOpen=*/true);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(held.Running());
    held.WriteStdin("x");
    ASSERT_TRUE(held.Wait(10s));
    EXPECT_EQ(held.ExitCode(), 2);
    EXPECT_EQ(held.Stdout(), "Orvane started\nparsing command-line arguments...\n");
    EXPECT_EQ(held.Stderr(), kExpectedStderr);

    // End of file on input ends it at once.
    auto eof = TestSupport::RunProcess(GetParam(), {}, 10s);
    EXPECT_EQ(eof.exitCode, 2);
    EXPECT_EQ(eof.err, kExpectedStderr);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, EntryProcess, testing::Values(ORVANE_RT, ORVANE_RT_NAVX),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == ORVANE_RT ? "OrvaneRT" : "OrvaneRT_nAVX";
                         });
