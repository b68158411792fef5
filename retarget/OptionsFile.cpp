// Reader of the INI-like character and solver definition files, with typed look-ups.
#include "OptionsFile.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>

namespace
{

const char* const kWhitespace = " \f\n\r\t\v";

std::string trim(const std::string& text)
{
    const size_t last = text.find_last_not_of(kWhitespace);
    if (last == std::string::npos)
        return std::string();
    const size_t first = text.find_first_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

// The conversions must not follow a comma-decimal process locale.
locale_t classicLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// Rounds like the hardware would: a double beyond the float range becomes an infinity
// instead of an undefined conversion.
float narrowToFloat(double value)
{
    // Halfway between the largest float and 2^128; from there on the nearest float is infinite.
    const double overflow = 0x1.ffffffp127;
    if (value >= overflow)
        return HUGE_VALF;
    if (value <= -overflow)
        return -HUGE_VALF;
    return static_cast<float>(value);
}

// The line from start up to the next line feed (not included), as getline reads it: a last
// line without a line feed counts, an empty text after the last line feed does not.
bool nextLine(const std::string& text, std::size_t& start, std::string& line)
{
    if (start >= text.size())
        return false;
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    line.assign(text, start, stop - start);
    start = stop + 1;
    return true;
}

} // namespace

// The whole stream, or false as soon as it passes kMaxOptionsBytes. A read error ends the text
// where it happened and leaves the stream bad. Counted as read: a pipe or /dev/zero has no size
// to check beforehand, and a line end need never come.
bool readBoundedText(std::istream& in, std::string& text)
{
    // Address space only until the bytes arrive, and no copy on growth.
    text.reserve(kMaxOptionsBytes + 1);
    char chunk[16 * 1024];
    for (;;)
    {
        const std::size_t room = kMaxOptionsBytes + 1 - text.size();
        in.read(chunk, static_cast<std::streamsize>(room < sizeof chunk ? room : sizeof chunk));
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxOptionsBytes)
            return false;
        if (!in)
            return true;
    }
}

bool OptionsSection::add(const std::string& key, const std::string& value)
{
    return m_Values.emplace(key, value).second;
}

const std::string* OptionsSection::find(const char* key) const
{
    const auto it = m_Values.find(key);
    return it == m_Values.end() ? nullptr : &it->second;
}

bool OptionsFile::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.good())
    {
        std::printf("WARNING: Unable to read options file: %s.\n", path.c_str());
        return false;
    }
    m_Source = path;
    return parse(in);
}

bool OptionsFile::parse(std::istream& in)
{
    if (!in.good())
    {
        std::printf("WARNING: Unable to read options stream\n");
        return false;
    }

    std::string text;
    if (!readBoundedText(in, text))
    {
        std::printf("WARNING: Options file larger than %zu bytes, not read: %s.\n", kMaxOptionsBytes,
                    m_Source.c_str());
        return false;
    }
    // A folder opens but cannot be read: unreadable, not an empty file.
    if (in.bad())
    {
        std::printf("WARNING: Unable to read options file: %s.\n", m_Source.c_str());
        return false;
    }

    OptionsSection* current = nullptr;
    // A repeated header's section: it collects the lines after it and is then dropped, so
    // only the first occurrence of a name counts.
    std::unique_ptr<OptionsSection> discarded;

    std::string line;
    for (size_t start = 0; nextLine(text, start, line);)
    {
        if (line.empty() || line[0] == ';')
            continue;

        if (line[0] == '[')
        {
            const size_t close = line.find(']');
            if (close == std::string::npos || close == 1)
                continue;
            try
            {
                auto section = std::make_unique<OptionsSection>(line.substr(1, close - 1));
                current = section.get();
                if (m_Sections.find(section->getName()) == m_Sections.end())
                {
                    const std::string name = section->getName();
                    m_Sections.emplace(name, std::move(section));
                    discarded.reset();
                }
                else
                {
                    discarded = std::move(section);
                }
            }
            catch (const std::bad_alloc&)
            {
                std::printf("ERROR: out of memory\n");
                return false;
            }
            continue;
        }

        const size_t equals = line.find('=');
        if (equals == std::string::npos || current == nullptr)
            continue;
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (key.empty() || value.empty())
            continue;
        current->add(key, value);
    }
    return true;
}

const std::string* OptionsFile::find(const char* section, const char* key) const
{
    if (section == nullptr || key == nullptr)
        return nullptr;
    const auto it = m_Sections.find(section);
    return it == m_Sections.end() ? nullptr : it->second->find(key);
}

std::string OptionsFile::getString(const char* section, const char* key, const std::string& def) const
{
    const std::string* value = find(section, key);
    return value ? *value : def;
}

int32_t OptionsFile::getInt(const char* section, const char* key, int32_t def) const
{
    const std::string* value = find(section, key);
    if (!value)
        return def;
    // atoi's own narrowing of the long result.
    return static_cast<int32_t>(strtol_l(value->c_str(), nullptr, 10, classicLocale()));
}

float OptionsFile::getFloat(const char* section, const char* key, float def) const
{
    const std::string* value = find(section, key);
    if (!value)
        return def;
    const float result = narrowToFloat(strtod_l(value->c_str(), nullptr, classicLocale()));
    if (std::isfinite(result))
        return result;
    // nan or inf would reach the solver and the wire as they are.
    std::printf("WARNING: Not a finite number, default used: [%s] %s in options file: %s.\n", section, key,
                m_Source.c_str());
    return def;
}

bool OptionsFile::getBool(const char* section, const char* key, bool def) const
{
    return getInt(section, key, def ? 1 : 0) != 0;
}
