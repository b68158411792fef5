// The animation node on the fake rig: connection and binding, the streamed pose, fallbacks and copies.
#include "AnimNode_Flowlane.h"
#include "FakeRig.h"
#include "PluginFolder.h"
#include "StreamScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace PluginTest;
namespace Result = BrantixFlowlaneSDK::CPP::Result;

namespace
{

// A turn of -90 degrees about X, put on the root when the stream is y-up: applied on the right it
// carries (0, -S, 0) to (0, 0, S). The signed zeros count, since the root is compared bit for bit.
const FQuat YUpTurn(-0.70710677f, -0.0f, -0.0f, 0.70710677f);

// Stands in for the node's input: puts out a recognisable pose and records the calls it gets.
struct FMarkerNode : FAnimNode_Base
{
    // Holds a reference to the fixture's call list, so Calls must be declared before this member
    // and outlive it.
    explicit FMarkerNode(std::vector<std::string>& InCalls) : Calls(InCalls) {}

    // Identity rotation at (7, 7, 7): a bone still holding it was left as the input put it out.
    static FTransform Marker() { return FTransform(FQuat::Identity, FVector(7.0f, 7.0f, 7.0f)); }

    void Initialize(const FAnimationInitializeContext&) override { Calls.push_back("InPose Initialize"); }
    void CacheBones(const FAnimationCacheBonesContext&) override { Calls.push_back("InPose CacheBones"); }
    void Update(const FAnimationUpdateContext&) override { Calls.push_back("InPose Update"); }
    void Evaluate(FPoseContext& Output) override
    {
        Calls.push_back("InPose Evaluate");
        // Writes the marker into every bone the output holds, so any bone the node does not
        // overwrite shows it.
        for (const FCompactPoseBoneIndex Index : Output.Pose.ForEachBoneIndex())
        {
            Output.Pose[Index] = Marker();
        }
    }

    std::vector<std::string>& Calls;
};

class FlowlaneAnimNode : public testing::Test
{
protected:
    ClientScript& Script() { return Scope.Script(); }

    // IsConnected answers connected unless a test queues another reply; the node targets host:802
    // and subject Actor, links to the marker input, and its pin handler records Exposed so the
    // checks see when pin values are copied.
    void SetUp() override
    {
        // A failed ASSERT here ends the test before it runs when the staged plug-in cannot be
        // used.
        ASSERT_TRUE(UseStagedPlugin());
        Script().SetDefault(Call::IsConnected, Reply::Connected(true));
        Node.ServerName = TEXT("host");
        Node.PortNumber = TEXT("802");
        Node.SubjectName = TEXT("Actor");
        Node.InPose.SetLinkNode(&Input);
        Node.EvaluateGraphExposedInputs.BoundFunction = [this](const FAnimationBaseContext&) {
            Calls.push_back("Exposed");
        };
    }

    void Initialize(FAnimNode_Flowlane& Target) { Target.Initialize(FAnimationInitializeContext(Rig.Proxy.get())); }
    void Update(FAnimNode_Flowlane& Target) { Target.Update(FAnimationUpdateContext(Rig.Proxy.get(), 0.01f)); }
    // Evaluates into a fresh pose built from the rig's proxy and returns its bones.
    TArray<FTransform> Evaluate(FAnimNode_Flowlane& Target)
    {
        FPoseContext Output(Rig.Proxy.get());
        Target.Evaluate(Output);
        return Output.Pose.GetBones();
    }

    // Connects and binds the rig's four bones.
    void InitializeBound(FAnimNode_Flowlane& Target)
    {
        // One successful connect and the four-segment hierarchy are queued, so a single Initialize
        // both connects and binds; a failed ASSERT returns only from this helper.
        QueueConnect(Script());
        QueueHierarchy(Script(), ActorSegments());
        Initialize(Target);
        ASSERT_TRUE(Target.Binding.IsBound());
    }

    // The skeleton asset's reference pose, root turned when the stream is y-up.
    std::vector<FTransform> SkeletonFallback(bool bYUp) const
    {
        // The root is multiplied by the turn on the right, the same order the node uses for a
        // streamed root.
        const TArray<FTransform>& Ref = Rig.Skeleton.GetRefLocalPoses();
        std::vector<FTransform> Result(Ref.begin(), Ref.end());
        if (bYUp)
        {
            Result[0] = Result[0] * FTransform(YUpTurn);
        }
        return Result;
    }

    // Scripted clients for the test's lifetime: replies are queued per call, and every call made
    // is logged.
    Sdk::Testing::ScopedScriptedClients Scope;
    FFakeRig Rig;
    // Shared by the marker input and the pin handler, so their order of calls can be checked
    // together.
    std::vector<std::string> Calls;
    FMarkerNode Input{Calls};
    // Declared after Input, so it is destroyed first and never holds a link to a destroyed input.
    FAnimNode_Flowlane Node;
    // Take returns the messages logged since the last Take, so each frame can expect exactly its
    // own.
    FMessages Messages;
};

// The root to the bit (the turn's components and the product's order show there, signs of zero
// included); the other bones up to rounding.
testing::AssertionResult PosesNear(const TArray<FTransform>& Actual, const std::vector<FTransform>& Expected)
{
    // Bone counts must match first; the first bone that differs is reported with its index.
    if (Actual.Num() != static_cast<int32>(Expected.size()))
    {
        return testing::AssertionFailure() << Actual.Num() << " bones, expected " << Expected.size();
    }
    for (int32 i = 0; i < Actual.Num(); ++i)
    {
        const testing::AssertionResult Bone = i == 0 ? TransformsIdentical(Actual[i], Expected[0])
                                                     : TransformsNear(Actual[i], Expected[static_cast<SIZE_T>(i)]);
        if (!Bone)
        {
            return testing::AssertionFailure() << "bone " << i << ": " << Bone.message();
        }
    }
    return testing::AssertionSuccess();
}

} // namespace

TEST_F(FlowlaneAnimNode, StartsEmptyAndConnectsWithServerColonPort)
{
    const FAnimNode_Flowlane Fresh;
    EXPECT_TRUE(Fresh.ServerName.IsEmpty());
    EXPECT_TRUE(Fresh.PortNumber.IsEmpty());
    EXPECT_TRUE(Fresh.SubjectName.IsEmpty());
    EXPECT_EQ(Fresh.importScale, 1.0f);
    EXPECT_TRUE(Fresh.IsStreamYUp);
    EXPECT_EQ(Fresh.Stream, nullptr);
    EXPECT_FALSE(Fresh.bConnected);
    EXPECT_FALSE(Fresh.Binding.IsBound());
    EXPECT_EQ(Fresh.InPose.GetLinkNode(), nullptr);

    // Connect gets server, colon and port even when both are empty; a failed connect still leaves
    // the stream object made but bConnected false.
    const struct
    {
        const TCHAR* Server;
        const TCHAR* Port;
        const char* Connect;
    } Cases[] = {{TEXT("host"), TEXT("802"), "Connect host:802"}, {TEXT(""), TEXT(""), "Connect :"}};
    for (const auto& Case : Cases)
    {
        FAnimNode_Flowlane Target;
        Target.ServerName = Case.Server;
        Target.PortNumber = Case.Port;
        Script().ClearLog();
        Script().Queue(Call::Connect, Reply::Code(Result::ConnectionFailed));
        Initialize(Target);
        ASSERT_NE(Target.Stream, nullptr);
        EXPECT_EQ(Script().Log(), FLines{Case.Connect});
        EXPECT_FALSE(Target.bConnected);
    }
}

TEST_F(FlowlaneAnimNode, PutsOutTheStreamedPoseScaledWithTheRootTurnedWhenYUp)
{
    const struct
    {
        bool bYUp;
        float Scale;
    } Cases[] = {{true, 1.0f}, {false, 1.0f}, {true, 2.0f}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(testing::Message() << "y-up " << Case.bYUp << " scale " << Case.Scale);
        FAnimNode_Flowlane Target;
        Target.SubjectName = TEXT("Actor");
        Target.IsStreamYUp = Case.bYUp;
        Target.importScale = Case.Scale;
        Target.InPose.SetLinkNode(&Input);
        // LeftLeg is no segment of this subject: it keeps the mesh's reference pose.
        QueueConnect(Script());
        // Three segments for the rig's four bones, bound by name.
        QueueHierarchy(Script(), {{"Hips", ""}, {"Spine", "Hips"}, {"Head", "Spine"}});
        Initialize(Target);
        ASSERT_TRUE(Target.Binding.IsBound());
        ASSERT_TRUE(Target.bConnected);

        // Per segment a translation, a rotation quaternion (x, y, z, w), and for Head a set flag;
        // Head's expected bone comes from the mesh reference rotation at zero offset, not from its
        // streamed values.
        QueueFrame(Script(), {{{0, 1, 0}, {0, 0, 0, 1}}, {{1, 2, 3}, {0.1, 0.2, 0.3, 0.9}}, {{5, 5, 5}, {0, 1, 0, 0}, true}});
        // Translations are scaled with y negated and rotations have x and z negated: (1, 2, 3)
        // becomes (S, -2S, 3S) and (0.1, 0.2, 0.3, 0.9) becomes (-0.1, 0.2, -0.3, 0.9).
        const float S = Case.Scale;
        // The streamed identity is written as (-0, 0, -0, 1) and (0, 1, 0) as (0, -1, 0); turned, the
        // stream's up becomes the engine's Z, and the written root times R is what comes out.
        const FTransform Written(FQuat(-0.0f, 0.0f, -0.0f, 1.0f), FVector(0.0f, -S, 0.0f));
        const FTransform Root = Case.bYUp ? Written * FTransform(YUpTurn) : Written;
        if (Case.bYUp)
        {
            EXPECT_TRUE(TransformsNear(Root, FTransform(YUpTurn, FVector(0.0f, 0.0f, S))));
        }
        const FQuat HeadRef = FFakeRig::MeshRefPose(TEXT("Head")).GetRotation();
        const std::vector<FTransform> Expected = {
            Root,
            FTransform(FQuat(-0.1f, 0.2f, -0.3f, 0.9f), FVector(S, -2.0f * S, 3.0f * S)),
            FTransform(FQuat(-HeadRef.X, HeadRef.Y, -HeadRef.Z, HeadRef.W), FVector::ZeroVector),
            FFakeRig::MeshRefPose(TEXT("LeftLeg")),
        };
        // LeftLeg, with no segment, gets the mesh reference pose, not the input's marker; nothing
        // is logged.
        EXPECT_TRUE(PosesNear(Evaluate(Target), Expected));
        EXPECT_TRUE(Messages.Take().empty());
    }
    // The input pose was evaluated, and then replaced.
    EXPECT_NE(std::find(Calls.begin(), Calls.end(), "InPose Evaluate"), Calls.end());
}

TEST_F(FlowlaneAnimNode, FallsBackToTheSkeletonsReferencePose)
{
    const struct
    {
        const char* What;
        bool bYUp;
        bool bConnects;
        std::string Message;
    } Cases[] = {
        {"connection failed", true, false, "BrantixStream object is not valid"},
        {"connection failed, not y-up", false, false, "BrantixStream object is not valid"},
        {"pose read failed part way", true, true, "Invalid Bone Mapping from Flowlane to UE4"},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        FAnimNode_Flowlane Target;
        Target.IsStreamYUp = Case.bYUp;
        Target.SubjectName = TEXT("Actor");
        Script().ClearLog();
        if (Case.bConnects)
        {
            // The extra last segment has no bone: the read writes the rig's four bones, then fails.
            std::vector<FSegment> Segments = ActorSegments();
            Segments.push_back({"Prop", "Hips"});
            QueueConnect(Script());
            QueueHierarchy(Script(), Segments);
        }
        else
        {
            Script().Queue(Call::Connect, Reply::Code(Result::ConnectionFailed));
        }
        Initialize(Target);
        EXPECT_EQ(Target.bConnected, Case.bConnects);

        // Two frames each: the fallback and its message come on every frame, not only the first.
        for (int Frame = 0; Frame < 2; ++Frame)
        {
            Update(Target);
            if (Case.bConnects)
            {
                // Five poses for five segments; the fifth has no bone, so the read fails after
                // writing the rig's four.
                QueueFrame(Script(), std::vector<FSegmentPose>(5, FSegmentPose{{1, 2, 3}, {0, 0, 0, 1}}));
            }
            EXPECT_TRUE(PosesNear(Evaluate(Target), SkeletonFallback(Case.bYUp)));
            EXPECT_EQ(Messages.Take(), FLines{Case.Message});
        }
        // A failed connection is not retried by updates.
        EXPECT_EQ(Script().CountOf(Call::Connect), 1u);
    }
}

TEST_F(FlowlaneAnimNode, RetriesConnectAndBindOnEveryUpdateUntilBound)
{
    // Connected, but the client does not count as connected yet: stored unbound.
    QueueConnect(Script());
    // Connect succeeds but the client is not yet reported connected, so binding is skipped.
    Script().Queue(Call::IsConnected, Reply::Connected(false));
    Initialize(Node);
    EXPECT_TRUE(Node.bConnected);
    EXPECT_FALSE(Node.Binding.IsBound());
    EXPECT_EQ(Calls, FLines{"InPose Initialize"});

    // Connect answers 5 now: already connected counts as success.
    Calls.clear();
    Script().ClearLog();
    // The update runs the whole connect sequence: data kinds enabled, stream mode 2, then
    // IsConnected; the input's Update runs before the pin values are copied.
    QueueConnect(Script(), Result::ClientAlreadyConnected);
    Script().Queue(Call::IsConnected, Reply::Connected(false));
    Update(Node);
    EXPECT_EQ(Script().Log(), (FLines{"Connect host:802", "EnableSegmentData", "EnableMarkerData", "SetStreamMode 2",
                                      "IsConnected"}));
    EXPECT_EQ(Calls, (FLines{"InPose Update", "Exposed"}));
    EXPECT_TRUE(Node.bConnected);

    // This time IsConnected takes the default reply, connected, so the hierarchy is read and
    // bound.
    QueueConnect(Script(), Result::ClientAlreadyConnected);
    QueueHierarchy(Script(), ActorSegments());
    Update(Node);
    EXPECT_TRUE(Node.Binding.IsBound());

    // Bound: updates leave the connection alone.
    Script().ClearLog();
    // Once bound, updates make no client calls at all and log nothing.
    Update(Node);
    Update(Node);
    EXPECT_TRUE(Script().Log().empty());
    EXPECT_TRUE(Messages.Take().empty());

    Calls.clear();
    // CacheBones only forwards to the input.
    Node.CacheBones(FAnimationCacheBonesContext(Rig.Proxy.get()));
    EXPECT_EQ(Calls, FLines{"InPose CacheBones"});
}

TEST_F(FlowlaneAnimNode, WithoutASkeletonConnectsButBindsOnlyLater)
{
    // Four bones and no skeleton asset.
    FFakeRig NoSkeleton({TEXT("Hips"), TEXT("Spine"), TEXT("Head"), TEXT("LeftLeg")}, false);
    QueueConnect(Script());
    Node.Initialize(FAnimationInitializeContext(NoSkeleton.Proxy.get()));
    EXPECT_TRUE(Node.bConnected);
    EXPECT_FALSE(Node.Binding.IsBound());
    // Without a skeleton binding is not tried, so IsConnected is never asked.
    EXPECT_EQ(Script().CountOf(Call::IsConnected), 0u);

    QueueConnect(Script());
    Node.Update(FAnimationUpdateContext(NoSkeleton.Proxy.get()));
    // An update still connects again, but no frame is read.
    EXPECT_EQ(Script().CountOf(Call::Connect), 2u);
    EXPECT_EQ(Script().CountOf(Call::GetFrame), 0u);
}

TEST_F(FlowlaneAnimNode, ChecksTheProxyAndTheSkeleton)
{
    // Failed checks throw with their expression text instead of ending the process.
    FThrowingChecks Checks;
    try
    {
        Node.Initialize(FAnimationInitializeContext(nullptr));
        ADD_FAILURE() << "no check";
    }
    catch (const FCheckFailure& Failure)
    {
        EXPECT_EQ(Failure.Expr, "Context.AnimInstanceProxy != nullptr");
    }
    // The proxy check comes before the stream object is made, so none exists after it fails.
    EXPECT_EQ(Node.Stream, nullptr);

    FFakeRig NoSkeleton({TEXT("Hips"), TEXT("Spine"), TEXT("Head"), TEXT("LeftLeg")}, false);
    FPoseContext Output(NoSkeleton.Proxy.get());
    try
    {
        Node.Evaluate(Output);
        ADD_FAILURE() << "no check";
    }
    catch (const FCheckFailure& Failure)
    {
        EXPECT_EQ(Failure.Expr, "Output.AnimInstanceProxy->GetSkeleton() != nullptr");
    }
    // The checks fail before the input is initialized or evaluated.
    EXPECT_TRUE(Calls.empty());
}

// The base's Initialize readies the pins' handler: before it, an update copies no pin values.
TEST_F(FlowlaneAnimNode, InitializesItsBaseSoThatPinValuesReachTheProperties)
{
    // Before Initialize the update forwards to the input, but the pin handler is not initialized,
    // so Exposed is not recorded.
    Update(Node);
    EXPECT_EQ(Calls, FLines{"InPose Update"});
    EXPECT_FALSE(Node.EvaluateGraphExposedInputs.IsInitialized());

    Calls.clear();
    InitializeBound(Node);
    EXPECT_TRUE(Node.EvaluateGraphExposedInputs.IsInitialized());
    Update(Node);
    EXPECT_EQ(Calls, (FLines{"InPose Initialize", "InPose Update", "Exposed"}));
}

// The plug-in installed without the client SDK's library: one message names the file that is
// missing, however many nodes and frames follow; no SDK call is made and the output is the
// skeleton's reference pose, turned at the root.
TEST_F(FlowlaneAnimNode, WithoutTheSdkLibrarySaysSoOnceAndPutsOutTheReferencePose)
{
    TestSupport::TempFolder Folder("plugin");
    // A plug-in folder with its descriptor and no client library.
    ASSERT_TRUE(UseDescriptorOnlyPluginIn(Folder.Path()));
    FAnimNode_Flowlane Other;
    Other.InPose.SetLinkNode(&Input);

    // Both nodes fail to load, yet each still initializes its input.
    Initialize(Node);
    Initialize(Other);
    EXPECT_EQ(Node.Stream, nullptr);
    EXPECT_EQ(Other.Stream, nullptr);
    EXPECT_FALSE(Node.bConnected);
    EXPECT_EQ(Calls, (FLines{"InPose Initialize", "InPose Initialize"}));
    // Every frame gives the fallback, turned or not by each node's own setting.
    for (int Frame = 0; Frame < 3; ++Frame)
    {
        Update(Node);
        EXPECT_TRUE(PosesNear(Evaluate(Node), SkeletonFallback(true)));
        Other.IsStreamYUp = false;
        EXPECT_TRUE(PosesNear(Evaluate(Other), SkeletonFallback(false)));
    }
    Initialize(Node);
    // One message over both nodes, three frames and a further Initialize; no client call was made,
    // and pin values were still copied.
    EXPECT_EQ(Messages.Take(), FLines{"Cannot load the client SDK library " + Folder.Path() +
                                      "/Binaries/ThirdParty/BrantixFlowlaneSDK/Linux/libBrantixFlowlaneSDK_CPP.so; "
                                      "the node puts out the reference pose"});
    EXPECT_TRUE(Script().Log().empty());
    EXPECT_NE(std::find(Calls.begin(), Calls.end(), "Exposed"), Calls.end());

    // Found again where it is installed: a new Initialize streams.
    ASSERT_TRUE(UseStagedPlugin());
    // The same node streams once the library is found again.
    InitializeBound(Node);
    EXPECT_NE(Node.Stream, nullptr);
    EXPECT_TRUE(Messages.Take().empty());
}

TEST_F(FlowlaneAnimNode, WithoutMemoryForTheStreamNeverConnects)
{
    // Every allocation fails; the previous hook is restored at once, so the rest of the test
    // allocates normally.
    const FMemory::FFailureHook Previous = FMemory::SetFailureHook([](SIZE_T) { return true; });
    Initialize(Node);
    FMemory::SetFailureHook(Previous);
    EXPECT_EQ(Messages.Take(), FLines{"Failed to create BrantixFlowlane!"});
    EXPECT_EQ(Node.Stream, nullptr);
    EXPECT_EQ(Calls, FLines{"InPose Initialize"});

    // No stream object: the fallback comes with its message and no client call.
    Update(Node);
    EXPECT_TRUE(PosesNear(Evaluate(Node), SkeletonFallback(true)));
    EXPECT_EQ(Messages.Take(), FLines{"BrantixStream object is not valid"});
    EXPECT_TRUE(Script().Log().empty());
}

TEST_F(FlowlaneAnimNode, ASecondInitializeReusesTheStreamAndBindsAgain)
{
    InitializeBound(Node);
    const BrantixStream* First = Node.Stream;
    // Counted after the first bind, so the second Initialize can be shown to allocate nothing new.
    const int64 Live = FMemory::GetLiveAllocationCount();

    QueueConnect(Script(), Result::ClientAlreadyConnected);
    QueueHierarchy(Script(), ActorSegments());
    Initialize(Node);
    EXPECT_EQ(Node.Stream, First);
    EXPECT_EQ(FMemory::GetLiveAllocationCount(), Live);
    EXPECT_EQ(Script().CountOf(Call::Connect), 2u);
    // Each of the four segments' parents is asked once per bind: 4 times 2 is 8.
    EXPECT_EQ(Script().CountOf(Call::GetSegmentParentName), 8u);
    EXPECT_TRUE(Node.Binding.IsBound());
    EXPECT_EQ(Calls, (FLines{"InPose Initialize", "InPose Initialize"}));
}

TEST_F(FlowlaneAnimNode, AnOutputWithFewerBonesKeepsTheInputPose)
{
    InitializeBound(Node);
    // Three required bones against the rig's four segments: the node leaves the input pose
    // untouched.
    Rig.Proxy->SetRequiredBones({0, 1, 2});
    QueueFrame(Script(), std::vector<FSegmentPose>(4, FSegmentPose{{1, 2, 3}, {0, 0, 0, 1}}));
    EXPECT_TRUE(PosesNear(Evaluate(Node), std::vector<FTransform>(3, FMarkerNode::Marker())));
    EXPECT_EQ(Calls.back(), "InPose Evaluate");
    // The pose was read all the same.
    EXPECT_EQ(Script().CountOf(Call::GetSegmentLocalRotationQuaternion), 4u);
}

TEST_F(FlowlaneAnimNode, DestroyingDisconnectsAConnectedClientAndFreesTheStream)
{
    const int64 Live = FMemory::GetLiveAllocationCount();
    const struct
    {
        bool bConnected;
        FLines Log;
    } Cases[] = {{true, {"IsConnected", "Disconnect"}}, {false, {"IsConnected"}}};
    for (const auto& Case : Cases)
    {
        {
            FAnimNode_Flowlane Target;
            Script().Queue(Call::Connect, Reply::Code(Result::ConnectionFailed));
            Initialize(Target);
            // The one live allocation is the stream object; connect failed but the object stays.
            EXPECT_EQ(FMemory::GetLiveAllocationCount(), Live + 1);
            Script().ClearLog();
            Script().Queue(Call::IsConnected, Reply::Connected(Case.bConnected));
        }
        // On destruction IsConnected is asked and Disconnect called only when connected; the
        // object is freed either way.
        EXPECT_EQ(Script().Log(), Case.Log);
        EXPECT_EQ(FMemory::GetLiveAllocationCount(), Live);
    }
}

TEST_F(FlowlaneAnimNode, ACopyOwnsNoStreamAndStartsUnconnected)
{
    const int64 Live = FMemory::GetLiveAllocationCount();
    {
        InitializeBound(Node);
        // The copy keeps settings, segment names and the input link but no stream, no connection
        // and no binding.
        FAnimNode_Flowlane Copy(Node);
        EXPECT_EQ(Copy.Stream, nullptr);
        EXPECT_FALSE(Copy.bConnected);
        EXPECT_EQ(Copy.Binding.GetBrantixStream(), nullptr);
        EXPECT_FALSE(Copy.Binding.IsBound());
        EXPECT_STREQ(*Copy.Binding.GetBrantixSegmentName(2), TEXT("Head"));
        EXPECT_STREQ(*Copy.ServerName, TEXT("host"));
        EXPECT_STREQ(*Copy.SubjectName, TEXT("Actor"));
        EXPECT_EQ(Copy.InPose.GetLinkNode(), &Input);
        // The source keeps its own.
        EXPECT_NE(Node.Stream, nullptr);
        EXPECT_EQ(Node.Binding.GetBrantixStream(), Node.Stream);

        // A copy is a node of its own: it makes its own stream object.
        FAnimNode_Flowlane Second(Copy);
        QueueConnect(Script());
        QueueHierarchy(Script(), ActorSegments());
        // A copy that initializes makes and binds a stream object of its own.
        Initialize(Second);
        EXPECT_NE(Second.Stream, nullptr);
        EXPECT_NE(Second.Stream, Node.Stream);
        EXPECT_EQ(Second.Binding.GetBrantixStream(), Second.Stream);

        Script().ClearLog();
        // The copy that never initialized falls back with its message and makes no client call.
        EXPECT_TRUE(PosesNear(Evaluate(Copy), SkeletonFallback(true)));
        EXPECT_EQ(Messages.Take(), FLines{"BrantixStream object is not valid"});
        EXPECT_TRUE(Script().Log().empty());
    }
    // The second node's stream object was disconnected and freed by it; the source's lives on.
    EXPECT_EQ(Script().CountOf(Call::Disconnect), 1u);
    // One object remains: Node, a fixture member, outlives this block and keeps its stream.
    EXPECT_EQ(FMemory::GetLiveAllocationCount(), Live + 1);
}

TEST_F(FlowlaneAnimNode, AssigningReleasesTheTargetsStreamFirstAndSelfAssignmentKeepsIt)
{
    const int64 Live = FMemory::GetLiveAllocationCount();
    InitializeBound(Node);
    BrantixStream* const Own = Node.Stream;

    FAnimNode_Flowlane& Self = Node;
    // Self-assignment keeps the stream and binding and disconnects nothing.
    Node = Self;
    EXPECT_EQ(Node.Stream, Own);
    EXPECT_TRUE(Node.Binding.IsBound());
    EXPECT_EQ(Script().CountOf(Call::Disconnect), 0u);

    FAnimNode_Flowlane Source;
    Source.ServerName = TEXT("other");
    Source.importScale = 3.0f;
    Script().ClearLog();
    // Assignment first disconnects and frees the target's stream, then copies the settings; the
    // target is left without stream, connection or binding.
    Node = Source;
    EXPECT_EQ(Script().Log(), (FLines{"IsConnected", "Disconnect"}));
    EXPECT_EQ(Node.Stream, nullptr);
    EXPECT_FALSE(Node.bConnected);
    EXPECT_FALSE(Node.Binding.IsBound());
    EXPECT_STREQ(*Node.ServerName, TEXT("other"));
    EXPECT_EQ(Node.importScale, 3.0f);
    EXPECT_EQ(FMemory::GetLiveAllocationCount(), Live);

    // The reflected copy operation is the same assignment.
    InitializeBound(Source);
    UScriptStruct::ICppStructOps* Ops = FAnimNode_Flowlane::StaticStruct()->GetCppStructOps();
    ASSERT_NE(Ops, nullptr);
    FAnimNode_Flowlane Target;
    // The reflected copy gives the target no stream, and the source's binding still points at the
    // source's own stream.
    Ops->Copy(&Target, &Source, 1);
    EXPECT_EQ(Target.Stream, nullptr);
    EXPECT_EQ(Target.Binding.GetBrantixStream(), nullptr);
    EXPECT_EQ(Source.Binding.GetBrantixStream(), Source.Stream);
}
