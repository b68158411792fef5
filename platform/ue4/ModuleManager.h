// Loads a module library as the engine does: its entry point, its registrations, its start-up.
#pragma once

#include "CoreTypes.h"
#include "ModuleInterface.h"
#include "UnrealString.h"

class FModuleManager
{
public:
    // Opens the library (it then stays mapped for the life of the process), calls its C-linkage
    // InitializeModule, runs the registrations its static initialisers queued and starts the
    // module. Gives null, with OutError saying why, when a step fails.
    static IModuleInterface* LoadModuleFromFile(const ANSICHAR* Path, FString& OutError);

    // Shuts the module down and frees the module object, which InitializeModule must have made in
    // memory from FMemory::Malloc.
    static void UnloadModule(IModuleInterface* Module);
};
