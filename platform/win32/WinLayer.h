// The Windows calls that the installer bootstrapper makes, stood in for on Linux.
//
// Drive paths ("C:\a\b") live under a root folder with one folder per drive letter (root/C/a/b);
// names are matched without regard to ASCII case, as Windows does. HKEY_LOCAL_MACHINE is a text
// file (RegistryFile.h). A message box is a line on standard output and in an optional log.
// One Layer is used by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "RegistryFile.h"

namespace WinLayer
{

struct Settings
{
    std::string root = ".";                                 // holds one folder per drive letter
    std::string systemDirectory = "C:\\Windows\\System32";  // a drive path
    std::string modulePath;   // this program's drive path; empty: its place under the root
    std::string registryFile; // empty: root/HKEY_LOCAL_MACHINE.txt
    std::string messageLog;   // empty: standard output only

    // ORVANE_WIN32_ROOT, ORVANE_WIN32_SYSTEM_DIR, ORVANE_WIN32_MODULE_PATH,
    // ORVANE_WIN32_REGISTRY and ORVANE_WIN32_MESSAGE_LOG; unset or empty ones keep the defaults.
    static Settings FromEnvironment();
};

// Splits a drive path into its upper-case drive letter and its components, resolving "." and
// ".." as Windows does (never above the drive). False for anything but "X:\..." or "X:/...".
bool ParseDrivePath(const std::string& path, char& drive, std::vector<std::string>& parts);

// The drive path of a host path that lies in a drive folder of root (both absolute, no "." or
// ".." components, no trailing slash on root). False when it lies elsewhere.
bool HostToDrivePath(const std::string& root, const std::string& hostPath, std::string& drivePath);

// Results of the registry calls, named as the registry names them.
enum class RegStatus
{
    Success,
    FileNotFound,    // key or value missing
    MoreData,        // buffer too small; the size needed is returned
    UnsupportedType, // value of another type than asked for
    InvalidHandle,
    InvalidParameter,
    AccessDenied // the registry file cannot be written
};

class Layer
{
public:
    using RegKey = uint32_t;

    explicit Layer(Settings settings);

    const Settings& GetSettings() const { return m_Settings; }

    // Host path of a drive path: existing names are found whatever their case; the rest is kept
    // as given. False for paths without a drive.
    bool MapPath(const std::string& drivePath, std::string& hostPath) const;

    // GetSystemDirectory: the length copied without the terminator; the size needed with the
    // terminator when the buffer is too small (buffer untouched); 0 on failure.
    uint32_t GetSystemDirectory(char* buffer, uint32_t size) const;
    // GetModuleFileName: the length copied; size when the path was cut to size - 1 characters
    // and terminated; 0 on failure.
    uint32_t GetModuleFileName(char* buffer, uint32_t size) const;

    // _spawnv in wait mode: starts the program at a drive path with argv passed verbatim (no
    // shell) and waits. The exit code, 128 + signal when a signal ended it, -1 when it did not
    // start. A child that ended through ExitProcess gives its whole Windows exit code.
    std::intptr_t SpawnWait(const std::string& program, const std::vector<std::string>& argv) const;

    // _stat succeeds (files and folders).
    bool Stat(const std::string& path) const;
    // DeleteFile: files only.
    bool DeleteFile(const std::string& path) const;

    // Keys under HKEY_LOCAL_MACHINE. The file is read afresh by each call.
    RegStatus RegOpenKey(const std::string& subKey, RegKey& key);
    // RegGetValue of a REG_SZ value of an open key. size: the buffer's bytes in, the bytes needed
    // (with the terminator) out. On MoreData the buffer holds the first size bytes, unterminated,
    // as undefined as the registry leaves it.
    RegStatus RegGetString(RegKey key, const std::string& valueName, char* buffer, uint32_t& size);
    RegStatus RegCloseKey(RegKey key);
    // Writes a REG_SZ value, creating the key; for the fake installer of the tests.
    RegStatus RegSetString(const std::string& subKey, const std::string& valueName, const std::string& value);

    // MessageBox with an OK button: "caption: text" on standard output and appended to the log;
    // waits for Enter when standard input and output are a terminal.
    void MessageBox(const std::string& text, const std::string& caption) const;

private:
    // False (with a message on standard error) when the file exists but is not a registry file.
    bool LoadRegistry(RegistryFile& registry) const;

    Settings m_Settings;
    std::string m_RegistryPath;
    std::map<RegKey, std::string> m_OpenKeys;
    RegKey m_NextKey = 1;
};

// Ends a stand-in program with a Windows exit code. Windows keeps 32 bits of it, the host only the
// low 8: the whole code reaches the SpawnWait that started the program through the descriptor
// that ORVANE_WIN32_EXIT_FD names, as decimal text; the host sees code & 0xff.
[[noreturn]] void ExitProcess(uint32_t exitCode);

} // namespace WinLayer
