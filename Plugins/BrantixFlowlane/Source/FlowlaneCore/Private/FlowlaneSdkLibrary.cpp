// Loading the client SDK's library from the plug-in's binaries folder at first use.
#include "FlowlaneSdkLibrary.h"

#include "FlowlaneCoreLog.h"
#include "HAL/PlatformProcess.h"
#include "Interfaces/IPluginManager.h"
#include "Misc/Paths.h"
#include "Misc/ScopeLock.h"

namespace
{

FCriticalSection LoadLock;
bool bTried = false;        // under LoadLock
FString TriedPath;          // under LoadLock
void* LibraryHandle = nullptr; // under LoadLock; never freed: bound SDK calls point into it

} // namespace

FString FlowlaneSdkLibrary::GetPath()
{
    const TSharedPtr<IPlugin> Plugin = IPluginManager::Get().FindPlugin(TEXT("BrantixFlowlane"));
    if (!Plugin.IsValid())
    {
        return FString();
    }
    const FString FileName = FString(FPlatformProcess::GetModulePrefix()) + TEXT("BrantixFlowlaneSDK_CPP.") +
                             FPlatformProcess::GetModuleExtension();
    // The base folder may be relative to the engine's binaries (a packaged game's is).
    return FPaths::ConvertRelativePathToFull(FPaths::Combine(*Plugin->GetBaseDir(),
                                                             TEXT("Binaries/ThirdParty/BrantixFlowlaneSDK"),
                                                             FPlatformProcess::GetBinariesSubdirectory(), *FileName));
}

bool FlowlaneSdkLibrary::EnsureLoaded()
{
    const FString Path = GetPath();
    FScopeLock Lock(&LoadLock);
    if (bTried && Path.Equals(TriedPath))
    {
        return LibraryHandle != nullptr;
    }
    bTried = true;
    TriedPath = Path;
    LibraryHandle = Path.IsEmpty() ? nullptr : FPlatformProcess::GetDllHandle(*Path);
    if (Path.IsEmpty())
    {
        UE_LOG(LogFlowlaneCore, Error,
               TEXT("The engine does not know the plug-in BrantixFlowlane, so its client SDK library cannot be loaded; the node puts out the reference pose"));
    }
    else if (LibraryHandle == nullptr)
    {
        UE_LOG(LogFlowlaneCore, Error,
               TEXT("Cannot load the client SDK library %s; the node puts out the reference pose"), *Path);
    }
    return LibraryHandle != nullptr;
}
