// Server side of a VRPN connection: names, handlers, message packing, and its TCP/UDP endpoints.
#include "vrpn_Connection.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "VrpnEndpoint.h"
#include "VrpnWire.h"

namespace
{

// Peers at once, connect-backs in flight included; more are turned away.
const size_t kMaxEndpoints = 64;
// Counts only endpoints still in the Connecting state. Requests beyond this many are ignored until
// some of those connects finish.
const size_t kMaxConnectBacksInFlight = 8;
// Work per mainloop, so that one busy peer cannot hold up the streaming thread.
const int kAcceptsPerLoop = 16;
// Datagrams read per loop. Any that are left stay queued on the UDP socket for the next mainloop.
const int kDatagramsPerLoop = 16;
const int kChunksPerPeerPerLoop = 4;
// Caps mainloop's wait at one second, whatever timeout the caller passes.
const int kMaxPollMillis = 1000;

// Rejects null and names longer than 95 characters, not counting the NUL.
bool validName(const char* name)
{
    return name && std::strlen(name) <= vrpn_wire::kMaxNameLength;
}

// Disables Nagle's algorithm so that small reports are sent at once. A failure here is ignored.
void setNoDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

timeval now()
{
    timeval tv;
    vrpn_gettimeofday(&tv, NULL);
    return tv;
}

} // namespace

vrpn_Connection::vrpn_Connection() = default;

vrpn_Connection::~vrpn_Connection() = default;

vrpn_bool vrpn_Connection::doing_okay() const
{
    return d_okay;
}

vrpn_bool vrpn_Connection::connected() const
{
    return false;
}

// Ids are positions in names, and names are searched linearly. A name that is already known
// returns its old id and is not described again. Example: the first sender registered gets id 0,
// and the description is sent with sender field 0. Peers that connect later learn the name from
// describe_everything instead.
vrpn_int32 vrpn_Connection::register_name(std::vector<std::string>& names, const char* name,
                                          vrpn_int32 description_type)
{
    if (!validName(name))
        return -1;
    const auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end())
        return vrpn_int32(it - names.begin());
    names.emplace_back(name);
    const vrpn_int32 id = vrpn_int32(names.size() - 1);
    const std::string payload = vrpn_wire::descriptionPayload(name);
    // In a description message, the sender field carries the id being described, not a device.
    deliver(now(), id, description_type, payload.data(), vrpn_uint32(payload.size()), true);
    return id;
}

vrpn_int32 vrpn_Connection::register_sender(const char* name)
{
    return register_name(d_senders, name, vrpn_wire::kSenderDescription);
}

vrpn_int32 vrpn_Connection::register_message_type(const char* name)
{
    return register_name(d_types, name, vrpn_wire::kTypeDescription);
}

int vrpn_Connection::register_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                                      vrpn_int32 sender)
{
    // Each of type and sender must be -1 (any) or an id that is already registered.
    if (!handler || type < vrpn_ANY_TYPE || type >= vrpn_int32(d_types.size()) ||
        sender < vrpn_ANY_SENDER || sender >= vrpn_int32(d_senders.size()))
        return -1;
    d_handlers.push_back(Handler{type, sender, handler, userdata});
    return 0;
}

int vrpn_Connection::unregister_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                                        vrpn_int32 sender)
{
    // Removes only the first exact match, so a handler registered twice needs two calls.
    const auto it = std::find_if(d_handlers.begin(), d_handlers.end(), [&](const Handler& h) {
        return h.type == type && h.handler == handler && h.userdata == userdata && h.sender == sender;
    });
    if (it == d_handlers.end())
        return -1;
    d_handlers.erase(it);
    return 0;
}

int vrpn_Connection::pack_message(vrpn_uint32 len, struct timeval time, vrpn_int32 type,
                                  vrpn_int32 sender, const char* buffer, vrpn_uint32 class_of_service)
{
    // The largest payload is 65536 minus the 24-byte header, which is 65512 bytes. A null buffer
    // is accepted only when len is 0, as with a pong.
    if (type < 0 || type >= vrpn_int32(d_types.size()) || sender < 0 ||
        sender >= vrpn_int32(d_senders.size()) ||
        len > vrpn_wire::kMaxMessageLength - vrpn_wire::kHeaderSize || (len > 0 && !buffer))
        return -1;
    // Only the reliable bit of class_of_service is passed on.
    deliver(time, sender, type, buffer, len, (class_of_service & vrpn_CONNECTION_RELIABLE) != 0);
    return 0;
}

void vrpn_Connection::do_callbacks(vrpn_int32 type, vrpn_int32 sender, const struct timeval& time,
                                   const char* payload, vrpn_uint32 length)
{
    // Handlers run in registration order, and their return values are ignored.
    const vrpn_HANDLERPARAM p{type, sender, time, vrpn_int32(length), payload};
    // A handler may register or unregister handlers: run a copy of the matching ones.
    std::vector<Handler> matching;
    for (const Handler& h : d_handlers)
        if ((h.type == vrpn_ANY_TYPE || h.type == type) && (h.sender == vrpn_ANY_SENDER || h.sender == sender))
            matching.push_back(h);
    for (const Handler& h : matching)
        h.handler(h.userdata, p);
}

// Exact, case-sensitive comparison. The result is -1 when the name was never registered.
vrpn_int32 vrpn_Connection::find_sender(const std::string& name) const
{
    const auto it = std::find(d_senders.begin(), d_senders.end(), name);
    return it == d_senders.end() ? -1 : vrpn_int32(it - d_senders.begin());
}

vrpn_int32 vrpn_Connection::find_type(const std::string& name) const
{
    const auto it = std::find(d_types.begin(), d_types.end(), name);
    return it == d_types.end() ? -1 : vrpn_int32(it - d_types.begin());
}

vrpn_Connection_IP::vrpn_Connection_IP(unsigned short listen_port_no, const char* local_in_logfile_name,
                                       const char* local_out_logfile_name, const char* NIC_IPaddress)
{
    // Failures show in doing_okay alone: the owner says what it could not open.
    if (local_in_logfile_name || local_out_logfile_name)
    {
        d_okay = false;
        return;
    }
    // On failure, sockets that open_sockets left open are closed here, and d_port becomes 0.
    d_okay = open_sockets(listen_port_no, NIC_IPaddress);
    if (!d_okay)
    {
        if (d_listen_fd >= 0)
            ::close(d_listen_fd);
        if (d_udp_fd >= 0)
            ::close(d_udp_fd);
        d_listen_fd = d_udp_fd = -1;
        d_port = 0;
    }
}

vrpn_Connection_IP::~vrpn_Connection_IP()
{
    // Endpoints are destroyed before the listening sockets are closed.
    d_endpoints.clear();
    if (d_listen_fd >= 0)
        ::close(d_listen_fd);
    if (d_udp_fd >= 0)
        ::close(d_udp_fd);
}

bool vrpn_Connection_IP::open_sockets(unsigned short port, const char* address)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Only a dotted IPv4 address is accepted. With none given, the sockets bind to every
    // interface.
    if (address && inet_pton(AF_INET, address, &local.sin_addr) != 1)
        return false;
    // With port 0 the TCP port is chosen first and the UDP socket must get the same number;
    // another program may hold that UDP port, so try a few times.
    const int attempts = port == 0 ? 20 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        // An early return leaves the descriptors in the members, and the constructor closes them.
        d_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        d_udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (d_listen_fd < 0 || d_udp_fd < 0)
            return false;
        const int on = 1;
        setsockopt(d_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        local.sin_port = htons(port);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (bind(d_listen_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            listen(d_listen_fd, 16) != 0 ||
            getsockname(d_listen_fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
            return false;
        // Binds UDP to the port the TCP socket actually got. With port 0, this makes both sockets
        // share the kernel's choice.
        local.sin_port = bound.sin_port;
        if (bind(d_udp_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0)
        {
            d_port = ntohs(bound.sin_port);
            return true;
        }
        // errno is saved first, because close may overwrite it.
        const int error = errno;
        ::close(d_listen_fd);
        ::close(d_udp_fd);
        d_listen_fd = d_udp_fd = -1;
        // Only an automatically chosen port is retried, and only when its UDP number is taken. A
        // fixed port fails at once.
        if (port != 0 || error != EADDRINUSE)
            return false;
    }
    return false;
}

vrpn_bool vrpn_Connection_IP::connected() const
{
    return std::any_of(d_endpoints.begin(), d_endpoints.end(), [](const std::unique_ptr<VrpnEndpoint>& e) {
        return e->state() == VrpnEndpoint::State::Connected;
    });
}

// Returns -1 when the connection is not okay, or when poll fails for any reason other than EINTR.
// The poll set holds TCP listen, then UDP, then each endpoint in order.
int vrpn_Connection_IP::mainloop(const struct timeval* timeout)
{
    if (!d_okay)
        return -1;
    std::vector<pollfd>& fds = d_pollfds;
    fds.clear();
    fds.push_back(pollfd{d_listen_fd, POLLIN, 0});
    fds.push_back(pollfd{d_udp_fd, POLLIN, 0});
    for (const auto& e : d_endpoints)
        fds.push_back(pollfd{e->fd(), e->pollEvents(), 0});
    int millis = 0;
    if (timeout)
    {
        // Example: {2, 500000} is 2500 ms, which is clamped to 1000. A negative value becomes 0.
        // With no timeout, millis stays 0 and poll does not wait.
        const long long requested = (long long)timeout->tv_sec * 1000 + timeout->tv_usec / 1000;
        millis = int(std::max(0LL, std::min<long long>(requested, kMaxPollMillis)));
    }
    if (poll(fds.data(), fds.size(), millis) < 0 && errno != EINTR)
        return -1;

    // Endpoints that exist now match fds[2..]; accepted and connected-back ones are appended.
    const size_t polled = d_endpoints.size();
    if (fds[0].revents & POLLIN)
        accept_peers();
    if (fds[1].revents & POLLIN)
        read_connect_back_requests();
    // Endpoints added during this loop get revents 0. They are only flushed, or left waiting if
    // still Connecting.
    for (size_t i = 0; i < d_endpoints.size(); ++i)
        serve(*d_endpoints[i], i < polled ? fds[i + 2].revents : short(0));

    // Stalled peers are closed before the sweep below, so they are removed in the same loop.
    drop_stalled_peers();
    // Closed endpoints are removed only now, so the indexes into fds stayed valid while serving.
    d_endpoints.erase(std::remove_if(d_endpoints.begin(), d_endpoints.end(),
                                     [](const std::unique_ptr<VrpnEndpoint>& e) {
                                         return e->state() == VrpnEndpoint::State::Closed;
                                     }),
                      d_endpoints.end());
    return 0;
}

// Handshake and Connecting endpoints are timed from creation. Connected ones are timed from their
// cookie, but only until their first message. Example: with 10000 ms, a peer that sent a cookie
// and then nothing for 10.5 s is closed.
void vrpn_Connection_IP::drop_stalled_peers()
{
    const VrpnEndpoint::Clock::time_point t = VrpnEndpoint::Clock::now();
    for (const auto& e : d_endpoints)
    {
        if (e->state() == VrpnEndpoint::State::Closed)
            continue;
        if (e->state() != VrpnEndpoint::State::Connected)
        {
            if (t - e->created() > d_handshake_timeout)
                e->close("no handshake in time");
        }
        else if (!e->heardSinceCookie() && t - e->connectedAt() > d_first_message_timeout)
            e->close("nothing sent after its cookie");
    }
}

void vrpn_Connection_IP::accept_peers()
{
    // Accepts until the queue is empty or 16 connections have been taken. When the table is full,
    // a connection is accepted and closed at once, so it does not stay queued.
    for (int i = 0; i < kAcceptsPerLoop; ++i)
    {
        sockaddr_in remote{};
        socklen_t length = sizeof remote;
        const int fd = accept4(d_listen_fd, reinterpret_cast<sockaddr*>(&remote), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (d_endpoints.size() >= kMaxEndpoints)
        {
            ::close(fd);
            continue;
        }
        setNoDelay(fd);
        d_endpoints.push_back(std::make_unique<VrpnEndpoint>(fd, VrpnEndpoint::State::Handshake, remote,
                                                             VrpnEndpoint::Clock::now()));
    }
}

void vrpn_Connection_IP::read_connect_back_requests()
{
    for (int i = 0; i < kDatagramsPerLoop; ++i)
    {
        char datagram[1500];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // With MSG_TRUNC, n is the datagram's full length. A datagram larger than 1500 bytes is
        // therefore skipped below rather than parsed truncated.
        const ssize_t n = recvfrom(d_udp_fd, datagram, sizeof datagram, MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0)
            return;
        sockaddr_in target;
        if (size_t(n) > sizeof datagram || !vrpn_wire::parseConnectBack(datagram, size_t(n), from, target))
            continue;
        // The client repeats its request until we are connected: one endpoint per address.
        size_t inFlight = 0;
        bool known = false;
        for (const auto& e : d_endpoints)
        {
            inFlight += e->state() == VrpnEndpoint::State::Connecting;
            // Compares the address and port against every endpoint, whichever way that endpoint
            // was opened.
            known = known || (e->remote().sin_addr.s_addr == target.sin_addr.s_addr &&
                              e->remote().sin_port == target.sin_port);
        }
        if (known || inFlight >= kMaxConnectBacksInFlight || d_endpoints.size() >= kMaxEndpoints)
            continue;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // A socket failure ends this round. The remaining requests wait on the UDP socket.
        if (fd < 0)
            return;
        setNoDelay(fd);
        VrpnEndpoint::State state = VrpnEndpoint::State::Handshake;
        // The connect is non-blocking. If it completes at once, the endpoint starts in Handshake.
        // EINPROGRESS makes it Connecting, and serve finishes it once poll reports it writable or
        // in error.
        if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
        {
            if (errno != EINPROGRESS)
            {
                ::close(fd);
                continue;
            }
            state = VrpnEndpoint::State::Connecting;
        }
        d_endpoints.push_back(std::make_unique<VrpnEndpoint>(fd, state, target, VrpnEndpoint::Clock::now()));
    }
}

// Reads at most 4 chunks. After each chunk, every complete item is parsed before the next read.
// Output is flushed on every call, even without events, so messages queued by deliver go out once
// per mainloop.
void vrpn_Connection_IP::serve(VrpnEndpoint& endpoint, short revents)
{
    if (endpoint.state() == VrpnEndpoint::State::Connecting)
    {
        if (!(revents & (POLLOUT | POLLERR | POLLHUP)))
            return;
        if (!endpoint.finishConnect())
        {
            endpoint.close(nullptr);
            return;
        }
    }
    if (revents & (POLLIN | POLLERR | POLLHUP))
    {
        for (int chunk = 0; chunk < kChunksPerPeerPerLoop && endpoint.state() != VrpnEndpoint::State::Closed;
             ++chunk)
        {
            // A negative result closes the endpoint. Zero ends reading for this loop once the
            // buffered bytes are parsed.
            const long n = endpoint.readChunk();
            if (n < 0)
            {
                endpoint.close(nullptr);
                return;
            }
            bool more = true;
            while (more && endpoint.state() != VrpnEndpoint::State::Closed)
            {
                switch (endpoint.reader().next())
                {
                case vrpn_wire::StreamReader::Event::NeedMore:
                    more = false;
                    break;
                case vrpn_wire::StreamReader::Event::Error:
                    endpoint.close(endpoint.reader().error());
                    return;
                // Every known name is described as soon as the cookie arrives, so the peer can map
                // our ids before any of our messages.
                case vrpn_wire::StreamReader::Event::Cookie:
                    endpoint.setConnected(VrpnEndpoint::Clock::now());
                    describe_everything(endpoint);
                    break;
                case vrpn_wire::StreamReader::Event::Message:
                    endpoint.noteMessage();
                    handle_message(endpoint);
                    break;
                }
            }
            if (n == 0)
                break;
        }
    }
    // A failed flush closes the endpoint. An endpoint closed earlier is not flushed.
    if (endpoint.state() != VrpnEndpoint::State::Closed && !endpoint.flush())
        endpoint.close(nullptr);
}

// Descriptions carry each name's index as its id. If the endpoint refuses to queue any of them,
// the endpoint is closed.
void vrpn_Connection_IP::describe_everything(VrpnEndpoint& endpoint)
{
    const timeval t = now();
    auto describe = [&](const std::vector<std::string>& names, vrpn_int32 descriptionType) {
        for (size_t i = 0; i < names.size(); ++i)
        {
            const std::string payload = vrpn_wire::descriptionPayload(names[i]);
            if (!endpoint.queue(t, vrpn_int32(i), descriptionType, payload.data(), uint32_t(payload.size()), true))
                return false;
        }
        return true;
    };
    if (!describe(d_senders, vrpn_wire::kSenderDescription) || !describe(d_types, vrpn_wire::kTypeDescription))
        endpoint.close("too many descriptions");
}

void vrpn_Connection_IP::handle_message(VrpnEndpoint& endpoint)
{
    const vrpn_wire::Header& h = endpoint.reader().header();
    const char* payload = endpoint.reader().payload();
    const uint32_t length = endpoint.reader().payloadLength();
    // A description maps a remote id to a name and to its local id, which is -1 if the name is not
    // registered here yet. Example: the peer describes type 5 as "vrpn_Base ping_message". Once
    // that name has local id 2, its messages of type 5 run handlers of type 2.
    if (h.type == vrpn_wire::kSenderDescription || h.type == vrpn_wire::kTypeDescription)
    {
        std::string name;
        if (!vrpn_wire::parseDescription(payload, length, name))
        {
            endpoint.close("malformed description");
            return;
        }
        // The description's id is in the sender field and must lie in 0..1999. Redescribing an id
        // replaces its entry.
        if (h.sender < 0 || h.sender >= vrpn_wire::kMaxRemoteId)
        {
            endpoint.close("description id out of range");
            return;
        }
        if (h.type == vrpn_wire::kSenderDescription)
            endpoint.m_RemoteSenders[h.sender] = {name, find_sender(name)};
        else
            endpoint.m_RemoteTypes[h.sender] = {name, find_type(name)};
        return;
    }
    // UDP and log descriptions are ignored: everything goes over TCP and nothing is logged.
    if (h.type < 0)
        return;
    const auto type = endpoint.m_RemoteTypes.find(h.type);
    const auto sender = endpoint.m_RemoteSenders.find(h.sender);
    // A message of an undescribed type or sender is dropped, as VRPN peers do.
    if (type == endpoint.m_RemoteTypes.end() || sender == endpoint.m_RemoteSenders.end())
        return;
    // The local id is resolved lazily and cached, because a name can be registered locally after
    // the peer described it.
    if (type->second.local < 0)
        type->second.local = find_type(type->second.name);
    if (sender->second.local < 0)
        sender->second.local = find_sender(sender->second.name);
    // Nor have we handlers for names that we do not have.
    if (type->second.local < 0 || sender->second.local < 0)
        return;
    // The header's time is passed to handlers unchanged.
    timeval time;
    time.tv_sec = h.seconds;
    time.tv_usec = h.microseconds;
    do_callbacks(type->second.local, sender->second.local, time, payload, length);
}

void vrpn_Connection_IP::deliver(const struct timeval& time, vrpn_int32 sender, vrpn_int32 type,
                                 const char* payload, vrpn_uint32 length, bool reliable)
{
    // Only peers past their handshake get the message. A peer whose queue refuses it is closed
    // rather than holding up the others.
    for (const auto& e : d_endpoints)
        if (e->state() == VrpnEndpoint::State::Connected &&
            !e->queue(time, sender, type, payload, length, reliable))
            e->close("stopped reading");
}
