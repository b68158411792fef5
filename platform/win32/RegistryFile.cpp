// Reading and writing the text file that stands for HKEY_LOCAL_MACHINE.
#include "RegistryFile.h"

#include <cstdio>

namespace WinLayer
{
namespace
{

// Only space and tab count as blanks here, so Trim and ParseData leave any other whitespace as
// part of names and data.
const char kBlanks[] = " \t";
const std::string kDwordPrefix = "dword:";
const std::string kStringPrefix = "sz:";

// Lowers ASCII A to Z only; every other byte, including bytes of UTF-8 text, must match exactly.
char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lengths must match before the folded bytes are compared, so "Build" equals "BUILD" but not
// "Build ".
bool EqualFolded(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

// Keeps the text from the first to the last non-blank and gives an empty string when nothing else
// is there; for example "  Name \t" becomes "Name".
std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Gives -1 for anything that is not a hex digit in either case, which makes ParseData reject the
// whole dword.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only leading blanks are skipped. So " dword:a2" gives the Dword 162, " dword:a2 " fails because
// its trailing blank is not a hex digit, and " sz: x" gives the String " x".
bool ParseData(const std::string& data, RegValue& value)
{
    size_t first = data.find_first_not_of(kBlanks);
    std::string text = first == std::string::npos ? "" : data.substr(first);
    if (StartsWith(text, kDwordPrefix))
    {
        std::string digits = text.substr(kDwordPrefix.size());
        // At most eight digits keep the result within 32 bits, so the sum below cannot wrap;
        // "ffffffff" is the largest.
        if (digits.empty() || digits.size() > 8)
            return false;
        uint32_t number = 0;
        for (char c : digits)
        {
            int d = HexDigit(c);
            if (d < 0)
                return false;
            // For "a2" this gives 0*16+10 = 10, then 10*16+2 = 162.
            number = number * 16 + static_cast<uint32_t>(d);
        }
        value.type = RegValue::Type::Dword;
        value.number = number;
        return true;
    }
    // Anything that is not a dword is a string, including empty data, so this branch never fails.
    value.type = RegValue::Type::String;
    value.text = StartsWith(text, kStringPrefix) ? text.substr(kStringPrefix.size()) : text;
    return true;
}

// Set refuses such text because Parse would read it back as separate lines.
bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

} // namespace

std::string RegistryFile::NormaliseKeyPath(const std::string& keyPath)
{
    std::string result;
    size_t start = 0;
    // The loop runs up to and including size so that the part after the last backslash is taken.
    // Empty parts from leading, doubled or trailing backslashes are dropped, so "\Software\\Foo\"
    // gives "Software\Foo".
    while (start <= keyPath.size())
    {
        size_t end = keyPath.find('\\', start);
        if (end == std::string::npos)
            end = keyPath.size();
        // Blanks belong to the name, as they do in the registry.
        std::string part = keyPath.substr(start, end - start);
        if (!part.empty())
        {
            if (!result.empty())
                result += '\\';
            result += part;
        }
        start = end + 1;
    }
    return result;
}

bool RegistryFile::Parse(const std::string& text, std::string& error)
{
    m_Keys.clear();
    // An index is kept rather than a pointer because FindOrAddKey's push_back can reallocate
    // m_Keys on a later key line.
    size_t current = 0; // index + 1 of the key that value lines belong to; 0 before the first key
    size_t lineNumber = 0;
    size_t pos = 0;
    // Every fault clears all keys, so a failed Parse never leaves half a file behind, and it
    // reports the 1-based line number.
    auto fail = [&](const char* what) {
        m_Keys.clear();
        error = "line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        // Dropping trailing '\r' lets files with CRLF line ends parse like LF files.
        while (!line.empty() && line.back() == '\r')
            line.pop_back();

        size_t first = line.find_first_not_of(kBlanks);
        if (first == std::string::npos || line[first] == ';' || line[first] == '#')
            continue;
        if (line[first] == '[')
        {
            size_t last = line.find_last_not_of(kBlanks);
            // When last equals first, the line is "[" alone. Otherwise ']' must be the last
            // non-blank, so "[Key] x" fails.
            if (last == first || line[last] != ']')
                return fail("key line without a closing ]");
            // A repeated key header, up to case, reuses the same key, so values from both sections
            // merge.
            const Key& key = FindOrAddKey(NormaliseKeyPath(line.substr(first + 1, last - first - 1)));
            current = static_cast<size_t>(&key - m_Keys.data()) + 1;
            continue;
        }
        // The first '=' splits the line, so names cannot hold '=' but data can: "A=b=c" gives name
        // "A" and data "b=c".
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            return fail("neither a key, a value nor a comment");
        if (current == 0)
            return fail("value before the first key");
        std::string name = Trim(line.substr(0, equals));
        if (name.empty())
            return fail("value without a name");
        RegValue value;
        if (!ParseData(line.substr(equals + 1), value))
            return fail("dword value is not 1 to 8 hex digits");
        // A later line with the same name, up to case, replaces the value but keeps the name as
        // first spelled.
        PutValue(m_Keys[current - 1], name, value);
    }
    return true;
}

// Keys and values come out in insertion order. Dwords are always eight lowercase hex digits, so
// "dword:a2" comes back as "dword:000000a2".
std::string RegistryFile::Serialize() const
{
    std::string out;
    for (const Key& key : m_Keys)
    {
        out += "[" + key.path + "]\n";
        for (const auto& entry : key.values)
        {
            const RegValue& value = entry.second;
            out += entry.first + "=";
            if (value.type == RegValue::Type::Dword)
            {
                char digits[9];
                std::snprintf(digits, sizeof(digits), "%08x", static_cast<unsigned>(value.number));
                out += kDwordPrefix + digits;
            }
            else
            {
                const std::string& text = value.text;
                // A string that starts with a blank or with either prefix gets "sz:", so Parse
                // reads it back unchanged; for example "dword:1" is written as "sz:dword:1".
                bool needsPrefix = (!text.empty() && (text[0] == ' ' || text[0] == '\t')) ||
                                   StartsWith(text, kDwordPrefix) || StartsWith(text, kStringPrefix);
                out += (needsPrefix ? kStringPrefix : "") + text;
            }
            out += "\n";
        }
    }
    return out;
}

// A key exists when it is stored itself or is a parent of a stored key. The empty path, the root,
// always exists.
bool RegistryFile::HasKey(const std::string& keyPath) const
{
    std::string path = NormaliseKeyPath(keyPath);
    if (path.empty())
        return true;
    for (const Key& key : m_Keys)
    {
        if (EqualFolded(key.path, path))
            return true;
        // The backslash test makes only whole parts match, so "Soft" does not count as a parent of
        // "Software\X".
        if (key.path.size() > path.size() && key.path[path.size()] == '\\' &&
            EqualFolded(key.path.substr(0, path.size()), path))
            return true;
    }
    return false;
}

const RegValue* RegistryFile::Find(const std::string& keyPath, const std::string& name) const
{
    const Key* key = FindKey(NormaliseKeyPath(keyPath));
    if (!key)
        return nullptr;
    // The name is not trimmed, while stored names are, so " Build" does not find "Build".
    for (const auto& entry : key->values)
        if (EqualFolded(entry.first, name))
            return &entry.second;
    return nullptr;
}

// A name must not start with '[', ';' or '#', or Parse would read its line as a key or a comment.
bool RegistryFile::Set(const std::string& keyPath, const std::string& name, const RegValue& value)
{
    // Only what a later Parse reads back unchanged.
    if (HasLineBreak(keyPath) || HasLineBreak(name) || Trim(name) != name || name.empty() ||
        name.find('=') != std::string::npos || name[0] == '[' || name[0] == ';' || name[0] == '#')
        return false;
    if (value.type == RegValue::Type::String && HasLineBreak(value.text))
        return false;

    PutValue(FindOrAddKey(NormaliseKeyPath(keyPath)), name, value);
    return true;
}

RegistryFile::Key* RegistryFile::FindKey(const std::string& normalisedPath)
{
    for (Key& key : m_Keys)
        if (EqualFolded(key.path, normalisedPath))
            return &key;
    return nullptr;
}

// Reuses the non-const search, which changes nothing.
const RegistryFile::Key* RegistryFile::FindKey(const std::string& normalisedPath) const
{
    return const_cast<RegistryFile*>(this)->FindKey(normalisedPath);
}

// New keys go at the end, which sets the order Serialize writes. The push_back can move every key,
// so references returned earlier must not be kept across it.
RegistryFile::Key& RegistryFile::FindOrAddKey(const std::string& normalisedPath)
{
    if (Key* key = FindKey(normalisedPath))
        return *key;
    m_Keys.push_back(Key{normalisedPath, {}});
    return m_Keys.back();
}

void RegistryFile::PutValue(Key& key, const std::string& name, const RegValue& value)
{
    for (auto& entry : key.values)
    {
        if (EqualFolded(entry.first, name))
        {
            entry.second = value;
            return;
        }
    }
    key.values.emplace_back(name, value);
}

} // namespace WinLayer
