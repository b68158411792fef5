// Setup on Windows: the bootstrapper over the Windows API.
#ifdef _WIN32

#include <windows.h>

#include <process.h>
#include <sys/stat.h>

#include "Setup.h"

namespace
{

// Maps each IWindowsCalls member onto one Windows API or CRT call, with no state beyond the module
// handle.
class WindowsApiCalls final : public IWindowsCalls
{
public:
    explicit WindowsApiCalls(HINSTANCE instance) : m_Instance(instance) {}

    uint32_t SystemDirectory(char* buffer, uint32_t size) override
    {
        return GetSystemDirectoryA(buffer, size);
    }

    uint32_t ModuleFileName(char* buffer, uint32_t size) override
    {
        return GetModuleFileNameA(m_Instance, buffer, size);
    }

    std::intptr_t SpawnWait(const std::string& program, const std::vector<std::string>& argv) override
    {
        // The pointers point into argv's strings, which live until _spawnv returns; the trailing
        // nullptr ends the list, as _spawnv requires.
        std::vector<const char*> args;
        for (const std::string& arg : argv)
            args.push_back(arg.c_str());
        args.push_back(nullptr);
        // _P_WAIT blocks until the child exits and yields its exit code, or -1 when it could not
        // be started.
        return _spawnv(_P_WAIT, program.c_str(), args.data());
    }

    bool Stat(const std::string& path) override
    {
        struct _stat status;
        return _stat(path.c_str(), &status) == 0;
    }

    bool RemoveFile(const std::string& path) override { return DeleteFileA(path.c_str()) != 0; }

    bool OpenRegistryKey(const std::string& subKey, RegistryKey& key) override
    {
        HKEY opened = nullptr;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, subKey.c_str(), &opened) != ERROR_SUCCESS)
            return false;
        // The HKEY is carried as an integer; ReadRegistryString and CloseRegistryKey cast it back.
        key = reinterpret_cast<RegistryKey>(opened);
        return true;
    }

    bool ReadRegistryString(RegistryKey key, const std::string& valueName, char* buffer, uint32_t& size) override
    {
        DWORD bytes = size;
        LSTATUS result = RegGetValueA(reinterpret_cast<HKEY>(key), nullptr, valueName.c_str(), RRF_RT_REG_SZ,
                                      nullptr, buffer, &bytes);
        // size is written back even on failure, so after ERROR_MORE_DATA it holds the bytes
        // needed.
        size = bytes;
        return result == ERROR_SUCCESS;
    }

    void CloseRegistryKey(RegistryKey key) override { RegCloseKey(reinterpret_cast<HKEY>(key)); }

    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
    }

private:
    // The module handle from WinMain, so that ModuleFileName reports this executable's own path.
    HINSTANCE m_Instance;
};

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WindowsApiCalls calls(instance);
    return RunSetup(calls);
}

#endif
