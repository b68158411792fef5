// The positional command-line grammar of the retargeting server.
#include "CommandLine.h"

#include <cctype>
#include <cmath>
#include <locale>
#include <sstream>

std::string serverAddress;
uint32_t outputPort = 802;
uint32_t vrpnPort = kNoVrpnPort;
uint32_t frameRate = 120;
uint32_t zUp = 0;
std::atomic<bool> exitRequested{false};

const char* const kUsageLine =
    "Usage: orvane [--ip server_ip] <--port ouput_port>  <--char Character_File_Name <--source "
    "Character_Server_Name> > ...";

void resetOptions()
{
    serverAddress.clear();
    outputPort = 802;
    vrpnPort = kNoVrpnPort;
    frameRate = 120;
    zUp = 0;
    exitRequested = false;
}

namespace
{

// Positions past the end read as absent; an absent token neither begins with '-' nor
// equals any keyword, so each caller decides what absence means.
class Tokens
{
public:
    Tokens(int argc, const char* const* argv) : m_Argc(argc), m_Argv(argv) {}

    bool present(int i) const { return i >= 0 && i < m_Argc; }
    bool dashed(int i) const { return present(i) && m_Argv[i][0] == '-'; }
    bool is(int i, const char* word) const { return present(i) && std::string(m_Argv[i]) == word; }
    std::string at(int i) const { return present(i) ? std::string(m_Argv[i]) : std::string(); }

private:
    int m_Argc;
    const char* const* m_Argv;
};

// Leading decimal digits as an unsigned 32-bit value; false (target untouched) when the text
// does not begin with a digit or the value does not fit.
bool readUnsigned(const std::string& text, uint32_t& target)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    uint64_t value = 0;
    for (char c : text)
    {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull)
            return false;
    }
    target = static_cast<uint32_t>(value);
    return true;
}

// The decimal number that text begins with (after blanks): sign, digits with at most one point,
// and an exponent only when digits follow its e or E. Empty when the text begins with none.
// Hexadecimal, "inf" and "nan" are not numbers here.
std::string leadingDecimal(const std::string& text)
{
    const auto digitAt = [&text](std::size_t i) {
        return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
    };
    std::size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    std::size_t i = begin;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool digits = false;
    for (; digitAt(i); ++i)
        digits = true;
    if (i < text.size() && text[i] == '.')
        for (++i; digitAt(i); ++i)
            digits = true;
    if (!digits)
        return std::string();
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        std::size_t e = i + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-'))
            ++e;
        if (digitAt(e))
        {
            for (i = e; digitAt(i); ++i)
            {
            }
        }
    }
    return text.substr(begin, i - begin);
}

// The leading number of the text; the old value stays when there is none, or when the scale
// could not be undone on the way out (zero, not finite, or a reciprocal that is not).
void readScale(const std::string& text, float& target)
{
    const std::string number = leadingDecimal(text);
    if (number.empty())
        return;
    std::istringstream in(number);
    in.imbue(std::locale::classic());
    float value = 0.0f;
    if (!(in >> value) || !std::isfinite(value) || value == 0.0f || !std::isfinite(1.0f / value))
        return;
    target = value;
}

// The options of the grammar's step 3; returns the index to go on from, or -1 to refuse.
int parseOption(const Tokens& t, int i, bool& ipSeen)
{
    if (t.is(i, "--ip"))
    {
        if (!t.present(i + 1) || t.dashed(i + 1))
            return -1;
        serverAddress = t.at(i + 1);
        ipSeen = true;
        return i + 2;
    }
    uint32_t* numeric = t.is(i, "--port")       ? &outputPort
                        : t.is(i, "--vrpnport") ? &vrpnPort
                        : t.is(i, "--fr")       ? &frameRate
                                                : nullptr;
    if (numeric)
    {
        if (!t.present(i + 1) || t.dashed(i + 1))
            return -1;
        readUnsigned(t.at(i + 1), *numeric);
        return i + 2;
    }
    if (t.is(i, "--Zup"))
    {
        zUp = 1;
        return i + 1;
    }
    return i + 1;
}

} // namespace

bool parseArguments(std::vector<CharacterSpec>& entries, int argc, const char* const* argv)
{
    entries.clear();
    bool ipSeen = false;
    if (argc < 2)
        return false;

    const Tokens t(argc, argv);
    int i = 1;
    while (i < argc)
    {
        if (!t.dashed(i))
            return false;

        if (!t.is(i, "--char"))
        {
            i = parseOption(t, i, ipSeen);
            if (i < 0)
                return false;
            continue;
        }

        // A missing file reads like one that begins with '-'.
        if (!t.present(i + 1) || t.dashed(i + 1))
            return false;
        CharacterSpec entry;
        entry.file = t.at(i + 1);

        if (!t.present(i + 2))
        {
            // Ends right after its file: read as followed by another option.
            entry.source = defaultSourceName(entry.file);
            entries.push_back(entry);
            i += 2;
            continue;
        }
        if (t.dashed(i + 2))
        {
            if (t.is(i + 2, "-char"))
            {
                i += 2;
                continue;
            }
            if (t.is(i + 2, "--source"))
            {
                if (!t.present(i + 3) || t.dashed(i + 3))
                    return false;
                entry.source = t.at(i + 3);
                entry.isRigidBody = entry.source == "vessik" || entry.source == "Vessik";
            }
            else
            {
                entry.source = defaultSourceName(entry.file);
                entries.push_back(entry);
                i += 2;
                continue;
            }
        }
        // else: positions i+2 and i+3 are passed over and the source stays empty.

        if (t.is(i + 4, "--name"))
        {
            if (!t.present(i + 5) || t.dashed(i + 5))
            {
                i += 4;
                continue;
            }
            entry.name = t.at(i + 5);
        }

        if (t.is(i + 6, "--importScale"))
        {
            if (!t.present(i + 7) || t.dashed(i + 7))
            {
                i += 6;
                continue;
            }
            readScale(t.at(i + 7), entry.importScale);
            entries.push_back(entry);
            i += 8;
            continue;
        }

        // No scale: the entry is dropped and the token at i+6 is read as an option only.
        if (!t.present(i + 6))
            break;
        i = parseOption(t, i + 6, ipSeen);
        if (i < 0)
            return false;
    }
    return ipSeen;
}

std::string defaultSourceName(const std::string& characterFile)
{
    const auto last = characterFile.rfind('_');
    if (last == std::string::npos || last == 0)
        return std::string();
    const auto secondLast = characterFile.rfind('_', last - 1);
    if (secondLast == std::string::npos)
        return std::string();
    return characterFile.substr(0, secondLast);
}
