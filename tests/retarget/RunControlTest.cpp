// The run control on a scripted client SDK: start-up messages and exit codes, the skeletons it
// builds, the console keys and the stop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "ChainDefinition.h"
#include "CommandLine.h"
#include "OutputReader.h"
#include "OutputTap.h"
#include "Process.h"
#include "RunControl.h"
#include "ScopedWorkingFolder.h"
#include "ScriptedBackend.h"
#include "Sync.h"
#include "TempFiles.h"
#include "TempFolder.h"
#include "Text.h"

namespace sdk = BrantixFlowlaneSDK::CPP;
using sdk::Testing::Call;
using sdk::Testing::ClientScript;
using sdk::Testing::Reply;

namespace
{

// Nothing listens on port 1 of the loopback: the relay client's connect is refused at once.
const char* const kAddress = "127.0.0.1:1";

// The console: keys the test presses, read one at a time; EOF once pressed or when none comes.
class Keys
{
public:
    void press(const std::string& keys)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (char key : keys)
            m_Keys.push_back(static_cast<unsigned char>(key));
        m_Changed.notify_all();
    }
    // The input ends after the keys pressed so far.
    void end()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ended = true;
        m_Changed.notify_all();
    }
    int read()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_Reads;
        if (!m_Changed.wait_for(lock, TestSupport::kGenerousWait, [this] { return !m_Keys.empty() || m_Ended; }) ||
            m_Keys.empty())
            return EOF;
        const int key = m_Keys.front();
        m_Keys.pop_front();
        return key;
    }
    int reads()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Reads;
    }
    KeyReader reader()
    {
        return [this] { return read(); };
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<int> m_Keys;
    bool m_Ended = false;
    int m_Reads = 0;
};

CharacterSpec entry(const std::string& file, const std::string& source, const std::string& name = "",
                    float scale = 1.0f)
{
    CharacterSpec spec;
    spec.file = file;
    spec.source = source;
    spec.name = name;
    spec.importScale = scale;
    return spec;
}

// The three-bone chain following the subject's segments Hips, Spine and Spine1.
std::string chainCharacter(const std::string& subject)
{
    static const std::string definition = ChainDefinition::write("run.def", 0, "");
    return TestSupport::WriteTempFile(
        subject + ".ini", "[Actor]\nScale=1\nSourceScale=1\nSolvantaDef=" + definition +
                              "\nSegDataSourceName=Bones\nTaskDataSourceName=Tasks\n[Bones]\n|Hips=" + subject +
                              "|Hips\n|Hips|Spine=" + subject + "|Spine\n|Hips|Spine|Spine1=" + subject +
                              "|Spine1\n[Tasks]\n");
}

// The chain on rigid bodies; its task section names none of them.
std::string rigidBodyCharacter()
{
    static const std::string definition = ChainDefinition::write("bodies.def", 0, "");
    return TestSupport::WriteTempFile("bodies.ini", "[Actor]\nScale=1\nSourceScale=1\nSolvantaDef=" + definition +
                                                        "\nTaskDataSourceName=Bodies\n[Bodies]\n");
}

// One subject header's names and parents, in the order the adapter asks for them.
void queueChainHeader(ClientScript& script)
{
    script.Queue(Call::GetSegmentName, {Reply::Name("Hips"), Reply::Name("Spine"), Reply::Name("Spine1")});
    script.Queue(Call::GetSegmentParentName, {Reply::Name(""), Reply::Name("Hips"), Reply::Name("Spine")});
}

// The data server has `frames` frames ready, then goes quiet.
void queueFramesThenQuiet(ClientScript& script, int frames)
{
    for (int i = 0; i < frames; ++i)
        script.Queue(Call::GetFrame, Reply::Code(sdk::Result::Success));
    script.SetDefault(Call::GetFrame, Reply::Block());
}

class RunControl : public ::testing::Test
{
protected:
    RunControl()
    {
        resetOptions();
        serverAddress = kAddress;
        outputPort = 0;
        ClientScript& s = scope.Script();
        s.SetDefault(Call::Connect, Reply::Code(sdk::Result::Success));
        s.SetDefault(Call::GetSubjectCount, Reply::Count(1));
        s.SetDefault(Call::GetSegmentCount, Reply::Count(3));
        s.SetDefault(Call::GetFrame, Reply::Code(sdk::Result::Success));
        s.SetDefault(Call::GetFrameNumber, Reply::Count(1));
        s.SetDefault(Call::GetSegmentStaticTranslation, Reply::Translation(0, 0, 10));
        s.SetDefault(Call::GetSegmentStaticRotationQuaternion, Reply::Quaternion(0, 0, 0, 1));
        s.SetDefault(Call::GetSegmentLocalTranslation, Reply::Translation(0, 0, 10));
        s.SetDefault(Call::GetSegmentLocalRotationQuaternion, Reply::Quaternion(0, 0, 0, 1));
    }
    ~RunControl() override { resetOptions(); }

    ClientScript& script() { return scope.Script(); }

    // Runs to its end on this thread; standard output and error are collected.
    int runQuietly(std::vector<CharacterSpec> entries)
    {
        TestSupport::OutputTap out(1);
        TestSupport::OutputTap err(2);
        const int code = run(entries, keys.reader());
        errText = err.Finish();
        outText = out.Finish();
        return code;
    }

    // Runs on a thread of its own while the test presses keys; finish() collects.
    void startRun(std::vector<CharacterSpec> entries)
    {
        m_Out.reset(new TestSupport::OutputTap(1));
        m_Err.reset(new TestSupport::OutputTap(2));
        m_Run = std::async(std::launch::async, [this, entries]() mutable { return run(entries, keys.reader()); });
    }
    bool waitForOutput(const std::string& text) { return m_Out->WaitFor(text); }
    int finish()
    {
        if (!TestSupport::Ready(m_Run))
        {
            ADD_FAILURE() << "the run did not end";
            std::abort();
        }
        const int code = m_Run.get();
        errText = m_Err->Finish();
        outText = m_Out->Finish();
        return code;
    }

    sdk::Testing::ScopedScriptedClients scope;
    Keys keys;
    std::string outText;
    std::string errText;

private:
    std::unique_ptr<TestSupport::OutputTap> m_Out;
    std::unique_ptr<TestSupport::OutputTap> m_Err;
    std::future<int> m_Run;
};

// Runs in a folder of its own (where the settings files land), and back where it was at the end.
class InFolder
{
public:
    bool has(const std::string& file) const { return std::filesystem::exists(m_Folder / file); }
    std::string firstLine(const std::string& file) const { return TestSupport::FirstLine(m_Folder / file); }

private:
    TestSupport::TempFolder m_Folder;
    TestSupport::ScopedWorkingFolder m_Inside{m_Folder.Path()};
};


const std::string kConnected = std::string("connecting to server on address: ") + kAddress + "\nconnected!\n";

} // namespace

TEST_F(RunControl, AServerThatCannotBeReachedEndsWithFour)
{
    script().Queue(Call::Connect, Reply::Code(sdk::Result::ConnectionFailed));
    EXPECT_EQ(runQuietly({entry("bob.ini", "Bob")}), 4);
    EXPECT_EQ(outText, std::string("connecting to server on address: ") + kAddress + "\n");
    EXPECT_EQ(errText, std::string("Error connecting to ") + kAddress + "\n");
    EXPECT_EQ(keys.reads(), 0);
}

TEST_F(RunControl, AServerWithoutSubjectsEndsWithFiveWithoutAMessage)
{
    script().SetDefault(Call::GetSubjectCount, Reply::Count(0));
    EXPECT_EQ(runQuietly({entry("bob.ini", "Bob")}), 5);
    EXPECT_EQ(outText, kConnected);
    EXPECT_EQ(errText, "");
    // The first count, then the wait's own and its five tries.
    EXPECT_EQ(script().CountOf(Call::GetSubjectCount), 7u);
}

TEST_F(RunControl, NoValidFrameForTheHeadersEndsWithFive)
{
    script().Queue(Call::GetSubjectCount, {Reply::Count(1), Reply::Count(1)});
    script().SetDefault(Call::GetSubjectCount, Reply::Code(sdk::Result::NotConnected));
    script().Queue(Call::GetSubjectName, Reply::Name("Bob"));
    EXPECT_EQ(runQuietly({entry("bob.ini", "Bob")}), 5);
    EXPECT_EQ(outText, kConnected + "Subject file: bob.ini \t Source: Bob found on server, registered\n");
    EXPECT_EQ(errText, "Unable to get valid frame from Flowlane\n");
}

TEST_F(RunControl, NoSkeletonEndsWithThreeAfterOneKey)
{
    struct Case
    {
        const char* what;
        std::vector<CharacterSpec> entries;
        std::string lines;
    };
    const Case cases[] = {
        {"no entries", {}, ""},
        {"sources the server does not list",
         {entry("ann.ini", "Ann"), entry("cid.ini", "Cid")},
         "Subject file: ann.ini \t Source: Ann not present on server, skipped\n"
         "Subject file: cid.ini \t Source: Cid not present on server, skipped\n"
         "Wrong subject name\nWrong subject name\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        sdk::Testing::ScopedScriptedClients inner; // a fresh script per case, with the fixture's defaults
        for (Call call : {Call::Connect, Call::GetFrame})
            inner.Script().SetDefault(call, Reply::Code(sdk::Result::Success));
        inner.Script().SetDefault(Call::GetSubjectCount, Reply::Count(1));
        inner.Script().SetDefault(Call::GetSubjectName, Reply::Name("Bob"));
        inner.Script().SetDefault(Call::GetSegmentCount, Reply::Code(sdk::Result::InvalidSubjectName));
        Keys caseKeys;
        caseKeys.press("xy");
        TestSupport::OutputTap out(1);
        std::vector<CharacterSpec> entries = c.entries;
        const int code = run(entries, caseKeys.reader());
        EXPECT_EQ(code, 3);
        EXPECT_EQ(out.Finish(), kConnected + c.lines + "No subjects to stream, exiting...\nPress any key...\n\n");
        EXPECT_EQ(caseKeys.reads(), 1);
    }
}

TEST_F(RunControl, StreamsUntilCAndWritesTheSettingsOnD)
{
    InFolder folder;
    script().Queue(Call::GetSubjectName, Reply::Name("Bob"));
    queueChainHeader(script());
    // Frames for the header step and the reader; then the data server goes quiet.
    queueFramesThenQuiet(script(), 200);

    startRun({entry(chainCharacter("Bob"), "Bob", "Robert")});
    // The passes run while the settings are written.
    ASSERT_TRUE(waitForOutput("Streaming on port: 0\n"));
    keys.press("xd");
    ASSERT_TRUE(TestSupport::Eventually([&] { return folder.has("Solver_Robert.txt"); }));
    ASSERT_TRUE(script().WaitUntilGetFrameBlocked(TestSupport::kGenerousWait));
    keys.press("c\n");
    EXPECT_EQ(finish(), 0);

    EXPECT_EQ(folder.firstLine("Solver_Robert.txt"), "Number of Bones=3");
    EXPECT_EQ(outText.find(kConnected + "Subject file: " + chainCharacter("Bob") +
                           " \t Source: Bob found on server, registered\n"),
              0u)
        << outText;
    EXPECT_NE(outText.find("Streaming on port: 0\n"), std::string::npos) << outText;
    // The skeleton says goodbye when the run releases it.
    EXPECT_TRUE(TestSupport::EndsWith(outText, "Exiting!!...\n\ncleanup\n")) << outText;
    EXPECT_EQ(errText, "");
    // x, d, c and the Enter read last.
    EXPECT_EQ(keys.reads(), 4);
}

TEST_F(RunControl, TheEndOfTheInputStopsTheRunAsCDoes)
{
    script().Queue(Call::GetSubjectName, Reply::Name("Bob"));
    queueChainHeader(script());
    queueFramesThenQuiet(script(), 1);
    keys.end();
    startRun({entry(chainCharacter("Bob"), "Bob", "Robert")});
    EXPECT_EQ(finish(), 0);
    // The streaming thread may not have begun before the stop.
    EXPECT_NE(outText.find("Exiting!!...\n\n"), std::string::npos) << outText;
    EXPECT_TRUE(TestSupport::EndsWith(outText, "cleanup\n")) << outText;
    EXPECT_EQ(keys.reads(), 2);
}

TEST_F(RunControl, AChannelHasOneReaderAndALateChannelGetsItsHeaderLines)
{
    InFolder folder;
    script().SetDefault(Call::GetSubjectCount, Reply::Count(2));
    // The server's second name cannot be read: Zed is not in the name set.
    script().Queue(Call::GetSubjectName, {Reply::Name("Bob"), Reply::Name("", sdk::Result::InvalidIndex)});
    queueChainHeader(script()); // Bob's, at the header step
    queueChainHeader(script()); // Zed's, when its skeleton is built
    queueFramesThenQuiet(script(), 1);

    const std::string bob = chainCharacter("Bob");
    const std::string zed = chainCharacter("Zed");
    startRun({entry(bob, "Bob", "A"), entry(bob, "Bob", "B"), entry(zed, "Zed", "Z")});
    keys.press("d");
    ASSERT_TRUE(TestSupport::Eventually([&] { return folder.has("Solver_Z.txt"); }));
    keys.press("c");
    keys.end();
    EXPECT_EQ(finish(), 0);

    EXPECT_TRUE(folder.has("Solver_A.txt"));
    EXPECT_FALSE(folder.has("Solver_B.txt"));
    EXPECT_EQ(folder.firstLine("Solver_Z.txt"), "Number of Bones=3");
    EXPECT_NE(outText.find("Subject file: " + zed + " \t Source: Zed not present on server, skipped\n"),
              std::string::npos)
        << outText;
    EXPECT_NE(outText.find("\nSubject Bob is already read by another character, skipped\n"), std::string::npos)
        << outText;
    EXPECT_EQ(outText.find("No header lines"), std::string::npos) << outText;
}

TEST_F(RunControl, EachCharacterGoesOutWithItsOwnIdAndImportScale)
{
    InFolder folder;
    script().SetDefault(Call::GetSubjectCount, Reply::Count(2));
    script().Queue(Call::GetSubjectName, {Reply::Name("Bob"), Reply::Name("Ann")});
    // Bob and Ann registered, their header lines, then Nobody, whom the server does not know.
    script().Queue(Call::GetSegmentCount, {Reply::Count(3), Reply::Count(3), Reply::Count(3), Reply::Count(3),
                                           Reply::Code(sdk::Result::InvalidSubjectName)});
    queueChainHeader(script());
    queueChainHeader(script());
    queueFramesThenQuiet(script(), 200);

    startRun({entry(chainCharacter("Bob"), "Bob", "B", 1.0f), entry(chainCharacter("Nobody"), "Nobody", "N", 4.0f),
              entry(chainCharacter("Ann"), "Ann", "A", 2.0f)});
    std::vector<unsigned short> ports;
    // The output server is the only listener of this process.
    ASSERT_TRUE(TestSupport::Eventually([&] { return (ports = TestSupport::ListeningTcpPorts(::getpid())).size() == 1; }));
    {
        StreamSummary::OutputReader reader("127.0.0.1", ports[0]);
        const auto posed = [](const StreamSummary::Snapshot& frame) {
            return frame.subjects.count(1002) && frame.subjects.count(1003) &&
                   frame.subjects.at(1002).global.size() == 3 && frame.subjects.at(1003).global.size() == 3;
        };
        ASSERT_TRUE(reader.waitFor(posed, TestSupport::kGenerousWait));
        const StreamSummary::Snapshot frame = reader.snapshot();
        // Two subjects on the server: ids from 1002, in the order the characters were built.
        const StreamSummary::Subject& bob = frame.subjects.at(1002);
        const StreamSummary::Subject& ann = frame.subjects.at(1003);
        EXPECT_EQ(bob.name, "B");
        EXPECT_EQ(ann.name, "A");
        // Same chain, same motion: Ann's poses are Bob's at half the size.
        double largest = 0;
        for (uint32_t id = 1; id <= 3; ++id)
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_EQ(ann.global.at(id).Translation[k], bob.global.at(id).Translation[k] * 0.5) << id << ' ' << k;
                largest = std::max(largest, std::fabs(bob.global.at(id).Translation[k]));
            }
        EXPECT_GT(largest, 1.0);
    }
    keys.press("c\n");
    EXPECT_EQ(finish(), 0);
}

TEST_F(RunControl, ARigidBodyCharacterReadsEveryServerSubject)
{
    InFolder folder;
    script().SetDefault(Call::GetSubjectCount, Reply::Count(2));
    // The name set, the registration and the skeleton each go over the server's subjects.
    for (int pass = 0; pass < 3; ++pass)
        script().Queue(Call::GetSubjectName, {Reply::Name("Body1"), Reply::Name("Body2")});
    script().SetDefault(Call::GetSegmentCount, Reply::Count(1));
    script().SetDefault(Call::GetSegmentName, Reply::Name("Body"));
    queueFramesThenQuiet(script(), 2);

    CharacterSpec bodies = entry(rigidBodyCharacter(), "Vessik", "R");
    bodies.isRigidBody = true;
    startRun({bodies});
    keys.press("d");
    ASSERT_TRUE(TestSupport::Eventually([&] { return folder.has("Solver_R.txt"); }));
    keys.press("c\n");
    EXPECT_EQ(finish(), 0);

    EXPECT_NE(outText.find("Subject file: " + rigidBodyCharacter() +
                           " \t Source: Vessik Connected to Vessik, Registering all subjects found on server\n"
                           "Object Body1 registered\nObject Body2 registered\n"),
              std::string::npos)
        << outText;
    // Registration, the header lines, and the header lines once more after the skeleton.
    EXPECT_EQ(script().CountOf(Call::GetSegmentCount), 6u);
}

namespace
{

// The chain following rigid bodies: a position and orientation task on Hips for the first body,
// on Spine1 for the second. definition: a file of one's own (a broken one, say).
std::string rigidBodiesCharacter(const std::vector<std::string>& bodies, std::string definition = "")
{
    std::string tasks, section;
    for (size_t k = 0; k < bodies.size(); ++k)
    {
        const std::string task = "Follow" + bodies[k];
        tasks += ChainDefinition::task(static_cast<int>(k) + 1, task, k == 0 ? 0 : 2, "Pos=1\nRot=1\n");
        section += task + "=Bodies|" + bodies[k] + "\n";
    }
    if (definition.empty())
        definition = ChainDefinition::write("props.def", static_cast<int>(bodies.size()), tasks);
    static int written = 0;
    return TestSupport::WriteTempFile("props" + std::to_string(++written) + ".ini",
                                      "[Actor]\nScale=1\nSourceScale=1\nSolvantaDef=" + definition +
                                          "\nTaskDataSourceName=Bodies\n[Bodies]\n" + section);
}

// The chain following Actor, its Hips placed on the subject's Hips by a position task.
std::string actorCharacter()
{
    static const std::string definition =
        ChainDefinition::write("actor.def", 1, ChainDefinition::task(1, "FollowHips", 0, "Pos=1\n"));
    static const std::string path = TestSupport::WriteTempFile(
        "actor.ini", "[Actor]\nScale=1\nSourceScale=1\nSolvantaDef=" + definition +
                         "\nSegDataSourceName=Bones\nTaskDataSourceName=Tasks\n[Bones]\n|Hips=Actor|Hips\n"
                         "|Hips|Spine=Actor|Spine\n|Hips|Spine|Spine1=Actor|Spine1\n[Tasks]\nFollowHips=Actor|Hips\n");
    return path;
}

// A definition whose records cannot be allocated: building on it throws.
std::string brokenDefinition()
{
    static const std::string path = TestSupport::WriteTempFile("broken.def", "[Solver]\nName=Broken\nBonesCount=-1\n");
    return path;
}

std::string brokenSubjectCharacter()
{
    return TestSupport::WriteTempFile("broken.ini", "[Actor]\nScale=1\nSourceScale=1\nSolvantaDef=" +
                                                        brokenDefinition() +
                                                        "\nSegDataSourceName=Bones\nTaskDataSourceName=Tasks\n");
}

CharacterSpec rigidEntry(const std::string& file, const std::string& name, float scale)
{
    CharacterSpec spec = entry(file, "Vessik", name, scale);
    spec.isRigidBody = true;
    return spec;
}

// The server's subjects: Actor with the chain's three segments, then the bodies Body1 and Body2,
// each a subject of one segment of its own name, answered by name whatever the call order.
void serveActorAndTwoBodies(ClientScript& s)
{
    s.SetDefault(Call::GetSubjectCount, Reply::Count(3));
    const char* subjects[] = {"Actor", "Body1", "Body2"};
    for (int i = 0; i < 3; ++i)
        s.SetDefaultFor(Call::GetSubjectName, std::to_string(i), Reply::Name(subjects[i]));
    s.SetDefaultFor(Call::GetSegmentCount, "Actor", Reply::Count(3));
    const char* segments[] = {"Hips", "Spine", "Spine1"};
    for (int j = 0; j < 3; ++j)
        s.SetDefaultFor(Call::GetSegmentName, "Actor " + std::to_string(j), Reply::Name(segments[j]));
    s.SetDefaultFor(Call::GetSegmentParentName, "Actor Spine", Reply::Name("Hips"));
    s.SetDefaultFor(Call::GetSegmentParentName, "Actor Spine1", Reply::Name("Spine"));
    for (const char* body : {"Body1", "Body2"})
    {
        s.SetDefaultFor(Call::GetSegmentCount, body, Reply::Count(1));
        s.SetDefaultFor(Call::GetSegmentName, std::string(body) + " 0", Reply::Name(body));
    }
    // Where each source puts the Hips of a character that follows it; the rest of the chain
    // stands 10 up.
    for (Call call : {Call::GetSegmentStaticTranslation, Call::GetSegmentLocalTranslation})
    {
        s.SetDefault(call, Reply::Translation(0, 0, 10));
        s.SetDefaultFor(call, "Actor Hips", Reply::Translation(30, 0, 50));
        s.SetDefaultFor(call, "Body2 Body2", Reply::Translation(0, 20, 10));
    }
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

} // namespace

// Subject and rigid-body characters side by side: a channel is refused only to a second reader
// on every update, and an entry whose build failed leaves its channels whole for the next.
TEST_F(RunControl, RigidBodyCharactersBesideOtherCharacters)
{
    struct Streamed
    {
        const char* name;
        float scale;
        std::array<double, 3> hips; // the position of the source that Hips follows
    };
    const std::array<double, 3> actorHips = {30, 0, 50}, body1 = {0, 0, 10}, body2 = {0, 20, 10};
    // How far a character's Hips, scaled back, is from the source position it follows (the chain
    // stands at 100 when it follows nothing).
    const auto hipsAway = [](const StreamSummary::Subject& subject, const Streamed& streamed) {
        std::array<double, 3> hips = subject.global.at(1).Translation;
        for (double& v : hips)
            v *= streamed.scale;
        return distance(hips, streamed.hips);
    };
    struct Case
    {
        const char* what;
        std::vector<CharacterSpec> entries;
        std::vector<Streamed> streamed; // in output id order from 1003 (three server subjects)
        const char* refusal;            // a line of standard output, or none
    };
    const std::string actor = actorCharacter();
    const std::string onBody1 = rigidBodiesCharacter({"Body1"});
    const std::string onBody2 = rigidBodiesCharacter({"Body2"});
    const std::string onBoth = rigidBodiesCharacter({"Body1", "Body2"});
    const std::vector<Case> cases = {
        {"subject then rigid bodies",
         {entry(actor, "Actor", "S", 1.0f), rigidEntry(onBody1, "R", 2.0f)},
         {{"S", 1.0f, actorHips}, {"R", 2.0f, body1}},
         nullptr},
        {"rigid bodies then subject",
         {rigidEntry(onBody1, "R", 2.0f), entry(actor, "Actor", "S", 4.0f)},
         {{"R", 2.0f, body1}, {"S", 4.0f, actorHips}},
         nullptr},
        {"rigid bodies on disjoint bindings",
         {rigidEntry(onBody1, "R1", 1.0f), rigidEntry(onBody2, "R2", 2.0f), entry(actor, "Actor", "S", 4.0f)},
         {{"R1", 1.0f, body1}, {"R2", 2.0f, body2}, {"S", 4.0f, actorHips}},
         nullptr},
        {"a body followed twice",
         {rigidEntry(onBody1, "R1", 1.0f), rigidEntry(onBoth, "R2", 2.0f)},
         {{"R1", 1.0f, body1}},
         "Subject Body1 is already read by another character, skipped"},
        {"a subject on a followed body",
         {rigidEntry(onBoth, "R", 2.0f), entry(actor, "Body2", "S", 1.0f)},
         {{"R", 2.0f, body1}},
         "Subject Body2 is already read by another character, skipped"},
        {"a body named after the first segment of a subject's channel",
         {entry(actor, "Actor", "S", 1.0f), rigidEntry(rigidBodiesCharacter({"Hips"}), "R", 2.0f)},
         {{"S", 1.0f, actorHips}},
         "Subject Actor is already read by another character, skipped"},
        {"a failed subject build, then its source",
         {entry(brokenSubjectCharacter(), "Actor", "X", 1.0f), entry(actor, "Actor", "S", 2.0f)},
         {{"S", 2.0f, actorHips}},
         nullptr},
        {"a failed rigid-body build, then its bodies",
         {rigidEntry(rigidBodiesCharacter({"Body1"}, brokenDefinition()), "X", 1.0f), rigidEntry(onBoth, "R", 2.0f),
          entry(actor, "Actor", "S", 4.0f)},
         {{"R", 2.0f, body1}, {"S", 4.0f, actorHips}},
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        exitRequested = false; // the c of the case before
        sdk::Testing::ScopedScriptedClients inner; // a fresh script per case
        ClientScript& s = inner.Script();
        s.SetDefault(Call::Connect, Reply::Code(sdk::Result::Success));
        s.SetDefault(Call::GetFrameNumber, Reply::Count(1));
        for (Call call : {Call::GetSegmentStaticRotationQuaternion, Call::GetSegmentLocalRotationQuaternion})
            s.SetDefault(call, Reply::Quaternion(0, 0, 0, 1));
        serveActorAndTwoBodies(s);
        queueFramesThenQuiet(s, 200);

        Keys caseKeys;
        TestSupport::OutputTap out(1);
        TestSupport::OutputTap err(2);
        std::vector<CharacterSpec> entries = c.entries;
        auto running = std::async(std::launch::async, [&] { return run(entries, caseKeys.reader()); });
        std::vector<unsigned short> ports;
        // The output server is the only listener of this process.
        ASSERT_TRUE(
            TestSupport::Eventually([&] { return (ports = TestSupport::ListeningTcpPorts(::getpid())).size() == 1; }));
        {
            StreamSummary::OutputReader reader("127.0.0.1", ports[0]);
            // Once the solves have settled on their sources.
            const auto posed = [&](const StreamSummary::Snapshot& frame) {
                for (uint32_t i = 0; i < c.streamed.size(); ++i)
                    if (!frame.subjects.count(1003 + i) || frame.subjects.at(1003 + i).global.size() != 3 ||
                        !(hipsAway(frame.subjects.at(1003 + i), c.streamed[i]) < 1.0))
                        return false;
                return true;
            };
            const bool allPosed = reader.waitFor(posed, TestSupport::kGenerousWait);
            EXPECT_TRUE(allPosed);
            const StreamSummary::Snapshot frame = reader.snapshot();
            EXPECT_EQ(frame.subjects.size(), c.streamed.size());
            for (uint32_t i = 0; allPosed && i < c.streamed.size(); ++i)
            {
                const StreamSummary::Subject& subject = frame.subjects.at(1003 + i);
                EXPECT_EQ(subject.name, c.streamed[i].name);
                // Spine is 10 from Hips in the chain, whatever the pose: scaled back on the way out.
                EXPECT_NEAR(distance(subject.global.at(1).Translation, subject.global.at(2).Translation),
                            10.0 / c.streamed[i].scale, 1e-3)
                    << subject.name;
                // Each follows its own source.
                EXPECT_LT(hipsAway(subject, c.streamed[i]), 1.0) << subject.name;
            }
        }
        caseKeys.press("c\n");
        ASSERT_TRUE(TestSupport::Ready(running));
        EXPECT_EQ(running.get(), 0);
        const std::string outText = out.Finish();
        const std::string errText = err.Finish();
        if (c.refusal)
            EXPECT_NE(outText.find(std::string("\n") + c.refusal + "\n"), std::string::npos) << outText;
        else
            EXPECT_EQ(outText.find("already read by another character"), std::string::npos) << outText;
        // Every skeleton found its channels' header lines.
        EXPECT_EQ(outText.find("No header lines"), std::string::npos) << outText;
        EXPECT_EQ(errText.find("Error reading name of rigid body"), std::string::npos) << errText;
    }
}

// Another listener holds the output port: one line says so, and the rest of the run goes on.
TEST_F(RunControl, AnOutputPortThatCannotBeOpenedIsSaidAndTheRunGoesOn)
{
    InFolder folder;
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor holder(context, {boost::asio::ip::address_v4::any(), 0});
    outputPort = holder.local_endpoint().port();
    vrpnPort = 0;
    script().Queue(Call::GetSubjectName, Reply::Name("Bob"));
    queueChainHeader(script());
    queueFramesThenQuiet(script(), 200);

    startRun({entry(chainCharacter("Bob"), "Bob", "Robert")});
    const std::string port = std::to_string(outputPort);
    ASSERT_TRUE(waitForOutput("Streaming on port: " + port + "\n"));
    ASSERT_TRUE(waitForOutput("VRPN streaming on port: 0\n"));
    keys.press("d");
    ASSERT_TRUE(TestSupport::Eventually([&] { return folder.has("Solver_Robert.txt"); }));
    keys.press("c\n");
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(errText, "Unable to open output port " + port + ": " +
                           boost::system::error_code(boost::asio::error::address_in_use).message() + "\n");
}
