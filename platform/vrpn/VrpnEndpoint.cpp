// One TCP peer of a VRPN server connection: its socket, bounded buffers and id maps.
#include "VrpnEndpoint.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace
{

// The most bytes one recv call takes. The buffer lives on the stack of readChunk.
const size_t kChunk = 16 * 1024;

} // namespace

// m_Out starts out holding our cookie, so the cookie is the first thing written, and pollEvents
// asks for POLLOUT until it is sent.
VrpnEndpoint::VrpnEndpoint(int fd, State state, const sockaddr_in& remote, Clock::time_point now)
    : m_Fd(fd), m_State(state), m_Remote(remote), m_Created(now), m_Out(vrpn_wire::makeCookie())
{
}

VrpnEndpoint::~VrpnEndpoint()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

short VrpnEndpoint::pollEvents() const
{
    if (m_State == State::Closed)
        return 0;
    if (m_State == State::Connecting)
        return POLLOUT;
    // While connecting, only writability matters, because it signals that the non-blocking connect
    // is done. After that, reads are always wanted, and writes only while there is a backlog.
    return short(POLLIN | (m_OutStart < m_Out.size() ? POLLOUT : 0));
}

bool VrpnEndpoint::finishConnect()
{
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR carries the outcome of the non-blocking connect, and a nonzero value means it
    // failed.
    if (getsockopt(m_Fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return false;
    m_State = State::Handshake;
    return true;
}

long VrpnEndpoint::readChunk()
{
    char buffer[kChunk];
    const ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
    if (n > 0)
    {
        m_Reader.append(buffer, size_t(n));
        return long(n);
    }
    // n == 0 is the peer's orderly shutdown and returns -1 along with real errors. Would-block and
    // interrupted reads count as nothing available.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return -1;
}

bool VrpnEndpoint::flush()
{
    while (m_OutStart < m_Out.size())
    {
        // MSG_NOSIGNAL makes a vanished peer produce an error return instead of SIGPIPE.
        const ssize_t n = ::send(m_Fd, m_Out.data() + m_OutStart, m_Out.size() - m_OutStart, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return false;
        }
        m_OutStart += size_t(n);
    }
    // Written bytes are dropped once everything is sent, or once more than half is sent. For
    // example, with 1000 bytes and 600 sent, 600 are erased and 400 remain at offset 0.
    if (m_OutStart == m_Out.size())
    {
        m_Out.clear();
        m_OutStart = 0;
    }
    else if (m_OutStart > m_Out.size() / 2)
    {
        m_Out.erase(0, m_OutStart);
        m_OutStart = 0;
    }
    return true;
}

bool VrpnEndpoint::queue(const timeval& time, int32_t sender, int32_t type, const char* payload,
                         uint32_t length, bool reliable)
{
    const size_t framed = vrpn_wire::kHeaderSize + vrpn_wire::padded(length);
    // The limit covers the backlog plus this framed message. An over-limit unreliable message is
    // dropped and still reports true. m_Sequence advances only for messages actually queued.
    if (backlog() + framed > (reliable ? kReliableLimit : kLowLatencyLimit))
        return !reliable;
    vrpn_wire::appendMessage(m_Out, time, sender, type, m_Sequence++, payload, length);
    return true;
}

void VrpnEndpoint::close(const char* reason)
{
    if (m_State == State::Closed)
        return;
    if (reason)
    {
        char address[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &m_Remote.sin_addr, address, sizeof address);
        std::fprintf(stderr, "vrpn_Connection_IP: dropped peer %s:%u: %s\n", address,
                     unsigned(ntohs(m_Remote.sin_port)), reason);
    }
    ::close(m_Fd);
    // Setting -1 keeps the destructor from closing the descriptor a second time.
    m_Fd = -1;
    m_State = State::Closed;
}
