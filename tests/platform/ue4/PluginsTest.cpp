// The stand-in's plug-ins: descriptors read or refused with a reason, and which modules it loads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "HAL/PlatformProcess.h"
#include "Interfaces/IPluginManager.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "TempFolder.h"
#include "UE4TestSupport.h"

namespace
{

// Builds a .uplugin JSON descriptor with FileVersion 3. EnabledByDefault is spliced in verbatim,
// so a non-empty argument must end with a comma and a newline. Module becomes the whole body of
// the Modules array, which is empty when "" is passed.
std::string Descriptor(const std::string& EnabledByDefault, const std::string& Module)
{
    return "{\n\t\"FileVersion\": 3,\n\t\"VersionName\": \"1.0\",\n" + EnabledByDefault + "\t\"Modules\": [\n" + Module +
           "\n\t]\n}\n";
}

// One Runtime module in the Default phase, whitelisted for Win64.
const std::string kModule = "\t\t{ \"Name\": \"StandInPluginModule\", \"Type\": \"Runtime\", \"LoadingPhase\": "
                            "\"Default\", \"WhitelistPlatforms\": [ \"Win64\" ] }";

} // namespace

TEST(UE4Plugins, ReadsDescriptorsAndRefusesMalformedOnesWithAReason)
{
    const struct
    {
        std::string Text;
        const char* Reason; // null: read
    } Cases[] = {
        {Descriptor("", kModule), nullptr},
        {Descriptor("\t\"EnabledByDefault\": true,\n", ""), nullptr},
        {"{ \"FileVersion\": 3 }", nullptr},
        {"{ \"FileVersion\": 3, ", "not JSON"},
        {"", "not JSON"},
        {"{ \"FileVersion\": 2 }", "FileVersion is not 3"},
        {"{ \"FileVersion\": \"three\" }", "FileVersion is not 3"},
        {Descriptor("\t\"EnabledByDefault\": \"yes\",\n", kModule), "EnabledByDefault is not true or false"},
        {Descriptor("", "\t\t{ \"Type\": \"Runtime\" }"), "a module without a name"},
        {Descriptor("", "\t\t{ \"Name\": \"M\", \"Type\": \"Server\" }"), "M: unknown module type"},
        {Descriptor("", "\t\t{ \"Name\": \"M\" }"), "M: unknown module type"},
        {Descriptor("", "\t\t{ \"Name\": \"M\", \"Type\": \"Editor\", \"LoadingPhase\": \"Later\" }"),
         "M: unknown loading phase"},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Text);
        FPluginDescriptor Read;
        FString Why;
        // Read must return true exactly when no reason is given, and a refusal must put a phrase
        // of the reason in Why. The minimal { "FileVersion": 3 } case shows that the other keys
        // are optional, and a missing Type is refused like an unknown one.
        EXPECT_EQ(Read.Read(FString(Case.Text.c_str()), Why), Case.Reason == nullptr);
        if (Case.Reason != nullptr)
        {
            EXPECT_NE(std::string(TCHAR_TO_ANSI(*Why)).find(Case.Reason), std::string::npos) << TCHAR_TO_ANSI(*Why);
        }
    }

    FPluginDescriptor Read;
    FString Why;
    // A full descriptor, checked field by field: the JSON strings map onto an FName and onto the
    // EHostType and ELoadingPhase enums.
    ASSERT_TRUE(Read.Read(FString(Descriptor("\t\"EnabledByDefault\": true,\n", kModule).c_str()), Why));
    EXPECT_TRUE(Read.bEnabledByDefault);
    ASSERT_EQ(Read.Modules.Num(), 1);
    EXPECT_EQ(Read.Modules[0].Name, FName(TEXT("StandInPluginModule")));
    EXPECT_EQ(Read.Modules[0].Type, EHostType::Runtime);
    EXPECT_EQ(Read.Modules[0].LoadingPhase, ELoadingPhase::Default);
    EXPECT_EQ(Read.Modules[0].WhitelistPlatforms, TArray<FString>{TEXT("Win64")});
}

// A plug-in of the engine's Plugins folder loads only with EnabledByDefault; an enabled one whose
// module library is missing fails the load and says which.
TEST(UE4Plugins, LoadsTheModulesOfEnabledPluginsOnly)
{
    TestSupport::TempFolder Folder("plugins");
    const std::string File = Folder / "StandInPlugin.uplugin";
    FString Why;
    // The file has not been written yet, so adding it fails with "cannot be read"; the .json path
    // is refused too, and its reason is not checked.
    EXPECT_FALSE(IPluginManager::Get().AddPlugin(FString(File.c_str()), Why));
    EXPECT_NE(std::string(TCHAR_TO_ANSI(*Why)).find("cannot be read"), std::string::npos);
    EXPECT_FALSE(IPluginManager::Get().AddPlugin(FString((Folder / "StandInPlugin.json").c_str()), Why));

    // Both passes rewrite the same file and add it again; the second pass finding the plug-in
    // enabled shows that re-adding a path replaces what was read before.
    for (const bool bEnabled : {false, true})
    {
        SCOPED_TRACE(bEnabled);
        std::ofstream(File, std::ios::binary | std::ios::trunc)
            << Descriptor(bEnabled ? "\t\"EnabledByDefault\": true,\n" : "", kModule);
        ASSERT_TRUE(IPluginManager::Get().AddPlugin(FString(File.c_str()), Why)) << TCHAR_TO_ANSI(*Why);
        // The plug-in is named after its file, and the lowercase lookup still finds StandInPlugin.
        const TSharedPtr<IPlugin> Plugin = IPluginManager::Get().FindPlugin(TEXT("standinplugin"));
        ASSERT_TRUE(Plugin.IsValid());
        EXPECT_STREQ(*Plugin->GetBaseDir(), *FString(Folder.Path().c_str()));
        EXPECT_EQ(Plugin->IsEnabled(), bEnabled);

        FLogCapture Log;
        // When disabled, nothing is loaded and Default succeeds. When enabled, the module's
        // library is absent from the folder, so Default fails and logs one message naming the
        // plug-in, the module and the expected library path. PostEngineInit succeeds both times,
        // because no module uses that phase.
        EXPECT_EQ(IPluginManager::Get().LoadModulesForEnabledPlugins(ELoadingPhase::Default), !bEnabled);
        EXPECT_TRUE(IPluginManager::Get().LoadModulesForEnabledPlugins(ELoadingPhase::PostEngineInit));
        EXPECT_EQ(FModuleManager::GetModule(FName(TEXT("StandInPluginModule"))), nullptr);
        const TArray<FString> Messages = Log.GetMessages();
        ASSERT_EQ(Messages.Num(), bEnabled ? 1 : 0);
        if (bEnabled)
        {
            const std::string Message = TCHAR_TO_ANSI(*Messages[0]);
            EXPECT_NE(Message.find("Plug-in StandInPlugin: module StandInPluginModule: "), std::string::npos);
            EXPECT_NE(Message.find(Folder.Path() + "/Binaries/Linux/libUE4Editor-StandInPluginModule.so"),
                      std::string::npos)
                << Message;
        }
    }
    EXPECT_FALSE(IPluginManager::Get().FindPlugin(TEXT("Absent")).IsValid());
}

TEST(UE4Plugins, PathsJoinWithOneSlashAndRelativeOnesStartAtTheBinaries)
{
    // Combine leaves exactly one slash between parts, however many they bring, drops an empty
    // first part and accepts more than two parts. A relative path is made full by prefixing
    // BaseDir, which is absolute and ends in '/', and ".." is not resolved.
    const struct
    {
        FString Joined;
        const TCHAR* Expected;
    } Cases[] = {
        {FPaths::Combine(TEXT("a"), TEXT("b")), TEXT("a/b")},
        {FPaths::Combine(TEXT("a/"), TEXT("b")), TEXT("a/b")},
        {FPaths::Combine(TEXT("a"), TEXT("/b")), TEXT("a/b")},
        {FPaths::Combine(TEXT("a/"), TEXT("/b")), TEXT("a/b")},
        {FPaths::Combine(TEXT(""), TEXT("b")), TEXT("b")},
        {FPaths::Combine(FString(TEXT("/p")), TEXT("Binaries/x"), TEXT("Linux"), FString(TEXT("libY.so"))),
         TEXT("/p/Binaries/x/Linux/libY.so")},
    };
    for (const auto& Case : Cases)
    {
        EXPECT_STREQ(*Case.Joined, Case.Expected);
    }

    const FString Base = FPlatformProcess::BaseDir();
    ASSERT_GT(Base.Len(), 1);
    EXPECT_EQ((*Base)[0], TEXT('/'));
    EXPECT_EQ((*Base)[Base.Len() - 1], TEXT('/'));
    EXPECT_STREQ(*FPaths::ConvertRelativePathToFull(TEXT("/abs/P")), TEXT("/abs/P"));
    EXPECT_STREQ(*FPaths::ConvertRelativePathToFull(TEXT("../P")), *(Base + TEXT("../P")));
}
