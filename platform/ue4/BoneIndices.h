// The two kinds of bone index of a pose: of the mesh's bones, and of a compact pose's bones.
#pragma once

#include "CoreTypes.h"

using FBoneIndexType = uint16;

// An index into the bones of a skeletal mesh (its reference skeleton).
class FMeshPoseBoneIndex
{
public:
    explicit FMeshPoseBoneIndex(int32 InBoneIndex) : BoneIndex(InBoneIndex) {}
    int32 GetInt() const { return BoneIndex; }
    bool IsValid() const { return BoneIndex != INDEX_NONE; }
    bool operator==(const FMeshPoseBoneIndex& Other) const { return BoneIndex == Other.BoneIndex; }
    bool operator!=(const FMeshPoseBoneIndex& Other) const { return BoneIndex != Other.BoneIndex; }

private:
    int32 BoneIndex;
};

// An index into a compact pose: the place of a bone among the required bones.
class FCompactPoseBoneIndex
{
public:
    explicit FCompactPoseBoneIndex(int32 InBoneIndex) : BoneIndex(InBoneIndex) {}
    int32 GetInt() const { return BoneIndex; }
    bool IsValid() const { return BoneIndex != INDEX_NONE; }
    bool IsRootBone() const { return BoneIndex == 0; }
    bool operator==(const FCompactPoseBoneIndex& Other) const { return BoneIndex == Other.BoneIndex; }
    bool operator!=(const FCompactPoseBoneIndex& Other) const { return BoneIndex != Other.BoneIndex; }

private:
    int32 BoneIndex;
};
