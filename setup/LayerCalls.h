// Setup's Windows calls on Linux, answered by the WinLayer stand-in.
#pragma once

#include "WinLayer.h"
#include "WindowsCalls.h"

// Implements IWindowsCalls by forwarding each call to a WinLayer::Layer, so RunSetup runs
// unchanged off Windows; it keeps no state of its own.
class LayerCalls final : public IWindowsCalls
{
public:
    explicit LayerCalls(WinLayer::Layer& layer) : m_Layer(layer) {}

    uint32_t SystemDirectory(char* buffer, uint32_t size) override;
    uint32_t ModuleFileName(char* buffer, uint32_t size) override;
    std::intptr_t SpawnWait(const std::string& program, const std::vector<std::string>& argv) override;
    bool Stat(const std::string& path) override;
    bool RemoveFile(const std::string& path) override;
    bool OpenRegistryKey(const std::string& subKey, RegistryKey& key) override;
    bool ReadRegistryString(RegistryKey key, const std::string& valueName, char* buffer, uint32_t& size) override;
    void CloseRegistryKey(RegistryKey key) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;

private:
    // Held by reference: the layer given to the constructor must outlive this object, as in
    // setup/main.cpp, where both are locals of main.
    WinLayer::Layer& m_Layer;
};
