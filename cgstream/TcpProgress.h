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

// True once the peer's end or reset has arrived on the connected TCP socket, whatever is still
// queued before it: a peer that exits with unread data resets the connection at once. False
// while the connection is established, or when the system does not tell.
bool TcpPeerHasGone(TcpSocketHandle socket);

} // namespace BrantixCGStreamUtils
