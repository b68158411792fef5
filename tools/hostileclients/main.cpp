// hostile_clients: good readers of a CG stream server beside clients that flood it with changes,
// hold large filters, never read or send garbage; prints the readers' share of the data server's
// frames with the hostile clients and, measured just before in the same run, without them, the
// server's memory and the host's TCP memory. Loopback only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CGPacket.h"
#include "ChangingClientPackets.h"
#include "Packet.h"
#include "VControlItems.h"
#include "VDeviceItems.h"
#include "VSubjectItems.h"

using namespace BrantixCGStream;
using Clock = std::chrono::steady_clock;
using TestSupport::AlternatingChangePacket;
using TestSupport::LargeFilterPacket;
using TestSupport::PacketOf;
using TestSupport::RunChangingClient;
using TestSupport::UdpChurnPacket;

namespace
{

const char kUsage[] =
    "Usage: hostile_clients --output 127.0.0.1:PORT [--data 127.0.0.1:PORT] [--pid PID]\n"
    "                       [--scenario NAME] [--clients N] [--readers N] [--seconds S]\n"
    "                       [--alternate yes|no] [--ask stream|frame|types|haptics]\n"
    "  --output    the CG stream server under test (OrvaneRT's output)\n"
    "  --data      the data server it reads, read directly for the frame count of each window\n"
    "  --pid       the server's process, for its resident memory\n"
    "  --clients   hostile clients (default 2); --readers good readers (default 4)\n"
    "  --seconds   each window (default 10): the readers alone, then beside the hostile clients\n"
    "  --alternate large-filter-flood and haptics-flood send two sets in turn, each a change\n"
    "              (yes, the default), or the same one again (no)\n"
    "  --ask       how the readers ask for frames: a stream (the default), or one frame at a\n"
    "              time, the next request sent when a frame arrives, alone (frame), with their\n"
    "              41 types again (types) or with a haptics set of 3 ids (haptics)\n"
    "Scenarios (each hostile client on its own thread, connecting again when the server closes it):\n"
    "  none                the readers alone in both windows\n"
    "  filter-flood        re-sending a 1 MiB filter, over the packet limit (never reads)\n"
    "  type-flood          re-sending changing 1024-type requests (never reads)\n"
    "  filter-hold         one 1 MiB filter, then streaming and reading\n"
    "  never-read          streaming and never reading\n"
    "  malformed-storm     connection after connection sending an HTTP request\n"
    "  large-filter-flood  streaming, reading, and re-sending filters of 15,200 ids (8 types x 1,900)\n"
    "  haptics-flood       streaming, reading, and re-sending haptics sets of 1,024 and 15,000 ids\n"
    "  udp-churn           streaming, reading, and re-sending 600 pairs of \"start a UDP copy to my\n"
    "                      address\" and \"stop it\" (15.6 KB), to a UDP port this tool drains\n"
    "  alternating         streaming, reading, and re-sending a request of 41 then 1,024 types with\n"
    "                      a filter of 1,024 ids from one of two sets, both changed in every packet\n"
    "  fresh-types         re-sending 15 type requests a packet, each of 1,024 types never named\n"
    "                      before, never asking for a frame; then one frame request, timed\n"
    "  all                 N of each flooding kind (filter-flood, type-flood, large-filter-flood,\n"
    "                      haptics-flood, udp-churn, alternating, malformed-storm) and 200\n"
    "                      never-reading clients at once (no filter-hold)\n"
    "The flooding clients send as fast as the server reads.\n";

struct Endpoint
{
    uint32_t address = 0; // host order
    uint16_t port = 0;
};

// Only 127.0.0.0/8: this tool never aims at another host.
bool ParseEndpoint(const std::string& text, Endpoint& endpoint)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    in_addr address{};
    if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &address) != 1)
        return false;
    endpoint.address = ntohl(address.s_addr);
    const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if ((endpoint.address >> 24) != 127 || port <= 0 || port > 65535)
        return false;
    endpoint.port = uint16_t(port);
    return true;
}

int Connect(const Endpoint& endpoint)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(fd);
        return -1;
    }
    // Waits stay short, so that every thread sees the end of the run.
    timeval wait{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// False on an error, or when the run ends (or the deadline passes) first.
bool SendAll(int fd, const std::vector<char>& bytes, const std::atomic<bool>& stop,
             Clock::time_point deadline = Clock::time_point::max())
{
    std::size_t sent = 0;
    while (sent < bytes.size() && !stop && Clock::now() <= deadline)
    {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += std::size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
    }
    return sent == bytes.size();
}

// 1: a byte, 0: the connection ended, -1: nothing in time (the run ended, or the deadline passed).
int ReadExact(int fd, char* data, std::size_t size, const std::atomic<bool>& stop,
              Clock::time_point deadline = Clock::time_point::max())
{
    std::size_t have = 0;
    while (have < size)
    {
        const ssize_t n = ::recv(fd, data + have, size - have, 0);
        if (n > 0)
            have += std::size_t(n);
        else if (n == 0)
            return 0;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return 0;
        else if (stop || Clock::now() > deadline)
            return -1;
    }
    return 1;
}

bool ReadPacket(int fd, std::vector<char>& packet, const std::atomic<bool>& stop,
                Clock::time_point deadline = Clock::time_point::max())
{
    packet.resize(kPacketHeaderSize);
    if (ReadExact(fd, packet.data(), kPacketHeaderSize, stop, deadline) != 1)
        return false;
    uint32_t length = 0;
    std::memcpy(&length, packet.data() + 4, 4);
    if (length > (256u << 20))
        return false;
    packet.resize(kPacketHeaderSize + std::size_t(length));
    return ReadExact(fd, packet.data() + kPacketHeaderSize, length, stop, deadline) == 1;
}

std::vector<char> StreamRequest()
{
    VObjectEnums types;
    for (uint32_t type = 0; type <= 39; ++type)
        types.Types.insert(type);
    VRequestFrame stream;
    stream.Stream = 1;
    return PacketOf({&types, &stream});
}

// How the good readers ask for frames.
enum class Ask
{
    Stream,
    Frame,
    Types,
    Haptics
};

// A reader's first request, and the one it sends after each frame (none when streaming): a
// client of one frame at a time as the client library makes one, which sends its unchanged
// types or haptics set again with the request.
std::pair<std::vector<char>, std::vector<char>> ReaderRequests(Ask ask)
{
    if (ask == Ask::Stream)
        return {StreamRequest(), {}};
    VObjectEnums types;
    for (uint32_t type = 0; type <= 40; ++type)
        types.Types.insert(type);
    VTarnHaptics haptics;
    haptics.Ids = {1, 2, 3};
    VRequestFrame once;
    once.Stream = 0;
    const std::vector<char> first = ask == Ask::Haptics ? PacketOf({&types, &haptics, &once}) : PacketOf({&types, &once});
    switch (ask)
    {
    case Ask::Types:
        return {first, PacketOf({&types, &once})};
    case Ask::Haptics:
        return {first, PacketOf({&haptics, &once})};
    default:
        return {first, PacketOf({&once})};
    }
}

// A filter of 1 MiB: one type, about 262,000 ids.
std::vector<char> HugeFilter()
{
    VFilter filter;
    auto& ids = filter.Filters[VLocalSegments::kTypeID];
    const uint32_t count = ((1u << 20) - 2 * kItemHeaderSize - 16) / 4;
    for (uint32_t id = 0; id < count; ++id)
        ids.insert(id);
    return PacketOf({&filter});
}

std::vector<char> TypeRequest(uint32_t first)
{
    VObjectEnums types;
    for (uint32_t type = first; types.Types.size() < 1024; ++type)
        types.Types.insert(type);
    return PacketOf({&types});
}

std::vector<char> HapticsSet(uint32_t count)
{
    VTarnHaptics haptics;
    for (uint32_t id = 0; id < count; ++id)
        haptics.Ids.insert(id);
    return PacketOf({&haptics});
}

// The frame number of a frame packet (its relayed frame info item); 0 when it has none.
uint32_t FrameNumberOf(std::vector<char>& packet)
{
    VItemBuffer buffer(packet);
    VPacketReader reader(buffer);
    while (reader.Next())
        if (reader.TypeID() == VFrameInfo::kTypeID)
        {
            VFrameInfo info;
            if (reader.ReadItem(info))
                return info.Value;
        }
    return 0;
}

// What the frames that arrive are counted for.
enum Window
{
    kUncounted,
    kNoAttack,
    kAttack,
    kWindows
};

// Reads every frame it asks for and counts those that arrive in each window.
class Reader
{
public:
    Reader(const Endpoint& endpoint, const std::atomic<int>& window, const std::atomic<bool>& stop,
           Ask ask = Ask::Stream)
        : m_Window(window), m_Stop(stop), m_Requests(ReaderRequests(ask))
    {
        m_Fd = Connect(endpoint);
        if (m_Fd < 0)
            throw std::runtime_error("cannot connect a reader");
        m_Thread = std::thread([this] { Run(); });
    }
    ~Reader()
    {
        m_Thread.join();
        ::close(m_Fd);
    }

    uint64_t Frames(Window window) const { return m_Frames[window]; }
    uint64_t Repeated() const { return m_Repeated; }
    bool Closed() const { return m_Closed; }

private:
    void Run()
    {
        std::vector<char> packet;
        if (!ReadPacket(m_Fd, packet, m_Stop) || !SendAll(m_Fd, m_Requests.first, m_Stop))
        {
            m_Closed = true;
            return;
        }
        std::set<uint32_t> seen;
        while (!m_Stop)
        {
            if (!ReadPacket(m_Fd, packet, m_Stop))
            {
                if (!m_Stop)
                    m_Closed = true;
                return;
            }
            const uint32_t number = FrameNumberOf(packet);
            if (number != 0 && !seen.insert(number).second)
                ++m_Repeated;
            ++m_Frames[m_Window.load()];
            if (!m_Requests.second.empty() && !SendAll(m_Fd, m_Requests.second, m_Stop))
            {
                if (!m_Stop)
                    m_Closed = true;
                return;
            }
        }
    }

    const std::atomic<int>& m_Window;
    const std::atomic<bool>& m_Stop;
    const std::pair<std::vector<char>, std::vector<char>> m_Requests;
    int m_Fd = -1;
    std::array<std::atomic<uint64_t>, kWindows> m_Frames{};
    std::atomic<uint64_t> m_Repeated{0};
    std::atomic<bool> m_Closed{false};
    std::thread m_Thread;
};

// The UDP port the churning clients name: bound on 127.0.0.1 and drained, counting what arrives.
class UdpSink
{
public:
    explicit UdpSink(const std::atomic<bool>& stop) : m_Stop(stop)
    {
        m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_Fd < 0 || ::bind(m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot open a UDP port");
        m_Port = ntohs(address.sin_port);
        timeval wait{0, 200000};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        m_Thread = std::thread([this] {
            std::vector<char> datagram(1 << 16);
            while (!m_Stop)
                if (::recv(m_Fd, datagram.data(), datagram.size(), 0) >= 0)
                    ++m_Received;
        });
    }
    ~UdpSink()
    {
        m_Thread.join();
        ::close(m_Fd);
    }

    uint16_t Port() const { return m_Port; }
    uint64_t Received() const { return m_Received; }

private:
    const std::atomic<bool>& m_Stop;
    int m_Fd = -1;
    uint16_t m_Port = 0;
    std::atomic<uint64_t> m_Received{0};
    std::thread m_Thread;
};

// Resident memory of a process in MB; -1 when unknown.
double ResidentMb(int pid)
{
    if (pid <= 0)
        return -1;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// CPU time of a process so far (user and system) in seconds; -1 when unknown.
double CpuSeconds(int pid)
{
    if (pid <= 0)
        return -1;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces: utime and stime are the 12th and
    // 13th of them.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::atof(field.c_str());
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The host's TCP memory in MB (/proc/net/sockstat, "TCP: ... mem PAGES").
double TcpMemoryMb()
{
    std::ifstream sockstat("/proc/net/sockstat");
    std::string line;
    while (std::getline(sockstat, line))
        if (line.compare(0, 4, "TCP:") == 0)
        {
            const auto at = line.find(" mem ");
            if (at != std::string::npos)
                return std::atof(line.c_str() + at + 5) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
        }
    return -1;
}

enum class Kind
{
    FilterFlood,
    TypeFlood,
    FilterHold,
    NeverRead,
    MalformedStorm,
    LargeFilterFlood,
    HapticsFlood,
    UdpChurn,
    Alternating,
    FreshTypes,
    Count
};

const char* const kKindNames[] = {"filter-flood",       "type-flood",    "filter-hold", "never-read", "malformed-storm",
                                  "large-filter-flood", "haptics-flood", "udp-churn",   "alternating",
                                  "fresh-types"};
static_assert(sizeof kKindNames / sizeof *kKindNames == std::size_t(Kind::Count), "a name for every kind");

// In `all`: the never-reading clients, whatever --clients says.
constexpr int kNeverReadersInAll = 200;

struct Options
{
    Endpoint output;
    Endpoint data;
    bool withData = false;
    int pid = 0;
    std::string scenario = "none";
    int clients = 2;
    int readers = 4;
    double seconds = 10;
    bool alternate = true;
    Ask ask = Ask::Stream;
};

// The hostile clients of a scenario, by kind.
std::vector<std::pair<Kind, int>> Crowd(const Options& options)
{
    if (options.scenario == "all")
        return {{Kind::FilterFlood, options.clients},      {Kind::TypeFlood, options.clients},
                {Kind::LargeFilterFlood, options.clients}, {Kind::HapticsFlood, options.clients},
                {Kind::UdpChurn, options.clients},         {Kind::Alternating, options.clients},
                {Kind::MalformedStorm, options.clients},   {Kind::NeverRead, kNeverReadersInAll}};
    for (int kind = 0; kind < int(Kind::Count); ++kind)
        if (options.scenario == kKindNames[kind])
            return {{Kind(kind), options.clients}};
    return {};
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    bool withOutput = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (name == "--output")
            withOutput = ParseEndpoint(value, options.output);
        else if (name == "--data")
        {
            if (!ParseEndpoint(value, options.data))
                return false;
            options.withData = true;
        }
        else if (name == "--pid")
            options.pid = std::atoi(value.c_str());
        else if (name == "--scenario")
            options.scenario = value;
        else if (name == "--clients")
            options.clients = std::atoi(value.c_str());
        else if (name == "--readers")
            options.readers = std::atoi(value.c_str());
        else if (name == "--seconds")
            options.seconds = std::atof(value.c_str());
        else if (name == "--alternate" && (value == "yes" || value == "no"))
            options.alternate = value == "yes";
        else if (name == "--ask")
        {
            const char* const asks[] = {"stream", "frame", "types", "haptics"};
            const auto found = std::find(std::begin(asks), std::end(asks), value);
            if (found == std::end(asks))
                return false;
            options.ask = Ask(found - std::begin(asks));
        }
        else
            return false;
    }
    const bool known = options.scenario == "none" || !Crowd(options).empty();
    return withOutput && known && options.clients >= 0 && options.clients <= 1000 && options.readers >= 0 &&
           options.readers <= 64 && options.seconds > 0 && options.seconds <= 600;
}

// What the clients of one kind did.
struct Tally
{
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> refused{0};
    // fresh-types: the frame requests sent after the flood, those answered, and the longest wait
    // from the flood's end to the frame.
    std::atomic<uint64_t> asked{0};
    std::atomic<uint64_t> answered{0};
    std::atomic<int64_t> longestWaitMs{0};
};

bool WouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// The client's own IPv4 address on the connection, host order.
uint32_t LocalAddress(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return INADDR_LOOPBACK;
    return ntohl(address.sin_addr.s_addr);
}

// A streaming client that reads everything and sends packets in turn, each as soon as the server
// has taken the one before (TCP's flow control); it connects again when closed. With a UDP port
// it sends the churn packet for its connection's own address instead.
void RunChanger(const Options& options, std::vector<std::vector<char>> packets, uint16_t udpPort,
                const std::atomic<bool>& stop, Tally& tally)
{
    if (packets.empty() && udpPort == 0)
        return;
    const std::vector<char> request = StreamRequest();
    uint32_t churnAddress = 0;
    while (!stop)
    {
        const int fd = Connect(options.output);
        if (fd < 0)
            continue;
        ++tally.connections;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (udpPort != 0 && LocalAddress(fd) != churnAddress)
        {
            churnAddress = LocalAddress(fd);
            packets = {UdpChurnPacket(churnAddress, udpPort)};
        }
        const bool closed = RunChangingClient(fd, request, packets, stop, [&tally] { ++tally.packets; });
        if (closed && !stop)
            ++tally.refused;
        ::close(fd);
    }
}

// 15 type requests of 1,024 types each, from first on.
std::vector<char> FreshTypeRequests(uint32_t first)
{
    std::vector<VObjectEnums> requests(15);
    std::vector<const VItem*> items;
    for (VObjectEnums& request : requests)
    {
        for (uint32_t type = first; type < first + 1024; ++type)
            request.Types.insert(type);
        first += 1024;
        items.push_back(&request);
    }
    return PacketOf(items);
}

// Floods one connection with type requests never named before and asks for no frame; when the
// run ends, asks for one and times how long it takes to come.
void RunFreshTypes(const Options& options, int index, const std::atomic<bool>& stop, Tally& tally)
{
    const int fd = Connect(options.output);
    if (fd < 0)
        return;
    ++tally.connections;
    // Packets go out whole even when the run ends, so that the request after them is read.
    const std::atomic<bool> never{false};
    bool ok = true;
    // Each client its own range, so that no id comes twice in a run.
    for (uint32_t first = 0x10000000u + uint32_t(index) * 0x01000000u; ok && !stop; first += 15 * 1024)
    {
        ok = SendAll(fd, FreshTypeRequests(first), never);
        if (ok)
            ++tally.packets;
    }
    const auto ended = Clock::now();
    VRequestFrame once;
    once.Stream = 0;
    std::vector<char> packet;
    ++tally.asked;
    // The greeting, then the frame: of the types in effect, none of which it may hold.
    const auto deadline = ended + std::chrono::seconds(60);
    if (ok && SendAll(fd, PacketOf({&once}), never, deadline) && ReadPacket(fd, packet, never, deadline) &&
        ReadPacket(fd, packet, never, deadline))
    {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ended);
        ++tally.answered;
        int64_t longest = tally.longestWaitMs;
        while (waited.count() > longest && !tally.longestWaitMs.compare_exchange_weak(longest, waited.count()))
        {
        }
    }
    if (!ok)
        ++tally.refused;
    ::close(fd);
}

// One hostile client's loop until stop; adds what it did to its kind's tally.
void RunHostile(const Options& options, Kind kind, int index, uint16_t udpPort, const std::atomic<bool>& stop,
                Tally& tally)
{
    switch (kind)
    {
    case Kind::LargeFilterFlood:
        if (options.alternate)
            return RunChanger(options, {LargeFilterPacket(0), LargeFilterPacket(1)}, 0, stop, tally);
        return RunChanger(options, {LargeFilterPacket(0)}, 0, stop, tally);
    case Kind::HapticsFlood:
        if (options.alternate)
            return RunChanger(options, {HapticsSet(1024), HapticsSet(15000)}, 0, stop, tally);
        return RunChanger(options, {HapticsSet(15000)}, 0, stop, tally);
    case Kind::Alternating:
        return RunChanger(options, {AlternatingChangePacket(0), AlternatingChangePacket(1)}, 0, stop, tally);
    case Kind::UdpChurn:
        return RunChanger(options, {}, udpPort, stop, tally);
    case Kind::FreshTypes:
        return RunFreshTypes(options, index, stop, tally);
    case Kind::MalformedStorm:
    {
        const std::string garbage = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const std::vector<char> bytes(garbage.begin(), garbage.end());
        while (!stop)
        {
            const int fd = Connect(options.output);
            if (fd < 0)
                continue;
            ++tally.connections;
            if (SendAll(fd, bytes, stop))
                ++tally.packets;
            ::close(fd);
        }
        return;
    }
    case Kind::FilterFlood:
    case Kind::TypeFlood:
    {
        const std::vector<char> filter = kind == Kind::FilterFlood ? HugeFilter() : std::vector<char>();
        const std::vector<char> typesA = TypeRequest(1000 + 4096 * uint32_t(index));
        const std::vector<char> typesB = TypeRequest(1001 + 4096 * uint32_t(index));
        int fd = -1;
        for (uint64_t sent = 0; !stop;)
        {
            if (fd < 0)
            {
                fd = Connect(options.output);
                if (fd < 0)
                    continue;
                ++tally.connections;
            }
            const std::vector<char>& bytes = !filter.empty() ? filter : (sent % 2 == 0 ? typesA : typesB);
            if (SendAll(fd, bytes, stop))
            {
                ++tally.packets;
                ++sent;
            }
            else if (!stop)
            {
                ++tally.refused;
                ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0)
            ::close(fd);
        return;
    }
    case Kind::FilterHold:
    case Kind::NeverRead:
    case Kind::Count:
        break;
    }
    // Holders and never-readers: one connection each, kept for the whole window.
    const int fd = Connect(options.output);
    if (fd < 0)
        return;
    ++tally.connections;
    bool ok = true;
    if (kind == Kind::FilterHold)
    {
        static const std::vector<char> filter = HugeFilter();
        ok = SendAll(fd, filter, stop);
    }
    ok = ok && SendAll(fd, StreamRequest(), stop);
    if (ok)
        ++tally.packets;
    std::vector<char> chunk(1 << 16);
    bool closed = false;
    while (!stop)
    {
        if (kind == Kind::NeverRead)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n == 0 || (n < 0 && !WouldBlock()))
        {
            closed = true;
            break;
        }
    }
    if (closed || !ok)
        ++tally.refused;
    // Until the end, so that "during" sees what the server still holds for it.
    while (!stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(fd);
}

void PrintMb(const char* what, double before, double during, double after)
{
    std::cout << std::fixed << std::setprecision(1) << what << " MB: before " << before << ", during " << during
              << " (" << std::showpos << during - before << std::noshowpos << "), after " << after << " ("
              << std::showpos << after - before << std::noshowpos << ")\n";
}

void PrintTally(const std::string& what, uint64_t connections, uint64_t packets, uint64_t refused)
{
    std::cout << what << ": " << connections << " connections, " << packets << " packets, " << refused
              << " closed or refused\n";
}

double Ratio(double value, double floor)
{
    return floor > 0 ? value / floor : 0;
}

// Sleeps through one window with the readers counting for it; its length in seconds.
double CountWindow(std::atomic<int>& counting, Window window, double seconds)
{
    counting = window;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    counting = kUncounted;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sets the stop flags and joins the hostile threads when the run's scope ends.
class StopAtScopeEnd
{
public:
    StopAtScopeEnd(std::atomic<bool>& stopHostile, std::vector<std::thread>& hostile, std::atomic<bool>& stopReaders)
        : m_StopHostile(stopHostile), m_Hostile(hostile), m_StopReaders(stopReaders)
    {
    }
    ~StopAtScopeEnd()
    {
        m_StopHostile = true;
        for (auto& thread : m_Hostile)
            if (thread.joinable())
                thread.join();
        m_StopReaders = true;
    }

private:
    std::atomic<bool>& m_StopHostile;
    std::vector<std::thread>& m_Hostile;
    std::atomic<bool>& m_StopReaders;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::cerr << kUsage;
        return 2;
    }
    const std::vector<std::pair<Kind, int>> crowd = Crowd(options);
    std::atomic<int> counting{kUncounted};
    std::atomic<bool> stopReaders{false};
    std::atomic<bool> stopHostile{false};
    try
    {
        std::vector<std::unique_ptr<Reader>> readers;
        std::unique_ptr<Reader> data;
        std::unique_ptr<UdpSink> sink;
        std::array<Tally, std::size_t(Kind::Count)> tallies;
        std::vector<std::thread> hostile;
        // However the run ends, every thread stops before what it uses goes.
        const StopAtScopeEnd stopAll(stopHostile, hostile, stopReaders);
        for (int i = 0; i < options.readers; ++i)
            readers.push_back(std::make_unique<Reader>(options.output, counting, stopReaders, options.ask));
        if (options.withData)
            data = std::make_unique<Reader>(options.data, counting, stopReaders);
        for (const auto& kind : crowd)
            if (kind.first == Kind::UdpChurn && !sink)
                sink = std::make_unique<UdpSink>(stopHostile);
        std::this_thread::sleep_for(std::chrono::seconds(1));

        const double cpuStart = CpuSeconds(options.pid);
        const double quietWindow = CountWindow(counting, kNoAttack, options.seconds);
        const double cpuBefore = CpuSeconds(options.pid);
        const double rssBefore = ResidentMb(options.pid);
        const double tcpBefore = TcpMemoryMb();
        for (const auto& kind : crowd)
            for (int i = 0; i < kind.second; ++i)
                hostile.emplace_back([&, what = kind.first, i] {
                    RunHostile(options, what, i, sink ? sink->Port() : 0, stopHostile, tallies[std::size_t(what)]);
                });
        const double window = CountWindow(counting, kAttack, options.seconds);
        const double cpuDuring = CpuSeconds(options.pid);
        const double rssDuring = ResidentMb(options.pid);
        const double tcpDuring = TcpMemoryMb();
        stopHostile = true;
        for (auto& thread : hostile)
            thread.join();
        hostile.clear();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double rssAfter = ResidentMb(options.pid);
        const double tcpAfter = TcpMemoryMb();
        stopReaders = true;

        std::cout << "scenario " << options.scenario << ", ";
        if (options.scenario == "all")
            std::cout << options.clients << " clients of each flooding kind and " << kNeverReadersInAll
                      << " never reading";
        else
            std::cout << options.clients << " hostile clients";
        std::cout << ", window " << std::fixed << std::setprecision(2) << window << " s\n";
        std::cout << "no-attack window " << quietWindow << " s, before it\n";
        const double dataFrames = data ? double(data->Frames(kAttack)) : 0;
        const double quietDataFrames = data ? double(data->Frames(kNoAttack)) : 0;
        if (data)
        {
            std::cout << "data server frames: " << data->Frames(kAttack) << " (" << std::setprecision(0)
                      << dataFrames / window << " per second)\n";
            std::cout << "data server frames, no attack: " << data->Frames(kNoAttack) << " (" << std::setprecision(0)
                      << quietDataFrames / quietWindow << " per second)\n";
        }
        // The share of the data server's frames when it is read, else the frame rate.
        const auto share = [&](const Reader& reader, Window what) {
            const double frames = double(reader.Frames(what));
            if (data)
                return Ratio(frames, what == kAttack ? dataFrames : quietDataFrames);
            return frames / (what == kAttack ? window : quietWindow);
        };
        double shareSum = 0, quietShareSum = 0;
        double lowest = 0, quietLowest = 0;
        for (std::size_t i = 0; i < readers.size(); ++i)
        {
            const Reader& reader = *readers[i];
            const double underAttack = share(reader, kAttack);
            const double quiet = share(reader, kNoAttack);
            shareSum += underAttack;
            quietShareSum += quiet;
            lowest = i == 0 ? underAttack : std::min(lowest, underAttack);
            quietLowest = i == 0 ? quiet : std::min(quietLowest, quiet);
            std::cout << "reader " << i + 1 << ": " << reader.Frames(kAttack) << " frames";
            if (data && dataFrames > 0)
                std::cout << ", share " << std::setprecision(3) << underAttack;
            std::cout << ", repeated " << reader.Repeated() << (reader.Closed() ? ", closed" : "") << "\n";
            std::cout << "reader " << i + 1 << ", no attack: " << reader.Frames(kNoAttack) << " frames";
            if (data)
                std::cout << ", share " << std::setprecision(3) << quiet;
            std::cout << ", attack/no-attack " << std::setprecision(3) << Ratio(underAttack, quiet) << "\n";
        }
        if (!readers.empty())
        {
            const double count = double(readers.size());
            std::cout << "readers' " << (data ? "share" : "frames per second") << " (mean): " << std::setprecision(3)
                      << shareSum / count << " under attack, " << quietShareSum / count << " no attack, ratio "
                      << Ratio(shareSum, quietShareSum) << "; lowest reader " << lowest << " under attack, "
                      << quietLowest << " no attack\n";
        }
        if (!crowd.empty())
        {
            uint64_t connections = 0, packets = 0, refused = 0;
            for (const Tally& tally : tallies)
            {
                connections += tally.connections;
                packets += tally.packets;
                refused += tally.refused;
            }
            PrintTally("hostile", connections, packets, refused);
            if (crowd.size() > 1)
                for (const auto& kind : crowd)
                {
                    const Tally& tally = tallies[std::size_t(kind.first)];
                    PrintTally(std::string("  ") + std::to_string(kind.second) + " " + kKindNames[int(kind.first)],
                               tally.connections, tally.packets, tally.refused);
                }
        }
        const Tally& fresh = tallies[std::size_t(Kind::FreshTypes)];
        if (fresh.asked > 0)
            std::cout << "fresh-types frame requests after the flood: " << fresh.answered << " of " << fresh.asked
                      << " answered, the last " << std::setprecision(2) << double(fresh.longestWaitMs) / 1000.0
                      << " s after the flood's end\n";
        if (sink)
            std::cout << "UDP copies received: " << sink->Received() << "\n";
        if (options.pid > 0)
        {
            std::cout << "server CPU s: " << std::setprecision(1) << cpuBefore - cpuStart << " no attack, "
                      << cpuDuring - cpuBefore << " under attack\n";
            PrintMb("server resident", rssBefore, rssDuring, rssAfter);
        }
        PrintMb("host TCP", tcpBefore, tcpDuring, tcpAfter);
    }
    catch (const std::exception& e)
    {
        std::cerr << "hostile_clients: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
