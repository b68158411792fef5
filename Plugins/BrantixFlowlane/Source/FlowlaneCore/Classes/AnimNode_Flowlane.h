// The animation graph node that puts a streamed subject's local pose on a skeletal mesh, and the
// binding of the subject's segments to the mesh's bones.
#pragma once

#include "CoreMinimal.h"
#include "UObject/ObjectMacros.h"
#include "Animation/AnimNodeBase.h"
#include "AnimNode_Flowlane.generated.h"

class BrantixStream;
class USkeleton;
class USkeletalMeshComponent;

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
    // the client is not connected. The scale is stored whenever there is a stream; a failure keeps
    // the earlier pointers, subject and bBound.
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

USTRUCT()
struct FLOWLANECORE_API FAnimNode_Flowlane : public FAnimNode_Base
{
    GENERATED_USTRUCT_BODY()

    /** The input pose is segmented into two:
    - The FK input pose that serves as a bias for the solver.
    - The task targets appended at the end.
    UPROPERTY(EditAnywhere, BlueprintReadWrite, Category=Links)*/
    UPROPERTY(Transient)
    FPoseLink InPose;

    UPROPERTY(EditAnywhere, Category = Server, meta = (PinShownByDefault))
    FString ServerName;

    UPROPERTY(EditAnywhere, Category = Server, meta = (PinShownByDefault))
    FString PortNumber;

    UPROPERTY(EditAnywhere, Category = Server, meta = (PinShownByDefault))
    FString SubjectName;

    UPROPERTY(EditAnywhere, Category = Server, meta = (DisplayName = "Unit Conversion", PinShownByDefault))
    float importScale;

    UPROPERTY(EditAnywhere, Category = Server, meta = (PinShownByDefault))
    bool IsStreamYUp;

    FFlowlaneToSkeletonBinding Binding;
    // Owned by this node alone (engine allocator); Binding only points at it.
    BrantixStream* Stream;
    // The last connection attempt succeeded; only then does Update retry the binding.
    bool bConnected;
    // Initialize could not load the client SDK's library: the node puts out the reference pose.
    bool bSdkMissing;

    FAnimNode_Flowlane();
    // A copy starts unconnected and without a stream object, whatever its source had.
    FAnimNode_Flowlane(const FAnimNode_Flowlane& Other);
    FAnimNode_Flowlane& operator=(const FAnimNode_Flowlane& Other);
    virtual ~FAnimNode_Flowlane();

    virtual void Initialize(const FAnimationInitializeContext& Context) override;
    virtual void CacheBones(const FAnimationCacheBonesContext& Context) override;
    virtual void Update(const FAnimationUpdateContext& Context) override;
    virtual void Evaluate(FPoseContext& Output) override;

private:
    void ConnectAndBind(const FAnimationBaseContext& Context);
    void ReleaseStream();
};
