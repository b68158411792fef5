// USkeleton: the skeleton asset that meshes and animations share.
#pragma once

#include "ReferenceSkeleton.h"
#include "UObject/Object.h"

class USkeleton : public UObject
{
public:
    const FReferenceSkeleton& GetReferenceSkeleton() const { return ReferenceSkeleton; }
    // The local reference pose of every bone of the skeleton asset. There are no retarget
    // sources here, so every source name gives this pose.
    const TArray<FTransform>& GetRefLocalPoses(FName RetargetSource = NAME_None) const;

    // What importing the asset does in the engine.
    void SetReferenceSkeleton(const FReferenceSkeleton& InReferenceSkeleton) { ReferenceSkeleton = InReferenceSkeleton; }

private:
    FReferenceSkeleton ReferenceSkeleton;
};
