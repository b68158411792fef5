// FPaths: joining the parts of a file path.
#pragma once

#include "Containers/UnrealString.h"

class FPaths
{
public:
    // The parts joined by single '/', none doubled where a part already ends or begins with one.
    template <typename... PathTypes>
    static FString Combine(const PathTypes&... InPaths)
    {
        FString Result;
        (Append(Result, FString(InPaths)), ...);
        return Result;
    }

    // A path relative to the engine's binaries folder (FPlatformProcess::BaseDir) made absolute;
    // an absolute path stays as it is.
    static FString ConvertRelativePathToFull(const FString& InPath);

private:
    static void Append(FString& Path, const FString& Part);
};
