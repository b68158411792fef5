// Skeletons, meshes, bone containers, poses, and the animation node base with its links.
#include "Animation/AnimInstanceProxy.h"
#include "Animation/AnimNodeBase.h"
#include "Animation/Skeleton.h"
#include "Components/SkeletalMeshComponent.h"
#include "Engine/SkeletalMesh.h"
#include "UObject/Class.h"

// Hierarchies

void FReferenceSkeleton::Add(const FMeshBoneInfo& BoneInfo, const FTransform& BonePose)
{
    const int32 NewIndex = RefBoneInfo.Num();
    // Bones must be added parents first: the first bone has no parent, and every later one names
    // an earlier index as its parent. Names must be unique and not None.
    check(NewIndex == 0 ? BoneInfo.ParentIndex == INDEX_NONE : BoneInfo.ParentIndex >= 0 && BoneInfo.ParentIndex < NewIndex);
    check(!BoneInfo.Name.IsNone() && FindBoneIndex(BoneInfo.Name) == INDEX_NONE);
    RefBoneInfo.Add(BoneInfo);
    RefBonePose.Add(BonePose);
}

int32 FReferenceSkeleton::FindBoneIndex(const FName& BoneName) const
{
    // None never matches a bone, even though this skips the search.
    if (BoneName.IsNone())
    {
        return INDEX_NONE;
    }
    for (int32 i = 0; i < RefBoneInfo.Num(); ++i)
    {
        if (RefBoneInfo[i].Name == BoneName)
        {
            return i;
        }
    }
    return INDEX_NONE;
}

const TArray<FTransform>& USkeleton::GetRefLocalPoses(FName /*RetargetSource*/) const
{
    // The retarget source is ignored; the result is always the reference skeleton's bind pose.
    return ReferenceSkeleton.GetRefBonePose();
}

int32 USkinnedMeshComponent::GetBoneIndex(FName BoneName) const
{
    // A component without a mesh finds no bone.
    return SkeletalMesh != nullptr ? SkeletalMesh->RefSkeleton.FindBoneIndex(BoneName) : INDEX_NONE;
}

// Required bones and poses

FBoneContainer::FBoneContainer(const TArray<FBoneIndexType>& RequiredBoneIndices, const USkeletalMesh& InAsset)
    : Asset(&InAsset), BoneIndicesArray(RequiredBoneIndices)
{
    const FReferenceSkeleton& RefSkeleton = InAsset.RefSkeleton;
    // Required indices must be strictly increasing, inside the skeleton, and include each bone's
    // parent. For example, [0, 2, 3] passes when bone 3's parent is 2 and bone 2's parent is 0,
    // but fails when bone 2's parent is 1.
    for (int32 Compact = 0; Compact < BoneIndicesArray.Num(); ++Compact)
    {
        const int32 Mesh = BoneIndicesArray[Compact];
        check(Compact == 0 || Mesh > BoneIndicesArray[Compact - 1]);
        check(Mesh < RefSkeleton.GetNum());
        // Sorted, so a required parent comes earlier.
        const int32 Parent = RefSkeleton.GetParentIndex(Mesh);
        bool bParentRequired = Parent == INDEX_NONE;
        // The check scans all earlier entries, so its cost grows with the square of the bone
        // count.
        for (int32 i = 0; i < Compact && !bParentRequired; ++i)
        {
            bParentRequired = BoneIndicesArray[i] == Parent;
        }
        check(bParentRequired);
    }
}

const TArray<FTransform>& FBoneContainer::GetRefPoseArray() const
{
    // A container without an asset gives an empty pose instead of dereferencing null.
    static const TArray<FTransform> Empty;
    return Asset != nullptr ? Asset->RefSkeleton.GetRefBonePose() : Empty;
}

void FCompactPose::SetBoneContainer(const FBoneContainer* InBoneContainer)
{
    check(InBoneContainer != nullptr);
    BoneContainer = InBoneContainer;
    // Leaves one default transform per required bone, with the capacity reserved first.
    Bones.Empty(BoneContainer->GetCompactPoseNumBones());
    Bones.SetNum(BoneContainer->GetCompactPoseNumBones());
}

const FBoneContainer& FCompactPose::GetBoneContainer() const
{
    check(BoneContainer != nullptr);
    return *BoneContainer;
}

void FCompactPose::ResetToRefPose()
{
    const FBoneContainer& Container = GetBoneContainer();
    for (int32 i = 0; i < Bones.Num(); ++i)
    {
        // Compact index i is turned into the mesh bone index, because the reference pose is stored
        // by mesh bone.
        Bones[i] = Container.GetRefPoseArray()[Container.GetBoneIndicesArray()[i]];
    }
}

void FCompactPose::CopyBonesFrom(const TArray<FTransform>& SourceBones)
{
    // The bones are copied as they are, with no index mapping, so the source must already be in
    // compact order.
    check(SourceBones.Num() == Bones.Num());
    Bones = SourceBones;
}

FAnimInstanceProxy::FAnimInstanceProxy(USkeletalMeshComponent* InComponent) : SkelMeshComponent(InComponent)
{
    const USkeletalMesh* Mesh = InComponent != nullptr ? InComponent->SkeletalMesh : nullptr;
    // Without a mesh the skeleton and required bones stay at their defaults.
    if (Mesh == nullptr)
    {
        return;
    }
    Skeleton = Mesh->Skeleton;
    TArray<FBoneIndexType> All;
    // Every bone 0..N-1 is required. This always passes the container checks, because the
    // reference skeleton only accepts parents before children.
    for (int32 i = 0; i < Mesh->RefSkeleton.GetNum(); ++i)
    {
        All.Add(static_cast<FBoneIndexType>(i));
    }
    RequiredBones = FBoneContainer(All, *Mesh);
}

void FAnimInstanceProxy::SetRequiredBones(const TArray<FBoneIndexType>& RequiredBoneIndices)
{
    check(SkelMeshComponent != nullptr && SkelMeshComponent->SkeletalMesh != nullptr);
    // A pose sizes its bones when it is built, so pose contexts must be made after this call to
    // match the new set.
    RequiredBones = FBoneContainer(RequiredBoneIndices, *SkelMeshComponent->SkeletalMesh);
}

FPoseContext::FPoseContext(FAnimInstanceProxy* InAnimInstanceProxy) : FAnimationBaseContext(InAnimInstanceProxy)
{
    check(InAnimInstanceProxy != nullptr);
    // The pose keeps a pointer to the proxy's container, so the proxy must outlive this context.
    Pose.SetBoneContainer(&InAnimInstanceProxy->GetRequiredBones());
}

// Nodes and links

FAnimNode_Base::~FAnimNode_Base() = default;

void FAnimNode_Base::Initialize(const FAnimationInitializeContext& /*Context*/)
{
    // Binds the exposed-input handler to this node. The other stages below do nothing by default.
    EvaluateGraphExposedInputs.Initialize(this);
}

void FAnimNode_Base::CacheBones(const FAnimationCacheBonesContext& /*Context*/) {}

void FAnimNode_Base::Update(const FAnimationUpdateContext& /*Context*/) {}

void FAnimNode_Base::Evaluate(FPoseContext& /*Output*/) {}

void FPoseLinkBase::Initialize(const FAnimationInitializeContext& Context)
{
    // An unlinked link passes nothing on.
    if (LinkedNode != nullptr)
    {
        LinkedNode->Initialize(Context);
    }
}

void FPoseLinkBase::CacheBones(const FAnimationCacheBonesContext& Context)
{
    if (LinkedNode != nullptr)
    {
        LinkedNode->CacheBones(Context);
    }
}

void FPoseLinkBase::Update(const FAnimationUpdateContext& Context)
{
    if (LinkedNode != nullptr)
    {
        LinkedNode->Update(Context);
    }
}

void FPoseLink::Evaluate(FPoseContext& Output)
{
    if (LinkedNode != nullptr)
    {
        LinkedNode->Evaluate(Output);
    }
    else
    {
        // An unlinked pose link still yields a full reference pose, so evaluation always fills the
        // output.
        Output.ResetToRefPose();
    }
}

// The engine's own reflected structs, which a module's structs and properties refer to.

namespace
{

template <class T>
UScriptStruct* MakeEngineStruct(const TCHAR* Name, UScriptStruct* Super)
{
    // Queues the C++ operations for T under the struct's name, then creates the native struct in
    // the /Script/Engine package.
    UScriptStruct::DeferCppStructOps(FName(Name), new UScriptStruct::TCppStructOps<T>);
    return NewScriptStruct(CreatePackage(nullptr, TEXT("/Script/Engine")), Name, Super, STRUCT_Native);
}

} // namespace

UScriptStruct* FAnimNode_Base::StaticStruct()
{
    // A function-local static, so the struct is made once, on the first call, even when several
    // threads call at once.
    static UScriptStruct* const Struct = MakeEngineStruct<FAnimNode_Base>(TEXT("AnimNode_Base"), nullptr);
    return Struct;
}

UScriptStruct* FPoseLinkBase::StaticStruct()
{
    static UScriptStruct* const Struct = MakeEngineStruct<FPoseLinkBase>(TEXT("PoseLinkBase"), nullptr);
    return Struct;
}

UScriptStruct* FPoseLink::StaticStruct()
{
    // The super struct is built first through its own StaticStruct, so PoseLinkBase exists before
    // PoseLink.
    static UScriptStruct* const Struct = MakeEngineStruct<FPoseLink>(TEXT("PoseLink"), FPoseLinkBase::StaticStruct());
    return Struct;
}
