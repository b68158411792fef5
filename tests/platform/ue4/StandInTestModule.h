// Declarations of the test module's reflected types. They declare by hand what the header tool's
// body macros would, so that the registry is tested apart from the tool.
#pragma once

#include "Engine.h"

struct DLLEXPORT FAnimNode_StandIn : public FAnimNode_Base
{
    static UScriptStruct* StaticStruct();

    FPoseLink InPose;
    FString ServerName;
    float importScale = 2.5f;
    bool IsStreamYUp = true;
};

class DLLEXPORT UStandInDummy : public UObject
{
public:
    explicit UStandInDummy(const FObjectInitializer& ObjectInitializer) : UObject(ObjectInitializer) {}
    explicit UStandInDummy(FVTableHelper& Helper) : UObject(Helper) {}
    static UClass* StaticClass();

    int32 Marker = 42;
};
