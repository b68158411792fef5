// Clients that keep changing what they ask a CG stream server for, as the fan-out bench and
// hostile_clients run them: their packets, and one connection's loop.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include "CGPacket.h"
#include "VControlItems.h"
#include "VSubjectItems.h"

namespace TestSupport
{

// A filter near the 64 KB a client's packet may carry: 8 subject types x 1,900 ids, 15,200 in
// all, the even ids (variant 0) or the odd ones (1).
inline std::vector<char> LargeFilterPacket(uint32_t variant)
{
    using namespace BrantixCGStream;
    const uint32_t types[] = {VSubjectInfo::kTypeID,  VLocalSegments::kTypeID,   VGlobalSegments::kTypeID,
                              VTimecode::kTypeID,     VLatencyInfo::kTypeID,     VSubjectTopology::kTypeID,
                              VSubjectHealth::kTypeID, VObjectQuality::kTypeID};
    VFilter filter;
    for (uint32_t type : types)
        for (uint32_t id = 0; id < 1900; ++id)
            filter.Filters[type].insert(2 * id + variant);
    return PacketOf({&filter});
}

// 600 starts of a UDP copy to destination:port (host order), each stopped at once: 15.6 KB.
inline std::vector<char> UdpChurnPacket(uint32_t destination, uint16_t port)
{
    using namespace BrantixCGStream;
    VStartMulticastSender start;
    start.DestinationAddress = destination;
    start.SourceAddress = 0x7F000001; // 127.0.0.1
    start.Port = port;
    const VStopMulticastSender stop;
    std::vector<const VItem*> items;
    for (int pair = 0; pair < 600; ++pair)
    {
        items.push_back(&start);
        items.push_back(&stop);
    }
    return PacketOf(items);
}

// Variant 0: a request of 41 types and the even ids of a 1024-id filter; 1: 1,024 types and the
// odd ids. Both keep types 0 to 39.
inline std::vector<char> AlternatingChangePacket(uint32_t variant)
{
    using namespace BrantixCGStream;
    VObjectEnums types;
    for (uint32_t type = 0; type < (variant == 0 ? 41u : 1024u); ++type)
        types.Types.insert(type);
    VFilter filter;
    for (uint32_t id = 0; id < 1024; ++id)
        filter.Filters[VLocalSegments::kTypeID].insert(2 * id + variant);
    return PacketOf({&types, &filter});
}

// On a connected non-blocking socket, until stop or until the server closes it (then true):
// sends request, then the packets in turn, each as soon as the socket has taken the one before,
// and reads and drops whatever comes. sent runs after each of the packets.
inline bool RunChangingClient(int fd, const std::vector<char>& request, const std::vector<std::vector<char>>& packets,
                              const std::atomic<bool>& stop, const std::function<void()>& sent)
{
    const auto wouldBlock = [] { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; };
    std::vector<char> chunk(1 << 16);
    const std::vector<char>* sending = &request; // null: nothing more to send
    std::size_t done = 0;
    std::size_t next = 0;
    while (!stop)
    {
        pollfd waiting{fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        if (waiting.revents & (POLLIN | POLLHUP | POLLERR))
            for (;;)
            {
                const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
                if (n > 0)
                    continue;
                if (n == 0 || !wouldBlock())
                    return true;
                break;
            }
        if (!(waiting.revents & POLLOUT) || !sending)
            continue;
        const ssize_t n = ::send(fd, sending->data() + done, sending->size() - done, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (!wouldBlock())
                return true;
            continue;
        }
        done += std::size_t(n);
        if (done < sending->size())
            continue;
        if (sending != &request)
            sent();
        sending = packets.empty() ? nullptr : &packets[next++ % packets.size()];
        done = 0;
    }
    return false;
}

} // namespace TestSupport
