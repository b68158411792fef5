// The module interface's defaults and the loading of module libraries.
#include <dlfcn.h>

#include <mutex>
#include <utility>
#include <vector>

#include "Modules/ModuleManager.h"
#include "UObject/Object.h"
#include "HAL/UnrealMemory.h"

IModuleInterface::~IModuleInterface() = default;
FDefaultModuleImpl::~FDefaultModuleImpl() = default;
FDefaultGameModuleImpl::~FDefaultGameModuleImpl() = default;

namespace
{

// Holds only modules loaded by name. The mutex is recursive because the named load holds it and
// then calls GetModule, which locks it again.
struct FLoadedModules
{
    std::recursive_mutex Mutex;
    std::vector<std::pair<FName, IModuleInterface*>> ByName;
};

FLoadedModules& LoadedModules()
{
    // Allocated on first use and never freed, like the other process-wide registries here.
    static FLoadedModules* const Instance = new FLoadedModules;
    return *Instance;
}

} // namespace

IModuleInterface* FModuleManager::LoadModuleFromFile(const ANSICHAR* Path, FString& OutError)
{
    // Never unmapped: the registry keeps pointers to the library's records and operations. Lazy: a
    // module's delay-loaded imports stay unbound until their first call, as on the engine's
    // Windows build (FPlatformProcess::GetDllHandle).
    void* Handle = dlopen(Path, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (Handle == nullptr)
    {
        const char* Reason = dlerror();
        OutError = FString(Reason != nullptr ? Reason : "dlopen failed");
        return nullptr;
    }
    using FInitializeModule = IModuleInterface* (*)();
    // dlsym looks up exactly this unmangled name, so the library must export InitializeModule with
    // C linkage.
    const auto Initialize = reinterpret_cast<FInitializeModule>(dlsym(Handle, "InitializeModule"));
    if (Initialize == nullptr)
    {
        // The handle is kept even on failure; RTLD_NODELETE keeps the library mapped in any case.
        OutError = TEXT("the library has no InitializeModule");
        return nullptr;
    }
    IModuleInterface* Module = Initialize();
    if (Module == nullptr)
    {
        OutError = TEXT("InitializeModule gave no module");
        return nullptr;
    }
    // Runs the registrations queued by the library's static objects after InitializeModule and
    // before StartupModule, so startup code can already find its classes and structs.
    ProcessNewlyLoadedUObjects();
    Module->StartupModule();
    // Each failure path sets its own message, so OutError is empty only on success.
    OutError.Empty();
    return Module;
}

IModuleInterface* FModuleManager::LoadModuleFromFile(FName ModuleName, const ANSICHAR* Path, FString& OutError)
{
    FLoadedModules& Loaded = LoadedModules();
    // The lock is held across the whole load, so two threads loading the same name load the
    // library once.
    std::lock_guard<std::recursive_mutex> Lock(Loaded.Mutex);
    // A name that is already loaded returns the same module without looking at Path, even if Path
    // points to a different library.
    if (IModuleInterface* Known = GetModule(ModuleName))
    {
        OutError.Empty();
        return Known;
    }
    IModuleInterface* Module = LoadModuleFromFile(Path, OutError);
    if (Module != nullptr)
    {
        // Only successful loads are recorded, so a name that failed can be tried again.
        Loaded.ByName.emplace_back(ModuleName, Module);
    }
    return Module;
}

IModuleInterface* FModuleManager::GetModule(FName ModuleName)
{
    FLoadedModules& Loaded = LoadedModules();
    std::lock_guard<std::recursive_mutex> Lock(Loaded.Mutex);
    for (const auto& Entry : Loaded.ByName)
    {
        if (Entry.first == ModuleName)
        {
            return Entry.second;
        }
    }
    return nullptr;
}

void FModuleManager::UnloadModule(IModuleInterface* Module)
{
    if (Module == nullptr)
    {
        return;
    }
    {
        FLoadedModules& Loaded = LoadedModules();
        std::lock_guard<std::recursive_mutex> Lock(Loaded.Mutex);
        // Removes the module from the name list before its callbacks run, so GetModule no longer
        // returns it during shutdown. A module loaded by path alone is not in the list and skips
        // this step.
        for (auto Entry = Loaded.ByName.begin(); Entry != Loaded.ByName.end(); ++Entry)
        {
            if (Entry->second == Module)
            {
                Loaded.ByName.erase(Entry);
                break;
            }
        }
    }
    // Teardown order: PreUnloadCallback, then ShutdownModule, then the destructor, then the
    // memory.
    Module->PreUnloadCallback();
    Module->ShutdownModule();
    // The destructor is run explicitly and the memory goes to FMemory::Free, so the module object
    // must have been allocated through FMemory.
    Module->~IModuleInterface();
    FMemory::Free(Module);
}
