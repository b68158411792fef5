// Tests of the channel line reader: splitting, dropped frames, field access and its messages.
#include "CsvRecord.h"
#include "StreamPack.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using Fields = std::vector<std::string>;

// One splitting case: the input text, the fields of the first record read from it, and everything
// written to stderr during that read.
struct LineCase
{
    const char* input;
    Fields fields;
    const char* stderrText;
};

TEST(CsvRecordTest, SplitsLinesAndSkipsDroppedFrames)
{
    // The last three inputs show that only the exact text is dropped: nine zeros, a final 1 or a
    // final 00 come back as ordinary records. "dropped frame" goes to stderr once per skipped
    // line, with no newline.
    const LineCase cases[] = {
        {"12,1.5,2,3,\n", {"12", "1.5", "2", "3"}, ""},
        {"a,,b\n", {"a", "", "b"}, ""},
        {",\n", {""}, ""},
        {"\nnext\n", {}, ""},
        {"last", {"last"}, ""},
        {"0,0,0,0,0,0,0,0,\n5,6\n", {"5", "6"}, "dropped frame"},
        {"0,0,0,0,0,0,0,0\n0,0,0,0,0,0,0,0,\n7\n", {"7"}, "dropped framedropped frame"},
        {"0,0,0,0,0,0,0,0,0,\n", Fields(9, "0"), ""},
        {"0,0,0,0,0,0,0,1,\n", {"0", "0", "0", "0", "0", "0", "0", "1"}, ""},
        {"0,0,0,0,0,0,0,00\n", {"0", "0", "0", "0", "0", "0", "0", "00"}, ""},
    };
    for (const LineCase& c : cases)
    {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        CsvRecord record;
        // A stale field shows that the read replaces the vector, even with no fields for the empty
        // first line of "\nnext\n".
        record.fields = {"stale"};
        testing::internal::CaptureStderr();
        readCsvRecord(in, record);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        // Clear whenever a line was read, an empty one included.
        EXPECT_FALSE(record.status);
        EXPECT_EQ(record.fields, c.fields);
    }
}

TEST(CsvRecordTest, DroppedFrameAtTheEndLeavesNoLine)
{
    std::istringstream in("0,0,0,0,0,0,0,0,\n");
    CsvRecord record;
    testing::internal::CaptureStderr();
    readCsvRecord(in, record);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dropped frame");
    // Past the skipped line the input is at its end, so the read reports status with no fields.
    EXPECT_TRUE(record.status);
    EXPECT_EQ(record.fieldCount(), 0u);
}

// An empty channel reads as the end of the stream; the next call reads what the writer added.
TEST(CsvRecordTest, ResumesAfterTheWriterAddsALine)
{
    stream_pack channel(256, "Subject");
    CsvRecord record;
    readCsvRecord(channel.input, record);
    EXPECT_TRUE(record.status);
    EXPECT_EQ(record.fieldCount(), 0u);

    // Flushed so that the line reaches the input side before the next read.
    channel.output << "1,2,3\n" << std::flush;
    readCsvRecord(channel.input, record);
    EXPECT_FALSE(record.status);
    EXPECT_EQ(record.fields, (Fields{"1", "2", "3"}));

    // The channel is drained again, so this read reports the end; the next one skips the dropped
    // frame and returns the 4 after it.
    readCsvRecord(channel.input, record);
    EXPECT_TRUE(record.status);
    channel.output << "0,0,0,0,0,0,0,0,\n4\n" << std::flush;
    testing::internal::CaptureStderr();
    readCsvRecord(channel.input, record);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dropped frame");
    EXPECT_FALSE(record.status);
    EXPECT_EQ(record.fields, (Fields{"4"}));
}

// A failing accessor returns 0, 0.0 or the empty string, as the abc and empty rows show.
struct FieldCase
{
    const char* field;
    int32_t asInt;
    float asFloat;
    const char* asString;
    // What each failing accessor prints: the field's text and an end of line.
    bool intFails, floatFails, stringFails;
};

TEST(CsvRecordTest, ReadsFieldsAsNumbersAndWords)
{
    // int reads the leading digits and skips leading blanks (7.9 gives 7, 1.5e+002 gives 1, " 42x"
    // gives 42); a word stops at a blank, so Left Hand gives Left; 99999999999 overflows int and
    // fails there, while float takes it.
    const FieldCase cases[] = {
        {"1.5e+002", 1, 150.0f, "1.5e+002", false, false, false},
        {"-1", -1, -1.0f, "-1", false, false, false},
        {"7.9", 7, 7.9f, "7.9", false, false, false},
        {"  Hips  ", 0, 0.0f, "Hips", true, true, false},
        {" 42x", 42, 42.0f, "42x", false, false, false},
        {"abc", 0, 0.0f, "abc", true, true, false},
        {"", 0, 0.0f, "", true, true, true},
        {"Left Hand", 0, 0.0f, "Left", true, true, false},
        {"99999999999", 0, 99999999999.0f, "99999999999", true, false, false},
    };
    for (const FieldCase& c : cases)
    {
        SCOPED_TRACE(std::string("field '") + c.field + "'");
        CsvRecord record;
        // The second field keeps index 0 from being the last, since reading the last field sets
        // status and the check at the end expects it clear.
        record.fields = {c.field, "end"};
        const std::string failed = std::string(c.field) + "\n";

        testing::internal::CaptureStderr();
        EXPECT_EQ(record.getInt(0), c.asInt);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.intFails ? failed : "");
        testing::internal::CaptureStderr();
        EXPECT_FLOAT_EQ(record.getFloat(0), c.asFloat);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.floatFails ? failed : "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(record.getString(0), c.asString);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stringFails ? failed : "");
        EXPECT_FALSE(record.status);
    }
}

TEST(CsvRecordTest, LastFieldSetsStatusAndOutOfRangeIsReported)
{
    CsvRecord record;
    record.fields = {"12", "1.5", "2", "3"};
    EXPECT_EQ(record.getInt(2), 2);
    EXPECT_FALSE(record.status);
    // Index 3 is the last field: reading it sets status, where index 2 did not.
    EXPECT_EQ(record.getInt(3), 3);
    EXPECT_TRUE(record.status);

    testing::internal::CaptureStderr();
    // Past the end, each accessor returns its empty value and prints the index in the same
    // message.
    EXPECT_EQ(record.getInt(4), 0);
    EXPECT_EQ(record.getFloat(5), 0.0f);
    EXPECT_EQ(record.getString(4), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Index Out of Range error: 4 invalid vector<T> subscript\n"
              "Index Out of Range error: 5 invalid vector<T> subscript\n"
              "Index Out of Range error: 4 invalid vector<T> subscript\n");

    CsvRecord empty;
    testing::internal::CaptureStderr();
    EXPECT_EQ(empty.getInt(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Index Out of Range error: 0 invalid vector<T> subscript\n");
    // An out-of-range read leaves status clear, even on a record with no fields.
    EXPECT_FALSE(empty.status);
}

} // namespace
