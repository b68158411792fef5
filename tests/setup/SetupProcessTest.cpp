// The built Setup on the WinLayer stand-in, against the fake installer and a registry file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Process.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace
{

// Reads in binary, so line ends are compared byte for byte. A file that cannot be opened gives an
// empty string, because the failed stream's iterator range is empty.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SetupProcess : public testing::Test
{
protected:
    void SetUp() override
    {
        // The installer's path is written in lower case; the folders here are not.
        fs::create_directories(m_Root / "C/Windows/System32");
        fs::create_symlink(FAKE_MSIEXEC, m_Root / "C/Windows/System32/msiexec.exe");
        // Setup lies beside its package in D:\Kits and finds its own drive path from there.
        fs::create_directories(m_Root / "D/Kits");
        // Setup runs from D:\Kits, which is why the expected /package argument names D:\Kits.
        fs::copy_file(SETUP_PROGRAM, m_Setup);
        // The flag is added rather than set, so the copy's other permission bits stay as they
        // were.
        fs::permissions(m_Setup, fs::perms::owner_exec, fs::perm_options::add);
    }

    TestSupport::RunResult Run(const std::vector<std::string>& fakeSettings)
    {
        std::vector<std::string> env = {"ORVANE_WIN32_ROOT=" + m_Root.Path(),
                                        "ORVANE_WIN32_MESSAGE_LOG=" + m_Log,
                                        "FAKE_MSIEXEC_ARGS=" + m_Args};
        env.insert(env.end(), fakeSettings.begin(), fakeSettings.end());
        return TestSupport::RunProcess(m_Setup, {}, std::chrono::seconds(30), env);
    }

    // This is declared first because the members below are initialised from it, and members are
    // built in declaration order.
    TestSupport::TempFolder m_Root{"setup"};
    const std::string m_Setup = m_Root / "D/Kits/Setup";
    const std::string m_Args = m_Root / "args.txt";
    const std::string m_Log = m_Root / "messages.log";
    const std::string m_Marker = "C:\\Program Files\\Brantix\\Installers\\Orvane\\1.2.2.162\\optUE";
};

} // namespace

// The fake leaves the marker and writes an InstallDir ending in a backslash. Setup then prints the
// message with UEPlugin joined straight onto that folder.
TEST_F(SetupProcess, InstallsThenPointsAtThePlugin)
{
    auto result = Run({"FAKE_MSIEXEC_MARKER=" + m_Marker,
                       "FAKE_MSIEXEC_INSTALLDIR=C:\\Program Files\\Brantix\\Orvane\\"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(m_Args), "msiexec.exe\n/package\n\"D:\\Kits\\Orvane_1.2.2.162h__x64.msi_\"\n");
    const std::string line =
        "Unreal Engine Plugin: The Orvane Unreal Engine Plugin is compatible with Unreal Engine 4.15 and can be "
        "found at C:\\Program Files\\Brantix\\Orvane\\UEPlugin. Drop the contents of the Engine folder over your "
        "Unreal 4.15 install to use it.\n";
    EXPECT_EQ(result.out, line);
    // The message appears both on stdout and in the message log, with the same text.
    EXPECT_EQ(ReadFile(m_Log), line);
    EXPECT_EQ(result.err, "");
    // Setup only looks at the marker.
    EXPECT_TRUE(fs::exists(m_Root / "C/Program Files/Brantix/Installers/Orvane/1.2.2.162/optUE"));
}

// The installer's whole Windows exit code decides, not the 8 bits a Linux process keeps: 194 and
// 105 are the low bytes of 3010 and 1641.
TEST_F(SetupProcess, InstallerExitCodesThatMeanSuccess)
{
    struct Case
    {
        const char* exitCode;
        bool message;
    };
    // The marker and InstallDir are the same in every case, so only the installer's exit code
    // decides whether the message appears. 4294967295 is the largest code the fake accepts.
    const Case cases[] = {{"0", true},     {"3010", true},  {"1641", true}, {"1602", false}, {"1603", false},
                          {"66", false},   {"194", false},  {"105", false}, {"4294967295", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.exitCode);
        // The log is removed before each run, so finding it afterwards means this run showed the
        // message.
        fs::remove(m_Log);
        auto result = Run({"FAKE_MSIEXEC_MARKER=" + m_Marker, "FAKE_MSIEXEC_INSTALLDIR=C:\\Orvane\\",
                           std::string("FAKE_MSIEXEC_EXIT=") + c.exitCode});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // The recorded arguments show that the installer ran in every case, including the failing
        // ones.
        EXPECT_NE(ReadFile(m_Args), "");
        if (c.message)
        {
            EXPECT_EQ(result.out, "Unreal Engine Plugin: The Orvane Unreal Engine Plugin is compatible with Unreal "
                                  "Engine 4.15 and can be found at C:\\Orvane\\UEPlugin. Drop the contents of the "
                                  "Engine folder over your Unreal 4.15 install to use it.\n");
            EXPECT_TRUE(fs::exists(m_Log));
        }
        else
        {
            EXPECT_EQ(result.out, "");
            EXPECT_FALSE(fs::exists(m_Log));
        }
    }
}
