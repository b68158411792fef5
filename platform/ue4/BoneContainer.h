// The bones an animation evaluates (the required bones) and the map between mesh and compact indices.
#pragma once

#include "Array.h"
#include "BoneIndices.h"
#include "ReferenceSkeleton.h"
#include "SkeletalMesh.h"

class FBoneContainer
{
public:
    FBoneContainer() = default;
    // RequiredBoneIndices are mesh bone indices in increasing order, each bone's parent among
    // them. Compact index i stands for mesh bone RequiredBoneIndices[i]; Asset must outlive this.
    FBoneContainer(const TArray<FBoneIndexType>& RequiredBoneIndices, const USkeletalMesh& InAsset);

    bool IsValid() const { return Asset != nullptr; }
    const USkeletalMesh* GetAsset() const { return Asset; }
    USkeleton* GetSkeletonAsset() const { return Asset != nullptr ? Asset->Skeleton : nullptr; }
    const FReferenceSkeleton& GetReferenceSkeleton() const;

    const TArray<FBoneIndexType>& GetBoneIndicesArray() const { return BoneIndicesArray; }
    int32 GetCompactPoseNumBones() const { return BoneIndicesArray.Num(); }
    // Every bone of the mesh, required or not.
    int32 GetNumBones() const { return CompactFromMesh.Num(); }

    // The mesh's local reference pose of every mesh bone, by mesh index (not compact index).
    const TArray<FTransform>& GetRefPoseArray() const { return GetReferenceSkeleton().GetRefBonePose(); }
    const FTransform& GetRefPoseTransform(const FCompactPoseBoneIndex& BoneIndex) const;

    // INDEX_NONE for a mesh bone that is not required or does not exist.
    FCompactPoseBoneIndex MakeCompactPoseIndex(const FMeshPoseBoneIndex& MeshIndex) const;
    // Bounds-checked.
    FMeshPoseBoneIndex MakeMeshPoseIndex(const FCompactPoseBoneIndex& CompactIndex) const;
    // INDEX_NONE for the root.
    FCompactPoseBoneIndex GetParentBoneIndex(const FCompactPoseBoneIndex& BoneIndex) const;

private:
    const USkeletalMesh* Asset = nullptr;
    TArray<FBoneIndexType> BoneIndicesArray;
    TArray<int32> CompactFromMesh; // by mesh index; INDEX_NONE where not required
};
