// The animation node: connects its stream object, binds the subject and evaluates the streamed pose.
#include "AnimNode_Flowlane.h"

#include <new>

#include "Animation/AnimInstanceProxy.h"
#include "Animation/Skeleton.h"
#include "BrantixStream.h"
#include "FlowlaneCoreLog.h"
#include "FlowlaneSdkLibrary.h"

namespace
{

// The stream's up axis Y becomes the engine's Z: -90 degrees about X, after the root's own turn.
// The zeros are negative zeros.
FTransform YUpToZUp()
{
    return FTransform(FQuat(-0.70710677f, -0.0f, -0.0f, 0.70710677f));
}

} // namespace

FAnimNode_Flowlane::FAnimNode_Flowlane()
    : importScale(1.0f), IsStreamYUp(true), Stream(nullptr), bConnected(false), bSdkMissing(false)
{
}

FAnimNode_Flowlane::FAnimNode_Flowlane(const FAnimNode_Flowlane& Other)
    : FAnimNode_Base(Other), InPose(Other.InPose), ServerName(Other.ServerName), PortNumber(Other.PortNumber),
      SubjectName(Other.SubjectName), importScale(Other.importScale), IsStreamYUp(Other.IsStreamYUp),
      Binding(Other.Binding), Stream(nullptr), bConnected(false), bSdkMissing(false)
{
    Binding.ForgetStream();
}

FAnimNode_Flowlane& FAnimNode_Flowlane::operator=(const FAnimNode_Flowlane& Other)
{
    if (this == &Other)
    {
        return *this;
    }
    ReleaseStream();
    FAnimNode_Base::operator=(Other);
    InPose = Other.InPose;
    ServerName = Other.ServerName;
    PortNumber = Other.PortNumber;
    SubjectName = Other.SubjectName;
    importScale = Other.importScale;
    IsStreamYUp = Other.IsStreamYUp;
    Binding = Other.Binding;
    Binding.ForgetStream();
    bConnected = false;
    bSdkMissing = false;
    return *this;
}

FAnimNode_Flowlane::~FAnimNode_Flowlane()
{
    ReleaseStream();
}

void FAnimNode_Flowlane::ReleaseStream()
{
    if (Stream == nullptr)
    {
        return;
    }
    if (Stream->Client.IsConnected().Connected)
    {
        Stream->Client.Disconnect();
    }
    Stream->~BrantixStream();
    FMemory::Free(Stream);
    Stream = nullptr;
}

void FAnimNode_Flowlane::ConnectAndBind(const FAnimationBaseContext& Context)
{
    if (Stream->Connect(ServerName + TEXT(":") + PortNumber) != 0)
    {
        bConnected = false;
        return;
    }
    if (USkeleton* Skeleton = Context.AnimInstanceProxy->GetSkeleton())
    {
        Binding.BindToSkeleton(Stream, SubjectName, Skeleton, importScale,
                               Context.AnimInstanceProxy->GetSkelMeshComponent());
    }
    bConnected = true;
}

void FAnimNode_Flowlane::Initialize(const FAnimationInitializeContext& Context)
{
    check(Context.AnimInstanceProxy != nullptr);
    FAnimNode_Base::Initialize(Context);
    if (Stream == nullptr)
    {
        // The stream object's client is the first SDK call.
        bSdkMissing = !FlowlaneSdkLibrary::EnsureLoaded();
        if (bSdkMissing)
        {
            InPose.Initialize(Context);
            return;
        }
        void* Memory = FMemory::Malloc(sizeof(BrantixStream));
        if (Memory == nullptr)
        {
            UE_LOG(LogFlowlaneCore, Error, TEXT("Failed to create BrantixFlowlane!"));
            InPose.Initialize(Context);
            return;
        }
        Stream = new (Memory) BrantixStream();
    }
    ConnectAndBind(Context);
    InPose.Initialize(Context);
}

void FAnimNode_Flowlane::CacheBones(const FAnimationCacheBonesContext& Context)
{
    InPose.CacheBones(Context);
}

void FAnimNode_Flowlane::Update(const FAnimationUpdateContext& Context)
{
    // Only a node whose connection succeeded retries: a bind that found no skeleton, no connected
    // client or a hierarchy mismatch is tried again on every update.
    if (Stream != nullptr && !Binding.IsBound() && bConnected)
    {
        ConnectAndBind(Context);
    }
    InPose.Update(Context);
    EvaluateGraphExposedInputs.Execute(Context);
}

void FAnimNode_Flowlane::Evaluate(FPoseContext& Output)
{
    check(Output.AnimInstanceProxy->GetSkeleton() != nullptr);
    InPose.Evaluate(Output);

    // By mesh bone index, as the binding writes it.
    TArray<FTransform> LocalPose = Output.Pose.GetBoneContainer().GetRefPoseArray();
    // Without the SDK the node said why once; its binding would add a message every frame.
    if (bSdkMissing || !Binding.UpdatePose(LocalPose))
    {
        LocalPose = Output.AnimInstanceProxy->GetSkeleton()->GetRefLocalPoses();
    }
    if (IsStreamYUp)
    {
        LocalPose[0] = LocalPose[0] * YUpToZUp();
    }
    if (LocalPose.Num() == Output.Pose.GetNumBones())
    {
        Output.Pose.CopyBonesFrom(LocalPose);
    }
}
