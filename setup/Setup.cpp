// The installer bootstrapper's logic over the Windows calls.
#include "Setup.h"

#include <cstring>
#include <locale>
#include <sstream>

const char* const kPluginCaption = "Unreal Engine Plugin";

namespace
{

const char kProduct[] = "Orvane";
const int kMajor = 1;
const int kMinor = 2;
const int kPatch = 2;
const int kBuild = 162;
// The package name carries the build as this fixed text, not as the number.
const char kPackageBuild[] = "162h";
const char kEdition[] = "";
const char kArchitecture[] = "x64";
const char kPluginOption[] = "optUE";

// Passed as the size of both path buffers; a returned length of this size or more marks a cut or
// unusable path.
const uint32_t kPathBufferSize = 260;
const uint32_t kInstallDirBufferSize = 256;

// The text before the first ":" of the system folder, such as "C"; empty when the folder cannot
// be read.
std::string SystemDriveLetter(IWindowsCalls& calls)
{
    char buffer[kPathBufferSize] = {};
    uint32_t length = calls.SystemDirectory(buffer, kPathBufferSize);
    // A length of size or more means the buffer was too small; for example, "C:\Windows\system32"
    // gives 19 and, after the substr, "C". Without a colon, find returns npos and the whole folder
    // is kept.
    if (length == 0 || length >= kPathBufferSize)
        return "";
    std::string folder(buffer, length);
    return folder.substr(0, folder.find(':'));
}

// The folder of this program's own file: its path up to the last backslash.
bool SetupFolder(IWindowsCalls& calls, std::string& folder)
{
    char buffer[kPathBufferSize] = {};
    uint32_t length = calls.ModuleFileName(buffer, kPathBufferSize);
    if (length == 0 || length >= kPathBufferSize)
        return false;
    std::string path(buffer, length);
    // rfind returns npos when there is no backslash, and substr then keeps the whole path;
    // "D:\dl\setup.exe" gives "D:\dl".
    folder = path.substr(0, path.rfind('\\'));
    return true;
}

} // namespace

// A -1 from a spawn that did not start fails like any other nonzero code.
bool InstallationSucceeded(std::intptr_t installerResult)
{
    return installerResult == 0 || installerResult == kInstalledRestartRequired ||
           installerResult == kInstalledRestartStarted;
}

std::string ShortVersion()
{
    std::ostringstream text;
    // The classic locale stops a global locale from adding digit grouping or other formatting to
    // the numbers.
    text.imbue(std::locale::classic());
    text << kMajor << "." << kMinor << "." << kPatch;
    return text.str();
}

std::string FullVersion()
{
    return ShortVersion() + "." + std::to_string(kBuild);
}

std::string PackageFileName()
{
    // Joins the product name, short version, package build text, edition and architecture with
    // underscores; the build comes from kPackageBuild, not kBuild.
    return std::string(kProduct) + "_" + ShortVersion() + "." + kPackageBuild + "_" + kEdition + "_" +
           kArchitecture + ".msi_";
}

std::string PluginMessage(const std::string& installFolder)
{
    return std::string("The ") + kProduct +
           " Unreal Engine Plugin is compatible with Unreal Engine 4.15 and can be found at " + installFolder +
           "UEPlugin. Drop the contents of the Engine folder over your Unreal 4.15 install to use it.";
}

std::string DotsForSpaces(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        if (c == ' ')
            c = '.';
    return result;
}

bool FileExists(IWindowsCalls& calls, const std::string& path)
{
    return calls.Stat(path);
}

bool IsInstallerOptionSelected(IWindowsCalls& calls, const std::string& product, const std::string& version,
                               const std::string& option, bool deleteMarker)
{
    const std::string drive = SystemDriveLetter(calls);
    const std::string x86 = drive + ":\\Program Files (x86)\\Brantix\\Installers\\" + product + "\\";
    const std::string native = drive + ":\\Program Files\\Brantix\\Installers\\" + product + "\\";
    const std::string dotted = DotsForSpaces(version);
    // Tried in this order: the x86 folder before the native one, and within each the version as
    // given before its dotted form. For a version without spaces, both forms name the same path.
    const std::string candidates[] = {x86 + version + "\\" + option, x86 + dotted + "\\" + option,
                                      native + version + "\\" + option, native + dotted + "\\" + option};
    for (size_t i = 0; i < 4; ++i)
    {
        if (!FileExists(calls, candidates[i]))
            continue;
        // Only the markers under Program Files are consumed; results are not looked at.
        if (deleteMarker && i >= 2)
        {
            // Both native forms are removed, whichever one was found. A marker found first under
            // x86 returns before this point, so native markers then stay.
            calls.RemoveFile(candidates[2]);
            calls.RemoveFile(candidates[3]);
        }
        return true;
    }
    return false;
}

bool HasInstallerOption(IWindowsCalls& calls, const std::string& product, const std::string& version,
                        const std::string& option)
{
    return IsInstallerOptionSelected(calls, product, version, option, false);
}

bool ConsumeInstallerOption(IWindowsCalls& calls, const std::string& product, const std::string& version,
                            const std::string& option)
{
    return IsInstallerOptionSelected(calls, product, version, option, true);
}

int RunSetup(IWindowsCalls& calls)
{
    const std::string drive = SystemDriveLetter(calls);
    std::string folder;
    // A cut or unreadable own path would name some other folder's package: install nothing.
    if (!SetupFolder(calls, folder))
        return 0;
    const std::string installer = drive + ":\\windows\\system32\\msiexec.exe";
    // Quoted so that a folder with spaces stays one argument when, on Windows, _spawnv joins the
    // arguments into a command line.
    const std::string package = "\"" + folder + "\\" + PackageFileName() + "\"";
    // The first element is the program name, so only /package and the quoted path act as the
    // installer's arguments.
    if (!InstallationSucceeded(calls.SpawnWait(installer, {"msiexec.exe", "/package", package})))
        return 0;

    // The marker check uses the full version with the build, while the registry key below uses the
    // short version.
    if (!HasInstallerOption(calls, kProduct, FullVersion(), kPluginOption))
        return 0;

    char installDir[kInstallDirBufferSize] = {};
    IWindowsCalls::RegistryKey key = 0;
    // If the key cannot be opened, installDir stays all zeros and the message is shown with an
    // empty folder.
    if (calls.OpenRegistryKey(std::string("Software\\Brantix\\Brantix ") + kProduct + " " + ShortVersion(), key))
    {
        uint32_t size = kInstallDirBufferSize;
        // A value that is missing, too long or of another type leaves the buffer undefined.
        if (!calls.ReadRegistryString(key, "InstallDir", installDir, size))
            installDir[0] = '\0';
        calls.CloseRegistryKey(key);
    }
    // strnlen caps the length at the buffer size, so the string stays bounded even when the stored
    // value fills the buffer without a terminator.
    const std::string folderText(installDir, strnlen(installDir, kInstallDirBufferSize));
    calls.ShowMessage(PluginMessage(folderText), kPluginCaption);
    return 0;
}
