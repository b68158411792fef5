// VRPN's wire format: cookie, message framing, descriptions and the connect-back request.
#include "VrpnWire.h"

#include <arpa/inet.h>

#include <cstring>

namespace vrpn_wire
{

// Written big-endian through uint32_t, so negative values keep their bit pattern: -1 becomes four
// 0xff bytes.
void putInt32(char* at, int32_t value)
{
    const uint32_t v = uint32_t(value);
    at[0] = char(v >> 24);
    at[1] = char(v >> 16);
    at[2] = char(v >> 8);
    at[3] = char(v);
}

int32_t getInt32(const char* at)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
    // Each byte is widened from unsigned char, so a high bit cannot sign-extend into the other
    // bytes.
    return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

void putFloat64(char* at, double value)
{
    // The double's raw bits are copied and written most significant byte first, into at[0].
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 7; i >= 0; --i, bits >>= 8)
        at[i] = char(bits & 0xff);
}

double getFloat64(const char* at)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | b[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string makeCookie()
{
    // The version, two spaces and log-mode digit '0', then NUL bytes up to kCookieSize.
    std::string cookie = std::string(kVersion) + "  0";
    cookie.resize(kCookieSize, '\0');
    return cookie;
}

bool cookieAcceptable(const char* cookie)
{
    // "vrpn: ver. 07." is the major version; the log-mode digit follows the two spaces.
    const size_t majorLength = 14;
    const size_t logModeAt = 18;
    // Only the major version is compared, so minor versions interoperate. next() calls this only
    // once kCookieSize bytes are available.
    return std::memcmp(cookie, kVersion, majorLength) == 0 && cookie[logModeAt] >= '0' &&
           cookie[logModeAt] <= '3';
}

Header readHeader(const char* at)
{
    Header h;
    // Six big-endian 32-bit fields at offsets 0, 4, 8, 12, 16 and 20. The length counts the header
    // plus the unpadded payload.
    h.length = uint32_t(getInt32(at));
    h.seconds = getInt32(at + 4);
    h.microseconds = getInt32(at + 8);
    h.sender = getInt32(at + 12);
    h.type = getInt32(at + 16);
    h.sequence = uint32_t(getInt32(at + 20));
    return h;
}

void appendMessage(std::string& out, const timeval& time, int32_t sender, int32_t type,
                   uint32_t sequence, const char* payload, uint32_t payloadLength)
{
    char header[kHeaderSize];
    // The length excludes the padding. The payload is followed by NUL bytes up to
    // padded(payloadLength).
    putInt32(header, int32_t(kHeaderSize + payloadLength));
    putInt32(header + 4, int32_t(time.tv_sec));
    putInt32(header + 8, int32_t(time.tv_usec));
    putInt32(header + 12, sender);
    putInt32(header + 16, type);
    putInt32(header + 20, int32_t(sequence));
    out.append(header, kHeaderSize);
    // The append is skipped for an empty payload, so payload may then be null.
    if (payloadLength > 0)
        out.append(payload, payloadLength);
    out.append(padded(payloadLength) - payloadLength, '\0');
}

std::string descriptionPayload(const std::string& name)
{
    std::string payload(4, '\0');
    // The count includes the trailing NUL, so "abc" gives a count of 4 and an 8-byte payload.
    putInt32(&payload[0], int32_t(name.size() + 1));
    payload += name;
    payload += '\0';
    return payload;
}

bool parseDescription(const char* payload, size_t length, std::string& name)
{
    if (length < 4)
        return false;
    const int32_t counted = getInt32(payload);
    // The count must be at least 1, must keep the name within kMaxNameLength, and must fill
    // exactly the bytes after the 4-byte count. The cast to size_t happens only after counted >= 1
    // is known.
    if (counted < 1 || size_t(counted) - 1 > kMaxNameLength || size_t(counted) != length - 4)
        return false;
    const char* text = payload + 4;
    // Exactly one NUL, at the end: a name cannot hide a second one.
    if (std::memchr(text, '\0', size_t(counted)) != text + counted - 1)
        return false;
    name.assign(text, size_t(counted) - 1);
    return true;
}

bool parseConnectBack(const char* datagram, size_t length, const sockaddr_in& from,
                      sockaddr_in& target)
{
    // The request is the text before the datagram's first NUL, in the form "address port". A
    // datagram with no NUL is rejected.
    const char* end = static_cast<const char*>(std::memchr(datagram, '\0', length));
    if (!end)
        return false;
    const std::string text(datagram, end);
    const size_t space = text.find(' ');
    if (space == std::string::npos)
        return false;
    in_addr address;
    if (inet_pton(AF_INET, text.substr(0, space).c_str(), &address) != 1)
        return false;
    const std::string portText = text.substr(space + 1);
    // Allowing at most five digits keeps stoul from throwing or overflowing before the 1024 to
    // 65535 range check.
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long port = std::stoul(portText);
    if (port < 1024 || port > 65535)
        return false;
    // The requested address must equal the datagram's source address, so the connect-back goes
    // only to the host that asked.
    if (from.sin_family != AF_INET || address.s_addr != from.sin_addr.s_addr)
        return false;
    target = sockaddr_in();
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = htons(uint16_t(port));
    return true;
}

void StreamReader::append(const char* data, size_t length)
{
    // Consumed bytes are dropped before new data arrives. This shifts m_Buffer, so a payload
    // pointer from an earlier next() must not be used after append.
    if (m_Start > 0)
    {
        m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + long(m_Start));
        m_Start = 0;
    }
    m_Buffer.insert(m_Buffer.end(), data, data + length);
}

StreamReader::Event StreamReader::next()
{
    // Errors stick: once m_Error is set, every call returns Error without looking at the buffer.
    if (m_Error)
        return Event::Error;
    if (!m_CookieSeen)
    {
        if (available() < kCookieSize)
            return Event::NeedMore;
        if (!cookieAcceptable(m_Buffer.data() + m_Start))
        {
            m_Error = "bad cookie";
            return Event::Error;
        }
        m_Start += kCookieSize;
        m_CookieSeen = true;
        return Event::Cookie;
    }
    if (available() < kHeaderSize)
        return Event::NeedMore;
    const Header header = readHeader(m_Buffer.data() + m_Start);
    // The length is checked before waiting for the body, so an oversized claim fails at once
    // instead of being buffered.
    if (header.length < kHeaderSize || header.length > kMaxMessageLength)
    {
        m_Error = "bad message length";
        return Event::Error;
    }
    // The payload padding is consumed as well, so the next header starts right after it.
    const size_t total = kHeaderSize + padded(header.length - kHeaderSize);
    if (available() < total)
        return Event::NeedMore;
    m_Header = header;
    // Points into m_Buffer and stays valid until the next append. The payload's length is
    // header.length - kHeaderSize.
    m_Payload = m_Buffer.data() + m_Start + kHeaderSize;
    m_Start += total;
    return Event::Message;
}

} // namespace vrpn_wire
