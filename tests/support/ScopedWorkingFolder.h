// Changes the working folder for a scope: character files name their definitions relative to it.
#pragma once

#include <filesystem>

namespace TestSupport
{

class ScopedWorkingFolder
{
public:
    explicit ScopedWorkingFolder(const std::filesystem::path& folder) : m_Previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder() { std::filesystem::current_path(m_Previous); }

    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    std::filesystem::path m_Previous;
};

} // namespace TestSupport
