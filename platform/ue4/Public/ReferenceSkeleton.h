// The bone hierarchy of a skeleton or mesh: names, parents and the local reference pose.
#pragma once

#include "Containers/Array.h"
#include "Math/Transform.h"
#include "UObject/NameTypes.h"

struct FMeshBoneInfo
{
    FName Name;
    int32 ParentIndex = INDEX_NONE;

    FMeshBoneInfo() = default;
    FMeshBoneInfo(const FName& InName, int32 InParentIndex) : Name(InName), ParentIndex(InParentIndex) {}
};

class FReferenceSkeleton
{
public:
    // Parents come first: bone 0 is the only root and every other bone's parent is an earlier
    // bone. Names are unique (as names, ignoring case). BonePose is local to the parent.
    void Add(const FMeshBoneInfo& BoneInfo, const FTransform& BonePose);

    int32 GetNum() const { return RefBoneInfo.Num(); }
    const TArray<FTransform>& GetRefBonePose() const { return RefBonePose; }
    // INDEX_NONE when there is no such bone.
    int32 FindBoneIndex(const FName& BoneName) const;
    // Bounds-checked; the root's parent is INDEX_NONE.
    int32 GetParentIndex(int32 BoneIndex) const { return RefBoneInfo[BoneIndex].ParentIndex; }

private:
    TArray<FMeshBoneInfo> RefBoneInfo;
    TArray<FTransform> RefBonePose;
};
