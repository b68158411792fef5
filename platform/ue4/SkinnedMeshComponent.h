// The component that shows a skeletal mesh; bone look-ups go to the mesh's own hierarchy.
#pragma once

#include "SkeletalMesh.h"
#include "UObject.h"

class USkinnedMeshComponent : public UObject
{
public:
    USkeletalMesh* SkeletalMesh = nullptr;

    // Index of the mesh bone of that name, INDEX_NONE without a mesh or such a bone.
    int32 GetBoneIndex(FName BoneName) const;
    // NAME_None without a mesh or for an index that is no bone.
    FName GetBoneName(int32 BoneIndex) const;
    int32 GetNumBones() const;
};

class USkeletalMeshComponent : public USkinnedMeshComponent
{
};
