// The Windows calls that Setup makes, behind one small interface: the Windows API on Windows,
// the WinLayer stand-in on Linux, a fake in the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IWindowsCalls
{
public:
    using RegistryKey = std::uintptr_t;

    virtual ~IWindowsCalls() = default;

    // GetSystemDirectoryA: the length copied without the terminator; when the buffer is too
    // small, the size needed (buffer untouched); 0 on failure.
    virtual uint32_t SystemDirectory(char* buffer, uint32_t size) = 0;
    // GetModuleFileNameA of this program: the length copied; size when the path was cut to fit;
    // 0 on failure.
    virtual uint32_t ModuleFileName(char* buffer, uint32_t size) = 0;
    // _spawnv in wait mode: the program's exit code, or -1 when it did not start.
    virtual std::intptr_t SpawnWait(const std::string& program, const std::vector<std::string>& argv) = 0;
    // _stat succeeds on the path.
    virtual bool Stat(const std::string& path) = 0;
    // DeleteFileA.
    virtual bool RemoveFile(const std::string& path) = 0;
    // RegOpenKeyA under HKEY_LOCAL_MACHINE.
    virtual bool OpenRegistryKey(const std::string& subKey, RegistryKey& key) = 0;
    // RegGetValueA of a REG_SZ value of the key itself. size: the buffer's bytes in, the bytes
    // needed out. On failure the buffer's content is undefined.
    virtual bool ReadRegistryString(RegistryKey key, const std::string& valueName, char* buffer,
                                    uint32_t& size) = 0;
    // RegCloseKey.
    virtual void CloseRegistryKey(RegistryKey key) = 0;
    // MessageBoxA with no owner window and an OK button; returns when the user closed it.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
};
