// Stands in for msiexec.exe in tests: records its arguments, leaves what a product package would
// (the option marker, the InstallDir registry value) and ends with a chosen exit code.
//
//   FAKE_MSIEXEC_ARGS        host file that receives argv, one argument per line
//   FAKE_MSIEXEC_MARKER      drive path of a marker file to create
//   FAKE_MSIEXEC_INSTALLDIR  value of InstallDir to write, under FAKE_MSIEXEC_KEY
//                            (default Software\Brantix\Brantix Orvane 1.2.2)
//   FAKE_MSIEXEC_EXIT        Windows exit code, 0 to 4294967295 (default 0)
// Drive paths and the registry file follow the ORVANE_WIN32_* settings it inherits.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "WinLayer.h"

namespace
{

const char* Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

int Fail(const std::string& what)
{
    std::cerr << "fake msiexec: " << what << std::endl;
    return 97;
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* path = Setting("FAKE_MSIEXEC_ARGS"))
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < argc; ++i)
            out << argv[i] << '\n';
        if (!out.flush())
            return Fail(std::string("cannot write ") + path);
    }

    WinLayer::Layer layer(WinLayer::Settings::FromEnvironment());
    if (const char* marker = Setting("FAKE_MSIEXEC_MARKER"))
    {
        std::string host;
        if (!layer.MapPath(marker, host))
            return Fail(std::string("not a drive path: ") + marker);
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(host).parent_path(), error);
        if (!std::ofstream(host, std::ios::binary))
            return Fail("cannot create " + host);
    }
    if (const char* folder = Setting("FAKE_MSIEXEC_INSTALLDIR"))
    {
        const char* key = Setting("FAKE_MSIEXEC_KEY");
        if (layer.RegSetString(key ? key : "Software\\Brantix\\Brantix Orvane 1.2.2", "InstallDir", folder) !=
            WinLayer::RegStatus::Success)
            return Fail("cannot write InstallDir");
    }

    const char* code = Setting("FAKE_MSIEXEC_EXIT");
    if (!code)
        return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(code, &end, 10);
    if (*end != '\0' || code[0] == '-' || errno != 0 || value > UINT32_MAX)
        return Fail(std::string("FAKE_MSIEXEC_EXIT is not 0 to 4294967295: ") + code);
    WinLayer::ExitProcess(static_cast<uint32_t>(value));
}
