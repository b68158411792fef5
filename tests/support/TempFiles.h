// Files that tests write and read back, in one directory per test process.
#pragma once

#include <string>

namespace TestSupport
{

// A path in this process's directory (made on first use, removed at exit); nothing is created.
std::string TempPath(const std::string& name);

// Writes text to TempPath(name), byte for byte, and returns the path.
std::string WriteTempFile(const std::string& name, const std::string& text);

} // namespace TestSupport
