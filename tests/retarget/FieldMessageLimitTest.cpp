// The rate limit of the unreadable-field messages: the first said as it is, then counts at most
// once a second, on a clock the test moves.
#include "FieldMessageLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "CsvRecord.h"

namespace
{

using std::chrono::milliseconds;

struct Step
{
    int atMs;
    const char* field; // null: a poll only
    const char* said;
};

TEST(FieldMessageLimitTest, TheFirstFieldThenACountAtMostOnceASecond)
{
    const Step steps[] = {
        {0, "nan", "nan\n"},
        {10, "-nan", ""},
        {500, "x", ""},
        {999, nullptr, ""},
        {1000, nullptr, "Actor: 2 more unreadable fields, the last: x\n"},
        {1001, nullptr, ""},
        {1500, "y", ""},
        {1999, "z", ""},
        // Due at the next field or poll after the second has passed.
        {2000, "w", "Actor: 3 more unreadable fields, the last: w\n"},
        {2500, nullptr, ""},
        // Quiet for long: the next field is counted and said at once.
        {9000, "v", "Actor: 1 more unreadable field, the last: v\n"},
        {9100, "u", ""},
        // The source's text, quoted whole even where it looks like the channel's name.
        {9200, "Actor: t", ""},
    };
    FieldMessageLimit::Clock::time_point now{};
    auto limit = std::make_unique<FieldMessageLimit>("Actor", [&now] { return now; });
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.atMs);
        now = FieldMessageLimit::Clock::time_point(milliseconds(step.atMs));
        testing::internal::CaptureStderr();
        if (step.field)
            limit->unreadable(step.field);
        else
            limit->poll();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), step.said);
    }
    EXPECT_EQ(limit->unreadableCount(), 9u);
    // The end of the channel says what is still uncounted.
    testing::internal::CaptureStderr();
    limit.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Actor: 2 more unreadable fields, the last: Actor: t\n");
}

// A stream carries its channel's limit to every record read from it; one without prints all.
TEST(FieldMessageLimitTest, RecordsReportThroughTheLimitOfTheirStream)
{
    FieldMessageLimit::Clock::time_point now{};
    FieldMessageLimit limit("Actor", [&now] { return now; });
    std::istringstream limited("nan,nan,1,\nx,\n"), plain("nan,nan,\n");
    attachFieldMessageLimit(limited, &limit);
    EXPECT_EQ(fieldMessageLimitOf(limited), &limit);
    EXPECT_EQ(fieldMessageLimitOf(plain), nullptr);

    CsvRecord record;
    testing::internal::CaptureStderr();
    readCsvRecord(limited, record);
    EXPECT_EQ(record.getFloat(0) + record.getFloat(1) + record.getFloat(2), 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nan\n");
    // The next read polls: a second on, the count is said even without a new bad field.
    now += std::chrono::seconds(1);
    testing::internal::CaptureStderr();
    readCsvRecord(limited, record);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Actor: 1 more unreadable field, the last: nan\n");

    testing::internal::CaptureStderr();
    readCsvRecord(plain, record);
    record.getFloat(0);
    record.getFloat(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nan\nnan\n");
    EXPECT_EQ(limit.unreadableCount(), 2u);
}

} // namespace
