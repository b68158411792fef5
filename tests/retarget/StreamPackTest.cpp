// The subject text channel: ring buffer, devices, overrun rule and the golden line format.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FlowlaneClient.h"
#include "ScriptedBackend.h"
#include "StreamPack.h"
#include "Text.h"

namespace sdk = BrantixFlowlaneSDK::CPP;
using sdk::Testing::Call;
using sdk::Testing::ClientScript;
using sdk::Testing::Reply;

namespace
{

// "a,b," gives a and b.
std::vector<std::string> splitFields(const std::string& line)
{
    // A vector of the comma-separated pieces of a line, built by splitting on each comma in turn.
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    // std::getline stops at each comma. After a final comma it extracts nothing and fails, so a
    // trailing comma adds no empty field, while a doubled comma such as "a,,b" still yields an
    // empty one.
    while (std::getline(in, field, ','))
        fields.push_back(field);
    return fields;
}

void writeText(stream_pack& channel, const std::string& text)
{
    channel.output << text;
    // Flushing hands the stream's buffered bytes to the channel's sink. Until then, short text can
    // sit in the stream's own buffer, and a read straight after the write would find nothing.
    channel.output.flush();
}

} // namespace

TEST(RingBuffer, EmptyReadConsumesNothingAndTheNextLineArrivesWhole)
{
    stream_pack channel(64, "Actor");
    source_dev source(channel.buffer);
    char scratch[8];
    // Reading an empty ring returns 0 bytes and leaves readPos where it was.
    EXPECT_EQ(source.read(scratch, sizeof scratch), 0);
    EXPECT_EQ(channel.buffer->readPos.load(), 0u);

    std::string line;
    // On an empty channel, getline fails and sets eof rather than blocking. A later read must cope
    // with that state.
    EXPECT_FALSE(std::getline(channel.input, line));
    EXPECT_TRUE(channel.input.eof());

    writeText(channel, "1,2,\n");
    EXPECT_EQ(TestSupport::ReadAvailable(channel.input), "1,2,\n");
    // The five bytes of "1,2,\n" move readPos from 0 to 5. Positions count bytes, taken modulo the
    // capacity.
    EXPECT_EQ(channel.buffer->readPos.load(), 5u);
    // Consumed bytes are zeroed.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(channel.buffer->data[i], 0) << i;
}

TEST(RingBuffer, LinesWrapAtEveryOffsetAndReadBackUnchanged)
{
    const std::string line = "0123456789,\n";
    // Offsets 0 to 15 start the same 12-byte line at every position of a 16-byte ring.
    for (std::uint64_t offset = 0; offset < 16; ++offset)
    {
        stream_pack channel(16, "Actor");
        if (offset > 0)
        {
            // A filler of offset bytes, ending in a line feed, moves writePos to offset. Reading
            // it back empties the ring again, so the following line always has 15 free bytes. For
            // offset 1 the filler is just "\n".
            const std::string filler = std::string(offset - 1, 'f') + "\n";
            writeText(channel, filler);
            ASSERT_EQ(TestSupport::ReadAvailable(channel.input), filler);
        }
        ASSERT_EQ(channel.buffer->writePos.load(), offset);
        writeText(channel, line);
        EXPECT_EQ(TestSupport::ReadAvailable(channel.input), line) << "offset " << offset;
        // Example: at offset 10 the 12-byte line fills slots 10 to 15, wraps after 6 bytes, and
        // leaves writePos at (10 + 12) % 16 = 6.
        EXPECT_EQ(channel.buffer->writePos.load(), (offset + line.size()) % 16);
        EXPECT_EQ(channel.output->droppedLines(), 0u);
    }
}

// Capacity 16 holds at most 15 unread bytes. A line that does not fit in full is dropped whole,
// so a reader sees complete lines only, and the writer never waits.
TEST(RingBuffer, ALineThatDoesNotFitIsDroppedWhole)
{
    struct Step
    {
        bool read;
        std::string text; // written, or expected from the read
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::uint64_t dropped;
    };
    // The worked cases below assume at most 15 unread bytes. 10 + 10 = 20 bytes do not fit, so the
    // second ten-byte line goes, but 10 + 5 = 15 do, so "wxyz\n" stays. In the last case the
    // 8-byte line fits, the next 10 bytes would make 18 and are dropped, and "xyz\n" brings the
    // total to 12.
    const Case cases[] = {
        {"exactly capacity - 1 fits", {{false, "abcdefghijklmn\n"}, {true, "abcdefghijklmn\n"}}, 0},
        {"capacity bytes do not", {{false, "abcdefghijklmno\n"}, {true, ""}}, 1},
        {"a full ring drops the new line, a smaller one still fits",
         {{false, "123456789\n"}, {false, "abcdefghi\n"}, {false, "wxyz\n"},
          {true, "123456789\nwxyz\n"}},
         1},
        {"room comes back once the reader has read",
         {{false, "123456789\n"}, {false, "abcdefghi\n"}, {true, "123456789\n"},
          {false, "abcdefghi\n"}, {true, "abcdefghi\n"}},
         1},
        {"several lines in one write: each judged alone",
         {{false, "1234567\nabcdefghi\nxyz\n"}, {true, "1234567\nxyz\n"}},
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh channel, so positions and the drop count start at zero.
        stream_pack channel(16, "Actor");
        for (const Step& step : c.steps)
        {
            if (step.read)
                EXPECT_EQ(TestSupport::ReadAvailable(channel.input), step.text);
            else
                writeText(channel, step.text);
        }
        EXPECT_EQ(channel.output->droppedLines(), c.dropped);
    }
}

// The writer's look ahead agrees with the sink: lineText fits exactly when writing it drops
// nothing, wherever the unread bytes sit in the ring.
TEST(RingBuffer, ALineFitsExactlyWhenTheSinkKeepsIt)
{
    constexpr std::uint64_t kCapacity = 16;
    // Offsets 0, 5, 10 and 15 place the unread bytes both before and across the ring's wrap point.
    for (std::uint64_t offset = 0; offset < kCapacity; offset += 5)
        for (std::uint64_t unread = 0; unread < kCapacity; ++unread)
            for (std::size_t length = 1; length <= kCapacity; ++length)
            {
                SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(unread) + " " + std::to_string(length));
                stream_pack channel(kCapacity, "Actor");
                if (offset > 0)
                {
                    writeText(channel, std::string(offset - 1, 'o') + "\n");
                    // The text read is discarded. Only the positions it leaves behind matter here.
                    TestSupport::ReadAvailable(channel.input);
                }
                if (unread > 0)
                    writeText(channel, std::string(unread - 1, 'u') + "\n");
                channel.lineText = std::string(length - 1, 'x') + "\n";
                // The look ahead is taken before the write it predicts. Example: with 10 unread
                // bytes, a 5-byte lineText fits (15) and a 6-byte one does not (16), and
                // writeLineText then drops exactly the second.
                const bool fits = lineTextFits(channel);
                const std::uint64_t dropped = channel.output->droppedLines();
                writeLineText(channel);
                EXPECT_EQ(fits, channel.output->droppedLines() == dropped);
            }
}

// A line longer than the stream's own buffer reaches the device in pieces.
TEST(RingBuffer, ALongLineIsPublishedOnlyWithItsLineEnd)
{
    const std::string longText(5000, 'x');
    {
        stream_pack channel(20000, "Actor");
        channel.output << longText; // overflows the stream buffer: part of it is in the ring
        char scratch[16];
        // Part of the line already lies in the ring, but without its line end the reader gets 0
        // bytes.
        EXPECT_EQ(source_dev(channel.buffer).read(scratch, sizeof scratch), 0);
        writeText(channel, "\n");
        // Once the line feed arrives, all 5001 bytes become readable in one piece.
        EXPECT_EQ(TestSupport::ReadAvailable(channel.input), longText + "\n");
    }
    {
        // The first piece fits, the rest does not: nothing of the line is ever visible.
        stream_pack channel(4500, "Actor");
        // Capacity 4500 holds at most 4499 unread bytes, so a 5001-byte line can never fit.
        // Whatever pieces went in before the overflow stay invisible, and the later "ok\n" still
        // gets through.
        writeText(channel, longText + "\n");
        writeText(channel, "ok\n");
        EXPECT_EQ(TestSupport::ReadAvailable(channel.input), "ok\n");
        EXPECT_EQ(channel.output->droppedLines(), 1u);
    }
}

// One writer and one reader on a small ring: every line arrives intact and in order, or is
// counted as dropped; nothing else happens to it.
TEST(RingBuffer, ConcurrentWriterAndReaderSeeWholeLinesOnly)
{
    constexpr int kLines = 20000;
    stream_pack channel(64, "Actor");
    std::atomic<bool> endSeen{false};
    // Only the writer thread touches this counter. It is read after join, which orders the writes
    // before the read.
    std::uint64_t endsWritten = 0;

    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i)
        {
            // Varying lengths make the lines wrap at every offset.
            channel.output << i << ',' << std::string(i % 23, 'p') << ',' << i * 7 << ",\n";
            channel.output.flush();
        }
        // The writer never waits, so the end mark may be dropped too: repeat it until seen.
        while (!endSeen.load())
        {
            channel.output << "end\n";
            channel.output.flush();
            ++endsWritten;
            std::this_thread::yield();
        }
    });

    std::uint64_t received = 0;
    int last = -1;
    std::string line;
    bool sound = true;
    while (sound)
    {
        if (!std::getline(channel.input, line))
        {
            // A failed getline leaves eof and fail set on the stream. Clearing them lets the next
            // attempt read bytes the writer has published since.
            channel.input.clear();
            std::this_thread::yield();
            continue;
        }
        ++received;
        // The end mark counts as received, since endsWritten counts it among the lines written.
        if (line == "end")
            break;
        const std::vector<std::string> fields = splitFields(line);
        // A line without exactly three fields gets number -1. Because last starts at -1 and only
        // grows, that can never pass the number > last test.
        const int number = fields.size() == 3 ? std::atoi(fields[0].c_str()) : -1;
        // Numbers must rise strictly but may skip, because dropped lines leave gaps and never
        // reorder the rest.
        sound = number > last && fields[0] == std::to_string(number) &&
                fields[1] == std::string(number % 23, 'p') &&
                fields[2] == std::to_string(number * 7);
        EXPECT_TRUE(sound) << "torn or reordered line: " << line;
        last = number;
    }
    endSeen = true;
    writer.join();
    // End marks written after the one the reader saw are read here, once the writer has stopped.
    // Only their line ends are counted.
    const std::string rest = TestSupport::ReadAvailable(channel.input);
    received += std::count(rest.begin(), rest.end(), '\n');

    // Every line written is either received or counted as dropped: 20000 numbered lines plus every
    // end mark.
    EXPECT_EQ(received + channel.output->droppedLines(), kLines + endsWritten);
}

namespace
{

// Every query answered (three roots at (1,2,3), posed at (4,5,6) with all quaternion parts 0.5)
// unless a test queues otherwise; names are queued by the tests.
void answerEverything(ClientScript& script)
{
    script.SetDefault(Call::GetSegmentCount, Reply::Count(3));
    // An empty parent name stands for a root and comes out as "none" in the parents line.
    script.SetDefault(Call::GetSegmentParentName, Reply::Name(""));
    script.SetDefault(Call::GetSegmentStaticTranslation, Reply::Translation(1, 2, 3));
    script.SetDefault(Call::GetSegmentStaticRotationQuaternion, Reply::Quaternion(0, 0, 0, 1));
    script.SetDefault(Call::GetFrameNumber, Reply::Count(7));
    script.SetDefault(Call::GetSegmentLocalTranslation, Reply::Translation(4, 5, 6));
    script.SetDefault(Call::GetSegmentLocalRotationQuaternion,
                      Reply::Quaternion(0.5, 0.5, 0.5, 0.5));
}

class ChannelLines : public ::testing::Test
{
protected:
    // Defaults are installed before any test body queues its own replies. The tests queue replies
    // for the calls they care about and leave the rest to these defaults.
    ChannelLines() { answerEverything(scope.Script()); }

    ClientScript& script() { return scope.Script(); }

    // Members are built in declaration order, so the scripted scope exists before the client is
    // created and outlives it.
    sdk::Testing::ScopedScriptedClients scope;
    sdk::Client client;
    stream_pack channel{2800, "Actor"};
};

} // namespace

TEST_F(ChannelLines, WorkedExample)
{
    script().Queue(Call::GetSegmentCount, Reply::Count(2));
    script().Queue(Call::GetSegmentName, {Reply::Name("Hips"), Reply::Name("Spine")});
    script().Queue(Call::GetSegmentParentName, {Reply::Name(""), Reply::Name("Hips")});
    script().Queue(Call::GetSegmentStaticTranslation,
                   {Reply::Translation(0, 0, 950), Reply::Translation(0, 0, 100)});
    script().Queue(Call::GetSegmentStaticRotationQuaternion,
                   {Reply::Quaternion(0, 0, 0, 1), Reply::Quaternion(0, 0, 0, 1)});
    script().Queue(Call::GetFrameNumber, Reply::Count(1234));
    script().Queue(Call::GetSegmentLocalTranslation,
                   {Reply::Translation(10.5, -3.25, 951), Reply::Translation(0, 0, 100)});
    // 10 degrees about z.
    script().Queue(Call::GetSegmentLocalRotationQuaternion,
                   {Reply::Quaternion(0, 0, 0.08715574274765817, 0.9961946980917455),
                    Reply::Quaternion(0, 0, 0, 1)});

    // The header gives three lines: "frame" with the names, "-2" with the parents, and "-1" with
    // seven static pose fields per segment.
    ASSERT_TRUE(writeSubjectHeader(channel, client, StaticRotationFill::StartUp));
    EXPECT_TRUE(channel.headerWritten);
    // The frame line starts with the frame number and gives each segment three translation values
    // followed by the x, y, z, w quaternion parts. Example: 0.08715574274765817 is written with
    // six significant digits as 0.0871557.
    writeFrameLine(channel, client);
    EXPECT_EQ(TestSupport::ReadAvailable(channel.input),
              "frame,Hips,Spine,\n"
              "-2,none,Hips,\n"
              "-1,0,0,950,0,0,0,1,0,0,100,0,0,0,1,\n"
              "1234,10.5,-3.25,951,0,0,0.0871557,0.996195,0,0,100,0,0,0,1,\n");
    const std::vector<std::string> expected = {
        "GetSegmentCount Actor",
        "GetSegmentName Actor 0",
        "GetSegmentName Actor 1",
        "GetSegmentParentName Actor Hips",
        "GetSegmentParentName Actor Spine",
        "GetSegmentStaticTranslation Actor Hips",
        "GetSegmentStaticRotationQuaternion Actor Hips",
        "GetSegmentStaticTranslation Actor Spine",
        "GetSegmentStaticRotationQuaternion Actor Spine",
        "GetFrameNumber",
        "GetSegmentLocalTranslation Actor Hips",
        "GetSegmentLocalRotationQuaternion Actor Hips",
        "GetSegmentLocalTranslation Actor Spine",
        "GetSegmentLocalRotationQuaternion Actor Spine",
    };
    // The log shows the call order: all names, then all parents, then per segment the static
    // translation before its rotation. The frame number comes before the per-segment local
    // queries.
    EXPECT_EQ(script().Log(), expected);
}

// Segments A, B, C; each case spoils what B answers (replies listed per segment in order).
TEST(ChannelLineFills, FailedAndOccludedAnswersAreWrittenAsFills)
{
    // A failure code without a value, used to spoil a static or local answer.
    const Reply failed = Reply::Code(sdk::Result::InvalidSegmentName);
    const Reply t = Reply::Translation(4, 5, 6);
    const Reply q = Reply::Quaternion(0.5, 0.5, 0.5, 0.5);
    struct Case
    {
        const char* what;
        Call call;
        std::vector<Reply> replies;
        StaticRotationFill fill;
        const char* lines;
    };
    // Fills, traced in the expected lines: an unreadable name leaves an empty field, and an
    // unreadable parent reads "none" even when text came back. An unreadable static translation
    // gives 0,0,0. An unreadable static rotation gives 0,0,0,1 with StartUp but 0,0,0,0 with
    // ReaderThread. An occluded local translation gives 0,0,0 instead of 9,9,9, and an unreadable
    // local rotation gives 0,0,0,0.
    const Case cases[] = {
        {"name unreadable", Call::GetSegmentName,
         {Reply::Name("A"), Reply::Name("", sdk::Result::InvalidIndex), Reply::Name("C")},
         StaticRotationFill::StartUp,
         "frame,A,,C,\n-2,none,none,none,\n"
         "-1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,\n"
         "7,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,\n"},
        {"parents: a root, a parent, an unreadable one", Call::GetSegmentParentName,
         {Reply::Name(""), Reply::Name("A"), Reply::Name("B", sdk::Result::InvalidSegmentName)},
         StaticRotationFill::StartUp,
         "frame,A,B,C,\n-2,none,A,none,\n"
         "-1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,\n"
         "7,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,\n"},
        {"static translation unreadable", Call::GetSegmentStaticTranslation,
         {Reply::Translation(1, 2, 3), failed, Reply::Translation(1, 2, 3)},
         StaticRotationFill::StartUp,
         "frame,A,B,C,\n-2,none,none,none,\n"
         "-1,1,2,3,0,0,0,1,0,0,0,0,0,0,1,1,2,3,0,0,0,1,\n"
         "7,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,\n"},
        {"static rotation unreadable at start-up", Call::GetSegmentStaticRotationQuaternion,
         {Reply::Quaternion(0, 0, 0, 1), failed, Reply::Quaternion(0, 0, 0, 1)},
         StaticRotationFill::StartUp,
         "frame,A,B,C,\n-2,none,none,none,\n"
         "-1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,\n"
         "7,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,\n"},
        {"static rotation unreadable in the reader thread", Call::GetSegmentStaticRotationQuaternion,
         {Reply::Quaternion(0, 0, 0, 1), failed, Reply::Quaternion(0, 0, 0, 1)},
         StaticRotationFill::ReaderThread,
         "frame,A,B,C,\n-2,none,none,none,\n"
         "-1,1,2,3,0,0,0,1,1,2,3,0,0,0,0,1,2,3,0,0,0,1,\n"
         "7,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,\n"},
        {"local translation occluded", Call::GetSegmentLocalTranslation,
         {t, Reply::Translation(9, 9, 9, true), t}, StaticRotationFill::StartUp,
         "frame,A,B,C,\n-2,none,none,none,\n"
         "-1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,\n"
         "7,4,5,6,0.5,0.5,0.5,0.5,0,0,0,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,\n"},
        {"local rotation unreadable", Call::GetSegmentLocalRotationQuaternion,
         {q, failed, q}, StaticRotationFill::StartUp,
         "frame,A,B,C,\n-2,none,none,none,\n"
         "-1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,\n"
         "7,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0,0,0,0,4,5,6,0.5,0.5,0.5,0.5,\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new scripted scope per case keeps queued replies and the call log from leaking between
        // cases.
        sdk::Testing::ScopedScriptedClients scope;
        ClientScript& s = scope.Script();
        answerEverything(s);
        // Names are queued only when the case does not spoil them itself, so segments A, B, C
        // always exist.
        if (c.call != Call::GetSegmentName)
            s.Queue(Call::GetSegmentName, {Reply::Name("A"), Reply::Name("B"), Reply::Name("C")});
        for (const Reply& reply : c.replies)
            s.Queue(c.call, reply);

        sdk::Client client;
        stream_pack channel(2800, "Actor");
        ASSERT_TRUE(writeSubjectHeader(channel, client, c.fill));
        writeFrameLine(channel, client);
        EXPECT_EQ(TestSupport::ReadAvailable(channel.input), c.lines);
    }
}

TEST_F(ChannelLines, AnOccludedSegmentReadsSevenZeros)
{
    // Setting segmentNames directly skips the header, so the frame line asks about these two
    // segments only.
    channel.segmentNames = {sdk::String("A"), sdk::String("B")};
    script().Queue(Call::GetSegmentLocalTranslation,
                   {Reply::Translation(4, 5, 6), Reply::Translation(1, 1, 1, true)});
    script().Queue(Call::GetSegmentLocalRotationQuaternion,
                   {Reply::Quaternion(0.5, 0.5, 0.5, 0.5), Reply::Quaternion(1, 0, 0, 0, true)});
    // The frame number is written whatever its result says.
    script().Queue(Call::GetFrameNumber, Reply::Count(4294967295u, sdk::Result::NoFrame));
    writeFrameLine(channel, client);
    // The occluded translation and the occluded rotation together give the second segment seven
    // zeros.
    EXPECT_EQ(TestSupport::ReadAvailable(channel.input), "4294967295,4,5,6,0.5,0.5,0.5,0.5,0,0,0,0,0,0,0,\n");
}

TEST_F(ChannelLines, AnUnreadableSegmentCountWritesNothing)
{
    script().Queue(Call::GetSegmentCount, Reply::Code(sdk::Result::NoFrame));
    // When the segment count cannot be read, the header call returns false, writes nothing and
    // asks for no names.
    EXPECT_FALSE(writeSubjectHeader(channel, client, StaticRotationFill::StartUp));
    EXPECT_FALSE(channel.headerWritten);
    EXPECT_EQ(TestSupport::ReadAvailable(channel.input), "");
    EXPECT_EQ(script().CountOf(Call::GetSegmentName), 0u);
}

// The second header replaces the names list, so later frame lines follow its segments only.
TEST_F(ChannelLines, AHeaderWrittenTwiceGivesSixHeaderLinesAndSevenFieldsPerSegment)
{
    script().Queue(Call::GetSegmentCount, {Reply::Count(2), Reply::Count(1)});
    script().Queue(Call::GetSegmentName, {Reply::Name("A"), Reply::Name("B"), Reply::Name("A")});
    ASSERT_TRUE(writeSubjectHeader(channel, client, StaticRotationFill::StartUp));
    ASSERT_TRUE(writeSubjectHeader(channel, client, StaticRotationFill::StartUp));
    writeFrameLine(channel, client);
    // Both headers appear in full. The frame line then carries seven fields for A alone, because
    // the second count was 1.
    EXPECT_EQ(TestSupport::ReadAvailable(channel.input),
              "frame,A,B,\n-2,none,none,\n-1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,\n"
              "frame,A,\n-2,none,\n-1,1,2,3,0,0,0,1,\n"
              "7,4,5,6,0.5,0.5,0.5,0.5,\n");
}

namespace
{

// A global locale whose decimal point is a comma.
struct CommaPoint : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The grouping and separator would also insert dots into large integers under this locale, so
    // the frame number 1234567 below checks that too.
    std::string do_grouping() const override { return "\3"; }
};

} // namespace

// Six significant digits, %g style, no blanks, a point whatever the global locale.
TEST_F(ChannelLines, NumbersAreWrittenAsAStreamWritesADoubleByDefault)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Example: 999999.5 rounds at six significant digits to 1e+06, and -0.0 keeps its sign as
    // "-0".
    const Case cases[] = {
        {950, "950"},           {-3.25, "-3.25"},        {0.08715574274765817, "0.0871557"},
        {1.0 / 3, "0.333333"},  {123456, "123456"},      {1234567, "1.23457e+06"},
        {0.0001, "0.0001"},     {0.00001234, "1.234e-05"}, {-0.0, "-0"},
        {1e300, "1e+300"},      {999999.5, "1e+06"},     {0, "0"},
    };
    // The comma locale is global only while the channel is constructed, then restored. The
    // expected lines still use a point.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    stream_pack numbers(2800, "Actor");
    std::locale::global(previous);
    numbers.segmentNames = {sdk::String("A")};
    for (const Case& c : cases)
    {
        // The frame number is an integer and is written in full, unlike the double 1234567, which
        // becomes 1.23457e+06.
        script().Queue(Call::GetFrameNumber, Reply::Count(1234567));
        script().Queue(Call::GetSegmentLocalTranslation, Reply::Translation(c.value, 0, 0));
        writeFrameLine(numbers, client);
        EXPECT_EQ(TestSupport::ReadAvailable(numbers.input),
                  std::string("1234567,") + c.text + ",0,0,0.5,0.5,0.5,0.5,\n");
    }
}

// A name holding a comma or a line end would shift every later field of its line (a NUL already
// ends the client's text). The lines carry such characters as _, said once per subject; the
// client is asked with the names as they came, and the frame lines keep seven fields a segment.
TEST(ChannelLineNames, LineBreakingCharactersAreWrittenAsUnderscores)
{
    const std::string said = "Segment names of subject Actor hold a comma, a line end or a NUL; the channel "
                             "carries them with _ in their place\n";
    struct Case
    {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> parents;
        const char* header;  // names and parents lines
        bool replaced;
    };
    const Case cases[] = {
        {"plain names, a blank kept", {"Hips", "Left Hand"}, {"", "Hips"}, "frame,Hips,Left Hand,\n-2,none,Hips,\n",
         false},
        {"a comma", {"Hips", "Left,Hand"}, {"", "Hips"}, "frame,Hips,Left_Hand,\n-2,none,Hips,\n", true},
        {"line ends in a name and its child's parent", {"Hips\r\n", "Spine"}, {"", "Hips\r\n"},
         "frame,Hips__,Spine,\n-2,none,Hips__,\n", true},
        {"a lone line feed", {"Hi\nps", "Spine"}, {"", ""}, "frame,Hi_ps,Spine,\n-2,none,none,\n", true},
        {"in a parent only", {"A", "B"}, {"", "X,Y"}, "frame,A,B,\n-2,none,X_Y,\n", true},
        {"a NUL ends the client's text", {std::string("Le\0ft", 5), "B"}, {"", ""}, "frame,Le,B,\n-2,none,none,\n",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        sdk::Testing::ScopedScriptedClients scope;
        ClientScript& s = scope.Script();
        answerEverything(s);
        s.SetDefault(Call::GetSegmentCount, Reply::Count(2));
        sdk::Client client;
        stream_pack channel(2800, "Actor");
        // Standard error is captured across both header writes and the frame line, to check how
        // many times the notice appears.
        testing::internal::CaptureStderr();
        // Twice, as after a rigid-body entry: still one line.
        for (int write = 0; write < 2; ++write)
        {
            // Fresh replies are queued for each write, since each header asks for the names and
            // parents again.
            s.Queue(Call::GetSegmentName, {Reply::Name(c.names[0]), Reply::Name(c.names[1])});
            s.Queue(Call::GetSegmentParentName, {Reply::Name(c.parents[0]), Reply::Name(c.parents[1])});
            ASSERT_TRUE(writeSubjectHeader(channel, client, StaticRotationFill::StartUp));
        }
        writeFrameLine(channel, client);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.replaced ? said : "");

        // The static poses come from the defaults, 1,2,3 with the identity rotation, for both
        // segments.
        const std::string poses = "-1,1,2,3,0,0,0,1,1,2,3,0,0,0,1,\n";
        const std::string header = c.header + poses;
        EXPECT_EQ(TestSupport::ReadAvailable(channel.input),
                  header + header + "7,4,5,6,0.5,0.5,0.5,0.5,4,5,6,0.5,0.5,0.5,0.5,\n");
        ASSERT_EQ(channel.segmentNames.size(), 2u);
        for (size_t j = 0; j < 2; ++j)
            EXPECT_EQ(std::string(channel.segmentNames[j].Text()), std::string(c.names[j].c_str()));
        const std::vector<std::string> log = s.Log();
        // The frame query for the second segment uses the name as it came from the client, so a
        // replaced character never reaches the client's calls.
        EXPECT_NE(std::find(log.begin(), log.end(), "GetSegmentLocalTranslation Actor " + std::string(c.names[1].c_str())),
                  log.end());
    }
}
