// The plug-in's stream client: its 0/1 results, retries, reconnects, messages and text conversion.
#include "StreamScript.h"

#include <gtest/gtest.h>

using namespace PluginTest;
namespace Result = BrantixFlowlaneSDK::CPP::Result;

namespace
{

class FlowlaneStreamClient : public testing::Test
{
protected:
    ClientScript& Script() { return Scope.Script(); }

    Sdk::Testing::ScopedScriptedClients Scope; // before the stream: its client takes the scripted backend
    BrantixStream Stream;
    FMessages Messages;
};

} // namespace

// Connect returns 0 only when Connect succeeds or reports the client already connected, and
// SetStreamMode then succeeds. Either of those Connect results starts the configuration sequence
// even if SetStreamMode then fails. Any other Connect result stops after the one Connect call.
TEST_F(FlowlaneStreamClient, ConnectConfiguresOnSuccessOrAlreadyConnectedAndNeedsServerPush)
{
    const struct
    {
        // Connect and StreamMode are the scripted result codes; Expected is the 0/1 result;
        // bConfigured says whether the three configuration calls follow Connect in the log.
        std::uint32_t Connect;
        std::uint32_t StreamMode;
        int32 Expected;
        bool bConfigured;
    } Cases[] = {
        {Result::Success, Result::Success, 0, true},
        {Result::ClientAlreadyConnected, Result::Success, 0, true},
        {Result::Success, Result::InvalidStreamMode, 1, true},
        {Result::ClientAlreadyConnected, Result::NotConnected, 1, true},
        {Result::ConnectionFailed, Result::Success, 1, false},
        {Result::InvalidHostName, Result::Success, 1, false},
    };
    // One stream serves every case, so the log is cleared each time and ConnectionText is checked
    // to be stored again even when the connect fails.
    for (const auto& Case : Cases)
    {
        Script().ClearLog();
        Script().Queue(Call::Connect, Reply::Code(Case.Connect));
        // SetDefault answers every SetStreamMode call, while the queued Connect reply is used
        // once.
        Script().SetDefault(Call::SetStreamMode, Reply::Code(Case.StreamMode));
        EXPECT_EQ(Stream.Connect(TEXT("host:802")), Case.Expected) << Case.Connect << " " << Case.StreamMode;
        const FLines Configured = {"Connect host:802", "EnableSegmentData", "EnableMarkerData", "SetStreamMode 2"};
        EXPECT_EQ(Script().Log(), Case.bConfigured ? Configured : FLines{"Connect host:802"});
        EXPECT_STREQ(*Stream.ConnectionText, TEXT("host:802"));
    }
    // Connect reports no messages, even for a refused host or an invalid host name.
    EXPECT_TRUE(Messages.Take().empty());
}

TEST_F(FlowlaneStreamClient, GetFrameReconnectsWithTheStoredTextOnlyWhenNotConnected)
{
    // The failed first connect stores "refused:1" and leaves the client disconnected, so each
    // reconnect below must reuse that stored text.
    Script().Queue(Call::Connect, Reply::Code(Result::ConnectionFailed));
    EXPECT_EQ(Stream.Connect(TEXT("refused:1")), 1);

    const struct
    {
        std::uint32_t Frame;
        std::uint32_t Reconnect; // 0: no reconnect expected
        int32 Expected;
    } Cases[] = {
        {Result::Success, 0, 0},
        {Result::NotConnected, Result::Success, 0},
        {Result::NotConnected, Result::ConnectionFailed, 1},
        {Result::NoFrame, 0, 1},
        {Result::FrameTimeout, 0, 1},
    };
    // For example, case two: GetFrame answers NotConnected, one Connect with the stored text
    // succeeds, and GetFrame returns 0; if that Connect fails, the result is 1.
    for (const auto& Case : Cases)
    {
        Script().ClearLog();
        Script().Queue(Call::GetFrame, Reply::Code(Case.Frame));
        if (Case.Reconnect != 0)
        {
            Script().Queue(Call::Connect, Reply::Code(Case.Reconnect));
            Script().Queue(Call::SetStreamMode, Reply::Code(Result::Success));
        }
        EXPECT_EQ(Stream.GetFrame(), Case.Expected) << Case.Frame;
        // NoFrame and FrameTimeout trigger no reconnect; only NotConnected does.
        EXPECT_EQ(Script().CountOf(Call::Connect), Case.Reconnect != 0 ? 1u : 0u);
        if (Case.Reconnect != 0)
        {
            // Index 1 because the failing GetFrame is logged first.
            EXPECT_EQ(Script().Log()[1], "Connect refused:1");
        }
    }
    EXPECT_TRUE(Messages.Take().empty());
}

TEST_F(FlowlaneStreamClient, SegmentCountRetriesOnceAfterAFrameAndReportsFailures)
{
    const struct
    {
        std::vector<Reply> Counts;
        std::vector<Reply> Frames;
        int32 Expected;
        int32 Count;
        FLines Messages;
    } Cases[] = {
        {{Reply::Count(4)}, {}, 0, 4, {}},
        {{Reply::Code(Result::NoFrame), Reply::Count(3)}, {Reply::Code(Result::Success)}, 0, 3, {}},
        // The repeated query's whole answer counts.
        {{Reply::Code(Result::NoFrame), Reply::Code(Result::InvalidSubjectName)},
         {Reply::Code(Result::Success)},
         1,
         0,
         {"Invalid Subject name", "Failed to Get Segment Count"}},
        // No frame to be had: the first answer stands and the query is not repeated.
        {{Reply::Count(5, Result::NoFrame)}, {Reply::Code(Result::NotConnected)}, 1, 0, {"Failed to Get Segment Count"}},
        {{Reply::Code(Result::InvalidSubjectName)}, {}, 1, 0, {"Invalid Subject name", "Failed to Get Segment Count"}},
        {{Reply::Count(2, Result::NotConnected)}, {}, 1, 0, {"Failed to Get Segment Count"}},
    };
    // Trace of case two: the first count answers NoFrame, GetFrame succeeds, and the repeated
    // query answers 3, so the result is 0 and Count is 3. In case four, GetFrame answers
    // NotConnected, so the first NoFrame stands and the result is 1.
    for (const auto& Case : Cases)
    {
        Script().ClearLog();
        for (const Reply& Count : Case.Counts)
        {
            Script().Queue(Call::GetSegmentCount, Count);
        }
        for (const Reply& Frame : Case.Frames)
        {
            Script().Queue(Call::GetFrame, Frame);
        }
        // The value 7 shows that a failure overwrites Count with 0, even when the reply carries a
        // count such as 5.
        int32 Count = 7;
        EXPECT_EQ(Stream.GetSegmentCount(TEXT("Actor"), Count), Case.Expected);
        EXPECT_EQ(Count, Case.Count);
        EXPECT_EQ(Messages.Take(), Case.Messages);
        // Equal counts prove that every queued reply was used and no extra query or frame call was
        // made.
        EXPECT_EQ(Script().CountOf(Call::GetSegmentCount), Case.Counts.size());
        EXPECT_EQ(Script().CountOf(Call::GetFrame), Case.Frames.size());
        EXPECT_EQ(Script().Log()[0], "GetSegmentCount Actor");
    }
}

TEST_F(FlowlaneStreamClient, SegmentAndParentNamesReportOnlyAnUnknownSubjectAndNeverRetry)
{
    const struct
    {
        Reply Answer;
        int32 Expected;
        const TCHAR* Name;
        FLines Messages;
    } Cases[] = {
        {Reply::Name("Spine"), 0, TEXT("Spine"), {}},
        {Reply::Name(""), 0, TEXT(""), {}},
        {Reply::Name("Spine", Result::InvalidSubjectName), 1, TEXT("unchanged"), {"Invalid Subject name"}},
        {Reply::Name("Spine", Result::NoFrame), 1, TEXT("unchanged"), {}},
        {Reply::Name("Spine", Result::InvalidIndex), 1, TEXT("unchanged"), {}},
    };
    for (const auto& Case : Cases)
    {
        Script().ClearLog();
        Script().Queue(Call::GetSegmentName, Case.Answer);
        // Both queries get the same answer, so one case checks both methods.
        Script().Queue(Call::GetSegmentParentName, Case.Answer);
        // The sentinel shows that a failed name query leaves the output untouched, unlike the
        // segment count.
        FString Name = TEXT("unchanged");
        EXPECT_EQ(Stream.GetSegmentName(TEXT("Actor"), 3, Name), Case.Expected);
        EXPECT_STREQ(*Name, Case.Name);
        FString Parent = TEXT("unchanged");
        EXPECT_EQ(Stream.GetSegmentParentName(TEXT("Actor"), TEXT("Head"), Parent), Case.Expected);
        EXPECT_STREQ(*Parent, Case.Name);

        // Each of the two failing calls reports the same messages, so the expected list is
        // doubled.
        FLines TwiceTheMessages = Case.Messages;
        TwiceTheMessages.insert(TwiceTheMessages.end(), Case.Messages.begin(), Case.Messages.end());
        EXPECT_EQ(Messages.Take(), TwiceTheMessages);
        // A single call of each shows that names never retry, even on NoFrame.
        EXPECT_EQ(Script().Log(), (FLines{"GetSegmentName Actor 3", "GetSegmentParentName Actor Head"}));
    }
}

TEST_F(FlowlaneStreamClient, SubjectQueriesRetryOnceAfterAFrameWithoutMessages)
{
    Script().Queue(Call::GetSubjectCount, {Reply::Code(Result::NoFrame), Reply::Count(2)});
    Script().Queue(Call::GetSubjectName, {Reply::Code(Result::NoFrame), Reply::Name("Actor")});
    // One successful GetFrame per retry: each NoFrame answer is followed by a frame and one
    // repeated query.
    Script().Queue(Call::GetFrame, {Reply::Code(Result::Success), Reply::Code(Result::Success)});
    int32 Count = -1;
    FString Name;
    EXPECT_EQ(Stream.GetSubjectCount(Count), 0);
    EXPECT_EQ(Count, 2);
    EXPECT_EQ(Stream.GetSubjectName(1, Name), 0);
    EXPECT_STREQ(*Name, TEXT("Actor"));
    EXPECT_EQ(Script().Log(), (FLines{"GetSubjectCount", "GetFrame", "GetSubjectCount", "GetSubjectName 1", "GetFrame",
                                      "GetSubjectName 1"}));

    // Failures leave the outputs as they were.
    Script().Queue(Call::GetSubjectCount, Reply::Count(9, Result::NoFrame));
    // A frame that times out ends the retry, so the count of 9 in the reply is ignored and Count
    // keeps 2.
    Script().Queue(Call::GetFrame, Reply::Code(Result::FrameTimeout));
    // InvalidIndex is not retried, so no GetFrame is queued for it.
    Script().Queue(Call::GetSubjectName, Reply::Name("Other", Result::InvalidIndex));
    EXPECT_EQ(Stream.GetSubjectCount(Count), 1);
    EXPECT_EQ(Count, 2);
    EXPECT_EQ(Stream.GetSubjectName(5, Name), 1);
    EXPECT_STREQ(*Name, TEXT("Actor"));
    EXPECT_TRUE(Messages.Take().empty());
}

TEST_F(FlowlaneStreamClient, DisconnectOnlyAConnectedClient)
{
    // With no scripted reply, IsConnected evidently reads as not connected, so only the check is
    // logged.
    EXPECT_EQ(Stream.Disconnect(), 0);
    EXPECT_EQ(Script().Log(), FLines{"IsConnected"});
    Script().ClearLog();
    Script().Queue(Call::IsConnected, Reply::Connected(true));
    Script().Queue(Call::Disconnect, Reply::Code(Result::NotConnected));
    // The result of Disconnect is not passed on: NotConnected still gives 0.
    EXPECT_EQ(Stream.Disconnect(), 0);
    EXPECT_EQ(Script().Log(), (FLines{"IsConnected", "Disconnect"}));
}

TEST_F(FlowlaneStreamClient, TextOutsideTheNarrowSetCrossesAsQuestionMarks)
{
    Script().Queue(Call::Connect, Reply::Code(Result::ConnectionFailed));
    Script().Queue(Call::GetSegmentName, Reply::Name("Sp\xc3\xa9"));
    // Connect fails here only to log the converted host text; each wide character outside the set,
    // here ö and the last digit, crosses as one question mark.
    EXPECT_EQ(Stream.Connect(TEXT("h\u00f6st:80\u0662")), 1);
    FString Name;
    // The character outside the basic plane also becomes a single question mark, as the log shows.
    EXPECT_EQ(Stream.GetSegmentName(TEXT("Akt\u00f6r\U0001F600"), 0, Name), 0);
    EXPECT_STREQ(*Name, TEXT("Sp??"));
    EXPECT_EQ(Script().Log(), (FLines{"Connect h?st:80?", "GetSegmentName Akt?r? 0"}));
}

TEST_F(FlowlaneStreamClient, MessagesAreErrorsOfTheCategoryAndSilencedBelowError)
{
    FLogCategoryBase* Category = FindLogCategory(FName(TEXT("LogFlowlaneCore")));
    ASSERT_NE(Category, nullptr);
    // Compile-time verbosity All leaves the runtime setting in charge, so changing it below takes
    // effect.
    EXPECT_EQ(Category->GetVerbosity(), ELogVerbosity::Warning);
    EXPECT_EQ(Category->GetCompileTimeVerbosity(), ELogVerbosity::All);

    FLogCapture Capture;
    Script().SetDefault(Call::GetSegmentCount, Reply::Code(Result::InvalidSubjectName));
    int32 Count = 3;
    EXPECT_EQ(Stream.GetSegmentCount(TEXT("Nobody"), Count), 1);
    const TArray<FLogRecord> Records = Capture.GetRecords();
    // The two records are the unknown-subject message and the segment-count failure.
    ASSERT_EQ(Records.Num(), 2);
    for (const FLogRecord& Record : Records)
    {
        EXPECT_EQ(Record.Category, FName(TEXT("LogFlowlaneCore")));
        EXPECT_EQ(Record.Verbosity, ELogVerbosity::Error);
        // Records must point into the stream's own source file with a real line number.
        EXPECT_NE(std::string(TCHAR_TO_ANSI(*Record.File)).find("BrantixStream.cpp"), std::string::npos);
        EXPECT_GT(Record.Line, 0);
    }

    // Above Error, messages are silenced but the result and the zeroed Count are unchanged.
    Category->SetVerbosity(ELogVerbosity::Fatal);
    Count = 3;
    EXPECT_EQ(Stream.GetSegmentCount(TEXT("Nobody"), Count), 1);
    EXPECT_EQ(Count, 0);
    // The category is shared across tests, so its verbosity is restored before further checks.
    Category->SetVerbosity(ELogVerbosity::Warning);
    EXPECT_EQ(Capture.GetRecords().Num(), 2);
    // Drops the collected messages, which this test does not compare.
    Messages.Take();
}
