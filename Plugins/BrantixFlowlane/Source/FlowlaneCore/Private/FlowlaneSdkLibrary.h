// The client SDK's library: the module links it delay-loaded, so it is loaded here, by its full path
// in the plug-in's binaries folder, before the first SDK call; until then nothing of it is needed.
#pragma once

#include "CoreMinimal.h"

namespace FlowlaneSdkLibrary
{

// <plug-in>/Binaries/ThirdParty/BrantixFlowlaneSDK/<platform>/<library file>, in full; empty when
// the engine does not know the plug-in.
FString GetPath();

// Loads the library at the first call and gives whether it is loaded. The outcome is kept for the
// path tried, so a library that cannot be loaded is reported (LogFlowlaneCore, Error) once. Thread-safe.
bool EnsureLoaded();

} // namespace FlowlaneSdkLibrary
