// Reader of the INI-like character and solver definition files, with typed look-ups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>

// One [name] section: its key=value pairs, keys compared byte-wise.
class OptionsSection
{
public:
    explicit OptionsSection(const std::string& name) : m_Name(name) {}

    const std::string& getName() const { return m_Name; }
    // Keeps the first value of a key: false (and nothing changed) when the key is there already.
    bool add(const std::string& key, const std::string& value);
    // Null when the key is absent.
    const std::string* find(const char* key) const;

private:
    std::string m_Name;
    std::map<std::string, std::string, std::less<>> m_Values;
};

// The most a file or stream may hold; more is refused unread, as a file that cannot be opened
// is. The largest definition the loader takes (kMaxDefinitionRecords bones and as many tasks of
// some sixty keys each) is a few MiB; a file that never ends (/dev/zero, a stuck pipe) must not
// grow the memory without bound.
constexpr std::size_t kMaxOptionsBytes = std::size_t(16) << 20;

// The whole stream into text, or false as soon as it passes kMaxOptionsBytes. A read error ends
// the text where it happened and leaves the stream bad.
bool readBoundedText(std::istream& in, std::string& text);

// Parses a whole file once; every look-up that finds nothing gives its default. Numbers are
// read with a decimal point whatever the process locale.
class OptionsFile
{
public:
    OptionsFile() = default;
    OptionsFile(const OptionsFile&) = delete;
    OptionsFile& operator=(const OptionsFile&) = delete;

    bool load(const std::string& path);
    // True when the end of the stream was reached within kMaxOptionsBytes.
    bool parse(std::istream& in);

    std::string getString(const char* section, const char* key, const std::string& def) const;
    // atoi of the value in the classic locale.
    int32_t getInt(const char* section, const char* key, int32_t def) const;
    // atof of the value in the classic locale, narrowed to float. A value that is not finite
    // there (nan, inf, or beyond the float range) counts as unreadable: the default, and one
    // line naming the section, the key and the file.
    float getFloat(const char* section, const char* key, float def) const;
    // Written as a number: non-zero is true, so a word such as "true" reads as false.
    bool getBool(const char* section, const char* key, bool def) const;

private:
    const std::string* find(const char* section, const char* key) const;

    std::map<std::string, std::unique_ptr<OptionsSection>, std::less<>> m_Sections;
    // What the messages call the source: the path of a loaded file.
    std::string m_Source = "options stream";
};
