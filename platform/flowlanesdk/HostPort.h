// Splits a data server address "host:port" into its host and port; shared by every client of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace BrantixFlowlaneSDK
{
namespace CPP
{

// The port of a data server address that names none.
constexpr std::uint16_t DefaultPort = 801;

struct HostPort
{
    std::string Host;
    std::uint16_t Port = DefaultPort;
};

// Accepts "host", "host:", "host:port", "[IPv6]", "[IPv6]:port" and a bare IPv6 address (two or
// more colons, no port). The port is decimal, 1 to 65535. Fails (nullopt) on an empty host,
// a blank or control character in the host, or a malformed port.
std::optional<HostPort> ParseHostPort(const std::string& text);

} // namespace CPP
} // namespace BrantixFlowlaneSDK
