// The scripted client SDK backend as the callers' tests use it: a caller-side scenario and the stop.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "FlowlaneClient.h"
#include "ScriptedBackend.h"
#include "Sync.h"

namespace sdk = BrantixFlowlaneSDK::CPP;
using sdk::Testing::Call;
using sdk::Testing::Reply;

namespace
{

// A caller in the shape of the service's adapter: connect and configure, count with one retry
// after a frame, then read the names, parents and local poses of one subject.
struct SubjectView
{
    // Names stay sdk::String so the test can check that they are still owned after the client is
    // gone; parents are copied into std::string.
    std::vector<sdk::String> names;
    std::vector<std::string> parents;
    std::vector<bool> visible;
};

// Returns false when the connect fails or no segment count is obtained; otherwise it fills the
// view with one entry per segment, in index order.
bool ReadSubject(sdk::Client& client, const char* host, const char* subject, SubjectView& view)
{
    const auto connected = client.Connect(host).Result;
    // A client that is already connected is accepted just like a fresh connection.
    if (connected != sdk::Result::Success && connected != sdk::Result::ClientAlreadyConnected)
        return false;
    client.EnableSegmentData();
    client.EnableMarkerData();
    client.SetStreamMode(sdk::StreamMode::ServerPush);
    client.SetAxisMapping(sdk::Direction::Forward, sdk::Direction::Left, sdk::Direction::Up);

    auto count = client.GetSegmentCount(subject);
    // A NoFrame count leads to one GetFrame and one retry of the count; any other failure, or a
    // GetFrame that fails, ends the read.
    if (count.Result == sdk::Result::NoFrame && client.GetFrame().Result == sdk::Result::Success)
        count = client.GetSegmentCount(subject);
    if (count.Result != sdk::Result::Success)
        return false;
    for (unsigned i = 0; i < count.SegmentCount; ++i)
        view.names.push_back(client.GetSegmentName(subject, i).SegmentName);
    // Each segment's parent and its translation are asked for by name, one after the other, which
    // gives the interleaved order in the expected log.
    for (const sdk::String& name : view.names)
    {
        view.parents.push_back(client.GetSegmentParentName(subject, name).SegmentName);
        const auto t = client.GetSegmentLocalTranslation(subject, name);
        // A segment is visible only when its translation call succeeds and the pose is not
        // occluded.
        view.visible.push_back(t.Result == sdk::Result::Success && !t.Occluded);
    }
    return true;
}

} // namespace

TEST(ScriptedBackend, DrivesACallerAndLogsEveryCall)
{
    // While scope lives, new Clients answer from its script; once it is destroyed they use the
    // network backend again, as the scope-end test checks.
    sdk::Testing::ScopedScriptedClients scope;
    auto& script = scope.Script();
    script.Queue(Call::Connect, Reply::Code(sdk::Result::ClientAlreadyConnected));
    // Queued replies for one call are used in order, one per call: first NoFrame, then a count of
    // 2.
    script.Queue(Call::GetSegmentCount,
                 {Reply::Code(sdk::Result::NoFrame), Reply::Count(2)});
    script.Queue(Call::GetFrame, Reply::Code(sdk::Result::Success));
    script.Queue(Call::GetSegmentName, {Reply::Name("Hips"), Reply::Name("Spine")});
    script.Queue(Call::GetSegmentParentName, {Reply::Name(""), Reply::Name("Hips")});
    script.Queue(Call::GetSegmentLocalTranslation,
                 {Reply::Translation(1, 2, 3), Reply::Translation(0, 0, 0, true)});

    SubjectView view;
    {
        sdk::Client client;
        ASSERT_TRUE(ReadSubject(client, "127.0.0.1:801", "Actor", view));
    } // the names outlive the client that returned them
    ASSERT_EQ(view.names.size(), 2u);
    EXPECT_STREQ(view.names[1].Text(), "Spine");
    // The name was copied into owned storage, so it stays readable after the client that returned
    // it is destroyed.
    EXPECT_TRUE(view.names[1].Owned());
    EXPECT_EQ(view.parents, (std::vector<std::string>{"", "Hips"}));
    EXPECT_EQ(view.visible, (std::vector<bool>{true, false}));

    // The log holds one line per call with its arguments, and enum values appear as numbers.
    const std::vector<std::string> expected = {
        "Connect 127.0.0.1:801",
        "EnableSegmentData",
        "EnableMarkerData",
        "SetStreamMode 2",
        "SetAxisMapping 4 2 0",
        "GetSegmentCount Actor",
        "GetFrame",
        "GetSegmentCount Actor",
        "GetSegmentName Actor 0",
        "GetSegmentName Actor 1",
        "GetSegmentParentName Actor Hips",
        "GetSegmentLocalTranslation Actor Hips",
        "GetSegmentParentName Actor Spine",
        "GetSegmentLocalTranslation Actor Spine",
    };
    EXPECT_EQ(script.Log(), expected);
    EXPECT_EQ(script.CountOf(Call::GetSegmentCount), 2u);
    // Unscripted calls answer Unknown (0); defaults replace that.
    sdk::Client client;
    EXPECT_EQ(client.EnableSegmentData().Result, sdk::Result::Unknown);
    script.SetDefault(Call::GetFrameNumber, Reply::Count(77));
    EXPECT_EQ(client.GetFrameNumber().FrameNumber, 77u);
    // A default answers every call, whereas a queued reply is used only once.
    EXPECT_EQ(client.GetFrameNumber().FrameNumber, 77u);
}

TEST(ScriptedBackend, ADefaultForTheArgumentsComesAfterTheQueueAndBeforeTheCallsDefault)
{
    sdk::Testing::ScopedScriptedClients scope;
    auto& script = scope.Script();
    sdk::Client client;
    script.SetDefault(Call::GetSegmentName, Reply::Name("Any"));
    script.SetDefaultFor(Call::GetSegmentName, "Bob 1", Reply::Name("Spine"));
    // Arguments are matched as the same text the log shows, here the index "0".
    script.SetDefaultFor(Call::GetSubjectName, "0", Reply::Name("Bob"));
    script.Queue(Call::GetSegmentName, Reply::Name("Queued"));
    // Look-up order: the queue first, then a default for the exact arguments, then the call's
    // default, otherwise Unknown. So the first "Bob 1" uses the queued reply, the second gets
    // "Spine", "Bob 2" and "Ann 1" fall to "Any", and subject 1 has no default and answers
    // Unknown.
    EXPECT_EQ(std::string(client.GetSegmentName("Bob", 1).SegmentName.Text()), "Queued");
    EXPECT_EQ(std::string(client.GetSegmentName("Bob", 1).SegmentName.Text()), "Spine");
    EXPECT_EQ(std::string(client.GetSegmentName("Bob", 2).SegmentName.Text()), "Any");
    EXPECT_EQ(std::string(client.GetSegmentName("Ann", 1).SegmentName.Text()), "Any");
    EXPECT_EQ(std::string(client.GetSubjectName(0).SubjectName.Text()), "Bob");
    EXPECT_EQ(client.GetSubjectName(1).Result, sdk::Result::Unknown);
}

TEST(ScriptedBackend, ScopeEndRestoresTheNetworkBackend)
{
    {
        sdk::Testing::ScopedScriptedClients scope;
        scope.Script().SetDefault(Call::IsConnected, Reply::Connected(true));
        EXPECT_TRUE(sdk::Client().IsConnected().Connected);
    }
    sdk::Client client;
    EXPECT_FALSE(client.IsConnected().Connected);
    // The network backend rejects ":" as a host name, just as the address parser does.
    EXPECT_EQ(client.Connect(":").Result, sdk::Result::InvalidHostName);
}

TEST(ScriptedBackend, DisconnectFromAnotherThreadWakesABlockedGetFrame)
{
    sdk::Testing::ScopedScriptedClients scope;
    auto& script = scope.Script();
    script.Queue(Call::Connect, Reply::Code(sdk::Result::Success));
    // Reply::Block makes every GetFrame wait until the client is disconnected.
    script.SetDefault(Call::GetFrame, Reply::Block());

    sdk::Client client;
    ASSERT_EQ(client.Connect("h").Result, sdk::Result::Success);
    std::uint32_t frameResult = sdk::Result::Success;
    std::thread reader([&] { frameResult = client.GetFrame().Result; });
    // Waiting until the reader is actually blocked makes sure Disconnect wakes a pending GetFrame
    // instead of running before it starts.
    ASSERT_TRUE(script.WaitUntilGetFrameBlocked(TestSupport::kGenerousWait));
    client.Disconnect();
    reader.join();
    // The woken GetFrame reports NotConnected.
    EXPECT_EQ(frameResult, sdk::Result::NotConnected);

    // Once disconnected, a blocking GetFrame answers at once, as a real client would.
    EXPECT_EQ(client.GetFrame().Result, sdk::Result::NotConnected);
}
