// The component that shows a skeletal mesh; bone look-ups go to the mesh's own hierarchy.
#pragma once

#include "UObject/NameTypes.h"
#include "UObject/Object.h"

class USkeletalMesh;

class USkinnedMeshComponent : public UObject
{
public:
    USkeletalMesh* SkeletalMesh = nullptr;

    // Index of the mesh bone of that name, INDEX_NONE without a mesh or such a bone.
    int32 GetBoneIndex(FName BoneName) const;
};

class USkeletalMeshComponent : public USkinnedMeshComponent
{
};
