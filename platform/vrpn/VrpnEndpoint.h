// One TCP peer of a VRPN server connection: its socket, bounded buffers and id maps.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "VrpnWire.h"

class VrpnEndpoint
{
public:
    enum class State
    {
        Connecting, // our connect-back has not completed yet
        Handshake,  // cookie sent, the peer's cookie not yet read
        Connected,
        Closed
    };

    using Clock = std::chrono::steady_clock;

    // Backlog beyond which messages that are not reliable are left out (about a second of
    // reports of a large cast), and beyond which a reliable one means the peer stopped reading.
    static constexpr size_t kLowLatencyLimit = 1u << 20;
    static constexpr size_t kReliableLimit = 2u << 20;

    // Takes over a non-blocking socket and queues our cookie.
    VrpnEndpoint(int fd, State state, const sockaddr_in& remote, Clock::time_point now);
    ~VrpnEndpoint();
    VrpnEndpoint(const VrpnEndpoint&) = delete;
    VrpnEndpoint& operator=(const VrpnEndpoint&) = delete;

    int fd() const { return m_Fd; }
    State state() const { return m_State; }
    const sockaddr_in& remote() const { return m_Remote; }
    Clock::time_point created() const { return m_Created; }
    // When the peer's cookie arrived (valid once Connected), and whether a whole message has
    // followed it since.
    Clock::time_point connectedAt() const { return m_ConnectedAt; }
    bool heardSinceCookie() const { return m_Heard; }
    // The poll events this endpoint waits for.
    short pollEvents() const;

    // Completes a connect-back once poll reports the socket; false when it failed.
    bool finishConnect();
    void setConnected(Clock::time_point now)
    {
        m_State = State::Connected;
        m_ConnectedAt = now;
    }
    void noteMessage() { m_Heard = true; }
    // Reads one chunk into the reader: >0 bytes read, 0 nothing available, <0 end or failure.
    long readChunk();
    vrpn_wire::StreamReader& reader() { return m_Reader; }
    // Writes what the socket takes; false when it failed.
    bool flush();

    // Queues a framed message. A message that is not reliable is left out while the peer is
    // behind; false when a reliable one does not fit, and the peer must be dropped.
    bool queue(const timeval& time, int32_t sender, int32_t type, const char* payload,
               uint32_t length, bool reliable);

    // Bytes queued and not yet written.
    size_t backlog() const { return m_Out.size() - m_OutStart; }

    // Closes the socket; a reason goes to standard error as the drop of a misbehaving peer.
    void close(const char* reason);

    // A sender or type the peer described: its name and our id for it, -1 while we have none
    // (a device registered later gets its id then).
    struct RemoteName
    {
        std::string name;
        int32_t local;
    };
    std::map<int32_t, RemoteName> m_RemoteSenders;
    std::map<int32_t, RemoteName> m_RemoteTypes;

private:
    int m_Fd;
    State m_State;
    sockaddr_in m_Remote;
    Clock::time_point m_Created;
    Clock::time_point m_ConnectedAt;
    bool m_Heard = false;
    std::string m_Out;
    size_t m_OutStart = 0;
    uint32_t m_Sequence = 0;
    vrpn_wire::StreamReader m_Reader;
};
