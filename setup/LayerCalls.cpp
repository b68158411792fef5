// Setup's Windows calls forwarded to the WinLayer stand-in.
#include "LayerCalls.h"

// The layer's value is passed through unchanged; RunSetup treats 0, or a value of at least size,
// as a buffer it cannot use.
uint32_t LayerCalls::SystemDirectory(char* buffer, uint32_t size)
{
    return m_Layer.GetSystemDirectory(buffer, size);
}

uint32_t LayerCalls::ModuleFileName(char* buffer, uint32_t size)
{
    return m_Layer.GetModuleFileName(buffer, size);
}

std::intptr_t LayerCalls::SpawnWait(const std::string& program, const std::vector<std::string>& argv)
{
    return m_Layer.SpawnWait(program, argv);
}

bool LayerCalls::Stat(const std::string& path)
{
    return m_Layer.Stat(path);
}

// Forwards to the layer's DeleteFile; RunSetup's only caller of this ignores the result.
bool LayerCalls::RemoveFile(const std::string& path)
{
    return m_Layer.DeleteFile(path);
}

// key is written only after the layer reports success, so on failure the caller's value stays as
// it was (RunSetup starts it at 0).
bool LayerCalls::OpenRegistryKey(const std::string& subKey, RegistryKey& key)
{
    WinLayer::Layer::RegKey opened = 0;
    if (m_Layer.RegOpenKey(subKey, opened) != WinLayer::RegStatus::Success)
        return false;
    key = opened;
    return true;
}

bool LayerCalls::ReadRegistryString(RegistryKey key, const std::string& valueName, char* buffer, uint32_t& size)
{
    // A key above UINT32_MAX is refused before the cast, so the cast to the layer's key type only
    // ever sees values up to UINT32_MAX.
    if (key > UINT32_MAX)
        return false;
    return m_Layer.RegGetString(static_cast<WinLayer::Layer::RegKey>(key), valueName, buffer, size) ==
           WinLayer::RegStatus::Success;
}

void LayerCalls::CloseRegistryKey(RegistryKey key)
{
    // Keys above UINT32_MAX are skipped without a call.
    if (key <= UINT32_MAX)
        m_Layer.RegCloseKey(static_cast<WinLayer::Layer::RegKey>(key));
}

void LayerCalls::ShowMessage(const std::string& text, const std::string& caption)
{
    m_Layer.MessageBox(text, caption);
}
