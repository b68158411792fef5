// A small VRPN client for tests, written from the wire format alone.
#include "VrpnTestClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TestSupport
{

namespace
{

// Our own ids: sender 0 is the device; the types in this order.
const char* const kTypeNames[] = {"vrpn_Base ping_message", "vrpn_Base pong_message", "vrpn_Tracker Pos_Quat",
                                  "vrpn_Base text_message"};
// Type ids are positions in kTypeNames, because Parse describes type i with kTypeNames[i]. The
// ping name is at index 0, so a ping must carry type 0.
const int32_t kPingType = 0;
// Polls between repeated connect-back requests (a stock client repeats about every 2 s).
const int kPollsPerRequest = 20;

// Appends the four bytes most significant first, so 0x01020304 becomes 01 02 03 04. A negative id
// such as -1 goes through the unsigned cast and comes out as FF FF FF FF.
void putBig32(std::string& out, int32_t value)
{
    const uint32_t v = uint32_t(value);
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

// Bytes are read unsigned so that 0x80 shifts in as 128 and is not sign-extended; casting the
// unsigned result back gives -1 for FF FF FF FF.
int32_t big32(const char* at)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
    return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

// Gathers the eight bytes most significant first into a 64-bit pattern and copies those bits into
// a double, so a big-endian IEEE 754 value comes out right whatever the host byte order.
double big64(const char* at)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | b[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The port is stored in network order; port 0 lets bind pick a free port.
sockaddr_in loopback(uint16_t port, const char* address = "127.0.0.1")
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

} // namespace

VrpnTestClient::VrpnTestClient(const std::string& device) : m_Device(device) {}

// Either descriptor may still be open: the listener if the server never connected back, the
// connection after ConnectDirect or an accept.
VrpnTestClient::~VrpnTestClient()
{
    if (m_Fd >= 0)
        close(m_Fd);
    if (m_ListenFd >= 0)
        close(m_ListenFd);
}

// Version, two spaces and the log-mode character, then NUL-padded or cut to 24 bytes. With the
// default 16-character version the mode lands at index 18, the byte Parse checks in the server's
// cookie, and five NULs follow.
std::string VrpnTestClient::Cookie(const std::string& version, char logMode)
{
    std::string cookie = version + "  " + logMode;
    cookie.resize(24, '\0');
    return cookie;
}

// The header is six big-endian words: the length without padding, seconds and microseconds (zero
// here), sender, type and a zero word. The payload is then NUL-padded to a multiple of 8. A 5-byte
// payload gives a length of 29 and 3 padding bytes, 32 in all; an empty payload gets no padding.
std::string VrpnTestClient::Message(int32_t sender, int32_t type, const std::string& payload)
{
    std::string out;
    putBig32(out, int32_t(24 + payload.size()));
    putBig32(out, 0);
    putBig32(out, 0);
    putBig32(out, sender);
    putBig32(out, type);
    putBig32(out, 0);
    out += payload;
    out.append((8 - payload.size() % 8) % 8, '\0');
    return out;
}

// The payload is the name's length including its NUL, then the name and the NUL. The sender field
// carries the id being described, and the type says which table: -1 for senders, -2 for types.
// "Tracker0" gives a count of 9 and a 13-byte payload.
std::string VrpnTestClient::Description(int32_t id, bool sender, const std::string& name)
{
    std::string payload;
    putBig32(payload, int32_t(name.size() + 1));
    payload += name;
    payload += '\0';
    return Message(id, sender ? -1 : -2, payload);
}

// The socket is made non-blocking only after the connect, so ReadAvailable returns at once when
// nothing is waiting; the server's reply is handled by Poll.
bool VrpnTestClient::ConnectDirect(uint16_t port)
{
    m_Fd = ConnectLoopback(port);
    if (m_Fd < 0)
        return false;
    fcntl(m_Fd, F_SETFL, fcntl(m_Fd, F_GETFL, 0) | O_NONBLOCK);
    SendBytes(Cookie());
    return true;
}

// Binding to port 0 lets the kernel choose the listening port, which SendRequest reads back to
// tell the server. False means setup failed and no request was sent.
bool VrpnTestClient::StartConnectBack(uint16_t port)
{
    m_ServerPort = port;
    m_ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in local = loopback(0);
    socklen_t length = sizeof local;
    if (m_ListenFd < 0 || bind(m_ListenFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        listen(m_ListenFd, 1) != 0 || getsockname(m_ListenFd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    SendRequest();
    return true;
}

void VrpnTestClient::SendRequest()
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(m_ListenFd, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string request = "127.0.0.1 " + std::to_string(ntohs(local.sin_port)) + std::string(1, '\0');
    SendDatagram("127.0.0.1", m_ServerPort, request);
    m_PollsSinceRequest = 0;
}

// Handle finds messages through the server's descriptions, so pongs and reports can only be
// recognised once these three names are known.
bool VrpnTestClient::KnowsDevice() const
{
    return m_CookieSeen && m_ServerSenders.count(m_Device) && m_ServerTypes.count("vrpn_Tracker Pos_Quat") &&
           m_ServerTypes.count("vrpn_Base pong_message");
}

// Before a connection exists the listener is polled, and each poll with no pending connection
// counts toward a repeat; with the default wait of 0 the request goes out again every 20 calls. On
// accept, the listener is closed and the cookie sent. Every call with a connection then reads all
// waiting bytes and parses whole messages. After a close, calls do nothing.
void VrpnTestClient::Poll(int waitMs)
{
    if (m_Closed)
        return;
    pollfd p{m_Fd >= 0 ? m_Fd : m_ListenFd, POLLIN, 0};
    if (p.fd < 0)
        return;
    poll(&p, 1, waitMs);
    if (m_Fd < 0)
    {
        m_Fd = accept4(m_ListenFd, nullptr, nullptr, SOCK_NONBLOCK);
        if (m_Fd < 0)
        {
            if (++m_PollsSinceRequest >= kPollsPerRequest)
                SendRequest();
            return;
        }
        close(m_ListenFd);
        m_ListenFd = -1;
        const int on = 1;
        setsockopt(m_Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SendBytes(Cookie());
    }
    ReadAvailable();
    Parse();
}

void VrpnTestClient::SendPing()
{
    SendBytes(Message(0, kPingType, ""));
}

// On a full socket buffer it waits up to one second for room and retries. Any other failure, or a
// second without room, marks the connection closed and drops the rest. MSG_NOSIGNAL keeps a closed
// peer from raising SIGPIPE.
void VrpnTestClient::SendBytes(const std::string& bytes)
{
    size_t sent = 0;
    while (m_Fd >= 0 && sent < bytes.size())
    {
        const ssize_t n = send(m_Fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
        {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
        {
            pollfd p{m_Fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) > 0)
                continue;
        }
        m_Closed = true;
        return;
    }
}

// Drains the socket until recv would block. A return of 0 (server closed) or any error other than
// EAGAIN or EINTR marks the connection closed. Bytes read before that stay in m_In.
void VrpnTestClient::ReadAvailable()
{
    char buffer[8192];
    for (;;)
    {
        const ssize_t n = recv(m_Fd, buffer, sizeof buffer, 0);
        if (n > 0)
        {
            m_In.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        m_Closed = true;
        return;
    }
}

void VrpnTestClient::Fail(const std::string& error)
{
    m_Errors.push_back(error);
}

// The first 24 bytes are the server's cookie. It must start with the version prefix and carry a
// digit 0 to 3 at index 18, else the connection counts as closed. Right after it the client sends,
// in one write, its descriptions, a type -3 message and a ping.
void VrpnTestClient::Parse()
{
    size_t at = 0;
    if (!m_CookieSeen)
    {
        if (m_In.size() < 24)
            return;
        m_ServerCookie = m_In.substr(0, 24);
        if (m_ServerCookie.compare(0, 14, "vrpn: ver. 07.") != 0 || m_ServerCookie[18] < '0' ||
            m_ServerCookie[18] > '3')
        {
            Fail("unacceptable cookie");
            m_Closed = true;
            return;
        }
        m_CookieSeen = true;
        at = 24;
        std::string hello = Description(0, true, m_Device);
        for (int32_t i = 0; i < int32_t(sizeof kTypeNames / sizeof kTypeNames[0]); ++i)
            hello += Description(i, false, kTypeNames[i]);
        // A stock client offers UDP for low-latency messages; the server may ignore it.
        hello += Message(9, -3, std::string("127.0.0.1") + '\0');
        hello += Message(0, kPingType, "");
        SendBytes(hello);
    }
    // The length needs the whole header first. A length of 29 means a 5-byte payload and 32 bytes
    // in all, so nothing is handled until all 32 have arrived. A length under 24 cannot frame a
    // message and stops parsing for good.
    while (m_In.size() - at >= 24)
    {
        const char* h = m_In.data() + at;
        const int32_t length = big32(h);
        if (length < 24)
        {
            Fail("message length " + std::to_string(length));
            m_Closed = true;
            return;
        }
        const size_t payloadLength = size_t(length) - 24;
        const size_t total = 24 + (payloadLength + 7) / 8 * 8;
        if (m_In.size() - at < total)
            break;
        const std::string padding = m_In.substr(at + 24 + payloadLength, total - 24 - payloadLength);
        if (padding.find_first_not_of('\0') != std::string::npos)
            Fail("padding is not zero");
        // Header words in wire order: seconds at offset 4, microseconds at 8, sender at 12, type
        // at 16; the word at 20 is not read.
        Handle(big32(h + 12), big32(h + 16), big32(h + 4), big32(h + 8), m_In.substr(at + 24, payloadLength));
        at += total;
    }
    // Drops only the handled bytes; a partial message stays at the front for the next Poll.
    m_In.erase(0, at);
}

// Types -1 and -2 fill the name-to-id and id-to-name tables, a later description of the same id or
// name overwriting the earlier one. Other negative types are ignored. Any other message needs
// prior descriptions of its sender and type. Only our device's messages count: pongs are tallied
// and 64-byte pose reports stored.
void VrpnTestClient::Handle(int32_t sender, int32_t type, int32_t seconds, int32_t microseconds,
                            const std::string& payload)
{
    if (type == -1 || type == -2)
    {
        // The count includes the NUL, so it must be at least 1, equal the payload size minus 4,
        // and the payload must end in NUL. A payload under 4 bytes gets -1 and fails the same
        // check.
        const int32_t counted = payload.size() >= 4 ? big32(payload.data()) : -1;
        if (counted < 1 || size_t(counted) + 4 != payload.size() || payload.back() != '\0')
        {
            Fail("malformed description");
            return;
        }
        const std::string name = payload.substr(4, size_t(counted) - 1);
        // An overlong name is recorded as an error but still stored.
        if (name.size() > 95)
            Fail("name too long: " + name);
        if (type == -1)
        {
            m_ServerSenders[name] = sender;
            m_SenderNames[sender] = name;
        }
        else
        {
            m_ServerTypes[name] = sender;
            m_TypeNames[sender] = name;
        }
        return;
    }
    if (type < 0)
        return;
    const auto typeName = m_TypeNames.find(type);
    const auto senderName = m_SenderNames.find(sender);
    if (typeName == m_TypeNames.end() || senderName == m_SenderNames.end())
    {
        Fail("message before its description: sender " + std::to_string(sender) + " type " + std::to_string(type));
        return;
    }
    if (senderName->second != m_Device)
        return;
    if (typeName->second == "vrpn_Base pong_message")
    {
        if (!payload.empty())
            Fail("pong with a payload");
        ++m_Pongs;
    }
    else if (typeName->second == "vrpn_Tracker Pos_Quat")
    {
        // A stock client drops the connection on any other size.
        if (payload.size() != 64)
        {
            Fail("pose report of " + std::to_string(payload.size()) + " bytes");
            return;
        }
        // Layout: sensor at 0, a padding word at 4, position doubles at 8, 16 and 24, quaternion
        // doubles at 32 to 56.
        VrpnPoseReport r;
        r.sender = sender;
        r.seconds = seconds;
        r.microseconds = microseconds;
        r.sensor = big32(payload.data());
        r.padding = big32(payload.data() + 4);
        for (int i = 0; i < 3; ++i)
            r.position[i] = big64(payload.data() + 8 + 8 * i);
        for (int i = 0; i < 4; ++i)
            r.quaternion[i] = big64(payload.data() + 32 + 8 * i);
        m_Reports.push_back(r);
    }
}

// Returns a blocking socket; when the connect fails, the socket is closed before -1 is returned.
int ConnectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in server = loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
    {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    const int flags = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flags, sizeof flags);
    // Reads and writes of a test give up after a second instead of hanging.
    const timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// Binding to port 0 of fromAddress sets only the datagram's source address; the kernel picks the
// port. True only if the bind works and the whole datagram is sent.
bool SendDatagram(const std::string& fromAddress, uint16_t port, const std::string& bytes)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    const sockaddr_in from = loopback(0, fromAddress.c_str());
    const sockaddr_in to = loopback(port);
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
                    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                        ssize_t(bytes.size());
    close(fd);
    return ok;
}

// Waits up to waitMs for readability, then reads once without blocking. A return of 0 (peer
// closed) or a hard error gives true. Data, EAGAIN or EINTR give false, so a peer still sending
// needs more calls before its close is seen.
bool PeerClosed(int fd, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

} // namespace TestSupport
