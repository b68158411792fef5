// The plug-ins the engine knows, where each lies, and the loading of their modules.
#pragma once

#include "CoreMinimal.h"
#include "PluginDescriptor.h"
#include "Templates/SharedPointer.h"

class IPlugin
{
public:
    virtual ~IPlugin();
    virtual FString GetName() const = 0;
    // The folder that holds the descriptor, with Binaries/ and Source/ below it.
    virtual FString GetBaseDir() const = 0;
    virtual const FPluginDescriptor& GetDescriptor() const = 0;
    virtual bool IsEnabled() const = 0;
};

class IPluginManager
{
public:
    virtual ~IPluginManager();
    static IPluginManager& Get();

    // The plug-in of that name (letter case ignored); empty when the engine does not know it.
    virtual TSharedPtr<IPlugin> FindPlugin(const FString& Name) = 0;

    // Loads the modules of this loading phase of every enabled plug-in, in descriptor order, as the
    // Win64 editor would (Runtime and Editor modules listed for Win64), from
    // <base>/Binaries/<platform>/<prefix>UE4Editor-<Module>.<extension>. False when one fails to load;
    // the reason goes to the log (LogPluginManager, Error).
    virtual bool LoadModulesForEnabledPlugins(ELoadingPhase::Type LoadingPhase) = 0;

    // Stand-in for the engine's start-up scan of its Plugins folder: takes the plug-in whose descriptor
    // is that file, named after it and enabled as its EnabledByDefault says. A plug-in of the same
    // name found before is replaced. False, with the reason, when the descriptor cannot be read.
    virtual bool AddPlugin(const FString& DescriptorFileName, FString& OutFailReason) = 0;
};
