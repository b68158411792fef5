// The bootstrapper's logic against a fake of the Windows calls that keeps Windows' buffer rules.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Setup.h"

namespace
{

// The key is named by the short version. The "key of the full version" case below shows that a key
// ending in .162 is not read.
const std::string kKey = "Software\\Brantix\\Brantix Orvane 1.2.2";
// Both markers are under the full version on drive C, which the fake's default system directory
// names as the system drive. One is in the x86 Program Files folder, the other in the native one.
const std::string kX86Marker = "C:\\Program Files (x86)\\Brantix\\Installers\\Orvane\\1.2.2.162\\optUE";
const std::string kNativeMarker = "C:\\Program Files\\Brantix\\Installers\\Orvane\\1.2.2.162\\optUE";
// The folder text goes between the head and the tail with nothing added. A folder without a
// trailing backslash therefore runs straight into "UEPlugin".
const std::string kMessageHead =
    "The Orvane Unreal Engine Plugin is compatible with Unreal Engine 4.15 and can be found at ";
const std::string kMessageTail =
    "UEPlugin. Drop the contents of the Engine folder over your Unreal 4.15 install to use it.";

struct RegValue
{
    bool isString;
    std::string text;
};

// Tests set systemDirectory, modulePath, spawnResult, files and registry before the call.
// Afterwards they check the records in spawns, statted, removed, messages, keysOpen and
// registryReads.
class FakeWindows : public IWindowsCalls
{
public:
    std::string systemDirectory = "C:\\Windows\\System32";
    std::string modulePath = "D:\\Kits\\Setup.exe";
    std::intptr_t spawnResult = 0;
    std::set<std::string> files;
    std::map<std::string, std::map<std::string, RegValue>> registry;

    std::vector<std::pair<std::string, std::vector<std::string>>> spawns;
    std::vector<std::string> statted;
    std::vector<std::string> removed;
    std::vector<std::pair<std::string, std::string>> messages; // text, caption
    // This goes up on each successful open and down on each close, so a zero after a run means
    // every opened key was closed.
    int keysOpen = 0;
    int registryReads = 0;

    // When the buffer is too small, nothing is written and the size needed, terminator included,
    // is returned; on success the length without the terminator is returned. Example:
    // "C:\Windows\System32" has 19 characters. A size of 19 returns 20, and a size of 20 copies 20
    // bytes and returns 19.
    uint32_t SystemDirectory(char* buffer, uint32_t size) override
    {
        if (systemDirectory.size() + 1 > size)
            return static_cast<uint32_t>(systemDirectory.size() + 1);
        std::memcpy(buffer, systemDirectory.c_str(), systemDirectory.size() + 1);
        return static_cast<uint32_t>(systemDirectory.size());
    }

    // An empty path returns 0, as a failure. On truncation, size-1 characters and a terminator are
    // written and size itself is returned. A caller can only tell truncation from a result equal
    // to size: a 10-character path with size 10 gives 9 characters and returns 10.
    uint32_t ModuleFileName(char* buffer, uint32_t size) override
    {
        if (modulePath.empty())
            return 0;
        if (modulePath.size() >= size)
        {
            std::memcpy(buffer, modulePath.data(), size - 1);
            buffer[size - 1] = '\0';
            return size;
        }
        std::memcpy(buffer, modulePath.c_str(), modulePath.size() + 1);
        return static_cast<uint32_t>(modulePath.size());
    }

    // Each call is recorded and answers spawnResult, whatever the arguments are.
    std::intptr_t SpawnWait(const std::string& program, const std::vector<std::string>& argv) override
    {
        spawns.emplace_back(program, argv);
        return spawnResult;
    }

    // Every probe is recorded, which is how MarkerCandidatesInOrder checks the order and stop
    // point of the search.
    bool Stat(const std::string& path) override
    {
        statted.push_back(path);
        return files.count(path) != 0;
    }

    // Attempts on files that do not exist are recorded too. The result tells whether a file was
    // there.
    bool RemoveFile(const std::string& path) override
    {
        removed.push_back(path);
        return files.erase(path) != 0;
    }

    // The handle is the address of the key's inner map. Because the count is checked first,
    // registry[subKey] never inserts, and a missing key fails without being counted as open.
    bool OpenRegistryKey(const std::string& subKey, RegistryKey& key) override
    {
        if (registry.count(subKey) == 0)
            return false;
        ++keysOpen;
        key = reinterpret_cast<RegistryKey>(&registry[subKey]);
        return true;
    }

    // Failures leave junk in the buffer, as the registry may.
    bool ReadRegistryString(RegistryKey key, const std::string& valueName, char* buffer, uint32_t& size) override
    {
        ++registryReads;
        auto& values = *reinterpret_cast<std::map<std::string, RegValue>*>(key);
        auto found = values.find(valueName);
        if (found == values.end() || !found->second.isString)
        {
            std::memset(buffer, '?', size);
            return false;
        }
        const std::string& text = found->second.text;
        uint32_t room = size;
        size = static_cast<uint32_t>(text.size() + 1);
        if (room < size)
        {
            std::memcpy(buffer, text.data(), room);
            return false;
        }
        std::memcpy(buffer, text.c_str(), size);
        return true;
    }

    void CloseRegistryKey(RegistryKey) override { --keysOpen; }

    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.emplace_back(text, caption);
    }
};

} // namespace

TEST(SetupTexts, VersionsPackageNameAndMessage)
{
    EXPECT_EQ(ShortVersion(), "1.2.2");
    EXPECT_EQ(FullVersion(), "1.2.2.162");
    EXPECT_EQ(PackageFileName(), "Orvane_1.2.2.162h__x64.msi_");
    EXPECT_EQ(PluginMessage("F\\"), kMessageHead + "F\\" + kMessageTail);
    EXPECT_STREQ(kPluginCaption, "Unreal Engine Plugin");

    // Only spaces turn into dots, one for each space, including leading and trailing ones. A tab
    // is left as it is.
    EXPECT_EQ(DotsForSpaces(""), "");
    EXPECT_EQ(DotsForSpaces("1.2.2.162"), "1.2.2.162");
    EXPECT_EQ(DotsForSpaces(" 1.2  beta "), ".1.2..beta.");
    EXPECT_EQ(DotsForSpaces("a\tb"), "a\tb");
}

TEST(Setup, StartsTheInstallerOfTheSystemDriveOnThePackageBesideItself)
{
    struct Case
    {
        std::string systemDirectory;
        std::string modulePath;
        std::string program;
        std::string package;
    };
    // The installer's drive comes from the system directory's first letter. The rest of its path
    // is always lower-case windows\system32, even for E:\WINNT\SYSTEM32. The package sits beside
    // Setup and is quoted as part of the argument, even in a folder with a space.
    const Case cases[] = {
        {"C:\\Windows\\System32", "D:\\Kits\\Setup.exe", "C:\\windows\\system32\\msiexec.exe",
         "\"D:\\Kits\\Orvane_1.2.2.162h__x64.msi_\""},
        {"E:\\WINNT\\SYSTEM32", "E:\\My Kits\\v1.2\\Setup.exe", "E:\\windows\\system32\\msiexec.exe",
         "\"E:\\My Kits\\v1.2\\Orvane_1.2.2.162h__x64.msi_\""},
    };
    for (const Case& c : cases)
    {
        FakeWindows windows;
        windows.systemDirectory = c.systemDirectory;
        windows.modulePath = c.modulePath;
        EXPECT_EQ(RunSetup(windows), 0);
        ASSERT_EQ(windows.spawns.size(), 1u) << c.modulePath;
        EXPECT_EQ(windows.spawns[0].first, c.program);
        EXPECT_EQ(windows.spawns[0].second, (std::vector<std::string>{"msiexec.exe", "/package", c.package}));
    }
}

// 3010 and 1641 are installations that succeeded and want a restart; everything else, a failure,
// a cancel (1602) or a program that did not start (-1), ends Setup silently.
TEST(Setup, OnlyASuccessfulInstallationLeadsToTheMessage)
{
    struct Case
    {
        std::intptr_t result;
        bool installed;
    };
    const Case cases[] = {{0, true},      {3010, true},  {1641, true}, {1602, false}, {1603, false},
                          {1, false},     {-1, false},   {194, false}, {3011, false}, {1640, false},
                          {-3010, false}, {0x100000BC2, false}};
    for (const Case& c : cases)
    {
        FakeWindows windows;
        windows.spawnResult = c.result;
        windows.files = {kX86Marker, kNativeMarker};
        windows.registry[kKey]["InstallDir"] = {true, "C:\\Orvane\\"};
        // The rule is checked directly and also through RunSetup. When the install fails, there
        // are no probes and no registry reads, so Setup stops before it looks for a marker.
        EXPECT_EQ(InstallationSucceeded(c.result), c.installed) << c.result;
        EXPECT_EQ(RunSetup(windows), 0);
        if (c.installed)
        {
            ASSERT_EQ(windows.messages.size(), 1u) << c.result;
            EXPECT_EQ(windows.messages[0].first, kMessageHead + "C:\\Orvane\\" + kMessageTail);
        }
        else
        {
            EXPECT_TRUE(windows.messages.empty()) << c.result;
            EXPECT_TRUE(windows.statted.empty());
            EXPECT_EQ(windows.registryReads, 0);
        }
    }
}

TEST(Setup, OwnPathThatCannotBeReadWholeStartsNothing)
{
    // An empty result is the fake's failure. A 273-character path is one that Setup cannot read
    // whole. Neither leads to a spawn or a message.
    for (const std::string& path : {std::string(), "D:\\" + std::string(260, 'k') + "\\Setup.exe"})
    {
        FakeWindows windows;
        windows.modulePath = path;
        EXPECT_EQ(RunSetup(windows), 0);
        EXPECT_TRUE(windows.spawns.empty()) << path.size();
        EXPECT_TRUE(windows.messages.empty());
    }
}

TEST(Setup, MessageOnlyWhenTheMarkerOfTheFullVersionExistsAndMarkersStay)
{
    struct Case
    {
        std::set<std::string> files;
        bool shown;
    };
    // Only the full version's marker on the system drive counts. A short-version folder or drive D
    // does not. No registry is set here, which is harmless: the message still appears with empty
    // folder text.
    const Case cases[] = {
        {{kX86Marker}, true},
        {{kNativeMarker}, true},
        {{kX86Marker, kNativeMarker}, true},
        {{}, false},
        {{"C:\\Program Files\\Brantix\\Installers\\Orvane\\1.2.2\\optUE"}, false},
        {{"D:\\Program Files\\Brantix\\Installers\\Orvane\\1.2.2.162\\optUE"}, false},
    };
    for (const Case& c : cases)
    {
        FakeWindows windows;
        windows.files = c.files;
        EXPECT_EQ(RunSetup(windows), 0);
        EXPECT_EQ(windows.messages.size(), c.shown ? 1u : 0u) << (c.files.empty() ? "" : *c.files.begin());
        if (c.shown)
        {
            EXPECT_EQ(windows.messages[0].second, "Unreal Engine Plugin");
        }
        // RunSetup removes nothing, so every marker is still there afterwards.
        EXPECT_TRUE(windows.removed.empty());
        EXPECT_EQ(windows.files, c.files);
    }
}

TEST(Setup, MarkerCandidatesInOrder)
{
    FakeWindows windows;
    windows.systemDirectory = "E:\\Windows\\System32";
    EXPECT_FALSE(HasInstallerOption(windows, "Orvane", "1.2 beta", "optUE"));
    // The x86 folder is probed before the native one. In each, the version is tried first as
    // given, then with its spaces turned into dots.
    EXPECT_EQ(windows.statted, (std::vector<std::string>{
                                   "E:\\Program Files (x86)\\Brantix\\Installers\\Orvane\\1.2 beta\\optUE",
                                   "E:\\Program Files (x86)\\Brantix\\Installers\\Orvane\\1.2.beta\\optUE",
                                   "E:\\Program Files\\Brantix\\Installers\\Orvane\\1.2 beta\\optUE",
                                   "E:\\Program Files\\Brantix\\Installers\\Orvane\\1.2.beta\\optUE",
                               }));

    windows.statted.clear();
    windows.files = {"E:\\Program Files\\Brantix\\Installers\\Orvane\\1.2.beta\\optUE"};
    EXPECT_TRUE(HasInstallerOption(windows, "Orvane", "1.2 beta", "optUE"));
    // The search stops at the first marker that exists. The native dotted candidate is the fourth
    // probe, and the x86 one as given is the first.
    EXPECT_EQ(windows.statted.size(), 4u);
    windows.files = {"E:\\Program Files (x86)\\Brantix\\Installers\\Orvane\\1.2 beta\\optUE"};
    windows.statted.clear();
    EXPECT_TRUE(HasInstallerOption(windows, "Orvane", "1.2 beta", "optUE"));
    EXPECT_EQ(windows.statted.size(), 1u);
    EXPECT_TRUE(windows.removed.empty());
}

TEST(Setup, FolderTextFromTheRegistryValue)
{
    struct Case
    {
        const char* what;
        std::map<std::string, std::map<std::string, RegValue>> registry;
        std::string folder;
    };
    const std::string longest(255, 'x');
    // Any failure to read the value gives empty folder text, yet the message is still shown. 255
    // characters is the longest text read whole; 256 gives nothing.
    const Case cases[] = {
        {"trailing backslash", {{kKey, {{"InstallDir", {true, "C:\\Program Files\\Brantix\\Orvane\\"}}}}},
         "C:\\Program Files\\Brantix\\Orvane\\"},
        {"no trailing backslash", {{kKey, {{"InstallDir", {true, "C:\\Orvane"}}}}}, "C:\\Orvane"},
        {"255 characters fill the buffer", {{kKey, {{"InstallDir", {true, longest}}}}}, longest},
        {"256 characters are too long", {{kKey, {{"InstallDir", {true, longest + "y"}}}}}, ""},
        {"another type", {{kKey, {{"InstallDir", {false, ""}}}}}, ""},
        {"value missing", {{kKey, {{"Path", {true, "C:\\Orvane\\"}}}}}, ""},
        {"key missing", {}, ""},
        {"key of the full version", {{kKey + ".162", {{"InstallDir", {true, "C:\\Orvane\\"}}}}}, ""},
    };
    for (const Case& c : cases)
    {
        FakeWindows windows;
        windows.files = {kNativeMarker};
        windows.registry = c.registry;
        EXPECT_EQ(RunSetup(windows), 0);
        ASSERT_EQ(windows.messages.size(), 1u) << c.what;
        EXPECT_EQ(windows.messages[0].first, kMessageHead + c.folder + kMessageTail) << c.what;
        // Keys are closed even when the read fails.
        EXPECT_EQ(windows.keysOpen, 0) << c.what;
    }
}

TEST(Setup, ConsumeInstallerOptionDeletesOnlyUnderProgramFiles)
{
    const std::string dottedX64 = "C:\\Program Files\\Brantix\\Installers\\Orvane\\1.2.beta\\optUE";
    const std::string blankX64 = "C:\\Program Files\\Brantix\\Installers\\Orvane\\1.2 beta\\optUE";
    struct Case
    {
        std::string version;
        std::set<std::string> files;
        bool found;
        std::vector<std::string> removed;
        std::set<std::string> left;
    };
    // A marker found in the x86 folder ends the search and nothing is removed. When the first
    // marker found is native, every native candidate is removed in order, including ones that are
    // missing. A version without spaces gives the same path twice, so that path is removed twice.
    const Case cases[] = {
        {"1.2.2.162", {kX86Marker}, true, {}, {kX86Marker}},
        {"1.2.2.162", {kNativeMarker}, true, {kNativeMarker, kNativeMarker}, {}},
        {"1.2.2.162", {kX86Marker, kNativeMarker}, true, {}, {kX86Marker, kNativeMarker}},
        {"1.2.2.162", {}, false, {}, {}},
        {"1.2 beta", {dottedX64, blankX64}, true, {blankX64, dottedX64}, {}},
        {"1.2 beta", {dottedX64}, true, {blankX64, dottedX64}, {}},
    };
    for (const Case& c : cases)
    {
        FakeWindows windows;
        windows.files = c.files;
        EXPECT_EQ(ConsumeInstallerOption(windows, "Orvane", c.version, "optUE"), c.found);
        EXPECT_EQ(windows.removed, c.removed) << c.version << " " << c.files.size();
        EXPECT_EQ(windows.files, c.left);
    }
}
