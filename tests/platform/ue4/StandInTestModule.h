// Declarations of the test module, as a plug-in's module headers declare its reflected types.
#pragma once

#include "Engine.h"

USTRUCT()
struct DLLEXPORT FAnimNode_StandIn : public FAnimNode_Base
{
    GENERATED_USTRUCT_BODY()

    UPROPERTY(Transient)
    FPoseLink InPose;

    UPROPERTY(EditAnywhere, Category = Server, meta = (PinShownByDefault))
    FString ServerName;

    UPROPERTY(EditAnywhere, Category = Server, meta = (DisplayName = "Unit Conversion", PinShownByDefault))
    float importScale = 2.5f;

    UPROPERTY(EditAnywhere, Category = Server, meta = (PinShownByDefault))
    bool IsStreamYUp = true;
};

UCLASS()
class DLLEXPORT UStandInDummy : public UObject
{
public:
    explicit UStandInDummy(const FObjectInitializer& ObjectInitializer) : UObject(ObjectInitializer) {}
    explicit UStandInDummy(FVTableHelper& Helper) : UObject(Helper) {}
    static UClass* StaticClass();

    int32 Marker = 42;
};
