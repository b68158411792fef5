// The bones an animation evaluates (the required bones) of a mesh.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Math/Transform.h"

class USkeletalMesh;

using FBoneIndexType = uint16;

class FBoneContainer
{
public:
    FBoneContainer() = default;
    // RequiredBoneIndices are mesh bone indices in increasing order, each bone's parent among
    // them (checked). Compact pose bone i is mesh bone RequiredBoneIndices[i]; Asset must outlive this.
    FBoneContainer(const TArray<FBoneIndexType>& RequiredBoneIndices, const USkeletalMesh& InAsset);

    const TArray<FBoneIndexType>& GetBoneIndicesArray() const { return BoneIndicesArray; }
    int32 GetCompactPoseNumBones() const { return BoneIndicesArray.Num(); }
    // The mesh's local reference pose of every mesh bone, by mesh index (not compact index).
    const TArray<FTransform>& GetRefPoseArray() const;

private:
    const USkeletalMesh* Asset = nullptr;
    TArray<FBoneIndexType> BoneIndicesArray;
};
