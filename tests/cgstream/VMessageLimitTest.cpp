// The rate limit of the lines about peers: the first of each kind as it is, then one summary of
// every kind at most once a second, on a clock the test moves.
#include "VMessageLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using BrantixCGStream::VMessageKind;
using BrantixCGStream::VMessageLimit;

namespace
{

const VMessageKind kGarbage{"garbage connection", "garbage connections"};
const VMessageKind kStalled{"stalled client", "stalled clients"};

struct Step
{
    int atMs;
    const VMessageKind* kind; // null: a poll only
    const char* line;
    const char* said;
};

TEST(VMessageLimit, TheFirstOfEachKindThenOneSummaryASecond)
{
    const Step steps[] = {
        {0, &kGarbage, "g1", "g1\n"},
        {10, &kGarbage, "g2", ""},
        // A kind of its own is said at once, even within the second.
        {20, &kStalled, "s1", "s1\n"},
        {30, &kStalled, "s2", ""},
        {500, &kGarbage, "g3", ""},
        {1019, nullptr, nullptr, ""},
        {1020, nullptr, nullptr, "Server: 2 more garbage connections, 1 more stalled client, the last: g3\n"},
        {1500, &kStalled, "s3", ""},
        {2019, &kStalled, "s4", ""},
        {2020, &kStalled, "s5", "Server: 3 more stalled clients, the last: s5\n"},
        {9000, &kGarbage, "g4", "Server: 1 more garbage connection, the last: g4\n"},
        {9100, &kGarbage, "g5", ""},
    };
    VMessageLimit::Clock::time_point now{};
    auto limit = std::make_unique<VMessageLimit>("Server", [&now] { return now; });
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.atMs);
        now = VMessageLimit::Clock::time_point(std::chrono::milliseconds(step.atMs));
        testing::internal::CaptureStderr();
        if (step.kind)
            limit->Report(*step.kind, step.line);
        else
            limit->Poll();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), step.said);
    }
    EXPECT_EQ(limit->Count(), 10u);
    // The end says what is still uncounted.
    testing::internal::CaptureStderr();
    limit.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Server: 1 more garbage connection, the last: g5\n");
}

// Lines that begin with the source are quoted without it, so that a summary names its source
// once; text of a peer's own is quoted whole.
TEST(VMessageLimit, TheSummaryNamesTheSourceOnce)
{
    struct Case
    {
        VMessageLimit::Lines lines;
        const char* last;
        const char* summary;
    };
    const Case cases[] = {
        {VMessageLimit::Lines::NameTheSource, "Server: closing a connection",
         "Server: 1 more garbage connection, the last: closing a connection\n"},
        {VMessageLimit::Lines::NameTheSource, "Server: ", "Server: 1 more garbage connection, the last: \n"},
        {VMessageLimit::Lines::NameTheSource, "Server closing", "Server: 1 more garbage connection, the last: Server closing\n"},
        {VMessageLimit::Lines::NameTheSource, "packet from 127.0.0.1",
         "Server: 1 more garbage connection, the last: packet from 127.0.0.1\n"},
        {VMessageLimit::Lines::OwnText, "Server: nan", "Server: 1 more garbage connection, the last: Server: nan\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.last);
        VMessageLimit::Clock::time_point now{};
        auto limit = std::make_unique<VMessageLimit>("Server", [&now] { return now; }, c.lines);
        testing::internal::CaptureStderr();
        limit->Report(kGarbage, "Server: the first");
        limit->Report(kGarbage, c.last);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Server: the first\n");
        testing::internal::CaptureStderr();
        limit.reset();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.summary);
    }
}

} // namespace
