// Libraries loaded by path, path joining and display text.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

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
    // A null handle is ignored.
    if (DllHandle != nullptr)
    {
        dlclose(DllHandle);
    }
}

const TCHAR* FPlatformProcess::BaseDir()
{
    // Worked out once and then kept for the life of the process.
    static const FString Folder = [] {
        char Path[PATH_MAX] = {};
        // readlink does not add a terminator, so the length it returns bounds the text. One byte
        // is held back. If it fails, "./" is used.
        const ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
        std::string Text = Length > 0 ? std::string(Path, static_cast<size_t>(Length)) : std::string("./");
        // Keeps everything up to and including the last slash, so "/opt/app/bin/game" gives
        // "/opt/app/bin/".
        return FString(Text.substr(0, Text.find_last_of('/') + 1).c_str());
    }();
    return *Folder;
}

FString FPaths::ConvertRelativePathToFull(const FString& InPath)
{
    // An absolute path comes back unchanged. A relative one is joined onto the executable's
    // folder, not the working directory.
    if (!InPath.IsEmpty() && (*InPath)[0] == TEXT('/'))
    {
        return InPath;
    }
    return Combine(FPlatformProcess::BaseDir(), InPath);
}

// Joins with exactly one slash between the parts. "a" + "b", "a/" + "b" and "a/" + "/b" all give
// "a/b".
void FPaths::Append(FString& Path, const FString& Part)
{
    if (Part.IsEmpty())
    {
        // An empty part leaves Path untouched. An empty Path simply takes the part.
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
        // Skips the part's leading slash because Path already ends in one.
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
    // Namespace and key stay empty. Only localizable literals get them.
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
