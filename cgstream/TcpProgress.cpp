// TCP progress from the kernel's connection information (its own header: the C library's
// declares an older, shorter form of the same structure).
#include "TcpProgress.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace BrantixCGStreamUtils
{

bool TcpBytesAcked(int fd, uint64_t& acked)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return false;
    acked = info.tcpi_bytes_acked;
    return true;
}

} // namespace BrantixCGStreamUtils
