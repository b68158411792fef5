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

} // namespace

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
    std::ifstream in(path);
    if (!in.good())
    {
        std::printf("WARNING: Unable to read options file: %s.\n", path.c_str());
        return false;
    }
    return parse(in);
}

bool OptionsFile::parse(std::istream& in)
{
    if (!in.good())
    {
        std::printf("WARNING: Unable to read options stream\n");
        return false;
    }

    OptionsSection* current = nullptr;
    // A repeated header's section: it collects the lines after it and is then dropped, so
    // only the first occurrence of a name counts.
    std::unique_ptr<OptionsSection> discarded;

    std::string line;
    while (std::getline(in, line))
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
    return narrowToFloat(strtod_l(value->c_str(), nullptr, classicLocale()));
}

bool OptionsFile::getBool(const char* section, const char* key, bool def) const
{
    return getInt(section, key, def ? 1 : 0) != 0;
}
