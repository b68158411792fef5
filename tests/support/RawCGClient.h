// A CG stream peer on a plain blocking socket for loopback tests; every wait is bounded.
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

class RawCGClient
{
public:
    // Connects to host:port over TCP; throws when it cannot.
    explicit RawCGClient(uint16_t port, const char* host = "127.0.0.1")
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_Fd < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        if (::connect(m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        {
            const int error = errno;
            ::close(m_Fd);
            throw std::runtime_error(std::string("connect: ") + std::strerror(error));
        }
    }
    ~RawCGClient() { ::close(m_Fd); }
    RawCGClient(const RawCGClient&) = delete;
    RawCGClient& operator=(const RawCGClient&) = delete;

    // False when the connection is gone.
    bool Send(const std::vector<char>& bytes) { return SendAll(m_Fd, bytes); }

    // Ends both directions at once; a read waiting on another thread returns.
    void Shutdown() { ::shutdown(m_Fd, SHUT_RDWR); }

    // One whole packet, header included. False when the connection ended, the length is
    // absurd or nothing came in time.
    bool ReadPacket(std::vector<char>& packet)
    {
        const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        packet.resize(8);
        if (!ReadExact(packet.data(), 8, deadline))
            return false;
        uint32_t length = 0;
        std::memcpy(&length, packet.data() + 4, 4);
        if (length > (256u << 20))
            return false;
        packet.resize(8 + std::size_t(length));
        return ReadExact(packet.data() + 8, length, deadline);
    }

    // True once the peer has ended the connection (end of stream or reset); whatever arrives
    // before is dropped.
    bool WaitClosed() { return WaitClosedByPeer(m_Fd, std::chrono::steady_clock::now() + kGenerousWait); }

    // Nothing is waiting to be read right now.
    bool Quiet() { return NothingToRead(m_Fd); }

    int Fd() const { return m_Fd; }

private:
    bool ReadExact(char* data, std::size_t size, std::chrono::steady_clock::time_point deadline)
    {
        std::size_t got = 0;
        while (got < size)
        {
            if (!WaitReadable(m_Fd, deadline))
                return false;
            const ssize_t n = ::recv(m_Fd, data + got, size - got, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return false;
            got += std::size_t(n);
        }
        return true;
    }

    int m_Fd = -1;
};

// A UDP socket bound to a loopback address and a free port, for datagrams a server sends.
class UdpListener
{
public:
    explicit UdpListener(const char* host = "127.0.0.1")
    {
        m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_Fd < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &address.sin_addr);
        socklen_t size = sizeof address;
        if (::bind(m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        {
            const int error = errno;
            ::close(m_Fd);
            throw std::runtime_error(std::string("bind: ") + std::strerror(error));
        }
        m_Port = ntohs(address.sin_port);
        m_Address = ntohl(address.sin_addr.s_addr);
    }
    ~UdpListener() { ::close(m_Fd); }
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    // Host byte order, as the CG stream items carry it.
    uint32_t Address() const { return m_Address; }
    uint16_t Port() const { return m_Port; }

    // The next datagram; false when none came in time.
    bool Receive(std::vector<char>& datagram)
    {
        pollfd entry{m_Fd, POLLIN, 0};
        if (::poll(&entry, 1, int(std::chrono::milliseconds(kGenerousWait).count())) <= 0)
            return false;
        datagram.resize(65536);
        const ssize_t n = ::recv(m_Fd, datagram.data(), datagram.size(), 0);
        if (n < 0)
            return false;
        datagram.resize(std::size_t(n));
        return true;
    }

    // No datagram is waiting right now.
    bool Quiet() { return NothingToRead(m_Fd); }

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
    uint32_t m_Address = 0;
};

} // namespace TestSupport
