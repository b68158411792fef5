// A small VRPN client for tests, written from the wire format alone: direct TCP or connect-back,
// cookies, descriptions, pings and tracker pose reports. Loopback only; nothing blocks longer
// than the wait given to Poll.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TestSupport
{

struct VrpnPoseReport
{
    int32_t sender;
    int32_t seconds;
    int32_t microseconds;
    int32_t sensor;
    int32_t padding;
    double position[3];
    double quaternion[4]; // x, y, z, w
};

class VrpnTestClient
{
public:
    // The device as in "Tracker0@host:port".
    explicit VrpnTestClient(const std::string& device);
    ~VrpnTestClient();
    VrpnTestClient(const VrpnTestClient&) = delete;
    VrpnTestClient& operator=(const VrpnTestClient&) = delete;

    // "Tracker0@tcp://127.0.0.1:port": connects over TCP and sends the cookie.
    bool ConnectDirect(uint16_t port);
    // "Tracker0@127.0.0.1:port": listens on a TCP port of 127.0.0.1 and asks the server's UDP
    // port to connect back; Poll repeats the request until the server has connected.
    bool StartConnectBack(uint16_t port);

    // Waits up to waitMs for the socket, then accepts, reads and answers what has arrived.
    void Poll(int waitMs = 0);

    // The server's cookie arrived and was acceptable; our descriptions are sent.
    bool Connected() const { return m_CookieSeen; }
    // The server closed or broke the connection.
    bool Closed() const { return m_Closed; }
    // Ready for reports: connected and the server described the tracker and its pose type.
    bool KnowsDevice() const;

    const std::string& Device() const { return m_Device; }
    void SendPing();
    int Pongs() const { return m_Pongs; }
    const std::vector<VrpnPoseReport>& Reports() const { return m_Reports; }
    void ClearReports() { m_Reports.clear(); }
    // Deviations of the server from the wire format; empty when it spoke correctly.
    const std::vector<std::string>& Errors() const { return m_Errors; }

    const std::string& ServerCookie() const { return m_ServerCookie; }
    // The server's ids by name, from its descriptions.
    const std::map<std::string, int32_t>& ServerSenders() const { return m_ServerSenders; }
    const std::map<std::string, int32_t>& ServerTypes() const { return m_ServerTypes; }

    // The 24-byte cookie a client sends, with the given version text and log-mode digit.
    static std::string Cookie(const std::string& version = "vrpn: ver. 07.32", char logMode = '0');
    // One framed message as a client writes it.
    static std::string Message(int32_t sender, int32_t type, const std::string& payload);
    static std::string Description(int32_t id, bool sender, const std::string& name);

private:
    void SendBytes(const std::string& bytes);
    void SendRequest();
    void ReadAvailable();
    void Parse();
    void Handle(int32_t sender, int32_t type, int32_t seconds, int32_t microseconds, const std::string& payload);
    void Fail(const std::string& error);

    std::string m_Device;
    int m_Fd = -1;
    int m_ListenFd = -1;
    uint16_t m_ServerPort = 0;
    int m_PollsSinceRequest = 0;
    bool m_CookieSeen = false;
    bool m_Closed = false;
    std::string m_In;
    std::string m_ServerCookie;
    std::map<std::string, int32_t> m_ServerSenders;
    std::map<std::string, int32_t> m_ServerTypes;
    std::map<int32_t, std::string> m_SenderNames;
    std::map<int32_t, std::string> m_TypeNames;
    int m_Pongs = 0;
    std::vector<VrpnPoseReport> m_Reports;
    std::vector<std::string> m_Errors;
};

// Runs step until done() holds, at most rounds times; each step should wait a little (a poll
// timeout), so that the bound is also a bound in time. True when done() held.
template <class Step, class Done>
bool PumpUntil(Step step, Done done, int rounds = 3000)
{
    for (int i = 0; i < rounds; ++i)
    {
        if (done())
            return true;
        step();
    }
    return done();
}

// A TCP socket connected to 127.0.0.1:port, for peers that misbehave; -1 on failure.
int ConnectLoopback(uint16_t port);
// Sends one datagram from a socket bound to fromAddress to 127.0.0.1:port.
bool SendDatagram(const std::string& fromAddress, uint16_t port, const std::string& bytes);
// Reads and discards what a misbehaving peer's socket has; true once the server has closed it.
bool PeerClosed(int fd, int waitMs);

} // namespace TestSupport
