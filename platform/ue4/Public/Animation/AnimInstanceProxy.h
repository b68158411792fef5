// What an animation node sees of the animated mesh: its skeleton, its component, its required bones.
#pragma once

#include "BoneContainer.h"
#include "Containers/Array.h"

class USkeleton;
class USkeletalMeshComponent;

class FAnimInstanceProxy
{
public:
    // Animates nothing: no skeleton, no component, no bones.
    FAnimInstanceProxy() = default;
    // Animates the component's mesh: the skeleton is the mesh's (null when the mesh has none) and
    // every bone of the mesh is required.
    explicit FAnimInstanceProxy(USkeletalMeshComponent* InComponent);

    USkeleton* GetSkeleton() const { return Skeleton; }
    USkeletalMeshComponent* GetSkelMeshComponent() const { return SkelMeshComponent; }
    const FBoneContainer& GetRequiredBones() const { return RequiredBones; }

    // Requires only these mesh bones, as a lower level of detail does (rules of FBoneContainer).
    void SetRequiredBones(const TArray<FBoneIndexType>& RequiredBoneIndices);

private:
    USkeletalMeshComponent* SkelMeshComponent = nullptr;
    USkeleton* Skeleton = nullptr;
    FBoneContainer RequiredBones;
};
