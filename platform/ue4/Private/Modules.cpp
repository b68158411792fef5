// The module interface's defaults and the loading of module libraries.
#include <dlfcn.h>

#include "Modules/ModuleManager.h"
#include "UObject/Object.h"
#include "HAL/UnrealMemory.h"

IModuleInterface::~IModuleInterface() = default;
FDefaultModuleImpl::~FDefaultModuleImpl() = default;
FDefaultGameModuleImpl::~FDefaultGameModuleImpl() = default;

IModuleInterface* FModuleManager::LoadModuleFromFile(const ANSICHAR* Path, FString& OutError)
{
    // Never unmapped: the registry keeps pointers to the library's records and operations.
    void* Handle = dlopen(Path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (Handle == nullptr)
    {
        const char* Reason = dlerror();
        OutError = FString(Reason != nullptr ? Reason : "dlopen failed");
        return nullptr;
    }
    using FInitializeModule = IModuleInterface* (*)();
    const auto Initialize = reinterpret_cast<FInitializeModule>(dlsym(Handle, "InitializeModule"));
    if (Initialize == nullptr)
    {
        OutError = TEXT("the library has no InitializeModule");
        return nullptr;
    }
    IModuleInterface* Module = Initialize();
    if (Module == nullptr)
    {
        OutError = TEXT("InitializeModule gave no module");
        return nullptr;
    }
    ProcessNewlyLoadedUObjects();
    Module->StartupModule();
    OutError.Empty();
    return Module;
}

void FModuleManager::UnloadModule(IModuleInterface* Module)
{
    if (Module == nullptr)
    {
        return;
    }
    Module->PreUnloadCallback();
    Module->ShutdownModule();
    Module->~IModuleInterface();
    FMemory::Free(Module);
}
