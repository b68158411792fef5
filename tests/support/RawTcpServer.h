// A loopback TCP server on plain blocking sockets that a test plays by hand: it accepts, sends
// what it is told (half a packet, say) and holds its connections open; every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "SocketWaits.h"
#include "Sync.h"

namespace TestSupport
{

class RawTcpServer
{
public:
    // Listens on 127.0.0.1 at the port (0: a free one); throws when it cannot.
    explicit RawTcpServer(uint16_t port = 0)
    {
        m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        socklen_t size = sizeof address;
        if (m_Listener < 0 || ::setsockopt(m_Listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_Listener, 8) != 0 ||
            ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        {
            const int error = errno;
            if (m_Listener >= 0)
                ::close(m_Listener);
            throw std::runtime_error(std::string("raw server: ") + std::strerror(error));
        }
        m_Port = ntohs(address.sin_port);
    }
    ~RawTcpServer()
    {
        CloseConnections();
        ::close(m_Listener);
    }
    RawTcpServer(const RawTcpServer&) = delete;
    RawTcpServer& operator=(const RawTcpServer&) = delete;

    uint16_t Port() const { return m_Port; }

    // Takes the next connection, which stays open until CloseConnections; false when none comes
    // within the timeout.
    bool Accept(std::chrono::milliseconds timeout = kGenerousWait)
    {
        pollfd ready{m_Listener, POLLIN, 0};
        if (::poll(&ready, 1, int(timeout.count())) != 1)
            return false;
        const int connection = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return false;
        m_Connections.push_back(connection);
        return true;
    }

    // To the newest connection; false when it is gone.
    bool Send(const std::vector<char>& bytes)
    {
        return !m_Connections.empty() && SendAll(m_Connections.back(), bytes);
    }

    // True once the peer has closed the newest connection (what it sent is read and dropped).
    bool ClosedByPeer(std::chrono::milliseconds timeout = kGenerousWait)
    {
        return !m_Connections.empty() &&
               WaitClosedByPeer(m_Connections.back(), std::chrono::steady_clock::now() + timeout);
    }

    void CloseConnections()
    {
        for (int connection : m_Connections)
            ::close(connection);
        m_Connections.clear();
    }

private:
    int m_Listener = -1;
    uint16_t m_Port = 0;
    std::vector<int> m_Connections;
};

} // namespace TestSupport
