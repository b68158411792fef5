// A placeholder class that makes the module a package with a class of its own.
#pragma once

#include "CoreMinimal.h"
#include "UObject/ObjectMacros.h"
#include "UObject/Object.h"
#include "DummyFlowlaneModule.generated.h"

/** @TODO: This class is a junk class, temporarily required due to a bug in the UnrealHeaderTool */
UCLASS()
class UDummyFlowlaneModule : public UObject
{
    GENERATED_UCLASS_BODY()
};
