// The module: a default game module, its log category and the placeholder class's constructor.
#include "DummyFlowlaneModule.h"
#include "FlowlaneCoreLog.h"
#include "Modules/ModuleManager.h"

IMPLEMENT_GAME_MODULE(FDefaultGameModuleImpl, FlowlaneCore);

DEFINE_LOG_CATEGORY(LogFlowlaneCore);

UDummyFlowlaneModule::UDummyFlowlaneModule(const FObjectInitializer& ObjectInitializer) : Super(ObjectInitializer)
{
}
