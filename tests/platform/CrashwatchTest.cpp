// The crash handler stand-in: thread names, and no effect on a normal run.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "Crashwatch.h"

namespace
{

std::string ThreadNameOf(pid_t tid)
{
    // The kernel's name for one thread of this process; getline drops the trailing newline.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

TEST(Crashwatch, SetThreadNameIsVisibleAndCutTo15Characters)
{
    struct Case
    {
        std::string given;
        std::string expected;
    };
    // Linux keeps at most 15 characters of a thread name, so a 20-character name reads back as its
    // first 15.
    const Case cases[] = {{"CG Client", "CG Client"}, {"CGStreamServer", "CGStreamServer"},
                          {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"}};
    for (const auto& c : cases)
    {
        std::string seen;
        // Named from a new thread so the test thread's own name is left as it was.
        std::thread worker([&] {
            Crashwatch::SetThreadName(c.given);
            seen = ThreadNameOf(gettid());
        });
        worker.join();
        EXPECT_EQ(seen, c.expected) << c.given;
    }
}

TEST(Crashwatch, HandlerConstructsAndReleasesQuietly)
{
    // The handler is constructed and destroyed inside a block so that anything either writes to
    // stderr is captured before the check.
    testing::internal::CaptureStderr();
    {
        Crashwatch::VCrashHandler handler(1);
        EXPECT_EQ(handler.CompanyId(), 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
