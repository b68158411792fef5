// USkeletalMesh: a mesh asset with its own bone hierarchy, which may order bones unlike its skeleton.
#pragma once

#include "ReferenceSkeleton.h"
#include "UObject/Object.h"

class USkeleton;

class USkeletalMesh : public UObject
{
public:
    FReferenceSkeleton RefSkeleton;
    USkeleton* Skeleton = nullptr;
};
