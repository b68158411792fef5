// The plug-in's stream client over the client SDK, and the binding of a streamed subject to mesh bones.
#pragma once

// Before the engine headers: their check macro must not reach the SDK's.
#include "FlowlaneClient.h"

#include "Engine.h"

#ifndef FLOWLANECORE_API
#define FLOWLANECORE_API DLLEXPORT
#endif

class FFlowlaneToSkeletonBinding;

// Queries answer 0 for success and 1 for failure, and leave their outputs as they were on failure.
// Engine text reaches the client as narrow text with '?' for what does not convert.
class FLOWLANECORE_API BrantixStream
{
public:
    BrantixStream();
    ~BrantixStream();
    BrantixStream(const BrantixStream&) = delete;
    BrantixStream& operator=(const BrantixStream&) = delete;

    // Keeps the text also when the connection fails, for the reconnects of GetFrame and the pose read.
    int32 Connect(FString InConnectionText);
    // Reconnects with ConnectionText when the client is not connected, and answers as Connect.
    int32 GetFrame();
    // Count is 0 after any failure.
    int32 GetSegmentCount(const FString& SubjectName, int32& Count);
    int32 GetSegmentName(const FString& SubjectName, uint32 SegmentIndex, FString& Name);
    int32 GetSegmentParentName(const FString& SubjectName, FString SegmentName, FString& ParentName);
    int32 GetSubjectCount(int32& Count);
    int32 GetSubjectName(int32 SubjectIndex, FString& Name);
    int32 Disconnect();

    // Writes every streamed segment's local pose into Pose at its bound bone, in engine axes.
    bool GetSubjectPose(const FFlowlaneToSkeletonBinding& Binding, const FString& SubjectName,
                        TArray<FTransform>& Pose, float Scale);

    FString ConnectionText;
    BrantixFlowlaneSDK::CPP::Client Client;
};

// Maps the segments of one streamed subject to the bones of a mesh by name. Uses, never owns, the
// stream object of its node.
class FLOWLANECORE_API FFlowlaneToSkeletonBinding
{
public:
    FFlowlaneToSkeletonBinding();
    ~FFlowlaneToSkeletonBinding();
    // Copies keep the same pointers; a moved-from binding keeps its pointers but no entries.
    FFlowlaneToSkeletonBinding(const FFlowlaneToSkeletonBinding& Other);
    FFlowlaneToSkeletonBinding& operator=(const FFlowlaneToSkeletonBinding& Other);
    FFlowlaneToSkeletonBinding(FFlowlaneToSkeletonBinding&& Other);
    FFlowlaneToSkeletonBinding& operator=(FFlowlaneToSkeletonBinding&& Other);

    // True when the binding was stored: bound against a connected stream, or stored unbound while
    // the client is not connected. A failure keeps the earlier pointers, subject and bBound.
    bool BindToSkeleton(BrantixStream* InStream, const FString& InSubjectName, USkeleton* InSkeleton, float InScale,
                        USkeletalMeshComponent* InSkeletalMeshComponent);
    // Pose is indexed by mesh bone; bones that no segment maps are left as they are.
    bool UpdatePose(TArray<FTransform>& Pose);

    // -1 out of range.
    int32 GetUE4BoneIndex(int32 Index) const;
    // Empty out of range.
    FString GetBrantixSegmentName(int32 Index) const;

    const BrantixStream* GetBrantixStream() const { return Stream; }
    const USkeleton* GetSkeleton() const { return Skeleton; }
    const USkeletalMeshComponent* GetSkeletalMeshComponent() const { return SkeletalMeshComponent; }
    bool IsBound() const { return bBound; }

private:
    friend struct FAnimNode_Flowlane;

    // A node's copy must not reach the stream object that its source owns.
    void ForgetStream();

    BrantixStream* Stream = nullptr;
    USkeleton* Skeleton = nullptr;
    USkeletalMeshComponent* SkeletalMeshComponent = nullptr;
    FString SubjectName;
    TArray<int32> BoneIndices;     // mesh bone of each mapped segment
    TArray<FString> SegmentNames;  // parallel to BoneIndices
    bool bBound = false;
    float Scale = 1.0f;            // for streamed translations
};
