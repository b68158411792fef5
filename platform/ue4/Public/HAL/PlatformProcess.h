// FPlatformProcess: libraries loaded by path, and how this platform names them and their folder.
#pragma once

#include "CoreTypes.h"

struct FPlatformProcess
{
    // Loads the library at that full path and its dependencies; null when it cannot be loaded. Its
    // symbols become visible to every module: what a module left to be bound at its first call
    // (delay-loaded, as the engine's Windows build links a DLL) binds to them, as Windows binds a
    // delay-loaded import to a DLL that is already loaded.
    static void* GetDllHandle(const TCHAR* Filename);
    static void FreeDllHandle(void* DllHandle);

    // The folder of the running program, ending in '/': where the engine's relative paths start.
    static const TCHAR* BaseDir();

    // This platform's library file names: Prefix + Name + "." + Extension ("lib", "so" here).
    static const TCHAR* GetModulePrefix() { return TEXT("lib"); }
    static const TCHAR* GetModuleExtension() { return TEXT("so"); }
    // The folder below a Binaries folder that holds this platform's libraries.
    static const TCHAR* GetBinariesSubdirectory() { return TEXT("Linux"); }
};
