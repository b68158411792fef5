// VRPN's wire format: cookie, message framing, descriptions and the connect-back request.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vrpn_wire
{

// The library version we stand in for; a peer accepts any 07.xx.
const char* const kVersion = "vrpn: ver. 07.32";
const size_t kCookieSize = 24;
const size_t kHeaderSize = 24;
// Longest message accepted or sent, header included; a peer announcing more is dropped.
const uint32_t kMaxMessageLength = 64 * 1024;
// Longest sender or type name without its NUL; VRPN peers reject longer ones.
const size_t kMaxNameLength = 95;
// Remote sender and type ids run from 0 below this (VRPN's own table size).
const int32_t kMaxRemoteId = 2000;

// System message types (negative); the disconnect message never travels.
const int32_t kSenderDescription = -1;
const int32_t kTypeDescription = -2;
const int32_t kUdpDescription = -3;
const int32_t kLogDescription = -4;
const int32_t kDisconnectMessage = -5;

// Payloads are zero-padded to a multiple of 8 bytes on the wire.
inline size_t padded(size_t length) { return (length + 7) & ~size_t(7); }

void putInt32(char* at, int32_t value);
int32_t getInt32(const char* at);
void putFloat64(char* at, double value);
double getFloat64(const char* at);

// Our cookie: version, two spaces, log mode '0', NUL bytes up to 24.
std::string makeCookie();
// Same major version and a log-mode digit '0'..'3'; a different minor version is accepted.
bool cookieAcceptable(const char* cookie);

struct Header
{
    uint32_t length; // header plus unpadded payload
    int32_t seconds;
    int32_t microseconds;
    int32_t sender;
    int32_t type;
    uint32_t sequence;
};

Header readHeader(const char* at);
// Appends header, payload and padding.
void appendMessage(std::string& out, const timeval& time, int32_t sender, int32_t type,
                   uint32_t sequence, const char* payload, uint32_t payloadLength);

// Sender and type descriptions: length of name plus NUL, name, NUL.
std::string descriptionPayload(const std::string& name);
// False when the payload is not exactly one well-formed name of at most kMaxNameLength.
bool parseDescription(const char* payload, size_t length, std::string& name);

// A connect-back request "<ip> <tcp port>" and a NUL. Gives the address to connect to only
// when the text names the very address the datagram came from and a port >= 1024.
bool parseConnectBack(const char* datagram, size_t length, const sockaddr_in& from,
                      sockaddr_in& target);

// Splits the bytes of one TCP peer into its cookie and its messages. Keeps at most one
// incomplete message besides what was last appended.
class StreamReader
{
public:
    enum class Event
    {
        NeedMore,
        Cookie,
        Message,
        Error
    };

    void append(const char* data, size_t length);
    // The next complete item. After Message, header() and payload() hold it until the next call;
    // after Error the stream is unusable and error() says why.
    Event next();

    const Header& header() const { return m_Header; }
    const char* payload() const { return m_Payload; }
    uint32_t payloadLength() const { return m_Header.length - uint32_t(kHeaderSize); }
    const char* error() const { return m_Error; }

private:
    size_t available() const { return m_Buffer.size() - m_Start; }

    std::vector<char> m_Buffer;
    size_t m_Start = 0;
    bool m_CookieSeen = false;
    Header m_Header = {};
    const char* m_Payload = nullptr;
    const char* m_Error = nullptr;
};

} // namespace vrpn_wire
