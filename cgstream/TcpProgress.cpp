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

namespace
{

bool ReadTcpInfo(TcpSocketHandle socket, TCP_INFO_v0& info)
{
    DWORD version = 0;
    DWORD size = 0;
    return ::WSAIoctl(static_cast<SOCKET>(socket), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &size,
                      nullptr, nullptr) == 0 &&
           size >= sizeof info;
}

} // namespace

bool TcpBytesAcked(TcpSocketHandle socket, uint64_t& acked)
{
    TCP_INFO_v0 info{};
    if (!ReadTcpInfo(socket, info))
        return false;
    acked = info.BytesOut - info.BytesInFlight;
    return true;
}

VTcpPeerState TcpPeerState(TcpSocketHandle socket)
{
    TCP_INFO_v0 info{};
    if (!ReadTcpInfo(socket, info))
        return VTcpPeerState::Open;
    if (info.State == TCPSTATE_CLOSE_WAIT)
        return VTcpPeerState::Ended;
    return info.State == TCPSTATE_CLOSED ? VTcpPeerState::Reset : VTcpPeerState::Open;
}

#else

namespace
{

// The bytes of info the kernel filled; an older kernel fills fewer.
socklen_t ReadTcpInfo(TcpSocketHandle socket, tcp_info& info)
{
    socklen_t size = sizeof info;
    return ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? size : 0;
}

} // namespace

bool TcpBytesAcked(TcpSocketHandle socket, uint64_t& acked)
{
    tcp_info info{};
    if (ReadTcpInfo(socket, info) < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return false;
    acked = info.tcpi_bytes_acked;
    return true;
}

VTcpPeerState TcpPeerState(TcpSocketHandle socket)
{
    // The kernel's TCP_CLOSE and TCP_CLOSE_WAIT: its header of states is not exported beside
    // linux/tcp.h, and the C library's clashes with it.
    constexpr uint8_t kClosed = 7;
    constexpr uint8_t kCloseWait = 8;
    tcp_info info{};
    if (ReadTcpInfo(socket, info) < sizeof info.tcpi_state)
        return VTcpPeerState::Open;
    if (info.tcpi_state == kCloseWait)
        return VTcpPeerState::Ended;
    return info.tcpi_state == kClosed ? VTcpPeerState::Reset : VTcpPeerState::Open;
}

#endif

} // namespace BrantixCGStreamUtils
