// A four-bone rig for the plug-in's tests: skeleton asset, mesh (its own bone order), component, proxy.
#pragma once

#include <memory>
#include <vector>

#include "Engine.h"

// Skeleton order Hips, Spine, Head, LeftLeg; Spine and LeftLeg hang from Hips, Head from Spine.
// The skeleton's and the mesh's reference poses differ, so a test sees which one a bone took.
class FFakeRig
{
public:
    static constexpr int32 NumBones = 4;

    // MeshOrder lists the mesh's bones (parents first); by default the skeleton's order.
    explicit FFakeRig(const std::vector<const TCHAR*>& MeshOrder = {TEXT("Hips"), TEXT("Spine"), TEXT("Head"),
                                                                     TEXT("LeftLeg")},
                      bool bWithSkeleton = true)
    {
        FReferenceSkeleton SkeletonBones;
        for (int32 i = 0; i < NumBones; ++i)
        {
            SkeletonBones.Add(FMeshBoneInfo(FName(Bones[i].Name), Bones[i].Parent), SkeletonRefPose(Bones[i].Name));
        }
        Skeleton.SetReferenceSkeleton(SkeletonBones);

        for (const TCHAR* Name : MeshOrder)
        {
            const TCHAR* Parent = Bones[Find(Name)].Parent < 0 ? nullptr : Bones[Bones[Find(Name)].Parent].Name;
            const int32 MeshParent = Parent == nullptr ? INDEX_NONE : Mesh.RefSkeleton.FindBoneIndex(FName(Parent));
            Mesh.RefSkeleton.Add(FMeshBoneInfo(FName(Name), MeshParent), MeshRefPose(Name));
        }
        Mesh.Skeleton = bWithSkeleton ? &Skeleton : nullptr;
        Component.SkeletalMesh = &Mesh;
        Proxy = std::make_unique<FAnimInstanceProxy>(&Component);
    }
    FFakeRig(const FFakeRig&) = delete;
    FFakeRig& operator=(const FFakeRig&) = delete;

    // Distinct for every bone and between skeleton and mesh.
    static FTransform SkeletonRefPose(const TCHAR* Name)
    {
        const float K = static_cast<float>(Find(Name));
        return FTransform(FQuat(FVector(0.0f, 0.0f, 1.0f), 0.1f * (K + 1.0f)), FVector(0.0f, 0.0f, 10.0f + K));
    }
    static FTransform MeshRefPose(const TCHAR* Name)
    {
        const float K = static_cast<float>(Find(Name));
        return FTransform(FQuat(FVector(1.0f, 0.0f, 0.0f), 0.2f * (K + 1.0f)), FVector(K, 1.0f, 0.0f));
    }

    int32 MeshIndex(const TCHAR* Name) const { return Mesh.RefSkeleton.FindBoneIndex(FName(Name)); }

    USkeleton Skeleton;
    USkeletalMesh Mesh;
    USkeletalMeshComponent Component;
    std::unique_ptr<FAnimInstanceProxy> Proxy;

private:
    struct FBone
    {
        const TCHAR* Name;
        int32 Parent;
    };
    static constexpr FBone Bones[NumBones] = {
        {TEXT("Hips"), INDEX_NONE}, {TEXT("Spine"), 0}, {TEXT("Head"), 1}, {TEXT("LeftLeg"), 0}};

    static int32 Find(const TCHAR* Name)
    {
        for (int32 i = 0; i < NumBones; ++i)
        {
            if (FName(Bones[i].Name) == FName(Name))
            {
                return i;
            }
        }
        return INDEX_NONE;
    }
};
