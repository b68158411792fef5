// The stream client over the client SDK, and the segment-to-bone binding with its pose read.
#include "BrantixStream.h"

#include "AnimNode_Flowlane.h"
#include "Animation/Skeleton.h"
#include "Components/SkeletalMeshComponent.h"
#include "FlowlaneCoreLog.h"

namespace
{

namespace Sdk = BrantixFlowlaneSDK::CPP;

// Holds the narrow copy of an engine text for as long as the client may read it.
class FNarrowText
{
public:
    // Narrow converts the engine text once and keeps the converted buffer. Borrowed only passes a
    // pointer into that buffer, so every caller keeps its FNarrowText as a named local for as long
    // as its client calls run.
    explicit FNarrowText(const FString& Text) : Narrow(*Text) {}
    Sdk::String Borrowed() const { return Sdk::String(Narrow.Get()); }

private:
    FTCHARToANSI Narrow;
};

// The converted temporary from ANSI_TO_TCHAR lives only until the end of the statement, so the
// FString is built inside the same statement.
FString ToEngineText(const Sdk::String& Text)
{
    return FString(ANSI_TO_TCHAR(Text.Text()));
}

} // namespace

// Stream client

BrantixStream::BrantixStream() = default;

BrantixStream::~BrantixStream() = default;

// The member text is written before connecting so that GetFrame and GetSubjectPose can reconnect
// with it later, even after a failure here.
int32 BrantixStream::Connect(FString InConnectionText)
{
    ConnectionText = InConnectionText;
    const FNarrowText Host(ConnectionText);
    const uint32 Result = Client.Connect(Host.Borrowed()).Result;
    // ClientAlreadyConnected counts as success, so calling Connect on a live client enables
    // segment and marker data and sets the stream mode again.
    if (Result != Sdk::Result::Success && Result != Sdk::Result::ClientAlreadyConnected)
    {
        return 1;
    }
    // The results of the two enable calls are not checked. The answer depends only on the
    // stream-mode call.
    Client.EnableSegmentData();
    Client.EnableMarkerData();
    return Client.SetStreamMode(Sdk::StreamMode::ServerPush).Result == Sdk::Result::Success ? 0 : 1;
}

int32 BrantixStream::GetFrame()
{
    // Only NotConnected leads to a reconnect. Every other non-success result answers 1 without
    // retrying.
    const uint32 Result = Client.GetFrame().Result;
    if (Result == Sdk::Result::Success)
    {
        return 0;
    }
    if (Result == Sdk::Result::NotConnected)
    {
        return Connect(FString(ConnectionText));
    }
    return 1;
}

int32 BrantixStream::GetSegmentCount(const FString& SubjectName, int32& Count)
{
    // Count is zeroed before anything else, so each failing path below leaves it at 0.
    Count = 0;
    const FNarrowText Subject(SubjectName);
    Sdk::Output_GetSegmentCount Output = Client.GetSegmentCount(Subject.Borrowed());
    // A client that holds no frame yet gets one retry, after a single GetFrame. If that GetFrame
    // fails, the NoFrame result falls through to the failure below.
    if (Output.Result == Sdk::Result::NoFrame && Client.GetFrame().Result == Sdk::Result::Success)
    {
        Output = Client.GetSegmentCount(Subject.Borrowed());
    }
    // An invalid subject logs twice: this message and then the generic count failure.
    if (Output.Result == Sdk::Result::InvalidSubjectName)
    {
        UE_LOG(LogFlowlaneCore, Error, TEXT("Invalid Subject name"));
    }
    if (Output.Result != Sdk::Result::Success)
    {
        UE_LOG(LogFlowlaneCore, Error, TEXT("Failed to Get Segment Count"));
        return 1;
    }
    // The unsigned count is narrowed to int32. Callers guard against a negative result.
    Count = static_cast<int32>(Output.SegmentCount);
    return 0;
}

int32 BrantixStream::GetSegmentName(const FString& SubjectName, uint32 SegmentIndex, FString& Name)
{
    const FNarrowText Subject(SubjectName);
    const Sdk::Output_GetSegmentName Output = Client.GetSegmentName(Subject.Borrowed(), SegmentIndex);
    // Only an invalid subject is logged. Any other failure answers 1 without a message and leaves
    // Name unchanged.
    if (Output.Result == Sdk::Result::InvalidSubjectName)
    {
        UE_LOG(LogFlowlaneCore, Error, TEXT("Invalid Subject name"));
        return 1;
    }
    if (Output.Result != Sdk::Result::Success)
    {
        return 1;
    }
    Name = ToEngineText(Output.SegmentName);
    return 0;
}

int32 BrantixStream::GetSegmentParentName(const FString& SubjectName, FString SegmentName, FString& ParentName)
{
    const FNarrowText Subject(SubjectName);
    const FNarrowText Segment(SegmentName);
    const Sdk::Output_GetSegmentParentName Output =
        Client.GetSegmentParentName(Subject.Borrowed(), Segment.Borrowed());
    // A segment that has no parent reaches the Success path only if the client reports it that
    // way. BindToSkeleton treats an empty ParentName as having no parent.
    if (Output.Result == Sdk::Result::InvalidSubjectName)
    {
        UE_LOG(LogFlowlaneCore, Error, TEXT("Invalid Subject name"));
        return 1;
    }
    if (Output.Result != Sdk::Result::Success)
    {
        return 1;
    }
    ParentName = ToEngineText(Output.SegmentName);
    return 0;
}

int32 BrantixStream::GetSubjectCount(int32& Count)
{
    // Unlike GetSegmentCount, this leaves Count untouched on failure.
    Sdk::Output_GetSubjectCount Output = Client.GetSubjectCount();
    if (Output.Result == Sdk::Result::NoFrame && Client.GetFrame().Result == Sdk::Result::Success)
    {
        Output = Client.GetSubjectCount();
    }
    if (Output.Result != Sdk::Result::Success)
    {
        return 1;
    }
    Count = static_cast<int32>(Output.SubjectCount);
    return 0;
}

int32 BrantixStream::GetSubjectName(int32 SubjectIndex, FString& Name)
{
    // The cast is not checked, so a negative index becomes a large unsigned value. For example, -1
    // becomes 4294967295 with a 32-bit unsigned int.
    const unsigned int Index = static_cast<unsigned int>(SubjectIndex);
    Sdk::Output_GetSubjectName Output = Client.GetSubjectName(Index);
    if (Output.Result == Sdk::Result::NoFrame && Client.GetFrame().Result == Sdk::Result::Success)
    {
        Output = Client.GetSubjectName(Index);
    }
    if (Output.Result != Sdk::Result::Success)
    {
        return 1;
    }
    Name = ToEngineText(Output.SubjectName);
    return 0;
}

int32 BrantixStream::Disconnect()
{
    // The answer is always 0, whether or not a connection was open.
    if (Client.IsConnected().Connected)
    {
        Client.Disconnect();
    }
    return 0;
}

bool BrantixStream::GetSubjectPose(const FFlowlaneToSkeletonBinding& Binding, const FString& SubjectName,
                                   TArray<FTransform>& Pose, float Scale)
{
    // A new frame is fetched on every pose read. After a successful reconnect, the reads below go
    // ahead without another GetFrame call.
    const uint32 FrameResult = Client.GetFrame().Result;
    if (FrameResult == Sdk::Result::NotConnected)
    {
        if (Connect(FString(ConnectionText)) != 0)
        {
            return false;
        }
    }
    else if (FrameResult != Sdk::Result::Success)
    {
        return false;
    }

    const FNarrowText Subject(SubjectName);
    // The count comes from the stream on each call, not from the binding. The binding's tables are
    // indexed by this same loop counter.
    const Sdk::Output_GetSegmentCount Count = Client.GetSegmentCount(Subject.Borrowed());
    if (Count.Result != Sdk::Result::Success)
    {
        return false;
    }
    // Over the stream's segments, not the binding's entries: a segment skipped at bind time fails.
    for (uint32 i = 0; i < Count.SegmentCount; ++i)
    {
        const FString SegmentName = Binding.GetBrantixSegmentName(static_cast<int32>(i));
        const int32 BoneIndex = Binding.GetUE4BoneIndex(static_cast<int32>(i));
        if (BoneIndex == INDEX_NONE)
        {
            UE_LOG(LogFlowlaneCore, Error, TEXT("Invalid Bone Mapping from Flowlane to UE4"));
            return false;
        }
        // BoneIndex is a mesh bone index from bind time, and it addresses Pose directly.
        FTransform& Bone = Pose[BoneIndex];
        const FNarrowText Segment(SegmentName);

        // A failed or occluded translation stays at zero. A failed or occluded rotation keeps the
        // value already in Pose.
        FVector Translation = FVector::ZeroVector;
        const Sdk::Output_GetSegmentLocalTranslation T =
            Client.GetSegmentLocalTranslation(Subject.Borrowed(), Segment.Borrowed());
        if (T.Result == Sdk::Result::Success && !T.Occluded)
        {
            // Translations are scaled per component. For example, with Scale 100 a streamed 0.25
            // becomes 25.
            Translation = FVector(static_cast<float>(T.Translation[0]) * Scale,
                                  static_cast<float>(T.Translation[1]) * Scale,
                                  static_cast<float>(T.Translation[2]) * Scale);
        }

        FQuat Rotation = Bone.GetRotation();
        const Sdk::Output_GetSegmentLocalRotationQuaternion R =
            Client.GetSegmentLocalRotationQuaternion(Subject.Borrowed(), Segment.Borrowed());
        if (R.Result == Sdk::Result::Success && !R.Occluded)
        {
            // The client's Rotation[0..3] are taken as X, Y, Z and W, in that order.
            Rotation = FQuat(static_cast<float>(R.Rotation[0]), static_cast<float>(R.Rotation[1]),
                             static_cast<float>(R.Rotation[2]), static_cast<float>(R.Rotation[3]));
        }

        // Stream axes to engine axes; an occluded rotation is flipped too.
        Bone.SetRotation(FQuat(-Rotation.X, Rotation.Y, -Rotation.Z, Rotation.W));
        // Both writes mirror the Y axis. That is why the translation negates only Y, turning (1,
        // 2, 3) into (1, -2, 3), while the quaternion negates X and Z.
        Bone.SetTranslation(FVector(Translation.X, -Translation.Y, Translation.Z));
    }
    return true;
}

// Binding

FFlowlaneToSkeletonBinding::FFlowlaneToSkeletonBinding() = default;
FFlowlaneToSkeletonBinding::~FFlowlaneToSkeletonBinding() = default;
FFlowlaneToSkeletonBinding::FFlowlaneToSkeletonBinding(const FFlowlaneToSkeletonBinding& Other) = default;
FFlowlaneToSkeletonBinding& FFlowlaneToSkeletonBinding::operator=(const FFlowlaneToSkeletonBinding& Other) = default;
// Defaulted moves copy the raw pointers and move the arrays. The source therefore keeps its
// Stream, Skeleton and component but loses its entries.
FFlowlaneToSkeletonBinding::FFlowlaneToSkeletonBinding(FFlowlaneToSkeletonBinding&& Other) = default;
FFlowlaneToSkeletonBinding& FFlowlaneToSkeletonBinding::operator=(FFlowlaneToSkeletonBinding&& Other) = default;

bool FFlowlaneToSkeletonBinding::BindToSkeleton(BrantixStream* InStream, const FString& InSubjectName,
                                                USkeleton* InSkeleton, float InScale,
                                                USkeletalMeshComponent* InSkeletalMeshComponent)
{
    if (InStream == nullptr)
    {
        UE_LOG(LogFlowlaneCore, Error, TEXT("Invalid Brantix Stream for skeleton binding"));
        return false;
    }
    Scale = InScale;

    // This path stores the pointers even though nothing is read from the stream, so UpdatePose
    // later fails on bBound rather than on a null Stream.
    if (!InStream->Client.IsConnected().Connected)
    {
        // Stored unbound: the node binds again on its next update.
        bBound = false;
        Stream = InStream;
        Skeleton = InSkeleton;
        SkeletalMeshComponent = InSkeletalMeshComponent;
        SubjectName = InSubjectName;
        return true;
    }

    // The results of both calls are ignored. A failed count leaves SegmentCount at 0, so the loop
    // does not run and the binding is stored bound with no entries.
    InStream->GetFrame();
    int32 SegmentCount = 0;
    InStream->GetSegmentCount(InSubjectName, SegmentCount);

    // The conditional keeps the reserved slack non-negative if the narrowed count came back
    // negative.
    SegmentNames.Empty(SegmentCount > 0 ? SegmentCount : 0);
    BoneIndices.Empty(SegmentCount > 0 ? SegmentCount : 0);
    for (int32 i = 0; i < SegmentCount; ++i)
    {
        FString SegmentName;
        InStream->GetSegmentName(InSubjectName, static_cast<uint32>(i), SegmentName);
        FString ParentName;
        InStream->GetSegmentParentName(InSubjectName, SegmentName, ParentName);

        // Segments are matched to bones by exact name through the mesh component, not through the
        // skeleton asset.
        const int32 BoneIndex = InSkeletalMeshComponent->GetBoneIndex(FName(*SegmentName));
        if (BoneIndex == INDEX_NONE)
        {
            // A skipped segment adds nothing, so each later entry sits one index lower than its
            // segment's index in the stream.
            continue;
        }
        // An empty parent name skips the hierarchy check. This covers a root segment, and also a
        // parent-name query that failed and left ParentName empty.
        if (ParentName != TEXT(""))
        {
            const int32 ParentBoneIndex = InSkeletalMeshComponent->GetBoneIndex(FName(*ParentName));
            if (ParentBoneIndex == INDEX_NONE)
            {
                UE_LOG(LogFlowlaneCore, Error, TEXT("Unknown parent joint %s for joint %s"), *ParentName, *SegmentName);
                return false;
            }
            // A mesh bone index, used unchanged as an index of the skeleton asset's bones.
            if (ParentBoneIndex != InSkeleton->GetReferenceSkeleton().GetParentIndex(BoneIndex))
            {
                UE_LOG(LogFlowlaneCore, Error,
                       TEXT("Solvanta parent joint %s for joint %s should be the parent in the UE4 skeleton hierarchy as well"),
                       *ParentName, *SegmentName);
                return false;
            }
        }
        BoneIndices.Add(BoneIndex);
        SegmentNames.Add(SegmentName);
    }

    // Pointers, subject and bBound are stored only after every segment has passed. The early
    // returns above leave them at their earlier values.
    bBound = true;
    Stream = InStream;
    Skeleton = InSkeleton;
    SkeletalMeshComponent = InSkeletalMeshComponent;
    SubjectName = InSubjectName;
    return true;
}

bool FFlowlaneToSkeletonBinding::UpdatePose(TArray<FTransform>& Pose)
{
    // The checks run in this order, and only the first two log. A dropped connection returns false
    // quietly. The node's Evaluate then falls back to the skeleton's reference pose each frame.
    if (Stream == nullptr)
    {
        UE_LOG(LogFlowlaneCore, Error, TEXT("BrantixStream object is not valid"));
        return false;
    }
    if (!bBound)
    {
        UE_LOG(LogFlowlaneCore, Error, TEXT("Skeleton not bound to a valid stream"));
        return false;
    }
    if (!Stream->Client.IsConnected().Connected)
    {
        return false;
    }
    return Stream->GetSubjectPose(*this, SubjectName, Pose, Scale);
}

int32 FFlowlaneToSkeletonBinding::GetUE4BoneIndex(int32 Index) const
{
    return BoneIndices.IsValidIndex(Index) ? BoneIndices[Index] : INDEX_NONE;
}

FString FFlowlaneToSkeletonBinding::GetBrantixSegmentName(int32 Index) const
{
    return SegmentNames.IsValidIndex(Index) ? SegmentNames[Index] : FString();
}

// Only Stream and bBound are cleared. Entries, Skeleton, component, subject and Scale stay, and
// UpdatePose fails until the node binds again.
void FFlowlaneToSkeletonBinding::ForgetStream()
{
    Stream = nullptr;
    bBound = false;
}
