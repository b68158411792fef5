// Skeletons, mesh bone look-up, required bones, compact poses, links and contexts.
#include <gtest/gtest.h>

#include "Engine.h"
#include "UE4TestSupport.h"

namespace
{

// A transform that has only a translation.
FTransform At(float X, float Y, float Z)
{
    return FTransform(FVector(X, Y, Z));
}

// Mesh order: Root, Hips, Spine, LeftLeg, Head. The skeleton asset orders the same bones
// Root, Hips, LeftLeg, Spine, Head, and its reference pose is the mesh's times 100.
struct FRig
{
    USkeleton Skeleton;
    USkeletalMesh Mesh;
    USkeletalMeshComponent Component;

    // Bones are added parents first, and INDEX_NONE marks the root.
    FRig()
    {
        FReferenceSkeleton& M = Mesh.RefSkeleton;
        M.Add(FMeshBoneInfo(TEXT("Root"), INDEX_NONE), At(0, 0, 0));
        M.Add(FMeshBoneInfo(TEXT("Hips"), 0), At(0, 0, 1));
        M.Add(FMeshBoneInfo(TEXT("Spine"), 1), At(0, 0, 0.5f));
        M.Add(FMeshBoneInfo(TEXT("LeftLeg"), 1), At(0.2f, 0, -0.1f));
        M.Add(FMeshBoneInfo(TEXT("Head"), 2), At(0, 0, 0.4f));
        FReferenceSkeleton S;
        S.Add(FMeshBoneInfo(TEXT("Root"), INDEX_NONE), At(0, 0, 0));
        S.Add(FMeshBoneInfo(TEXT("Hips"), 0), At(0, 0, 100));
        S.Add(FMeshBoneInfo(TEXT("LeftLeg"), 1), At(20, 0, -10));
        S.Add(FMeshBoneInfo(TEXT("Spine"), 1), At(0, 0, 50));
        // Head's parent is 3 here, because in the skeleton's order Spine sits at index 3.
        S.Add(FMeshBoneInfo(TEXT("Head"), 3), At(0, 0, 40));
        Skeleton.SetReferenceSkeleton(S);
        // Component to mesh to skeleton is the chain the proxy follows to find its skeleton.
        Mesh.Skeleton = &Skeleton;
        Component.SkeletalMesh = &Mesh;
    }
};

// Counts what reaches it through a link and puts out a recognisable pose.
struct FRecordingNode : FAnimNode_Base
{
    int Initialized = 0;
    int Cached = 0;
    int Updated = 0;
    int Evaluated = 0;

    void Initialize(const FAnimationInitializeContext&) override { ++Initialized; }
    void CacheBones(const FAnimationCacheBonesContext&) override { ++Cached; }
    void Update(const FAnimationUpdateContext&) override { ++Updated; }
    // Writes each compact bone's index into X, with Y and Z set to 7, so the output shows which
    // bone the node filled; compact bone 3 becomes (3, 7, 7).
    void Evaluate(FPoseContext& Output) override
    {
        ++Evaluated;
        for (const FCompactPoseBoneIndex Index : Output.Pose.ForEachBoneIndex())
        {
            Output.Pose[Index] = At(static_cast<float>(Index.GetInt()), 7, 7);
        }
    }
};

} // namespace

TEST(UE4Animation, MeshAndSkeletonEachAnswerInTheirOwnBoneOrder)
{
    FRig Rig;
    EXPECT_EQ(Rig.Component.GetBoneIndex(TEXT("Spine")), 2);
    // The lower-case "head" still finds 4, so the component's name look-up ignores case.
    EXPECT_EQ(Rig.Component.GetBoneIndex(TEXT("head")), 4);
    EXPECT_EQ(Rig.Component.GetBoneIndex(TEXT("Tail")), INDEX_NONE);
    EXPECT_EQ(Rig.Component.GetBoneIndex(NAME_None), INDEX_NONE);
    // A component without a mesh finds no bone.
    EXPECT_EQ(USkeletalMeshComponent().GetBoneIndex(TEXT("Spine")), INDEX_NONE);

    const FReferenceSkeleton& S = Rig.Skeleton.GetReferenceSkeleton();
    EXPECT_EQ(S.FindBoneIndex(TEXT("Spine")), 3);
    // Mesh index 4 (Head) read as a skeleton index: the skeleton's Head has parent 3 (its Spine),
    // while the mesh's Head has parent 2.
    EXPECT_EQ(S.GetParentIndex(4), 3);
    EXPECT_EQ(Rig.Mesh.RefSkeleton.GetParentIndex(4), 2);
    EXPECT_EQ(S.GetParentIndex(0), INDEX_NONE);
    EXPECT_TRUE(TransformsNear(Rig.Skeleton.GetRefLocalPoses()[1], At(0, 0, 100)));
    // Naming a source returns the same reference poses.
    EXPECT_TRUE(TransformsNear(Rig.Skeleton.GetRefLocalPoses(TEXT("AnySource"))[1], At(0, 0, 100)));

    // While Checks lives, a failed check throws FCheckFailure; index 5 is past the skeleton's five
    // bones.
    FThrowingChecks Checks;
    EXPECT_THROW(S.GetParentIndex(5), FCheckFailure);
}

TEST(UE4Animation, ReferenceSkeletonTakesParentsFirstAndUniqueNames)
{
    FThrowingChecks Checks;
    FReferenceSkeleton S;
    // The first bone must be the root, whose parent is INDEX_NONE. After that, a second root, a
    // parent index not yet added, and a name that differs only in case are refused.
    EXPECT_THROW(S.Add(FMeshBoneInfo(TEXT("Root"), 0), At(0, 0, 0)), FCheckFailure);
    S.Add(FMeshBoneInfo(TEXT("Root"), INDEX_NONE), At(0, 0, 0));
    EXPECT_THROW(S.Add(FMeshBoneInfo(TEXT("Second"), INDEX_NONE), At(0, 0, 0)), FCheckFailure);
    EXPECT_THROW(S.Add(FMeshBoneInfo(TEXT("Ahead"), 1), At(0, 0, 0)), FCheckFailure);
    EXPECT_THROW(S.Add(FMeshBoneInfo(TEXT("ROOT"), 0), At(0, 0, 0)), FCheckFailure);
    // Refused adds leave nothing behind.
    EXPECT_EQ(S.GetNum(), 1);
}

TEST(UE4Animation, RequiredBonesGiveACompactPoseOfTheirMeshBones)
{
    FRig Rig;
    // The required bones are mesh indices 0, 1 and 3, so compact index 2 is mesh bone 3, LeftLeg.
    const FBoneContainer Lod(TArray<FBoneIndexType>{0, 1, 3}, Rig.Mesh);
    EXPECT_EQ(Lod.GetCompactPoseNumBones(), 3);

    // The reference pose array is the mesh's, every mesh bone by mesh index.
    ASSERT_EQ(Lod.GetRefPoseArray().Num(), 5);
    EXPECT_TRUE(TransformsNear(Lod.GetRefPoseArray()[3], At(0.2f, 0, -0.1f)));
    FCompactPose Pose;
    Pose.SetBoneContainer(&Lod);
    Pose.ResetToRefPose();
    ASSERT_EQ(Pose.GetNumBones(), 3);
    EXPECT_TRUE(TransformsNear(Pose[FCompactPoseBoneIndex(2)], At(0.2f, 0, -0.1f)));
    EXPECT_TRUE(TransformsNear(Pose[FCompactPoseBoneIndex(1)], At(0, 0, 1)));

    // Increasing, within the mesh, and every parent required.
    FThrowingChecks Checks;
    EXPECT_THROW(FBoneContainer(TArray<FBoneIndexType>{1, 0}, Rig.Mesh), FCheckFailure);
    // Spine (2) is refused because its parent, Hips (1), is not in the list.
    EXPECT_THROW(FBoneContainer(TArray<FBoneIndexType>{0, 2}, Rig.Mesh), FCheckFailure);
    EXPECT_THROW(FBoneContainer(TArray<FBoneIndexType>{0, 9}, Rig.Mesh), FCheckFailure);
    // The five-bone reference array does not fit the three-bone pose, so the copy fails its check.
    EXPECT_THROW(Pose.CopyBonesFrom(Lod.GetRefPoseArray()), FCheckFailure);
}

TEST(UE4Animation, ProxyRequiresEveryMeshBoneUnlessToldOtherwise)
{
    FRig Rig;
    FAnimInstanceProxy Proxy(&Rig.Component);
    EXPECT_EQ(Proxy.GetSkeleton(), &Rig.Skeleton);
    EXPECT_EQ(Proxy.GetSkelMeshComponent(), &Rig.Component);
    FPoseContext Full(&Proxy);
    // With no SetRequiredBones call, all five mesh bones are required.
    EXPECT_EQ(Full.Pose.GetNumBones(), 5);
    Full.ResetToRefPose();
    // Here the pose has all five bones, so copying the five-element array passes its check.
    Full.Pose.CopyBonesFrom(Proxy.GetRequiredBones().GetRefPoseArray());
    EXPECT_TRUE(TransformsNear(Full.Pose[FCompactPoseBoneIndex(4)], At(0, 0, 0.4f)));

    Proxy.SetRequiredBones(TArray<FBoneIndexType>{0, 1, 2});
    EXPECT_EQ(FPoseContext(&Proxy).Pose.GetNumBones(), 3);

    // Without a skeleton, the proxy still requires every bone of the mesh.
    Rig.Mesh.Skeleton = nullptr;
    const FAnimInstanceProxy NoSkeleton(&Rig.Component);
    EXPECT_EQ(NoSkeleton.GetSkeleton(), nullptr);
    EXPECT_EQ(NoSkeleton.GetRequiredBones().GetCompactPoseNumBones(), 5);
    EXPECT_EQ(FAnimInstanceProxy().GetSkeleton(), nullptr);
}

TEST(UE4Animation, PoseLinkForwardsToItsNodeAndUnlinkedGivesTheReferencePose)
{
    FRig Rig;
    FAnimInstanceProxy Proxy(&Rig.Component);
    FPoseLink Link;
    FPoseContext Output(&Proxy);
    // An unlinked link evaluates to the mesh's reference pose.
    Link.Evaluate(Output);
    for (const FCompactPoseBoneIndex Index : Output.Pose.ForEachBoneIndex())
    {
        EXPECT_TRUE(TransformsNear(Output.Pose[Index], Rig.Mesh.RefSkeleton.GetRefBonePose()[Index.GetInt()]));
    }
    Link.Initialize(FAnimationInitializeContext(&Proxy));
    Link.Update(FAnimationUpdateContext(&Proxy, 0.1f));

    FRecordingNode Node;
    // Once a node is linked, each call on the link reaches the node once.
    Link.SetLinkNode(&Node);
    Link.Initialize(FAnimationInitializeContext(&Proxy));
    Link.CacheBones(FAnimationCacheBonesContext(&Proxy));
    Link.Update(FAnimationUpdateContext(&Proxy, 0.1f));
    Link.Update(FAnimationUpdateContext(&Proxy, 0.1f));
    Link.Evaluate(Output);
    EXPECT_EQ(Node.Initialized, 1);
    EXPECT_EQ(Node.Cached, 1);
    EXPECT_EQ(Node.Updated, 2);
    EXPECT_EQ(Node.Evaluated, 1);
    EXPECT_TRUE(TransformsNear(Output.Pose[FCompactPoseBoneIndex(3)], At(3, 7, 7)));

    // The base node evaluates nothing; the exposed-value handler runs what was bound, with the
    // context, once the base's Initialize has made it ready.
    FAnimNode_Base Base;
    // The base node leaves the pose as it was.
    Base.Evaluate(Output);
    EXPECT_TRUE(TransformsNear(Output.Pose[FCompactPoseBoneIndex(3)], At(3, 7, 7)));
    // Executing with nothing bound is accepted.
    Base.EvaluateGraphExposedInputs.Execute(FAnimationBaseContext(&Proxy));
    FAnimInstanceProxy* Seen = nullptr;
    Base.EvaluateGraphExposedInputs.BoundFunction = [&Seen](const FAnimationBaseContext& Context) {
        Seen = Context.AnimInstanceProxy;
    };
    Base.EvaluateGraphExposedInputs.Execute(FAnimationUpdateContext(&Proxy));
    // Before Initialize, the bound function does not run.
    EXPECT_EQ(Seen, nullptr);
    Base.Initialize(FAnimationInitializeContext(&Proxy));
    Base.EvaluateGraphExposedInputs.Execute(FAnimationUpdateContext(&Proxy));
    EXPECT_EQ(Seen, &Proxy);
}
