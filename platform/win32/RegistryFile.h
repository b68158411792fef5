// The text file that stands for HKEY_LOCAL_MACHINE: keys in brackets, one "name=data" line per value.
//
//   ; comment (also #)
//   [Software\Brantix\Brantix Orvane 1.2.2]
//   InstallDir=C:\Program Files\Brantix\Orvane
//   Build=dword:000000a2
//
// Data is a string (REG_SZ), the rest of the line after leading blanks, or "dword:" and 1 to 8
// hex digits (REG_DWORD). "sz:" before a string keeps the text after it as it stands (leading
// blanks, a leading "dword:"). A key path is the text between the brackets as it stands: a blank
// at either end of a key name is part of it. Key and value names compare without regard to ASCII
// case; a key named in the file implies its parent keys.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace WinLayer
{

struct RegValue
{
    enum class Type
    {
        String,
        Dword
    };
    Type type = Type::String;
    std::string text;
    uint32_t number = 0;

    bool operator==(const RegValue& other) const
    {
        return type == other.type && (type == Type::String ? text == other.text : number == other.number);
    }
};

class RegistryFile
{
public:
    // Replaces the content; false with the line number and the fault in error when the text is
    // not a registry file (the content is then empty).
    bool Parse(const std::string& text, std::string& error);
    std::string Serialize() const;

    bool HasKey(const std::string& keyPath) const;
    const RegValue* Find(const std::string& keyPath, const std::string& name) const;
    // Creates the key when needed. False when the name or value cannot be written as a line.
    bool Set(const std::string& keyPath, const std::string& name, const RegValue& value);

    // Components split at backslashes, empty ones dropped, joined again; blanks are kept.
    static std::string NormaliseKeyPath(const std::string& keyPath);

private:
    struct Key
    {
        std::string path;
        std::vector<std::pair<std::string, RegValue>> values;
    };

    Key* FindKey(const std::string& normalisedPath);
    const Key* FindKey(const std::string& normalisedPath) const;
    Key& FindOrAddKey(const std::string& normalisedPath);
    // Replaces the value of that name (up to case), else adds it.
    static void PutValue(Key& key, const std::string& name, const RegValue& value);

    std::vector<Key> m_Keys;
};

} // namespace WinLayer
