// What the kernel knows of a TCP connection's progress, beyond what the socket calls say.
#pragma once

#include <cstdint>

namespace BrantixCGStreamUtils
{

#ifdef _WIN32
typedef uintptr_t TcpSocketHandle;  // SOCKET
#else
typedef int TcpSocketHandle;
#endif

// The bytes sent on the connected TCP socket that the peer has acknowledged so far. A peer
// whose application reads nothing soon acknowledges nothing more: its receive window closes.
// False when the system does not tell.
bool TcpBytesAcked(TcpSocketHandle socket, uint64_t& acked);

// What has come from the peer of a connected TCP socket besides its data: nothing yet (or the
// system does not tell), its end, which arrives only behind all it sent, so that all of that is
// queued on this side, or a reset, which a peer that exits with unread data sends at once.
enum class VTcpPeerState
{
    Open,
    Ended,
    Reset
};
VTcpPeerState TcpPeerState(TcpSocketHandle socket);

} // namespace BrantixCGStreamUtils
