// The animation graph node that puts a streamed subject's local pose on a skeletal mesh.
#pragma once

#include "BrantixStream.h"

#include "Engine.h"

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
