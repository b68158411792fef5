// A plug-in's descriptor, the .uplugin file: what the engine reads of it.
#pragma once

#include "ModuleDescriptor.h"

struct FPluginDescriptor
{
    int32 FileVersion = 0;
    FString VersionName;
    FString FriendlyName;
    // The engine enables a plug-in of its own Plugins folder only when this is set.
    bool bEnabledByDefault = false;
    bool bCanContainContent = false;
    TArray<FModuleDescriptor> Modules;

    // Reads the descriptor's JSON text (file version 3). False, with the reason, for text that is no
    // such descriptor: malformed JSON, another file version, a module without a name or with an
    // unknown type or loading phase.
    bool Read(const FString& Text, FString& OutFailReason);
};
