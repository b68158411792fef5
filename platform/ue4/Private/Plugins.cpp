// The plug-ins the engine found, their descriptors, and the loading of their modules.
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "HAL/PlatformProcess.h"
#include "Interfaces/IPluginManager.h"
#include "Logging/LogMacros.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

// Receives the errors from loading plug-in modules.
DEFINE_LOG_CATEGORY_STATIC(LogPluginManager, Log, All);

namespace
{

using FTree = boost::property_tree::ptree;

bool ReadHostType(const std::string& Text, EHostType::Type& Out)
{
    // The match is exact and case-sensitive. An unknown word leaves Out unchanged and returns
    // false.
    static const std::map<std::string, EHostType::Type> Known = {
        {"Runtime", EHostType::Runtime}, {"Developer", EHostType::Developer}, {"Editor", EHostType::Editor}};
    const auto Found = Known.find(Text);
    if (Found == Known.end())
    {
        return false;
    }
    Out = Found->second;
    return true;
}

bool ReadLoadingPhase(const std::string& Text, ELoadingPhase::Type& Out)
{
    // The same exact, case-sensitive match, over the loading-phase words.
    static const std::map<std::string, ELoadingPhase::Type> Known = {{"PreDefault", ELoadingPhase::PreDefault},
                                                                     {"Default", ELoadingPhase::Default},
                                                                     {"PostDefault", ELoadingPhase::PostDefault},
                                                                     {"PostEngineInit", ELoadingPhase::PostEngineInit}};
    const auto Found = Known.find(Text);
    if (Found == Known.end())
    {
        return false;
    }
    Out = Found->second;
    return true;
}

// JSON booleans come out of the tree as the words true and false.
bool ReadBool(const FTree& Tree, const char* Key, bool Default, bool& Out, FString& OutFailReason)
{
    const boost::optional<std::string> Value = Tree.get_optional<std::string>(Key);
    if (!Value)
    {
        // A missing key is not an error: Out takes the default.
        Out = Default;
        return true;
    }
    // Any other text, such as "1" or "yes", fails with a reason naming the key.
    if (*Value != "true" && *Value != "false")
    {
        OutFailReason = FString(Key) + TEXT(" is not true or false");
        return false;
    }
    Out = *Value == "true";
    return true;
}

// Cannot be changed once made. Whether it counts as enabled depends only on the descriptor's
// EnabledByDefault.
class FPlugin final : public IPlugin
{
public:
    FPlugin(FString InName, FString InBaseDir, FPluginDescriptor InDescriptor)
        : Name(std::move(InName)), BaseDir(std::move(InBaseDir)), Descriptor(std::move(InDescriptor))
    {
    }
    FString GetName() const override { return Name; }
    FString GetBaseDir() const override { return BaseDir; }
    const FPluginDescriptor& GetDescriptor() const override { return Descriptor; }
    bool IsEnabled() const override { return Descriptor.bEnabledByDefault; }

private:
    const FString Name;
    const FString BaseDir;
    const FPluginDescriptor Descriptor;
};

bool LoadsInWin64Editor(const FModuleDescriptor& Module)
{
    // Only Runtime and Editor modules qualify; Developer modules never load here.
    if (Module.Type != EHostType::Runtime && Module.Type != EHostType::Editor)
    {
        return false;
    }
    // An empty whitelist allows every platform. Otherwise "Win64" must be listed.
    if (Module.WhitelistPlatforms.Num() == 0)
    {
        return true;
    }
    for (const FString& Platform : Module.WhitelistPlatforms)
    {
        if (Platform.Equals(TEXT("Win64")))
        {
            return true;
        }
    }
    return false;
}

class FPluginManager final : public IPluginManager
{
public:
    TSharedPtr<IPlugin> FindPlugin(const FString& Name) override
    {
        // Linear search by exact name. Returns null when nothing matches.
        std::lock_guard<std::mutex> Lock(Mutex);
        for (const TSharedPtr<IPlugin>& Plugin : Plugins)
        {
            if (Plugin->GetName() == Name)
            {
                return Plugin;
            }
        }
        return nullptr;
    }

    bool AddPlugin(const FString& DescriptorFileName, FString& OutFailReason) override
    {
        const std::string Path = TCHAR_TO_ANSI(*DescriptorFileName);
        const size_t Slash = Path.find_last_of('/');
        const std::string File = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
        const size_t Dot = File.rfind(".uplugin");
        // The file name must end in ".uplugin" and have a name before it. "Foo.uplugin" passes.
        // ".uplugin" fails because Dot is 0. "Foo.uplugin.bak" fails because 3 + 8 is not 15.
        if (Dot == std::string::npos || Dot == 0 || Dot + 8 != File.size())
        {
            OutFailReason = FString(Path.c_str()) + TEXT(" is no .uplugin file");
            return false;
        }
        std::ifstream In(Path, std::ios::binary);
        std::ostringstream Text;
        // Streaming a buffer that yields no characters sets failbit, so an empty file is reported
        // as unreadable.
        if (!In.is_open() || !(Text << In.rdbuf()))
        {
            OutFailReason = FString(Path.c_str()) + TEXT(" cannot be read");
            return false;
        }
        FPluginDescriptor Descriptor;
        FString Why;
        // Parsing happens before the lock is taken. A bad descriptor leaves the plug-in list
        // untouched.
        if (!Descriptor.Read(FString(Text.str().c_str()), Why))
        {
            OutFailReason = FString(Path.c_str()) + TEXT(": ") + Why;
            return false;
        }
        // The name is the file's stem and the base directory is its folder. "/p/Foo/Foo.uplugin"
        // gives "Foo" and "/p/Foo". A bare file name gives base ".".
        const FString Name(File.substr(0, Dot).c_str());
        const FString BaseDir(Slash == std::string::npos ? "." : Path.substr(0, Slash).c_str());
        std::lock_guard<std::mutex> Lock(Mutex);
        // Rebuilds the list without any plug-in of the same name, then appends the new one. Adding
        // a name again replaces it and moves it to the end, which changes the order modules load
        // in.
        TArray<TSharedPtr<IPlugin>> Kept;
        for (const TSharedPtr<IPlugin>& Plugin : Plugins)
        {
            if (Plugin->GetName() != Name)
            {
                Kept.Add(Plugin);
            }
        }
        Kept.Add(TSharedPtr<IPlugin>(std::make_shared<FPlugin>(Name, BaseDir, std::move(Descriptor))));
        Plugins = std::move(Kept);
        return true;
    }

    bool LoadModulesForEnabledPlugins(ELoadingPhase::Type LoadingPhase) override
    {
        TArray<TSharedPtr<IPlugin>> Known;
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            // Works on a copy taken under the lock and loads without holding it. Module startup
            // can then call back into this manager, whose mutex is not recursive.
            Known = Plugins;
        }
        bool bLoaded = true;
        for (const TSharedPtr<IPlugin>& Plugin : Known)
        {
            if (!Plugin->IsEnabled())
            {
                continue;
            }
            for (const FModuleDescriptor& Module : Plugin->GetDescriptor().Modules)
            {
                // Loads only the modules of the requested phase that pass the host type and
                // platform test.
                if (Module.LoadingPhase != LoadingPhase || !LoadsInWin64Editor(Module))
                {
                    continue;
                }
                // Builds BaseDir/Binaries/<binaries
                // subdirectory>/<prefix>UE4Editor-<module>.<extension>.
                const FString Library = FPaths::Combine(
                    Plugin->GetBaseDir(), TEXT("Binaries"), FPlatformProcess::GetBinariesSubdirectory(),
                    FString(FPlatformProcess::GetModulePrefix()) + TEXT("UE4Editor-") + Module.Name.ToString() +
                        TEXT(".") + FPlatformProcess::GetModuleExtension());
                FString Error;
                // Loads by module name, so a module that is already loaded is reused rather than
                // loaded twice.
                if (FModuleManager::LoadModuleFromFile(Module.Name, TCHAR_TO_ANSI(*Library), Error) == nullptr)
                {
                    UE_LOG(LogPluginManager, Error, TEXT("Plug-in %s: module %s: %s"), *Plugin->GetName(),
                           *Module.Name.ToString(), *Error);
                    // A failure is logged and the remaining modules are still tried. The result is
                    // false if any module failed.
                    bLoaded = false;
                }
            }
        }
        return bLoaded;
    }

private:
    std::mutex Mutex;
    TArray<TSharedPtr<IPlugin>> Plugins;
};

} // namespace

bool FPluginDescriptor::Read(const FString& Text, FString& OutFailReason)
{
    FTree Tree;
    // Everything is read into a temporary first. *this changes only when the whole descriptor is
    // valid.
    try
    {
        std::istringstream In(TCHAR_TO_ANSI(*Text));
        boost::property_tree::read_json(In, Tree);
    }
    catch (const boost::property_tree::json_parser_error& Error)
    {
        // Only JSON parse errors are caught here.
        OutFailReason = FString(("not JSON: " + Error.message()).c_str());
        return false;
    }
    FPluginDescriptor Read;
    // A missing or non-numeric FileVersion reads as 0 and is rejected like any value other than 3.
    Read.FileVersion = Tree.get<int32>("FileVersion", 0);
    if (Read.FileVersion != 3)
    {
        OutFailReason = TEXT("FileVersion is not 3");
        return false;
    }
    Read.VersionName = FString(Tree.get<std::string>("VersionName", "").c_str());
    Read.FriendlyName = FString(Tree.get<std::string>("FriendlyName", "").c_str());
    // Short-circuits, so the reason given is the first bad boolean's.
    if (!ReadBool(Tree, "EnabledByDefault", false, Read.bEnabledByDefault, OutFailReason) ||
        !ReadBool(Tree, "CanContainContent", false, Read.bCanContainContent, OutFailReason))
    {
        return false;
    }
    if (const auto Modules = Tree.get_child_optional("Modules"))
    {
        // Reads each element of the Modules array in order; the first invalid module rejects the
        // whole descriptor.
        for (const auto& Entry : *Modules)
        {
            FModuleDescriptor Module;
            const std::string Name = Entry.second.get<std::string>("Name", "");
            if (Name.empty())
            {
                OutFailReason = TEXT("a module without a name");
                return false;
            }
            Module.Name = FName(Name.c_str());
            // Type has no default: an empty or missing type matches no known word and is rejected.
            if (!ReadHostType(Entry.second.get<std::string>("Type", ""), Module.Type))
            {
                OutFailReason = FString(Name.c_str()) + TEXT(": unknown module type");
                return false;
            }
            // A missing LoadingPhase means "Default".
            if (!ReadLoadingPhase(Entry.second.get<std::string>("LoadingPhase", "Default"), Module.LoadingPhase))
            {
                OutFailReason = FString(Name.c_str()) + TEXT(": unknown loading phase");
                return false;
            }
            if (const auto Platforms = Entry.second.get_child_optional("WhitelistPlatforms"))
            {
                for (const auto& Platform : *Platforms)
                {
                    // JSON array elements have empty keys, so each platform name is the element's
                    // data.
                    Module.WhitelistPlatforms.Add(FString(Platform.second.data().c_str()));
                }
            }
            Read.Modules.Add(Module);
        }
    }
    *this = std::move(Read);
    return true;
}

IPlugin::~IPlugin() = default;
IPluginManager::~IPluginManager() = default;

IPluginManager& IPluginManager::Get()
{
    // Never destroyed: modules may ask for plug-ins while the process ends.
    static FPluginManager* const Instance = new FPluginManager;
    return *Instance;
}
