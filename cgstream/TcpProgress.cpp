// TCP progress from the kernel's connection information.
#ifdef _WIN32
// SIO_TCP_INFO is declared from Windows 10 1703 on; an older system refuses the call, and the
// stall check then waits for the writes alone.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#endif
#endif

#include "TcpProgress.h"

#ifdef _WIN32
#include <winsock2.h>
#include <mstcpip.h>
#else
// Its own header: the C library's declares an older, shorter form of the same structure.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>

namespace BrantixCGStreamUtils
{

#ifdef _WIN32

bool TcpBytesAcked(TcpSocketHandle socket, uint64_t& acked)
{
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD size = 0;
    if (::WSAIoctl(static_cast<SOCKET>(socket), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &size,
                   nullptr, nullptr) != 0 ||
        size < sizeof info)
        return false;
    acked = info.BytesOut - info.BytesInFlight;
    return true;
}

bool TcpPeerHasGone(TcpSocketHandle socket)
{
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD size = 0;
    if (::WSAIoctl(static_cast<SOCKET>(socket), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &size,
                   nullptr, nullptr) != 0 ||
        size < sizeof info)
        return false;
    return info.State == TCPSTATE_CLOSE_WAIT || info.State == TCPSTATE_CLOSED;
}

#else

bool TcpBytesAcked(TcpSocketHandle socket, uint64_t& acked)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return false;
    acked = info.tcpi_bytes_acked;
    return true;
}

bool TcpPeerHasGone(TcpSocketHandle socket)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || size < sizeof info.tcpi_state)
        return false;
    // The kernel's TCP_CLOSE and TCP_CLOSE_WAIT: its header of states is not exported beside
    // linux/tcp.h, and the C library's clashes with it.
    constexpr uint8_t kClosed = 7;
    constexpr uint8_t kCloseWait = 8;
    return info.tcpi_state == kCloseWait || info.tcpi_state == kClosed;
}

#endif

} // namespace BrantixCGStreamUtils
