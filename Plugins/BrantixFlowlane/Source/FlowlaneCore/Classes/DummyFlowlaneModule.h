// A placeholder class that makes the module a package with a class of its own.
#pragma once

#include "CoreUObject.h"

/** @TODO: This class is a junk class, temporarily required due to a bug in the UnrealHeaderTool */
UCLASS()
class UDummyFlowlaneModule : public UObject
{
public:
    explicit UDummyFlowlaneModule(const FObjectInitializer& ObjectInitializer);
    explicit UDummyFlowlaneModule(FVTableHelper& Helper);

    static UClass* StaticClass();
};
