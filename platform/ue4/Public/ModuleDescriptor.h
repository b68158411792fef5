// How a plug-in's descriptor lists a module: its name, the hosts it runs in, when it loads.
#pragma once

#include "Containers/Array.h"
#include "Containers/UnrealString.h"
#include "UObject/NameTypes.h"

namespace EHostType
{
enum Type
{
    Runtime, // games and the editor
    Developer,
    Editor, // the editor only: never in a packaged game
    Max
};
} // namespace EHostType

namespace ELoadingPhase
{
enum Type
{
    PreDefault,
    Default,
    PostDefault,
    PostEngineInit,
    Max
};
} // namespace ELoadingPhase

struct FModuleDescriptor
{
    FName Name;
    EHostType::Type Type = EHostType::Runtime;
    ELoadingPhase::Type LoadingPhase = ELoadingPhase::Default;
    // Empty: every platform.
    TArray<FString> WhitelistPlatforms;
};
