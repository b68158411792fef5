// FCompactPose: one local transform per required bone, in compact order.
#pragma once

#include "BoneContainer.h"
#include "Containers/Array.h"
#include "Math/Transform.h"

// An index into a compact pose: the place of a bone among the required bones.
class FCompactPoseBoneIndex
{
public:
    explicit FCompactPoseBoneIndex(int32 InBoneIndex) : BoneIndex(InBoneIndex) {}
    int32 GetInt() const { return BoneIndex; }

private:
    int32 BoneIndex;
};

class FCompactPose
{
public:
    class FIndexRange
    {
    public:
        class FIterator
        {
        public:
            explicit FIterator(int32 InIndex) : Index(InIndex) {}
            FCompactPoseBoneIndex operator*() const { return FCompactPoseBoneIndex(Index); }
            FIterator& operator++()
            {
                ++Index;
                return *this;
            }
            bool operator!=(const FIterator& Other) const { return Index != Other.Index; }

        private:
            int32 Index;
        };
        explicit FIndexRange(int32 InNum) : Num(InNum) {}
        FIterator begin() const { return FIterator(0); }
        FIterator end() const { return FIterator(Num); }

    private:
        int32 Num;
    };

    // Sizes the pose for the container's required bones, which start as identity transforms.
    void SetBoneContainer(const FBoneContainer* InBoneContainer);
    // Checked: the pose must have a container.
    const FBoneContainer& GetBoneContainer() const;

    int32 GetNumBones() const { return Bones.Num(); }
    FTransform& operator[](const FCompactPoseBoneIndex& Index) { return Bones[Index.GetInt()]; }
    const FTransform& operator[](const FCompactPoseBoneIndex& Index) const { return Bones[Index.GetInt()]; }
    const TArray<FTransform>& GetBones() const { return Bones; }
    FIndexRange ForEachBoneIndex() const { return FIndexRange(Bones.Num()); }

    // Each bone takes the reference pose of its mesh bone.
    void ResetToRefPose();
    // Bone i takes SourceBones[i]; the counts must be equal (checked).
    void CopyBonesFrom(const TArray<FTransform>& SourceBones);

private:
    const FBoneContainer* BoneContainer = nullptr;
    TArray<FTransform> Bones;
};
