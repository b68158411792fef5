// Blocking socket steps shared by the raw loopback peers of the tests; every wait has a deadline.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <vector>

namespace TestSupport
{

// Sends all of it; false when the connection is gone.
inline bool SendAll(int fd, const std::vector<char>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// False when nothing is there to read by the deadline.
inline bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, int(left.count()) + 1);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// True once the peer has ended the connection (end of stream or reset) by the deadline; whatever
// arrives before is dropped.
inline bool WaitClosedByPeer(int fd, std::chrono::steady_clock::time_point deadline)
{
    char scratch[4096];
    for (;;)
    {
        if (!WaitReadable(fd, deadline))
            return false;
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
}

// Nothing is waiting to be read right now.
inline bool NothingToRead(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

} // namespace TestSupport
