// Loads a module library as the engine does (its entry point, its registrations, its start-up), and
// the macros with which a module names its module class.
#pragma once

#include <new>

#include "Containers/UnrealString.h"
#include "CoreTypes.h"
#include "HAL/UnrealMemory.h"
#include "Modules/ModuleInterface.h"
#include "UObject/NameTypes.h"

class FModuleManager
{
public:
    // Opens the library (it then stays mapped for the life of the process), calls its C-linkage
    // InitializeModule, runs the registrations its static initialisers queued and starts the
    // module. Gives null, with OutError saying why, when a step fails.
    static IModuleInterface* LoadModuleFromFile(const ANSICHAR* Path, FString& OutError);
    // The same, kept under the module's name; a module of that name loaded before is given again.
    static IModuleInterface* LoadModuleFromFile(FName ModuleName, const ANSICHAR* Path, FString& OutError);
    // The module loaded under that name, or null.
    static IModuleInterface* GetModule(FName ModuleName);

    // Shuts the module down and frees the module object, which InitializeModule must have made in
    // memory from FMemory::Malloc; a named module is forgotten.
    static void UnloadModule(IModuleInterface* Module);
};

// The entry point of a module library: the module object in memory of the engine allocator, null
// when there is none.
#define IMPLEMENT_MODULE(ModuleImplClass, ModuleName)                                                      \
    extern "C" DLLEXPORT IModuleInterface* InitializeModule()                                             \
    {                                                                                                     \
        void* Memory = FMemory::Malloc(sizeof(ModuleImplClass));                                          \
        return Memory != nullptr ? new (Memory) ModuleImplClass() : nullptr;                              \
    }                                                                                                     \
    static_assert(sizeof(ModuleImplClass) > 0, #ModuleName " names a complete module class")

#define IMPLEMENT_GAME_MODULE(ModuleImplClass, ModuleName) IMPLEMENT_MODULE(ModuleImplClass, ModuleName)
