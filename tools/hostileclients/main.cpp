// hostile_clients: good readers of a CG stream server beside clients that flood it, hold large
// filters, never read or send garbage; prints the readers' share of the data server's frames,
// the server's memory and the host's TCP memory. Loopback only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CGPacket.h"
#include "Packet.h"
#include "VControlItems.h"
#include "VSubjectItems.h"

using namespace BrantixCGStream;
using Clock = std::chrono::steady_clock;
using TestSupport::PacketOf;

namespace
{

const char kUsage[] =
    "Usage: hostile_clients --output 127.0.0.1:PORT [--data 127.0.0.1:PORT] [--pid PID]\n"
    "                       [--scenario none|filter-flood|type-flood|filter-hold|never-read|malformed-storm]\n"
    "                       [--clients N] [--readers N] [--seconds S]\n"
    "  --output   the CG stream server under test (OrvaneRT's output)\n"
    "  --data     the data server it reads, read directly for the frame count of the window\n"
    "  --pid      the server's process, for its resident memory\n"
    "  --clients  hostile clients (default 2); --readers good readers (default 4)\n"
    "  --seconds  the measured window (default 10)\n";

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

// False on an error, or when the run ends first.
bool SendAll(int fd, const std::vector<char>& bytes, const std::atomic<bool>& stop)
{
    std::size_t sent = 0;
    while (sent < bytes.size() && !stop)
    {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += std::size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
    }
    return sent == bytes.size();
}

// 1: a byte, 0: the connection ended, -1: nothing in time.
int ReadExact(int fd, char* data, std::size_t size, const std::atomic<bool>& stop)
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
        else if (stop)
            return -1;
    }
    return 1;
}

bool ReadPacket(int fd, std::vector<char>& packet, const std::atomic<bool>& stop)
{
    packet.resize(kPacketHeaderSize);
    if (ReadExact(fd, packet.data(), kPacketHeaderSize, stop) != 1)
        return false;
    uint32_t length = 0;
    std::memcpy(&length, packet.data() + 4, 4);
    if (length > (256u << 20))
        return false;
    packet.resize(kPacketHeaderSize + std::size_t(length));
    return ReadExact(fd, packet.data() + kPacketHeaderSize, length, stop) == 1;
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

// Streams every frame and counts those that arrive while counting is on.
class Reader
{
public:
    Reader(const Endpoint& endpoint, const std::atomic<bool>& counting, const std::atomic<bool>& stop)
        : m_Counting(counting), m_Stop(stop)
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

    uint64_t Frames() const { return m_Frames; }
    uint64_t Repeated() const { return m_Repeated; }
    bool Closed() const { return m_Closed; }

private:
    void Run()
    {
        std::vector<char> packet;
        const std::vector<char> request = StreamRequest();
        if (!ReadPacket(m_Fd, packet, m_Stop) || !SendAll(m_Fd, request, m_Stop))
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
            if (m_Counting)
                ++m_Frames;
        }
    }

    const std::atomic<bool>& m_Counting;
    const std::atomic<bool>& m_Stop;
    int m_Fd = -1;
    std::atomic<uint64_t> m_Frames{0};
    std::atomic<uint64_t> m_Repeated{0};
    std::atomic<bool> m_Closed{false};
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
};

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
        else
            return false;
    }
    const std::set<std::string> scenarios = {"none",       "filter-flood", "type-flood", "filter-hold",
                                             "never-read", "malformed-storm"};
    return withOutput && scenarios.count(options.scenario) != 0 && options.clients >= 0 && options.clients <= 1000 &&
           options.readers >= 0 && options.readers <= 64 && options.seconds > 0 && options.seconds <= 600;
}

// One hostile client's loop until stop; adds what it did to the counters.
void RunHostile(const Options& options, int index, const std::atomic<bool>& stop, std::atomic<uint64_t>& connections,
                std::atomic<uint64_t>& packets, std::atomic<uint64_t>& refused)
{
    const std::string& scenario = options.scenario;
    if (scenario == "malformed-storm")
    {
        const std::string garbage = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const std::vector<char> bytes(garbage.begin(), garbage.end());
        std::vector<char> packet;
        while (!stop)
        {
            const int fd = Connect(options.output);
            if (fd < 0)
                continue;
            ++connections;
            if (SendAll(fd, bytes, stop))
                ++packets;
            ::close(fd);
        }
        return;
    }
    if (scenario == "filter-flood" || scenario == "type-flood")
    {
        const std::vector<char> filter = scenario == "filter-flood" ? HugeFilter() : std::vector<char>();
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
                ++connections;
            }
            const std::vector<char>& bytes = !filter.empty() ? filter : (sent % 2 == 0 ? typesA : typesB);
            if (SendAll(fd, bytes, stop))
            {
                ++packets;
                ++sent;
            }
            else if (!stop)
            {
                ++refused;
                ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // Holders and never-readers: one connection each, kept for the whole window.
    const int fd = Connect(options.output);
    if (fd < 0)
        return;
    ++connections;
    bool ok = true;
    if (scenario == "filter-hold")
    {
        static const std::vector<char> filter = HugeFilter();
        ok = SendAll(fd, filter, stop);
    }
    ok = ok && SendAll(fd, StreamRequest(), stop);
    if (ok)
        ++packets;
    std::vector<char> chunk(1 << 16);
    bool closed = false;
    while (!stop)
    {
        if (scenario == "never-read")
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        {
            closed = true;
            break;
        }
    }
    if (closed || !ok)
        ++refused;
    // Until the end, so that "during" sees what the server still holds for it.
    while (!stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(fd);
}

void PrintMb(const char* what, double before, double during, double after)
{
    std::cout << std::fixed << std::setprecision(1) << what << " MB: before " << before << ", during " << during
              << " (+" << during - before << "), after " << after << " (+" << after - before << ")\n";
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::cerr << kUsage;
        return 2;
    }
    std::atomic<bool> counting{false};
    std::atomic<bool> stopReaders{false};
    std::atomic<bool> stopHostile{false};
    try
    {
        std::vector<std::unique_ptr<Reader>> readers;
        for (int i = 0; i < options.readers; ++i)
            readers.push_back(std::make_unique<Reader>(options.output, counting, stopReaders));
        std::unique_ptr<Reader> data;
        if (options.withData)
            data = std::make_unique<Reader>(options.data, counting, stopReaders);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double rssBefore = ResidentMb(options.pid);
        const double tcpBefore = TcpMemoryMb();

        std::atomic<uint64_t> connections{0}, packets{0}, refused{0};
        std::vector<std::thread> hostile;
        if (options.scenario != "none")
            for (int i = 0; i < options.clients; ++i)
                hostile.emplace_back(
                    [&, i] { RunHostile(options, i, stopHostile, connections, packets, refused); });
        counting = true;
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
        counting = false;
        const double window = std::chrono::duration<double>(Clock::now() - start).count();
        const double rssDuring = ResidentMb(options.pid);
        const double tcpDuring = TcpMemoryMb();
        stopHostile = true;
        for (auto& thread : hostile)
            thread.join();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double rssAfter = ResidentMb(options.pid);
        const double tcpAfter = TcpMemoryMb();
        stopReaders = true;

        std::cout << "scenario " << options.scenario << ", " << options.clients << " hostile clients, window "
                  << std::fixed << std::setprecision(2) << window << " s\n";
        const double dataFrames = data ? double(data->Frames()) : 0;
        if (data)
            std::cout << "data server frames: " << data->Frames() << " (" << std::setprecision(0)
                      << dataFrames / window << " per second)\n";
        for (std::size_t i = 0; i < readers.size(); ++i)
        {
            std::cout << "reader " << i + 1 << ": " << readers[i]->Frames() << " frames";
            if (data && dataFrames > 0)
                std::cout << ", share " << std::setprecision(3) << double(readers[i]->Frames()) / dataFrames;
            std::cout << ", repeated " << readers[i]->Repeated() << (readers[i]->Closed() ? ", closed" : "")
                      << "\n";
        }
        if (options.scenario != "none")
            std::cout << "hostile: " << connections << " connections, " << packets << " packets, " << refused
                      << " closed or refused\n";
        if (options.pid > 0)
            PrintMb("server resident", rssBefore, rssDuring, rssAfter);
        PrintMb("host TCP", tcpBefore, tcpDuring, tcpAfter);
        readers.clear();
        data.reset();
    }
    catch (const std::exception& e)
    {
        stopHostile = true;
        stopReaders = true;
        std::cerr << "hostile_clients: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
