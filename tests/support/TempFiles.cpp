// Files that tests write and read back, in one directory per test process.
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace TestSupport
{

namespace
{

// Owns one directory made by mkdtemp under the gtest temporary directory; its destructor removes
// the directory and everything in it.
class ProcessDirectory
{
public:
    ProcessDirectory()
    {
        // mkdtemp overwrites the trailing six X characters in place with a unique suffix, so the
        // pattern is copied into a writable buffer that ends in a NUL.
        std::string pattern = testing::TempDir() + "orvane-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr)
            throw std::runtime_error("cannot create a directory under " + testing::TempDir());
        m_Path = buffer.data();
    }
    ~ProcessDirectory()
    {
        std::error_code ignored;
        // The error_code overload swallows removal failures, so nothing can throw out of a
        // destructor that runs at exit.
        std::filesystem::remove_all(m_Path, ignored);
    }

    const std::string& path() const { return m_Path; }

private:
    std::string m_Path;
};

} // namespace

std::string TempPath(const std::string& name)
{
    // This function-local static is built on the first call and destroyed at program exit, so
    // every name in one process shares one directory.
    static const ProcessDirectory directory;
    return directory.path() + "/" + name;
}

std::string WriteTempFile(const std::string& name, const std::string& text)
{
    const std::string path = TempPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open or write leaves the stream failed, and that is caught here after the write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

} // namespace TestSupport
