// Small text helpers that several tests read their results with.
#pragma once

#include <filesystem>
#include <fstream>
#include <istream>
#include <string>

namespace TestSupport
{

// Everything the stream can give now, as raw text (a torn line would show as a missing '\n').
inline std::string ReadAvailable(std::istream& in)
{
    in.clear();
    std::string text;
    char c;
    while (in.get(c))
        text += c;
    in.clear();
    return text;
}

// The first line of a file; empty when there is none.
inline std::string FirstLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

inline bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace TestSupport
