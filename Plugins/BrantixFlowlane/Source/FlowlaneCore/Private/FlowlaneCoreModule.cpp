// The module entry the engine calls on loading the library, and the plug-in's log category.
#include <new>

#include "Engine.h"
#include "FlowlaneCoreLog.h"

DEFINE_LOG_CATEGORY(LogFlowlaneCore);

extern "C" DLLEXPORT IModuleInterface* InitializeModule()
{
    void* Memory = FMemory::Malloc(sizeof(FDefaultGameModuleImpl));
    return Memory != nullptr ? new (Memory) FDefaultGameModuleImpl() : nullptr;
}
