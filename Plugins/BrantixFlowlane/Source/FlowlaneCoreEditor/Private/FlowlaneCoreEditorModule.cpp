// The editor module: a plain module that holds the graph node class.
#include "Modules/ModuleManager.h"

IMPLEMENT_MODULE(FDefaultModuleImpl, FlowlaneCoreEditor);
