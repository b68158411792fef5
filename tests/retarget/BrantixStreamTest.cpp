// The client SDK adapter on the scripted client: connect, counts, registration, headers, the
// reader thread with reconnect, the frames-ready counter and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BrantixStream.h"
#include "ScriptedBackend.h"
#include "Sync.h"
#include "Text.h"

namespace sdk = BrantixFlowlaneSDK::CPP;
using sdk::Testing::Call;
using sdk::Testing::ClientScript;
using sdk::Testing::Reply;

namespace
{

const char* const kHost = "127.0.0.1:801";

std::vector<std::string> logOf(const ClientScript& script, Call call)
{
    std::vector<std::string> lines;
    const std::string name = sdk::Testing::CallName(call);
    for (const std::string& line : script.Log())
        if (line.compare(0, name.size(), name) == 0)
            lines.push_back(line);
    return lines;
}

// The text of the StreamNotInitialized that action throws, or "" when it throws none.
std::string notInitializedText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const StreamNotInitialized& error)
    {
        return error.what();
    }
    return "";
}

class Adapter : public ::testing::Test
{
protected:
    ClientScript& script() { return scope.Script(); }

    sdk::Testing::ScopedScriptedClients scope;
    BrantixStream stream{sdk::String(kHost)};
};

} // namespace

TEST(AdapterConnect, AnswersTwoAndFiveCountAsConnected)
{
    struct Case
    {
        std::uint32_t answer;
        int result;
    };
    const Case cases[] = {
        {sdk::Result::Success, 0},
        {sdk::Result::ClientAlreadyConnected, 0},
        {sdk::Result::ConnectionFailed, 1},
        {sdk::Result::InvalidHostName, 1},
        {sdk::Result::NotConnected, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer);
        sdk::Testing::ScopedScriptedClients scope;
        scope.Script().Queue(Call::Connect, Reply::Code(c.answer));
        // The adapter keeps its own copy of the host text.
        std::string host = kHost;
        BrantixStream stream{sdk::String(host.c_str())};
        host.assign(host.size(), '#');
        EXPECT_EQ(stream.Connect(), c.result);
        std::vector<std::string> expected = {"Connect 127.0.0.1:801"};
        if (c.result == 0)
            expected.insert(expected.end(), {"EnableSegmentData", "EnableMarkerData",
                                             "SetStreamMode 2", "SetAxisMapping 4 2 0"});
        EXPECT_EQ(scope.Script().Log(), expected);
    }
}

TEST(AdapterCounts, ACountAnsweredTenIsAskedOnceMoreAfterAFrame)
{
    struct Case
    {
        const char* what;
        std::vector<Reply> counts;
        std::vector<Reply> frames;
        int result;
        unsigned int count; // 99: unchanged
        std::size_t countCalls;
    };
    const Reply noFrame = Reply::Code(sdk::Result::NoFrame);
    const Reply frame = Reply::Code(sdk::Result::Success);
    const Case cases[] = {
        {"answered at once", {Reply::Count(3)}, {}, 0, 3, 1},
        {"ten, then a frame", {noFrame, Reply::Count(4)}, {frame}, 0, 4, 2},
        {"ten, then no frame", {noFrame}, {noFrame}, 1, 99, 1},
        {"ten twice", {noFrame, noFrame}, {frame}, 1, 99, 2},
        {"not connected: no retry", {Reply::Code(sdk::Result::NotConnected)}, {}, 1, 99, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        sdk::Testing::ScopedScriptedClients scope;
        for (const Reply& reply : c.counts)
            scope.Script().Queue(Call::GetSubjectCount, reply);
        for (const Reply& reply : c.frames)
            scope.Script().Queue(Call::GetFrame, reply);
        BrantixStream stream{sdk::String(kHost)};
        unsigned int count = 99;
        EXPECT_EQ(stream.GetSubjectCount(count), c.result);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(scope.Script().CountOf(Call::GetSubjectCount), c.countCalls);
        EXPECT_EQ(scope.Script().CountOf(Call::GetFrame), c.frames.size());
    }
}

TEST_F(Adapter, ASubjectNameIsStoredOnlyOnSuccess)
{
    script().Queue(Call::GetSubjectName,
                   {Reply::Name("Bob"), Reply::Name("Junk", sdk::Result::InvalidIndex)});
    std::string name = "unchanged";
    EXPECT_EQ(stream.GetSubjectName(0, name), 0);
    EXPECT_EQ(name, "Bob");
    EXPECT_EQ(stream.GetSubjectName(1, name), 1);
    EXPECT_EQ(name, "Bob");
}

TEST(AdapterWaitForSubjects, TriesFiveTimesAfterAZeroCount)
{
    struct Case
    {
        const char* what;
        std::vector<Reply> counts;
        std::vector<Reply> frames; // of the tries; later ones answer success
        bool found;
        unsigned int count; // 99: unchanged
        std::size_t frameCalls;
        std::size_t connectCalls;
    };
    const Reply zero = Reply::Count(0);
    const Reply failed = Reply::Code(sdk::Result::NotConnected);
    const Case cases[] = {
        {"first count fails: no wait", {failed}, {}, false, 99, 0, 0},
        {"subjects at once", {Reply::Count(2)}, {}, true, 2, 0, 0},
        {"one subject on the third try", {zero, zero, zero, Reply::Count(1)}, {}, true, 1, 3, 0},
        {"none after five tries", {zero, zero, zero, zero, zero, zero}, {}, false, 99, 5, 0},
        {"a failed count ends the tries", {zero, zero, failed}, {}, false, 99, 2, 0},
        {"a try whose count needs a frame", {zero, Reply::Code(sdk::Result::NoFrame), Reply::Count(3)},
         {}, true, 3, 2, 0},
        {"a try reconnects, its result unexamined", {zero, Reply::Count(1)},
         {Reply::Code(sdk::Result::NotConnected)}, true, 1, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        sdk::Testing::ScopedScriptedClients scope;
        ClientScript& script = scope.Script();
        for (const Reply& reply : c.counts)
            script.Queue(Call::GetSubjectCount, reply);
        for (const Reply& reply : c.frames)
            script.Queue(Call::GetFrame, reply);
        script.SetDefault(Call::GetFrame, Reply::Code(sdk::Result::Success));
        script.SetDefault(Call::Connect, Reply::Code(sdk::Result::ConnectionFailed));
        BrantixStream stream{sdk::String(kHost)};
        unsigned int count = 99;
        EXPECT_EQ(stream.WaitForSubjects(count), c.found);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(script.CountOf(Call::GetFrame), c.frameCalls);
        EXPECT_EQ(script.CountOf(Call::Connect), c.connectCalls);
        EXPECT_EQ(script.CountOf(Call::GetSubjectCount), c.counts.size());
    }
}

TEST_F(Adapter, RegistrationMakesOneChannelPerSubject)
{
    script().Queue(Call::GetSegmentCount, {Reply::Count(19), Reply::Count(0)});
    EXPECT_EQ(stream.RegisterSubject("Bob"), 0);
    EXPECT_EQ(stream.RegisterSubject("Bob"), 0);
    EXPECT_EQ(stream.RegisterSubject("Prop"), 0);
    ASSERT_EQ(stream.Channels().size(), 2u);
    EXPECT_EQ(stream.Channels()[0]->subjectName, "Bob");
    EXPECT_EQ(stream.Channels()[0]->buffer->capacity, 14000u);
    EXPECT_EQ(stream.Channels()[1]->buffer->capacity, 700u);
    EXPECT_EQ(logOf(script(), Call::GetSegmentCount),
              (std::vector<std::string>{"GetSegmentCount Bob", "GetSegmentCount Prop"}));
    // The input stream handed out is the registered channel's.
    EXPECT_EQ(&stream.GetSubjectInput("Prop"), &stream.Channels()[1]->input);
    EXPECT_EQ(script().CountOf(Call::GetSegmentCount), 2u);
}

TEST_F(Adapter, FailedRegistrationsThrowOrReturnOne)
{
    const Reply unknown = Reply::Code(sdk::Result::InvalidSubjectName);
    const Reply noFrame = Reply::Code(sdk::Result::NoFrame);
    script().Queue(Call::GetSegmentCount, {unknown, noFrame, unknown, noFrame});

    EXPECT_EQ(notInitializedText([&] { stream.RegisterSubject("Ghost"); }), "Wrong subject name");
    EXPECT_EQ(stream.RegisterSubject("Ghost"), 1);
    EXPECT_EQ(notInitializedText([&] { stream.GetSubjectInput("Ghost"); }), "Wrong subject name");
    EXPECT_EQ(notInitializedText([&] { stream.GetSubjectInput("Ghost"); }),
              "Unable to get subject name");
    EXPECT_TRUE(stream.Channels().empty());
}

TEST_F(Adapter, HeadersWaitForAFrameThenGoIntoEveryChannel)
{
    script().SetDefault(Call::GetSegmentCount, Reply::Count(1));
    ASSERT_EQ(stream.RegisterSubject("A"), 0);
    ASSERT_EQ(stream.RegisterSubject("B"), 0);
    // No frame in time; not connected and the reconnect fails; not connected and it succeeds.
    script().Queue(Call::GetFrame, {Reply::Code(sdk::Result::FrameTimeout),
                                    Reply::Code(sdk::Result::NotConnected),
                                    Reply::Code(sdk::Result::NotConnected)});
    script().Queue(Call::Connect, {Reply::Code(sdk::Result::ConnectionFailed),
                                   Reply::Code(sdk::Result::Success)});
    script().Queue(Call::GetSubjectCount, Reply::Count(2));
    // B's count fails at the header step: B gets nothing.
    script().Queue(Call::GetSegmentCount, {Reply::Count(1), Reply::Code(sdk::Result::NoFrame)});
    script().Queue(Call::GetSegmentName, Reply::Name("Root"));
    script().SetDefault(Call::GetSegmentParentName, Reply::Name(""));
    script().SetDefault(Call::GetSegmentStaticTranslation, Reply::Translation(1, 2, 3));
    // Unscripted static rotations fail: the start-up fill is the identity.

    stream.WriteSubjectHeaders();
    EXPECT_EQ(script().CountOf(Call::GetFrame), 3u);
    EXPECT_EQ(logOf(script(), Call::Connect),
              (std::vector<std::string>(2, "Connect 127.0.0.1:801")));
    EXPECT_EQ(TestSupport::ReadAvailable(stream.GetSubjectInput("A")),
              "frame,Root,\n-2,none,\n-1,1,2,3,0,0,0,1,\n");
    EXPECT_TRUE(stream.Channels()[0]->headerWritten);
    EXPECT_EQ(TestSupport::ReadAvailable(stream.GetSubjectInput("B")), "");
    EXPECT_FALSE(stream.Channels()[1]->headerWritten);
}

TEST_F(Adapter, HeadersWithoutSubjectsFail)
{
    script().Queue(Call::GetSegmentCount, Reply::Count(1));
    ASSERT_EQ(stream.RegisterSubject("A"), 0);
    script().Queue(Call::GetFrame, Reply::Code(sdk::Result::Success));
    script().Queue(Call::GetSubjectCount, Reply::Code(sdk::Result::NotConnected));
    try
    {
        stream.WriteSubjectHeaders();
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Unable to get valid frame from Flowlane");
    }
    EXPECT_EQ(TestSupport::ReadAvailable(stream.GetSubjectInput("A")), "");
}

TEST_F(Adapter, StopDisconnectsOnlyAClientThatIsStillConnected)
{
    script().Queue(Call::IsConnected, {Reply::Connected(true), Reply::Connected(false)});
    EXPECT_EQ(stream.Stop(), 0);
    EXPECT_EQ(stream.Stop(), 0);
    EXPECT_EQ(script().Log(),
              (std::vector<std::string>{"IsConnected", "Disconnect", "IsConnected"}));
}

TEST_F(Adapter, TheStopEndsAFrameWait)
{
    bool stopped = false;
    std::thread streaming([&] { stopped = stream.WaitForFrame(); });
    stream.InterruptWait();
    streaming.join();
    EXPECT_TRUE(stopped);
    // Once requested, the stop is what every later wait reports, frames ready or not.
    stream.FramesReady() = 1;
    EXPECT_TRUE(stream.WaitForFrame());
}

namespace
{

// A frame line of one segment posed at (1,2,3) with the identity rotation.
std::string frameLine(unsigned int number)
{
    return std::to_string(number) + ",1,2,3,0,0,0,1,\n";
}

// Connected, channel A registered with its header written by the start-up step, and every
// segment named Root at (1,2,3) with the identity rotation; static rotations are unreadable.
class Reader : public Adapter
{
protected:
    Reader()
    {
        ClientScript& s = script();
        s.Queue(Call::Connect, Reply::Code(sdk::Result::Success));
        s.SetDefault(Call::GetSegmentCount, Reply::Count(1));
        s.SetDefault(Call::GetSegmentName, Reply::Name("Root"));
        s.SetDefault(Call::GetSegmentParentName, Reply::Name(""));
        s.SetDefault(Call::GetSegmentStaticTranslation, Reply::Translation(0, 0, 0));
        s.SetDefault(Call::GetSegmentLocalTranslation, Reply::Translation(1, 2, 3));
        s.SetDefault(Call::GetSegmentLocalRotationQuaternion, Reply::Quaternion(0, 0, 0, 1));
        s.Queue(Call::GetFrame, Reply::Code(sdk::Result::Success));
        s.Queue(Call::GetSubjectCount, Reply::Count(1));
        EXPECT_EQ(stream.Connect(), 0);
        EXPECT_EQ(stream.RegisterSubject("A"), 0);
        stream.WriteSubjectHeaders();
        // Once the scripted frames are used up, GetFrame waits until a Disconnect.
        s.SetDefault(Call::GetFrame, Reply::Block());
    }

    // Acting as the streaming thread: takes one announced frame and reads its line from A.
    std::string takeFrame(std::istream& input)
    {
        EXPECT_FALSE(stream.WaitForFrame());
        EXPECT_GE(stream.FramesReady().fetch_sub(1), 1);
        // The line is complete before its frame is counted.
        input.clear();
        std::string line;
        EXPECT_TRUE(std::getline(input, line));
        return line + "\n";
    }

    // The stop as the run control and the streaming loop make it.
    void stopWhileTheReaderWaits()
    {
        ASSERT_TRUE(script().WaitUntilGetFrameBlocked(TestSupport::kGenerousWait));
        stream.Disconnect();
        EXPECT_EQ(stream.Stop(), 0);
    }
};

} // namespace

TEST_F(Reader, EveryCountedFrameHasItsLineInTheChannel)
{
    constexpr unsigned int kFrames = 50; // all fit in the ring, however far the reading lags
    std::istream& input = stream.GetSubjectInput("A");
    EXPECT_EQ(TestSupport::ReadAvailable(input), "frame,Root,\n-2,none,\n-1,0,0,0,0,0,0,1,\n");
    for (unsigned int i = 1; i <= kFrames; ++i)
    {
        script().Queue(Call::GetFrame, Reply::Code(sdk::Result::Success));
        script().Queue(Call::GetFrameNumber, Reply::Count(i));
    }
    stream.StartReader();
    for (unsigned int i = 1; i <= kFrames; ++i)
        ASSERT_EQ(takeFrame(input), frameLine(i));
    stopWhileTheReaderWaits();
    EXPECT_EQ(stream.FramesReady().load(), 0);
    EXPECT_EQ(TestSupport::ReadAvailable(input), "");
}

// A lost connection: the reader reconnects with the stored host (a failed reconnect is tried
// again) and writes nothing until the next frame comes: the client's state after a reconnect is
// the frame before the loss, which the channels have. A channel registered after the start-up
// header step gets its header from the reader, with the reader's rotation fill.
TEST_F(Reader, ReconnectsWritesNothingUntilTheNextFrameAndWritesLateHeaders)
{
    ASSERT_EQ(stream.RegisterSubject("B"), 0);
    script().Queue(Call::GetFrame,
                   {Reply::Code(sdk::Result::Success), Reply::Code(sdk::Result::NotConnected),
                    Reply::Code(sdk::Result::NotConnected), Reply::Code(sdk::Result::FrameTimeout),
                    Reply::Code(sdk::Result::Success), Reply::Code(sdk::Result::Success)});
    script().Queue(Call::Connect, {Reply::Code(sdk::Result::ConnectionFailed),
                                   Reply::Code(sdk::Result::Success)});
    for (unsigned int number : {1, 1, 2, 2, 3, 3}) // A, then B, per frame
        script().Queue(Call::GetFrameNumber, Reply::Count(number));
    script().ClearLog();

    std::istream& a = stream.GetSubjectInput("A");
    TestSupport::ReadAvailable(a); // the start-up header
    stream.StartReader();
    for (unsigned int i = 1; i <= 3; ++i)
        ASSERT_EQ(takeFrame(a), frameLine(i));
    stopWhileTheReaderWaits();

    EXPECT_EQ(TestSupport::ReadAvailable(stream.GetSubjectInput("B")),
              "frame,Root,\n-2,none,\n-1,0,0,0,0,0,0,0,\n" + frameLine(1) + frameLine(2) +
                  frameLine(3));
    EXPECT_EQ(logOf(script(), Call::Connect),
              (std::vector<std::string>(2, "Connect 127.0.0.1:801")));
    EXPECT_EQ(script().CountOf(Call::SetAxisMapping), 1u); // only the reconnect that succeeded
    EXPECT_EQ(script().CountOf(Call::GetFrame), 7u);
    EXPECT_EQ(script().CountOf(Call::GetSegmentCount), 1u); // B's header only
}

// The streaming thread's Disconnect wakes the reader's GetFrame; the reader leaves without a
// reconnect and disconnects once more, and the stop finds the client no longer connected.
TEST_F(Reader, TheStopWhileTheReaderWaitsInGetFrame)
{
    stream.StartReader();
    ASSERT_TRUE(script().WaitUntilGetFrameBlocked(TestSupport::kGenerousWait));
    script().ClearLog();
    stopWhileTheReaderWaits();
    const std::vector<std::string> expected = {"Disconnect", "Disconnect", "IsConnected"};
    EXPECT_EQ(script().Log(), expected);
    EXPECT_EQ(stream.FramesReady().load(), 0);
}
