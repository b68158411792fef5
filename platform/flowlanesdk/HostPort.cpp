// The one parser of data server addresses.
#include "HostPort.h"

#include <algorithm>

namespace BrantixFlowlaneSDK
{
namespace CPP
{

namespace
{

// Rejects an empty host and any byte up to 0x20 (space and control characters) or equal to 0x7f;
// bytes above 0x7f pass.
bool ValidHost(const std::string& host)
{
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

// Empty text gives the default port.
bool ParsePort(const std::string& text, std::uint16_t& port)
{
    if (text.empty())
    {
        port = DefaultPort;
        return true;
    }
    unsigned long value = 0;
    for (char c : text)
    {
        // Only digits count, so a sign, blank or "0x" prefix fails; leading zeros pass, so "080"
        // gives 80.
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // The check runs after each digit, so value never goes past 655359 and cannot overflow;
        // "65536" fails at its last digit.
        if (value > 65535)
            return false;
    }
    if (value == 0)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

std::optional<HostPort> ParseHostPort(const std::string& text)
{
    HostPort result;
    std::string portText;
    if (!text.empty() && text.front() == '[')
    {
        // The first ']' closes the host: "[::1]:900" gives host "::1" and port 900, "[::1]x"
        // fails, and "[::1]:" keeps the default port.
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        result.Host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty())
        {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
        }
    }
    else
    {
        const std::size_t colon = text.find(':');
        // Exactly one colon splits host from port; "fe80::1" has two, so all of it is the host and
        // the port stays the default.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos)
        {
            result.Host = text.substr(0, colon);
            portText = text.substr(colon + 1);
        }
        else
        {
            result.Host = text; // no colon, or a bare IPv6 address
        }
    }
    if (!ValidHost(result.Host) || !ParsePort(portText, result.Port))
        return std::nullopt;
    return result;
}

} // namespace CPP
} // namespace BrantixFlowlaneSDK
