// Setup's logic over Windows calls that do nothing, linked as Setup is: what this program imports
// is the compiler runtime's share, so that tools/cross-setup.sh can tell Setup's own calls apart.
#include <windows.h>

#include "Setup.h"

namespace
{

class NoWindowsCalls final : public IWindowsCalls
{
public:
    uint32_t SystemDirectory(char*, uint32_t) override { return 0; }
    uint32_t ModuleFileName(char*, uint32_t) override { return 0; }
    std::intptr_t SpawnWait(const std::string&, const std::vector<std::string>&) override { return -1; }
    bool Stat(const std::string&) override { return false; }
    bool RemoveFile(const std::string&) override { return false; }
    bool OpenRegistryKey(const std::string&, RegistryKey&) override { return false; }
    bool ReadRegistryString(RegistryKey, const std::string&, char*, uint32_t&) override { return false; }
    void CloseRegistryKey(RegistryKey) override {}
    void ShowMessage(const std::string&, const std::string&) override {}
};

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    NoWindowsCalls calls;
    return RunSetup(calls);
}
