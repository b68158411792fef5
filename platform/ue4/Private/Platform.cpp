// Libraries loaded by path, path joining and display text.
#include <dlfcn.h>

#include "HAL/PlatformProcess.h"
#include "Internationalization/Text.h"
#include "Misc/Paths.h"

void* FPlatformProcess::GetDllHandle(const TCHAR* Filename)
{
    // Global: the symbols serve the lazily bound calls of modules loaded before or after.
    return dlopen(TCHAR_TO_ANSI(Filename), RTLD_LAZY | RTLD_GLOBAL);
}

void FPlatformProcess::FreeDllHandle(void* DllHandle)
{
    if (DllHandle != nullptr)
    {
        dlclose(DllHandle);
    }
}

void FPaths::Append(FString& Path, const FString& Part)
{
    if (Part.IsEmpty())
    {
        return;
    }
    if (Path.IsEmpty())
    {
        Path = Part;
        return;
    }
    const bool bPathEndsInSlash = (*Path)[Path.Len() - 1] == TEXT('/');
    const bool bPartBeginsWithSlash = (*Part)[0] == TEXT('/');
    if (bPathEndsInSlash && bPartBeginsWithSlash)
    {
        Path += *Part + 1;
    }
    else
    {
        Path += (bPathEndsInSlash || bPartBeginsWithSlash) ? Part : TEXT("/") + Part;
    }
}

FText FText::FromString(FString Source)
{
    FText Text;
    Text.Source = Source;
    return Text;
}

FText FText::FromLocalizableLiteral(const TCHAR* Namespace, const TCHAR* Key, const TCHAR* Source)
{
    FText Text;
    Text.Namespace = Namespace;
    Text.Key = Key;
    Text.Source = Source;
    return Text;
}
