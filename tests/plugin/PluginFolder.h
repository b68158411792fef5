// Where the engine finds the plug-in in the tests: the build's staged plug-in folder, with its
// libraries, or a folder that holds only the descriptor (no client SDK library).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Interfaces/IPluginManager.h"

namespace PluginTest
{

inline testing::AssertionResult UsePluginAt(const std::string& DescriptorFile)
{
    FString Why;
    if (!IPluginManager::Get().AddPlugin(FString(DescriptorFile.c_str()), Why))
    {
        return testing::AssertionFailure() << TCHAR_TO_ANSI(*Why);
    }
    return testing::AssertionSuccess();
}

inline testing::AssertionResult UseStagedPlugin()
{
    return UsePluginAt(FLOWLANE_PLUGIN_DESCRIPTOR);
}

// The descriptor copied alone into Folder, and the plug-in taken from there.
inline testing::AssertionResult UseDescriptorOnlyPluginIn(const std::string& Folder)
{
    const std::string Copy = Folder + "/BrantixFlowlane.uplugin";
    std::error_code Error;
    std::filesystem::copy_file(FLOWLANE_PLUGIN_DESCRIPTOR, Copy, std::filesystem::copy_options::overwrite_existing,
                               Error);
    if (Error)
    {
        return testing::AssertionFailure() << Copy << ": " << Error.message();
    }
    return UsePluginAt(Copy);
}

} // namespace PluginTest
