// The segment-to-bone binding: binding by names with the parent checks, and the pose read into engine axes.
#include "FakeRig.h"
#include "StreamScript.h"

#include <gtest/gtest.h>

using namespace PluginTest;
namespace Result = BrantixFlowlaneSDK::CPP::Result;

namespace
{

// Each test gets a fresh fixture: its own scripted client scope, its own stream, an unbound
// binding and an empty message collector. Nothing one test binds or queues carries into the next.
class FlowlaneBinding : public testing::Test
{
protected:
    // The script returned here holds the replies the binding's client calls get back, and it logs
    // each call as a line. The tests compare that log to check which calls a bind or a pose read
    // makes, and in what order.
    ClientScript& Script() { return Scope.Script(); }

    // Every test starts with the stream answering connected. A test that wants the other path
    // overrides this default, and BindingWhileNotConnectedIsStoredUnbound shows that a bind made
    // while not connected is stored unbound.
    void SetUp() override { Script().SetDefault(Call::IsConnected, Reply::Connected(true)); }

    // Binds the fixture's stream and the subject "Actor" to the rig's skeleton and component.
    // Whatever hierarchy the test wants must already be queued, because the bind reads it from the
    // script.
    bool Bind(FFakeRig& Rig, float Scale = 1.0f)
    {
        return Binding.BindToSkeleton(&Stream, Subject, &Rig.Skeleton, Scale, &Rig.Component);
    }
    bool BindActor(FFakeRig& Rig, float Scale = 1.0f)
    {
        // The hierarchy is queued before the bind reads it. The first test shows what it binds:
        // entries Hips, Spine, Head, LeftLeg, in that order.
        QueueHierarchy(Script(), ActorSegments());
        return Bind(Rig, Scale);
    }

    FString Subject = TEXT("Actor");
    Sdk::Testing::ScopedScriptedClients Scope;
    // The binding keeps only this stream's address. The tests check it with pointer equality
    // through GetBrantixStream.
    BrantixStream Stream;
    FFlowlaneToSkeletonBinding Binding;
    // Take hands back the lines logged since the previous Take. That is why each loop pass sees
    // only its own message.
    FMessages Messages;
};

// Default FTransforms are identities. The array is sized to the rig's bone count because
// UpdatePose writes each entry at its mesh bone index.
TArray<FTransform> IdentityPose()
{
    TArray<FTransform> Pose;
    Pose.SetNum(FFakeRig::NumBones);
    return Pose;
}

} // namespace

// The mesh lists its bones as Hips, LeftLeg, Spine, Head, but the segments arrive as Hips, Spine,
// Head, LeftLeg. So the entry index and the bone index differ.
TEST_F(FlowlaneBinding, BindsEverySegmentToTheMeshBoneOfItsName)
{
    FFakeRig Rig({TEXT("Hips"), TEXT("LeftLeg"), TEXT("Spine"), TEXT("Head")});
    // The skeleton asset orders its bones like the mesh here: only the mesh's indices count.
    FReferenceSkeleton Reordered = Rig.Mesh.RefSkeleton;
    // With the skeleton asset set to the mesh's order, the parent checks agree with the mesh
    // indices. The bind can then succeed.
    Rig.Skeleton.SetReferenceSkeleton(Reordered);

    // A scale of 2.5 is stored at bind time. It is used only by later pose reads.
    ASSERT_TRUE(BindActor(Rig, 2.5f));
    EXPECT_TRUE(Binding.IsBound());
    EXPECT_EQ(Binding.GetBrantixStream(), &Stream);
    EXPECT_EQ(Binding.GetSkeleton(), &Rig.Skeleton);
    EXPECT_EQ(Binding.GetSkeletalMeshComponent(), &Rig.Component);
    const TCHAR* const Names[] = {TEXT("Hips"), TEXT("Spine"), TEXT("Head"), TEXT("LeftLeg")};
    for (int32 i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(*Binding.GetBrantixSegmentName(i), Names[i]);
        EXPECT_EQ(Binding.GetUE4BoneIndex(i), Rig.MeshIndex(Names[i]));
    }
    // Worked case: entry 2 is Head, and the mesh order above puts Head at index 3.
    EXPECT_EQ(Binding.GetUE4BoneIndex(2), 3);
    // Out-of-range entries, below 0 or at the entry count (4), give -1 for the bone and an empty
    // segment name. They are not treated as errors.
    EXPECT_EQ(Binding.GetUE4BoneIndex(-1), -1);
    EXPECT_EQ(Binding.GetUE4BoneIndex(4), -1);
    EXPECT_TRUE(Binding.GetBrantixSegmentName(4).IsEmpty());
    EXPECT_TRUE(Binding.GetBrantixSegmentName(-1).IsEmpty());
    EXPECT_TRUE(Messages.Take().empty());

    const FLines Log = Script().Log();
    // The bind checks the connection and fetches a frame before it counts segments. For each
    // segment it then asks the name, followed by the parent by name. Only this prefix is compared,
    // because the rest of the log grows with the hierarchy.
    const FLines Start = {"IsConnected", "GetFrame", "GetSegmentCount Actor", "GetSegmentName Actor 0",
                          "GetSegmentParentName Actor Hips", "GetSegmentName Actor 1", "GetSegmentParentName Actor Spine"};
    ASSERT_GE(Log.size(), Start.size());
    EXPECT_EQ(FLines(Log.begin(), Log.begin() + Start.size()), Start);
}

// Each case fails at a different segment. After the failure, the earlier stream, skeleton,
// component and subject stay in place. The entries, however, are rebuilt up to the failing
// segment, and the new scale replaces the old one.
TEST_F(FlowlaneBinding, EveryFailedBindIsLoggedAndStoresNothingButTheScale)
{
    const struct
    {
        const char* What;
        std::vector<const TCHAR*> MeshOrder;
        std::vector<FSegment> Segments;
        std::string Message;
        int32 EntriesBeforeFailure;
    } Cases[] = {
        {"parent that the mesh lacks",
         {TEXT("Hips"), TEXT("Spine"), TEXT("Head"), TEXT("LeftLeg")},
         {{"Hips", ""}, {"Spine", "Hips"}, {"Head", "Neck"}},
         "Unknown parent joint Neck for joint Head",
         2},
        {"parent that is not the skeleton's",
         {TEXT("Hips"), TEXT("Spine"), TEXT("Head"), TEXT("LeftLeg")},
         {{"Hips", ""}, {"Spine", "Hips"}, {"Head", "Hips"}},
         "Solvanta parent joint Hips for joint Head should be the parent in the UE4 skeleton hierarchy as well",
         2},
        // The mesh index of Spine (2) is the skeleton's Head, whose parent is the skeleton's Spine (1),
        // not the mesh index of Hips (0).
        {"mesh ordered unlike the skeleton",
         {TEXT("Hips"), TEXT("LeftLeg"), TEXT("Spine"), TEXT("Head")},
         {{"Hips", ""}, {"Spine", "Hips"}, {"Head", "Spine"}},
         "Solvanta parent joint Hips for joint Spine should be the parent in the UE4 skeleton hierarchy as well",
         1},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        // Bound before: a failing bind keeps that state, but for the scale it was given.
        FFakeRig Before;
        // A fresh successful bind with scale 2.0 before each case. The case's failing bind then
        // runs against a known bound state.
        ASSERT_TRUE(BindActor(Before, 2.0f));

        FFakeRig Rig(Case.MeshOrder);
        QueueHierarchy(Script(), Case.Segments);
        BrantixStream Other;
        // Every argument differs from the earlier bind: the stream, the subject "Other", the rig
        // and the scale 4.0. This way the checks below can tell which values survived the failure.
        EXPECT_FALSE(Binding.BindToSkeleton(&Other, TEXT("Other"), &Rig.Skeleton, 4.0f, &Rig.Component));
        // Each failure logs exactly one message. Its text names the child segment and the parent
        // that failed the check.
        EXPECT_EQ(Messages.Take(), FLines{Case.Message});
        EXPECT_TRUE(Binding.IsBound());
        EXPECT_EQ(Binding.GetBrantixStream(), &Stream);
        EXPECT_EQ(Binding.GetSkeleton(), &Before.Skeleton);
        EXPECT_EQ(Binding.GetSkeletalMeshComponent(), &Before.Component);
        // The entries were refilled up to the failing segment.
        const int32 Last = Case.EntriesBeforeFailure - 1;
        const FString LastName(Case.Segments[Last].Name.c_str());
        EXPECT_STREQ(*Binding.GetBrantixSegmentName(Last), *LastName);
        // The bone index comes from the failing bind's rig, not from Before. The refilled entries
        // point into the new mesh.
        EXPECT_EQ(Binding.GetUE4BoneIndex(Last), Rig.MeshIndex(*LastName));
        // The entry just past the failure reads -1. Nothing from the earlier full bind remains
        // beyond the refilled entries.
        EXPECT_EQ(Binding.GetUE4BoneIndex(Last + 1), -1);

        // The subject name stayed the earlier one: the pose read asks for it, with the first
        // refilled entry, and scales by the failed bind's scale.
        Script().ClearLog();
        QueueFrame(Script(), {{{1, 1, 1}, {0, 0, 0, 1}}});
        TArray<FTransform> Pose = IdentityPose();
        EXPECT_TRUE(Binding.UpdatePose(Pose));
        EXPECT_EQ(Script().Log(), (FLines{"IsConnected", "GetFrame", "GetSegmentCount Actor",
                                          "GetSegmentLocalTranslation Actor Hips",
                                          "GetSegmentLocalRotationQuaternion Actor Hips"}));
        // Worked number: translation (1,1,1) times the failed bind's scale of 4.0, with Y negated,
        // gives (4,-4,4).
        EXPECT_EQ(Pose[Rig.MeshIndex(TEXT("Hips"))].GetTranslation(), FVector(4.0f, -4.0f, 4.0f));
    }
}

// A null stream is refused before any client call, so the script log stays empty. Nothing is
// stored.
TEST_F(FlowlaneBinding, ANullStreamIsRefusedAndAFreshBindingStaysUnbound)
{
    FFakeRig Rig;
    EXPECT_FALSE(Binding.BindToSkeleton(nullptr, Subject, &Rig.Skeleton, 1.0f, &Rig.Component));
    EXPECT_EQ(Messages.Take(), FLines{"Invalid Brantix Stream for skeleton binding"});
    EXPECT_EQ(Binding.GetBrantixStream(), nullptr);
    EXPECT_EQ(Binding.GetSkeleton(), nullptr);
    EXPECT_FALSE(Binding.IsBound());
    EXPECT_TRUE(Script().Log().empty());

    TArray<FTransform> Pose = IdentityPose();
    // A binding that never bound fails its pose read, and says so with a message.
    EXPECT_FALSE(Binding.UpdatePose(Pose));
    EXPECT_EQ(Messages.Take(), FLines{"BrantixStream object is not valid"});
}

// When the stream is not connected, the bind still returns true and stores its pointers, but it
// stays unbound. The only client call is IsConnected.
TEST_F(FlowlaneBinding, BindingWhileNotConnectedIsStoredUnbound)
{
    FFakeRig Rig;
    Script().SetDefault(Call::IsConnected, Reply::Connected(false));
    EXPECT_TRUE(Bind(Rig));
    EXPECT_FALSE(Binding.IsBound());
    EXPECT_EQ(Binding.GetBrantixStream(), &Stream);
    EXPECT_EQ(Binding.GetSkeletalMeshComponent(), &Rig.Component);
    EXPECT_EQ(Script().Log(), FLines{"IsConnected"});

    TArray<FTransform> Pose = IdentityPose();
    EXPECT_FALSE(Binding.UpdatePose(Pose));
    EXPECT_EQ(Messages.Take(), FLines{"Skeleton not bound to a valid stream"});
}

// When the segment count is refused for the subject, the bind still succeeds and is bound, with
// zero entries. It logs both failures. A later pose read hitting the same refusal returns false
// and logs nothing.
TEST_F(FlowlaneBinding, AnUnknownSubjectBindsEmptyAndItsPoseReadsFailQuietly)
{
    FFakeRig Rig;
    Script().Queue(Call::GetFrame, Reply::Code(Result::Success));
    Script().Queue(Call::GetSegmentCount, Reply::Code(Result::InvalidSubjectName));
    EXPECT_TRUE(Bind(Rig));
    EXPECT_TRUE(Binding.IsBound());
    EXPECT_EQ(Binding.GetUE4BoneIndex(0), -1);
    EXPECT_EQ(Messages.Take(), (FLines{"Invalid Subject name", "Failed to Get Segment Count"}));

    Script().Queue(Call::GetFrame, Reply::Code(Result::Success));
    Script().Queue(Call::GetSegmentCount, Reply::Code(Result::InvalidSubjectName));
    TArray<FTransform> Pose = IdentityPose();
    EXPECT_FALSE(Binding.UpdatePose(Pose));
    EXPECT_TRUE(Messages.Take().empty());
}

// Prop has no bone in the mesh. The bind skips it without a message, so the entries close up:
// Hips, Spine, Head, LeftLeg at 0 to 3, and index 4 reads -1.
TEST_F(FlowlaneBinding, ASegmentWithoutABoneIsSkippedAtBindAndFailsEveryPoseRead)
{
    FFakeRig Rig;
    std::vector<FSegment> Segments = ActorSegments();
    Segments.insert(Segments.begin() + 1, FSegment{"Prop", "Hips"});
    QueueHierarchy(Script(), Segments);
    ASSERT_TRUE(Bind(Rig));
    EXPECT_TRUE(Messages.Take().empty());
    EXPECT_EQ(Binding.GetUE4BoneIndex(3), Rig.MeshIndex(TEXT("LeftLeg")));
    EXPECT_EQ(Binding.GetUE4BoneIndex(4), -1);

    // The frame carries five segment poses against four bound entries. Both passes fail with the
    // same mapping message, so a failed read does not change what the next read does.
    for (int Frame = 0; Frame < 2; ++Frame)
    {
        QueueFrame(Script(), std::vector<FSegmentPose>(5, FSegmentPose{{1, 2, 3}, {0, 0, 0, 1}}));
        TArray<FTransform> Pose = IdentityPose();
        EXPECT_FALSE(Binding.UpdatePose(Pose));
        EXPECT_EQ(Messages.Take(), FLines{"Invalid Bone Mapping from Flowlane to UE4"});
    }
}

// The expected values below show the conversion. Translation (x,y,z) becomes (x,-y,z) times the
// scale, and rotation (x,y,z,w) becomes (-x,y,-z,w). Each bone's Scale3D is left as it was.
TEST_F(FlowlaneBinding, PoseReadChangesSignsScalesAndKeepsOccludedRotations)
{
    FFakeRig Rig;
    ASSERT_TRUE(BindActor(Rig, 10.0f));
    Script().ClearLog();

    // Values with no exact float: each double is rounded to float first, then scaled in floats.
    // Head is occluded; LeftLeg's failed translation counts as occluded, its rotation still counts.
    Script().Queue(Call::GetFrame, Reply::Code(Result::Success));
    Script().Queue(Call::GetSegmentCount, Reply::Count(4));
    Script().Queue(Call::GetSegmentLocalTranslation,
                   {Reply::Translation(1, 2, 3), Reply::Translation(1.234567, -0.7, 1e-3), Reply::Translation(4, 5, 6, true),
                    Reply::Code(Result::InvalidSegmentName)});
    Script().Queue(Call::GetSegmentLocalRotationQuaternion,
                   {Reply::Quaternion(0.1, 0.2, 0.3, 0.9), Reply::Quaternion(0.5, -0.5, 0.5, -0.5),
                    Reply::Quaternion(1, 0, 0, 0, true), Reply::Quaternion(0.0, 0.6, 0.0, 0.8)});

    TArray<FTransform> Pose;
    // Every bone starts with its own rotation, a (9,9,9) translation and a distinct scale. The
    // checks can then tell what the read replaced and what it kept.
    for (int32 i = 0; i < FFakeRig::NumBones; ++i)
    {
        Pose.Add(FTransform(FQuat(0.1f * i, 0.2f, 0.3f, 0.9f), FVector(9, 9, 9), FVector(1, 2, 3 + i)));
    }
    // Head's rotation is saved before UpdatePose overwrites it. The occluded case is expected to
    // derive its result from this value.
    const FQuat Occluded = Pose[2].GetRotation();
    ASSERT_TRUE(Binding.UpdatePose(Pose));
    EXPECT_TRUE(Messages.Take().empty());

    // Worked case for Hips: rotation (0.1,0.2,0.3,0.9) becomes (-0.1,0.2,-0.3,0.9), and
    // translation (1,2,3) times 10 becomes (10,-20,30).
    const FTransform Expected[] = {
        FTransform(FQuat(-0.1f, 0.2f, -0.3f, 0.9f), FVector(10.0f, -20.0f, 30.0f), FVector(1, 2, 3)),
        FTransform(FQuat(-0.5f, -0.5f, -0.5f, -0.5f),
                   FVector(static_cast<float>(1.234567) * 10.0f, -(static_cast<float>(-0.7) * 10.0f),
                           static_cast<float>(1e-3) * 10.0f),
                   FVector(1, 2, 4)),
        // Occluded: no translation, the bone's own rotation with x and z negated.
        FTransform(FQuat(-Occluded.X, Occluded.Y, -Occluded.Z, Occluded.W), FVector::ZeroVector, FVector(1, 2, 5)),
        FTransform(FQuat(0.0f, 0.6f, 0.0f, 0.8f), FVector::ZeroVector, FVector(1, 2, 6)),
    };
    for (int32 i = 0; i < FFakeRig::NumBones; ++i)
    {
        // Exact: the conversion is fixed to the bit.
        EXPECT_EQ(Pose[i].GetRotation(), Expected[i].GetRotation()) << i;
        EXPECT_EQ(Pose[i].GetTranslation(), Expected[i].GetTranslation()) << i;
        EXPECT_EQ(Pose[i].GetScale3D(), Expected[i].GetScale3D()) << i;
    }
    // Log entries 0 to 2 are IsConnected, GetFrame and GetSegmentCount. Entries 3 and 4 show that
    // each segment's translation is asked before its rotation.
    EXPECT_EQ(Script().Log()[3], "GetSegmentLocalTranslation Actor Hips");
    EXPECT_EQ(Script().Log()[4], "GetSegmentLocalRotationQuaternion Actor Hips");
}

// No case below logs a message, even when the read fails.
TEST_F(FlowlaneBinding, PoseReadFailsWithoutMessagesWhenNoFrameCanBeHad)
{
    FFakeRig Rig;
    ASSERT_TRUE(BindActor(Rig));
    // This text is the connection target a reconnect uses. The Connect line in the expected log
    // shows it.
    Stream.ConnectionText = TEXT("stored:801");

    // Not connected: nothing is asked of the client beyond IsConnected.
    Script().ClearLog();
    // Queued for one call only. The cases below fall back to the default connected answer and
    // reach GetFrame.
    Script().Queue(Call::IsConnected, Reply::Connected(false));
    TArray<FTransform> Pose = IdentityPose();
    EXPECT_FALSE(Binding.UpdatePose(Pose));
    EXPECT_EQ(Script().Log(), FLines{"IsConnected"});

    const struct
    {
        std::uint32_t Frame;
        std::uint32_t Reconnect; // 0: none expected
        std::uint32_t Count;     // 0: not asked
        bool bExpected;
    } Cases[] = {
        {Result::NoFrame, 0, 0, false},
        {Result::FrameTimeout, 0, 0, false},
        {Result::NotConnected, Result::ConnectionFailed, 0, false},
        {Result::NotConnected, Result::Success, Result::Success, true},
        // The count is asked once, without the retry after a frame.
        {Result::Success, 0, Result::NoFrame, false},
    };
    // A frame answering NoFrame or FrameTimeout stops the read right there. NotConnected triggers
    // a reconnect, and a failed reconnect stops the read. A successful reconnect re-enables
    // segment and marker data and sets the stream mode, and then the count is asked. A count of
    // zero then reads as success.
    for (const auto& Case : Cases)
    {
        Script().ClearLog();
        Script().Queue(Call::GetFrame, Reply::Code(Case.Frame));
        if (Case.Reconnect != 0)
        {
            QueueConnect(Script(), Case.Reconnect);
        }
        if (Case.Count != 0)
        {
            Script().Queue(Call::GetSegmentCount, Reply::Count(0, Case.Count));
        }
        EXPECT_EQ(Binding.UpdatePose(Pose), Case.bExpected) << Case.Frame << " " << Case.Reconnect;
        FLines Expected = {"IsConnected", "GetFrame"};
        if (Case.Reconnect != 0)
        {
            Expected.push_back("Connect stored:801");
            if (Case.Reconnect == Result::Success)
            {
                Expected.insert(Expected.end(), {"EnableSegmentData", "EnableMarkerData", "SetStreamMode 2"});
            }
        }
        if (Case.Count != 0)
        {
            Expected.push_back("GetSegmentCount Actor");
        }
        EXPECT_EQ(Script().Log(), Expected);
    }
    EXPECT_TRUE(Messages.Take().empty());
}

// Copies and assignments share the same stream and skeleton pointers and have equal entries.
// Moving out empties the source's entries.
TEST_F(FlowlaneBinding, CopiesShareThePointersAndMovesTakeTheEntries)
{
    FFakeRig Rig;
    ASSERT_TRUE(BindActor(Rig, 3.0f));

    FFlowlaneToSkeletonBinding Copy(Binding);
    FFlowlaneToSkeletonBinding Assigned;
    Assigned = Binding;
    for (const FFlowlaneToSkeletonBinding* Other : {&Copy, &Assigned})
    {
        EXPECT_EQ(Other->GetBrantixStream(), &Stream);
        EXPECT_EQ(Other->GetSkeleton(), &Rig.Skeleton);
        EXPECT_TRUE(Other->IsBound());
        EXPECT_STREQ(*Other->GetBrantixSegmentName(3), TEXT("LeftLeg"));
        EXPECT_EQ(Other->GetUE4BoneIndex(3), 3);
    }

    FFlowlaneToSkeletonBinding Moved(std::move(Copy));
    EXPECT_EQ(Moved.GetUE4BoneIndex(3), 3);
    // The moved-from copy has no entries left, so index 0 reads -1 and an empty name.
    EXPECT_EQ(Copy.GetUE4BoneIndex(0), -1);
    EXPECT_TRUE(Copy.GetBrantixSegmentName(0).IsEmpty());
    FFlowlaneToSkeletonBinding MoveAssigned;
    MoveAssigned = std::move(Assigned);
    EXPECT_STREQ(*MoveAssigned.GetBrantixSegmentName(0), TEXT("Hips"));
    EXPECT_EQ(Assigned.GetUE4BoneIndex(0), -1);

    // The copy reads with the same subject and scale.
    QueueFrame(Script(), std::vector<FSegmentPose>(4, FSegmentPose{{1, 1, 1}, {0, 0, 0, 1}}));
    TArray<FTransform> Pose = IdentityPose();
    ASSERT_TRUE(Moved.UpdatePose(Pose));
    // Spine is mesh index 1 in the default rig. Worked number: (1,1,1) with the copied scale of
    // 3.0 and Y negated gives (3,-3,3).
    EXPECT_EQ(Pose[1].GetTranslation(), FVector(3.0f, -3.0f, 3.0f));
}
