// The Windows stand-in: drive paths under a root, files, processes, registry calls, message box.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "WinLayer.h"

namespace fs = std::filesystem;
using WinLayer::Layer;
using WinLayer::RegStatus;

namespace
{

// Reads the whole file as bytes; a missing file yields an empty string, since the failed stream
// gives an empty iterator range.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, so a file can be placed at any depth under the root.
void WriteFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class WinLayerTest : public testing::Test
{
protected:
    // Each drive is a one-letter folder under the temporary root; the module path and message log
    // are fixed so the checks can compare exact strings.
    Layer MakeLayer()
    {
        WinLayer::Settings settings;
        settings.root = m_Root.Path();
        settings.modulePath = "D:\\Kits\\Setup.exe";
        settings.messageLog = m_Root / "messages.log";
        return Layer(settings);
    }

    // A fresh temporary folder per test, so no file placed by one test reaches another.
    TestSupport::TempFolder m_Root{"winlayer"};
};

} // namespace

TEST(DrivePath, ParsesAsWindowsDoes)
{
    struct Case
    {
        std::string path;
        char drive;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"C:\\a\\b", 'C', {"a", "b"}},
        {"c:/a//b\\", 'C', {"a", "b"}},
        {"D:\\a\\.\\..\\..\\b", 'D', {"b"}},
        {"E:\\", 'E', {}},
        {"z:\\Program Files (x86)\\x y", 'Z', {"Program Files (x86)", "x y"}},
    };
    for (const Case& c : cases)
    {
        char drive = 0;
        std::vector<std::string> parts;
        ASSERT_TRUE(WinLayer::ParseDrivePath(c.path, drive, parts)) << c.path;
        EXPECT_EQ(drive, c.drive);
        EXPECT_EQ(parts, c.parts);
    }
    // Refused: a bare C:, a drive-relative C:a, a relative path, a UNC path, a root-relative path
    // with either separator, a digit as drive and a two-letter drive.
    for (const char* bad : {"", "C:", "C:a\\b", "a\\b", "\\\\server\\share\\x", "1:\\x", "\\a", "/a", "CC:\\a"})
    {
        char drive = 0;
        std::vector<std::string> parts;
        EXPECT_FALSE(WinLayer::ParseDrivePath(bad, drive, parts)) << bad;
    }
}

TEST(DrivePath, FromHostPathUnderTheRoot)
{
    struct Case
    {
        std::string root;
        std::string host;
        std::string drivePath; // empty: none
    };
    // The first component below the root must be a single letter, taken upper-case: /r/d gives
    // D:\. Roots match whole components, so /rx is not under /r, and the root alone maps to no
    // drive path.
    const Case cases[] = {
        {"/r", "/r/D/Kits/Setup", "D:\\Kits\\Setup"},
        {"/r", "/r/d", "D:\\"},
        {"/", "/C/x", "C:\\x"},
        {"/r", "/r/DD/x", ""},
        {"/r", "/rx/D/a", ""},
        {"/r", "/other/D/a", ""},
        {"/r", "/r", ""},
        {"/r", "/r/1/a", ""},
    };
    for (const Case& c : cases)
    {
        std::string drivePath;
        EXPECT_EQ(WinLayer::HostToDrivePath(c.root, c.host, drivePath), !c.drivePath.empty()) << c.host;
        if (!c.drivePath.empty())
        {
            EXPECT_EQ(drivePath, c.drivePath);
        }
    }
}

TEST_F(WinLayerTest, MapsDrivePathsUnderTheRootWhateverTheCase)
{
    WriteFile(m_Root / "C/Windows/System32/msiexec.exe", "");
    Layer layer = MakeLayer();
    struct Case
    {
        std::string drivePath;
        std::string host;
    };
    // An existing component takes its name on disk whatever the case given; a missing one, like
    // New Folder, keeps the case given; .. cannot leave the drive folder; a drive with no folder
    // yet still maps.
    const Case cases[] = {
        {"c:\\WINDOWS\\system32\\MsiExec.exe", "C/Windows/System32/msiexec.exe"},
        {"C:\\windows\\New Folder\\x", "C/Windows/New Folder/x"},
        {"C:\\..\\..\\etc\\passwd", "C/etc/passwd"},
        {"Q:\\a", "Q/a"},
    };
    for (const Case& c : cases)
    {
        std::string host;
        ASSERT_TRUE(layer.MapPath(c.drivePath, host)) << c.drivePath;
        EXPECT_EQ(host, m_Root / c.host);
    }
    std::string host;
    // A path without a drive letter maps to nothing.
    EXPECT_FALSE(layer.MapPath("Windows\\System32", host));
}

TEST_F(WinLayerTest, StatAndDeleteFile)
{
    WriteFile(m_Root / "C/Program Files/Brantix/optUE", "");
    Layer layer = MakeLayer();
    // Stat answers for files and folders alike, ignoring case, and refuses a path with no drive.
    EXPECT_TRUE(layer.Stat("C:\\program files\\brantix\\OPTUE"));
    EXPECT_TRUE(layer.Stat("C:\\Program Files"));
    EXPECT_FALSE(layer.Stat("C:\\Program Files\\Brantix\\other"));
    EXPECT_FALSE(layer.Stat("Program Files"));

    // DeleteFile refuses a folder and leaves it in place; deleting the same file twice fails the
    // second time.
    EXPECT_FALSE(layer.DeleteFile("C:\\Program Files\\Brantix"));
    EXPECT_TRUE(fs::exists(m_Root / "C/Program Files/Brantix"));
    EXPECT_TRUE(layer.DeleteFile("C:\\Program Files\\Brantix\\optUE"));
    EXPECT_FALSE(layer.Stat("C:\\Program Files\\Brantix\\optUE"));
    EXPECT_FALSE(layer.DeleteFile("C:\\Program Files\\Brantix\\optUE"));
}

TEST_F(WinLayerTest, SystemFolderAndModulePathKeepTheBufferRules)
{
    Layer layer = MakeLayer();
    char buffer[32];
    // Filled with x so an untouched buffer shows.
    std::memset(buffer, 'x', sizeof(buffer));
    // The system folder C:\Windows\System32 has 19 characters: room for 19 returns 20, while room
    // for 20 returns the length 19.
    EXPECT_EQ(layer.GetSystemDirectory(buffer, 19), 20u); // too small: size needed, buffer untouched
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(layer.GetSystemDirectory(buffer, 20), 19u);
    EXPECT_STREQ(buffer, "C:\\Windows\\System32");

    // The module path follows a different rule: its 17 characters fit in 18 and 17 is returned;
    // with 10 it writes 9 characters and a terminator and returns 10, the buffer size.
    EXPECT_EQ(layer.GetModuleFileName(buffer, 18), 17u);
    EXPECT_STREQ(buffer, "D:\\Kits\\Setup.exe");
    EXPECT_EQ(layer.GetModuleFileName(buffer, 10), 10u); // cut to fit and terminated
    EXPECT_STREQ(buffer, "D:\\Kits\\S");

    // Settings that are not drive paths make both calls return 0 and print "not a drive path";
    // with the module path empty, the message names the environment variable that can supply it.
    WinLayer::Settings wrong;
    wrong.root = m_Root.Path();
    wrong.systemDirectory = "System32";
    wrong.modulePath = "Setup.exe";
    Layer misconfigured(wrong);
    testing::internal::CaptureStderr();
    EXPECT_EQ(misconfigured.GetSystemDirectory(buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(misconfigured.GetModuleFileName(buffer, sizeof(buffer)), 0u);
    wrong.modulePath.clear(); // this test program lies in no drive folder of the root
    EXPECT_EQ(Layer(wrong).GetModuleFileName(buffer, sizeof(buffer)), 0u);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("not a drive path"), std::string::npos) << errors;
    EXPECT_NE(errors.find("ORVANE_WIN32_MODULE_PATH"), std::string::npos) << errors;
}

TEST_F(WinLayerTest, SpawnPassesArgumentsVerbatimAndWaits)
{
    fs::create_directories(m_Root / "C/bin");
    // The link lets the drive path C:\bin\sh reach a real shell; C:\BIN\sh finds it too, since
    // names are matched without regard to case.
    fs::create_symlink("/bin/sh", m_Root / "C/bin/sh");
    Layer layer = MakeLayer();
    const std::string out = m_Root / "args.txt";
    // The child is a shell; what it receives shows that no shell stood between.
    EXPECT_EQ(layer.SpawnWait("C:\\BIN\\sh", {"sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out, "\"D:\\Kits\\a b\"",
                                              "$HOME", "*", ""}),
              0);
    // The script's $0 is the output path and each later argument becomes one line unchanged:
    // quotes kept, $HOME and * unexpanded, the empty argument an empty line.
    EXPECT_EQ(ReadFile(out), "\"D:\\Kits\\a b\"\n$HOME\n*\n\n");

    struct Case
    {
        std::string script;
        std::intptr_t result;
    };
    // A child reports its whole Windows exit code through ORVANE_WIN32_EXIT_FD; the report counts
    // only when its low 8 bits are what the host saw.
    const Case cases[] = {
        {"exit 7", 7},
        {"exit 255", 255},
        {"kill -9 $$", 128 + 9},
        {"printf 3010 >&$ORVANE_WIN32_EXIT_FD; exit 194", 3010},
        {"printf 1641 >&$ORVANE_WIN32_EXIT_FD; exit 105", 1641},
        {"printf 4294967295 >&$ORVANE_WIN32_EXIT_FD; exit 255", 4294967295},
        {"printf 3010 >&$ORVANE_WIN32_EXIT_FD; exit 7", 7},
        {"printf 4294967296 >&$ORVANE_WIN32_EXIT_FD; exit 0", 0},
        {"printf 12x >&$ORVANE_WIN32_EXIT_FD; exit 12", 12},
        {"printf 3010 >&$ORVANE_WIN32_EXIT_FD; kill -9 $$", 128 + 9},
    };
    // Plain exits pass through and a signal gives 128 plus its number. Reports count when their
    // low 8 bits match: 3010 mod 256 is 194, 1641 mod 256 is 105, 4294967295 mod 256 is 255.
    // Against exit 7, 3010 fails; 4294967296 exceeds 32 bits and 12x is no number, so the exit
    // code stands; a kill after a report gives the signal code.
    for (const Case& c : cases)
        EXPECT_EQ(layer.SpawnWait("C:\\bin\\sh", {"sh", "-c", c.script}), c.result) << c.script;

    WriteFile(m_Root / "C/bin/plain", "#!/bin/sh\n");
    // -1 for a missing program, a relative path, a folder, a file created without an execute bit,
    // and an empty argument list.
    for (const char* program : {"C:\\bin\\missing", "bin\\sh", "C:\\bin", "C:\\bin\\plain"})
        EXPECT_EQ(layer.SpawnWait(program, {"x"}), -1) << program;
    EXPECT_EQ(layer.SpawnWait("C:\\bin\\sh", {}), -1);
}

TEST_F(WinLayerTest, RegistryCallsAnswerAsTheRegistry)
{
    WriteFile(m_Root / "HKEY_LOCAL_MACHINE.txt",
              "[Software\\Brantix\\Brantix Orvane 1.2.2]\nInstallDir=C:\\Orvane\\\nBuild=dword:a2\n");
    Layer layer = MakeLayer();
    Layer::RegKey key = 0;
    // Keys are read from HKEY_LOCAL_MACHINE.txt under the root; a key whose last segment differs
    // is not found.
    EXPECT_EQ(layer.RegOpenKey("Software\\Brantix\\Brantix Orvane 1.2.3", key), RegStatus::FileNotFound);
    // Key names are exact but for case: blanks at their ends count.
    for (const char* near : {"Software\\Brantix\\Brantix Orvane 1.2.2 ", "Software\\ Brantix", "Software \\Brantix"})
        EXPECT_EQ(layer.RegOpenKey(near, key), RegStatus::FileNotFound) << near;
    Layer::RegKey parent = 0;
    // A parent key opens even though it only appears through its child's key line.
    ASSERT_EQ(layer.RegOpenKey("SOFTWARE\\Brantix", parent), RegStatus::Success);
    ASSERT_EQ(layer.RegOpenKey("software\\brantix\\brantix orvane 1.2.2", key), RegStatus::Success);

    char buffer[16];
    uint32_t size = sizeof(buffer);
    EXPECT_EQ(layer.RegGetString(key, "installdir", buffer, size), RegStatus::Success);
    EXPECT_EQ(size, 11u);
    EXPECT_STREQ(buffer, "C:\\Orvane\\");

    size = 11; // exactly the value and its terminator
    EXPECT_EQ(layer.RegGetString(key, "InstallDir", buffer, size), RegStatus::Success);
    std::memset(buffer, 'x', sizeof(buffer));
    size = 10;
    // One byte short: MoreData, size set to the 11 needed, and the 10 characters copied with no
    // terminator, so the eleventh byte keeps its x.
    EXPECT_EQ(layer.RegGetString(key, "InstallDir", buffer, size), RegStatus::MoreData);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(std::string(buffer, 11), "C:\\Orvane\\x"); // no terminator
    size = 0;
    // A null buffer only asks for the size, and that counts as Success.
    EXPECT_EQ(layer.RegGetString(key, "InstallDir", nullptr, size), RegStatus::Success);
    EXPECT_EQ(size, 11u);

    size = sizeof(buffer);
    // A dword value cannot be read as a string; a missing name and a value in a child key both
    // give FileNotFound.
    EXPECT_EQ(layer.RegGetString(key, "Build", buffer, size), RegStatus::UnsupportedType);
    EXPECT_EQ(layer.RegGetString(key, "Missing", buffer, size), RegStatus::FileNotFound);
    EXPECT_EQ(layer.RegGetString(parent, "InstallDir", buffer, size), RegStatus::FileNotFound);

    EXPECT_EQ(layer.RegCloseKey(key), RegStatus::Success);
    // A closed handle is unknown afterwards: a second close and any later read give InvalidHandle.
    EXPECT_EQ(layer.RegCloseKey(key), RegStatus::InvalidHandle);
    EXPECT_EQ(layer.RegGetString(key, "InstallDir", buffer, size), RegStatus::InvalidHandle);
}

TEST_F(WinLayerTest, RegistryFileMissingOrMalformed)
{
    Layer layer = MakeLayer();
    Layer::RegKey key = 0;
    // With no registry file, every key is missing.
    EXPECT_EQ(layer.RegOpenKey("Software", key), RegStatus::FileNotFound);

    const std::string path = m_Root / "HKEY_LOCAL_MACHINE.txt";
    const std::string broken = "[Software\\Brantix\nInstallDir=C:\\Orvane\\\n";
    WriteFile(path, broken);
    testing::internal::CaptureStderr();
    // A malformed file is read as empty for lookups and its fault is printed with its line.
    EXPECT_EQ(layer.RegOpenKey("Software", key), RegStatus::FileNotFound);
    // Never written over: the file is someone's to mend.
    EXPECT_EQ(layer.RegSetString("Software", "InstallDir", "C:\\"), RegStatus::AccessDenied);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("line 1: key line without a closing ]"), std::string::npos) << errors;
    EXPECT_EQ(ReadFile(path), broken);

    // One byte over 1 MiB, all comment lines, is refused for its size alone, before any parse.
    WriteFile(path, std::string((1 << 20) + 1, ';'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(layer.RegOpenKey("Software", key), RegStatus::FileNotFound);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("larger than 1 MiB"), std::string::npos);
}

TEST_F(WinLayerTest, RegSetStringWritesTheFile)
{
    const std::string path = m_Root / "HKEY_LOCAL_MACHINE.txt";
    Layer layer = MakeLayer();
    // Each call writes the whole file, keys in the order first set; a value with a line break is
    // refused and writes nothing.
    EXPECT_EQ(layer.RegSetString("Software\\Other", "Keep", "1"), RegStatus::Success);
    EXPECT_EQ(layer.RegSetString("Software\\Brantix\\Brantix Orvane 1.2.2", "InstallDir", "C:\\Orvane\\"),
              RegStatus::Success);
    EXPECT_EQ(layer.RegSetString("Software\\Other", "Bad", "a\nb"), RegStatus::InvalidParameter);
    EXPECT_EQ(ReadFile(path),
              "[Software\\Other]\nKeep=1\n[Software\\Brantix\\Brantix Orvane 1.2.2]\nInstallDir=C:\\Orvane\\\n");
    // No file named with .new is left beside the registry file after the writes.
    EXPECT_FALSE(fs::exists(path + ".new"));
}

TEST_F(WinLayerTest, MessageBoxGoesToStandardOutputAndTheLog)
{
    Layer layer = MakeLayer();
    testing::internal::CaptureStdout();
    // Each message is printed as caption, colon, blank and text, and appended to the log in the
    // same form.
    layer.MessageBox("first text", "Caption");
    layer.MessageBox("second", "Unreal Engine Plugin");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Caption: first text\nUnreal Engine Plugin: second\n");
    EXPECT_EQ(ReadFile(m_Root / "messages.log"), "Caption: first text\nUnreal Engine Plugin: second\n");
}
