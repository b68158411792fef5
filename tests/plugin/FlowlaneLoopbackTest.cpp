// The animation node against the in-process test data server over loopback, through the real client SDK.
#include "AnimNode_Flowlane.h"

#include <gtest/gtest.h>

#include <string>

#include "Engine.h"
#include "HumanoidFixture.h"
#include "IKSegment.h"
#include "PluginFolder.h"
#include "TestDataServer.h"
#include "UE4TestSupport.h"

namespace
{

using TestSupport::kHumanoidBoneCount;
using TestSupport::kHumanoidBones;

const FQuat YUpTurn(-0.70710677f, -0.0f, -0.0f, 0.70710677f);

// The segment that the server leaves out of every frame.
const char* const kOccluded = "LeftForeArm";

// The humanoid as a skeleton asset and a mesh of the same bone order; reference poses that no
// streamed pose matches, so a fallback would show, turned about an axis off X and Z so that an
// occluded segment's sign change shows.
class FHumanoidRig
{
public:
    FHumanoidRig()
    {
        for (uint32_t i = 0; i < kHumanoidBoneCount; ++i)
        {
            const TestSupport::HumanoidBone& Bone = kHumanoidBones[i];
            const int32 Parent =
                Bone.parent[0] ? static_cast<int32>(TestSupport::humanoidBoneIndex(Bone.parent)) : INDEX_NONE;
            const FTransform RefPose(FQuat(FVector(0.6f, 0.0f, 0.8f), 0.1f * static_cast<float>(i + 1)),
                                     FVector(100.0f + static_cast<float>(i), 0.0f, 0.0f));
            Mesh.RefSkeleton.Add(FMeshBoneInfo(FName(ANSI_TO_TCHAR(Bone.name)), Parent), RefPose);
        }
        Skeleton.SetReferenceSkeleton(Mesh.RefSkeleton);
        Mesh.Skeleton = &Skeleton;
        Component.SkeletalMesh = &Mesh;
        Proxy = std::make_unique<FAnimInstanceProxy>(&Component);
    }

    USkeleton Skeleton;
    USkeletalMesh Mesh;
    USkeletalMeshComponent Component;
    std::unique_ptr<FAnimInstanceProxy> Proxy;
};

} // namespace

TEST(FlowlaneLoopback, TheNodeEvaluatesTheActorsStreamedPose)
{
    TestData::Options Options;
    Options.Port = 0;
    Options.Rate = 200.0;
    Options.ConstantPose = true;
    Options.Occluded.push_back(kOccluded);
    TestData::Server Server(Options);
    std::string Error;
    ASSERT_TRUE(Server.Start(Error)) << Error;

    ASSERT_TRUE(PluginTest::UseStagedPlugin());
    FLogCapture Log;
    FHumanoidRig Rig;
    FAnimNode_Flowlane Node;
    Node.ServerName = TEXT("127.0.0.1");
    Node.PortNumber = ANSI_TO_TCHAR(std::to_string(Server.Port()).c_str());
    Node.SubjectName = TEXT("Actor");
    ASSERT_TRUE(Node.IsStreamYUp);

    Node.Initialize(FAnimationInitializeContext(Rig.Proxy.get()));
    ASSERT_TRUE(Node.bConnected);
    ASSERT_TRUE(Node.Binding.IsBound());
    Node.Update(FAnimationUpdateContext(Rig.Proxy.get(), 0.01f));

    // Every frame shows the walk's first pose, in millimetres. Each bone gets the streamed local
    // pose with y negated and the rotation's x and z negated; the root is then turned by R. The
    // occluded segment gets no translation and its incoming rotation (the mesh's reference) with
    // x and z negated.
    TestSupport::HumanoidWalk Walk;
    Walk.pose(0);
    const int32 Occluded = static_cast<int32>(TestSupport::humanoidBoneIndex(kOccluded));
    TArray<FTransform> Expected;
    for (uint32_t i = 0; i < kHumanoidBoneCount; ++i)
    {
        if (static_cast<int32>(i) == Occluded)
        {
            const FQuat Incoming = Rig.Mesh.RefSkeleton.GetRefBonePose()[Occluded].GetRotation();
            Expected.Add(FTransform(FQuat(-Incoming.X, Incoming.Y, -Incoming.Z, Incoming.W), FVector::ZeroVector));
            continue;
        }
        Zel::IKSegment* Segment = Walk.reference().getSegment(kHumanoidBones[i].name);
        const Zel::Vec4 T = *Segment->getLocalTranslation();
        const Zel::Vec4 Q = *Segment->getLocalOrientation();
        const FVector Streamed(static_cast<float>(Zel::getX(T) * 10.0), static_cast<float>(Zel::getY(T) * 10.0),
                               static_cast<float>(Zel::getZ(T) * 10.0));
        Expected.Add(FTransform(FQuat(-Zel::getX(Q), Zel::getY(Q), -Zel::getZ(Q), Zel::getW(Q)),
                                FVector(Streamed.X, -Streamed.Y, Streamed.Z)));
    }
    Expected[0] = Expected[0] * FTransform(YUpTurn);

    for (int Evaluation = 0; Evaluation < 2; ++Evaluation)
    {
        FPoseContext Output(Rig.Proxy.get());
        Node.Evaluate(Output);
        const TArray<FTransform>& Bones = Output.Pose.GetBones();
        ASSERT_EQ(Bones.Num(), static_cast<int32>(kHumanoidBoneCount));
        for (uint32_t i = 0; i < kHumanoidBoneCount; ++i)
        {
            EXPECT_TRUE(TransformsNear(Bones[static_cast<int32>(i)], Expected[static_cast<int32>(i)], 1e-4f))
                << kHumanoidBones[i].name;
        }
        // Exactly: nothing of the occluded segment comes from the stream.
        EXPECT_EQ(Bones[Occluded].GetRotation(), Expected[Occluded].GetRotation());
        EXPECT_EQ(Bones[Occluded].GetTranslation(), FVector::ZeroVector);
        EXPECT_EQ(Bones[Occluded].GetScale3D(), FVector::OneVector);
    }

    // The same frame without the turn: the turned root is that root times R, to the bit.
    FPoseContext Turned(Rig.Proxy.get());
    Node.Evaluate(Turned);
    Node.IsStreamYUp = false;
    FPoseContext Plain(Rig.Proxy.get());
    Node.Evaluate(Plain);
    EXPECT_TRUE(TransformsIdentical(Turned.Pose.GetBones()[0], Plain.Pose.GetBones()[0] * FTransform(YUpTurn)));
    for (int32 i = 1; i < static_cast<int32>(kHumanoidBoneCount); ++i)
    {
        EXPECT_TRUE(TransformsIdentical(Turned.Pose.GetBones()[i], Plain.Pose.GetBones()[i])) << i;
    }
    EXPECT_EQ(Log.GetMessages().Num(), 0);
}
