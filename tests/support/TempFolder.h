// A fresh folder under the test's temporary directory, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace TestSupport
{

// Each instance makes its own unique folder; copying is deleted so that only one object ever
// removes it.
class TempFolder
{
public:
    explicit TempFolder(const std::string& prefix = "orvane")
    {
        std::string pattern = testing::TempDir() + prefix + "-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkdtemp fills in the XXXXXX in place, which is why the NUL-terminated writable copy is
        // needed; a failure throws before m_Path is set.
        if (!::mkdtemp(name.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_Path = name.data();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_Path, ignored);
    }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_Path; }
    // Joins the parts with a '/', so "x.txt" gives "<folder>/x.txt"; nothing is created on disk.
    std::string operator/(const std::string& relative) const { return m_Path + "/" + relative; }

private:
    std::string m_Path;
};

} // namespace TestSupport
