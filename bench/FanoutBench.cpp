// Fan-out of the CG stream server: delay from AddFrame to the last reading client, frames that
// never reached every reading client, and the time AddFrame takes, for 1 to 256 streaming
// clients on loopback (with and without one more that never reads), each beside its floor
// measured in the same run: the same frames encoded once and written with one blocking send per
// client from the adding thread, no server in between.
//
// More cases, each against the server alone with the same readers in the same run:
// BM_Flood, four readers beside two clients that flood the server with changing 1024-id filters,
// 1024-type requests and over-large filters (the share of frames that reached every reader);
// BM_Changes, four readers beside streaming clients that change what they ask for in every
// packet, as fast as the server reads: 15,200-id filters, UDP copies started and stopped 600
// times a packet, or a changed request and filter together (the same share);
// BM_SlowReaders, 600 KB frames at 500 Hz to four readers beside four that read slowly and so
// ask for the oldest buffered frames as they are dropped (AddFrame's p99).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CGPacket.h"
#include "ChangingClientPackets.h"
#include "Packet.h"
#include "VCGServer.h"
#include "VItems.h"
#include "VSubjectItems.h"

using namespace BrantixCGStream;
using BrantixCGStreamUtils::VCGServer;
using BrantixCGStreamUtils::VCGServerFrame;
using Clock = std::chrono::steady_clock;
using TestSupport::AlternatingChangePacket;
using TestSupport::LargeFilterPacket;
using TestSupport::PacketOf;
using TestSupport::RunChangingClient;
using TestSupport::UdpChurnPacket;

namespace
{

// Frames paced at a rate, each of that many 100-byte segments.
struct Load
{
    int rateHz;
    uint32_t segments;
    int warmUpFrames;
    int measuredFrames;
};

const Load kQuiet{240, 80, 48, 720};         // about 8 KB per frame, three seconds
const Load kFlooded{1000, 80, 200, 3000};    // three seconds
const Load kLarge{500, 6000, 100, 1500};     // about 600 KB per frame, three seconds

int Connect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot connect to the server");
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void SendAll(int fd, const std::vector<char>& bytes)
{
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
        throw std::runtime_error("cannot send a request");
}

std::vector<char> StreamRequest()
{
    VObjectEnums types;
    types.Types = {VFrameInfo::kTypeID, VLocalSegments::kTypeID};
    VRequestFrame stream;
    stream.Stream = 1;
    VItemBuffer buffer;
    {
        VPacketWriter packet(buffer);
        packet.WriteItem(types);
        packet.WriteItem(stream);
    }
    return buffer.Bytes();
}

// New item objects every frame, so every client gets every item.
std::shared_ptr<VCGServerFrame> MakeFrame(uint32_t tag, uint32_t segments)
{
    auto frame = VCGServerFrame::Create();
    auto info = std::make_shared<VFrameInfo>();
    info->Value = tag;
    auto local = std::make_shared<VLocalSegments>();
    local->SubjectID = 1000;
    local->Segments.resize(segments);
    for (uint32_t i = 0; i < segments; ++i)
    {
        local->Segments[i].SegmentID = i + 1;
        local->Segments[i].Translation = {0.1 * i, 0.2 * tag, 1.0};
        local->Segments[i].Rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    }
    frame->m_Items = {info, local};
    return frame;
}

// All reading clients on one thread: epoll over non-blocking sockets, whole packets cut out
// of each client's bytes; a frame counts when its last reading client has it whole.
class Readers
{
public:
    Readers(const std::vector<int>& fds, int frames) : m_Fds(fds), m_Pending(fds.size()), m_Arrived(frames)
    {
        m_Added = std::make_unique<std::atomic<int64_t>[]>(frames);
        m_Delay = std::make_unique<std::atomic<int64_t>[]>(frames);
        for (int i = 0; i < frames; ++i)
        {
            m_Added[i] = 0;
            m_Delay[i] = -1;
        }
        m_Epoll = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < fds.size(); ++i)
        {
            ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            ::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, fds[i], &event);
        }
        m_Thread = std::thread([this] { Run(); });
    }

    ~Readers()
    {
        m_Stop = true;
        m_Thread.join();
        ::close(m_Epoll);
    }

    void Added(uint32_t tag, Clock::time_point at) { m_Added[tag] = at.time_since_epoch().count(); }
    // Nanoseconds, or -1 while some reading client lacks the frame.
    int64_t Delay(uint32_t tag) const { return m_Delay[tag]; }

private:
    void Run()
    {
        std::vector<char> chunk(1 << 16);
        epoll_event events[64];
        while (!m_Stop)
        {
            const int ready = ::epoll_wait(m_Epoll, events, 64, 50);
            for (int e = 0; e < ready; ++e)
            {
                const std::size_t client = events[e].data.u64;
                for (;;)
                {
                    const ssize_t n = ::recv(m_Fds[client], chunk.data(), chunk.size(), 0);
                    if (n <= 0)
                        break;
                    auto& pending = m_Pending[client];
                    pending.insert(pending.end(), chunk.begin(), chunk.begin() + n);
                    Cut(pending);
                }
            }
        }
    }

    void Cut(std::vector<char>& bytes)
    {
        std::size_t at = 0;
        while (bytes.size() - at >= 8)
        {
            uint32_t length = 0;
            std::memcpy(&length, bytes.data() + at + 4, 4);
            if (bytes.size() - at < 8 + std::size_t(length))
                break;
            uint32_t type = 0;
            std::memcpy(&type, bytes.data() + at + 8, 4);
            // Frames start with their type-5 item: header, then the tag.
            if (type == VFrameInfo::kTypeID && length >= 12)
            {
                uint32_t tag = 0;
                std::memcpy(&tag, bytes.data() + at + 16, 4);
                if (tag < m_Arrived.size() && ++m_Arrived[tag] == int(m_Fds.size()))
                    m_Delay[tag] = Clock::now().time_since_epoch().count() - m_Added[tag];
            }
            at += 8 + length;
        }
        bytes.erase(bytes.begin(), bytes.begin() + at);
    }

    const std::vector<int> m_Fds;
    std::vector<std::vector<char>> m_Pending;
    std::vector<int> m_Arrived;
    std::unique_ptr<std::atomic<int64_t>[]> m_Added;
    std::unique_ptr<std::atomic<int64_t>[]> m_Delay;
    std::atomic<bool> m_Stop{false};
    int m_Epoll = -1;
    std::thread m_Thread;
};

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

struct Figures
{
    double delayP50 = 0; // microseconds from the hand-over to the last reading client
    double delayP99 = 0;
    double sendP50 = 0; // microseconds the hand-over takes on the adding thread
    double sendP99 = 0;
    int lost = 0; // frames that some reading client never received whole
    int measured = 0;
    double changesPerSecond = 0; // packets the changing clients wrote
    uint64_t changersClosed = 0; // their connections that the server closed
    double Share() const { return measured > 0 ? double(measured - lost) / double(measured) : 0; }
};

// Paces frames through send(frame), which hands frame tag to every client, and measures the
// delays until the last reading client has each frame and the time send takes.
template <class Send>
Figures Measure(const std::vector<int>& fds, const Load& load, Send send)
{
    const int kWarmUpFrames = load.warmUpFrames;
    const int frames = load.warmUpFrames + load.measuredFrames;
    std::vector<double> sendTimes;
    Readers reading(fds, frames + 1);
    const auto period = std::chrono::nanoseconds(1000000000 / load.rateHz);
    // The frames are let go outside the timed hand-over, as a builder that recycles its frames
    // would: a frame the server drops is then not freed on the adding thread.
    std::deque<std::shared_ptr<VCGServerFrame>> kept;
    auto next = Clock::now() + std::chrono::milliseconds(50); // the requests land first
    for (int tag = 1; tag <= frames; ++tag)
    {
        std::this_thread::sleep_until(next);
        next += period;
        auto frame = MakeFrame(uint32_t(tag), load.segments);
        kept.push_back(frame);
        if (kept.size() > 32)
            kept.pop_front();
        const auto before = Clock::now();
        reading.Added(uint32_t(tag), before);
        send(std::move(frame));
        const auto after = Clock::now();
        if (tag > kWarmUpFrames)
            sendTimes.push_back(std::chrono::duration<double, std::micro>(after - before).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the last frames arrive
    std::vector<double> delays;
    Figures figures;
    figures.measured = load.measuredFrames;
    for (int tag = kWarmUpFrames + 1; tag <= frames; ++tag)
    {
        const int64_t delay = reading.Delay(uint32_t(tag));
        if (delay < 0)
            ++figures.lost;
        else
            delays.push_back(double(delay) / 1000.0);
    }
    figures.delayP50 = Percentile(delays, 0.5);
    figures.delayP99 = Percentile(delays, 0.99);
    figures.sendP50 = Percentile(sendTimes, 0.5);
    figures.sendP99 = Percentile(sendTimes, 0.99);
    return figures;
}

// The floor: the frames encoded once and written with one blocking send per client.
Figures PlainSends(int readers)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener, 512);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::vector<int> fds;
    std::vector<int> peers;
    for (int i = 0; i < readers; ++i)
    {
        fds.push_back(Connect(ntohs(address.sin_port)));
        peers.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        const int on = 1;
        ::setsockopt(peers.back(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    VItemBuffer buffer;
    const Figures figures = Measure(fds, kQuiet, [&](std::shared_ptr<VCGServerFrame> frame) {
        {
            VPacketWriter packet(buffer);
            for (const auto& item : frame->m_Items)
                packet.WriteItem(*item);
        }
        for (int peer : peers)
            if (::send(peer, buffer.Data(), buffer.Size(), MSG_NOSIGNAL) != ssize_t(buffer.Size()))
                throw std::runtime_error("cannot send a frame");
    });
    for (int fd : fds)
        ::close(fd);
    for (int peer : peers)
        ::close(peer);
    ::close(listener);
    return figures;
}

// A server on a free loopback port offering types 0 to 39, with one thread, as the output frame
// builder starts it; the server adds io threads itself.
std::shared_ptr<VCGServer> StartedServer()
{
    auto server = VCGServer::Create();
    VObjectEnums offered;
    for (uint32_t type = 0; type <= 39; ++type)
        offered.Types.insert(type);
    if (!server->Start(offered, {boost::asio::ip::address_v4::loopback(), 0}, 10, 1))
        throw std::runtime_error("cannot start the server");
    return server;
}

// The server, with as many streaming clients, and one more that never reads when stalled.
Figures ServerSends(int readers, bool stalled)
{
    auto server = StartedServer();
    const uint16_t port = server->GetLocalEndpoint().port();
    const std::vector<char> request = StreamRequest();
    std::vector<int> fds;
    for (int i = 0; i < readers; ++i)
    {
        fds.push_back(Connect(port));
        SendAll(fds.back(), request);
    }
    const int idle = stalled ? Connect(port) : -1;
    if (stalled)
        SendAll(idle, request);
    const Figures figures =
        Measure(fds, kQuiet, [&](std::shared_ptr<VCGServerFrame> frame) { server->AddFrame(std::move(frame)); });
    server->Stop();
    for (int fd : fds)
        ::close(fd);
    if (idle >= 0)
        ::close(idle);
    return figures;
}

// Until stop: changing filters of the largest size allowed, changing requests of 1024 types, and
// now and then a filter too large to be accepted (which ends the connection: it connects again).
void Flood(uint16_t port, int index, const std::atomic<bool>& stop)
{
    std::vector<std::vector<char>> packets;
    for (uint32_t variant = 0; variant < 2; ++variant)
    {
        VFilter filter;
        for (uint32_t id = 0; id < 1024; ++id)
            filter.Filters[VLocalSegments::kTypeID].insert(id * 2 + variant);
        VObjectEnums types;
        for (uint32_t type = 1000 + variant + 4096 * uint32_t(index); types.Types.size() < 1024; ++type)
            types.Types.insert(type);
        packets.push_back(PacketOf({&filter}));
        packets.push_back(PacketOf({&types}));
    }
    VFilter huge;
    for (uint32_t id = 0; id < 200000; ++id)
        huge.Filters[VLocalSegments::kTypeID].insert(id);
    packets.push_back(PacketOf({&huge}));

    int fd = -1;
    for (std::size_t sent = 0; !stop; ++sent)
    {
        if (fd < 0)
        {
            fd = Connect(port);
            timeval wait{0, 100000};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        }
        const std::vector<char>& bytes = packets[sent % packets.size()];
        // A send that times out is tried again with the next packet; a closed one reconnects.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0)
        ::close(fd);
}

// Until stop: streams every frame but takes at most 64 KB every 5 ms, so it always lags.
void ReadSlowly(int fd, const std::atomic<bool>& stop)
{
    timeval wait{0, 50000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<char> chunk(1 << 16);
    while (!stop)
    {
        ::recv(fd, chunk.data(), chunk.size(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Until stop: streams and reads everything, and sends the packets in turn, each as soon as the
// server has taken the one before; connects again when closed.
void Change(uint16_t port, const std::vector<std::vector<char>>& packets, const std::atomic<bool>& stop,
            std::atomic<uint64_t>& written, std::atomic<uint64_t>& closedCount)
{
    const std::vector<char> request = StreamRequest();
    while (!stop)
    {
        int fd = -1;
        try
        {
            fd = Connect(port);
        }
        catch (const std::exception&)
        {
            continue; // out of ports for a moment, say: again
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const bool closed = RunChangingClient(fd, request, packets, stop, [&written] { ++written; });
        if (closed && !stop)
            ++closedCount;
        ::close(fd);
    }
}

enum class Beside
{
    Nobody,
    Flooders,
    SlowReaders,
    LargeFilters,
    UdpChurn,
    AlternatingChanges,
};

// The server with four reading clients, and the others beside them (changing clients: as many).
Figures ServerBeside(const Load& load, Beside beside, int changers = 0)
{
    constexpr int kReaders = 4;
    auto server = StartedServer();
    const uint16_t port = server->GetLocalEndpoint().port();
    const std::vector<char> request = StreamRequest();
    std::vector<int> fds;
    std::vector<int> slow;
    for (int i = 0; i < kReaders; ++i)
    {
        fds.push_back(Connect(port));
        SendAll(fds.back(), request);
        if (beside == Beside::SlowReaders)
        {
            slow.push_back(Connect(port));
            SendAll(slow.back(), request);
        }
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    if (beside == Beside::Flooders)
        for (int i = 0; i < 2; ++i)
            others.emplace_back([port, i, &stop] { Flood(port, i, stop); });
    for (int fd : slow)
        others.emplace_back([fd, &stop] { ReadSlowly(fd, stop); });
    // The UDP copies' port: it exists, and nothing reads it.
    const int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sinkAddress{};
    sinkAddress.sin_family = AF_INET;
    sinkAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sinkSize = sizeof sinkAddress;
    ::bind(sink, reinterpret_cast<const sockaddr*>(&sinkAddress), sizeof sinkAddress);
    ::getsockname(sink, reinterpret_cast<sockaddr*>(&sinkAddress), &sinkSize);
    std::vector<std::vector<char>> changes;
    if (beside == Beside::LargeFilters)
        changes = {LargeFilterPacket(0), LargeFilterPacket(1)};
    else if (beside == Beside::UdpChurn)
        changes = {UdpChurnPacket(INADDR_LOOPBACK, ntohs(sinkAddress.sin_port))};
    else if (beside == Beside::AlternatingChanges)
        changes = {AlternatingChangePacket(0), AlternatingChangePacket(1)};
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> closed{0};
    if (!changes.empty())
        for (int i = 0; i < changers; ++i)
            others.emplace_back([&] { Change(port, changes, stop, written, closed); });
    const auto changesFrom = Clock::now();
    Figures figures;
    try
    {
        figures = Measure(fds, load, [&](std::shared_ptr<VCGServerFrame> frame) { server->AddFrame(std::move(frame)); });
    }
    catch (...)
    {
        stop = true;
        for (auto& thread : others)
            thread.join();
        ::close(sink);
        throw;
    }
    stop = true;
    const double changing = std::chrono::duration<double>(Clock::now() - changesFrom).count();
    for (auto& thread : others)
        thread.join();
    server->Stop();
    for (int fd : fds)
        ::close(fd);
    for (int fd : slow)
        ::close(fd);
    ::close(sink);
    figures.changesPerSecond = double(written) / changing;
    figures.changersClosed = closed;
    return figures;
}

// Runs measure once per iteration; a failure to set a case up skips it with its reason.
template <typename Measure>
void EachIteration(benchmark::State& state, Measure measure)
{
    for (auto _ : state)
    {
        try
        {
            measure();
        }
        catch (const std::exception& e)
        {
            state.SkipWithError(e.what());
            return;
        }
    }
}

// Args: reading clients, and whether one more client never reads. The floor runs first, then
// the server, in the same iteration; the ratios compare the two.
void BM_Fanout(benchmark::State& state)
{
    const int readers = int(state.range(0));
    const bool stalled = state.range(1) != 0;
    EachIteration(state, [&] {
        const Figures floor = PlainSends(readers);
        const Figures server = ServerSends(readers, stalled);
        state.counters["lost"] = server.lost;
        state.counters["floor_lost"] = floor.lost;
        state.counters["delay_p50_us"] = server.delayP50;
        state.counters["floor_delay_p50_us"] = floor.delayP50;
        state.counters["delay_p99_us"] = server.delayP99;
        state.counters["floor_delay_p99_us"] = floor.delayP99;
        state.counters["delay_p99_ratio"] = floor.delayP99 > 0 ? server.delayP99 / floor.delayP99 : 0;
        state.counters["add_p99_us"] = server.sendP99;
        state.counters["floor_send_p99_us"] = floor.sendP99;
        state.counters["add_p99_ratio"] = floor.sendP99 > 0 ? server.sendP99 / floor.sendP99 : 0;
    });
}

// The readers' share of the frames beside two flooding clients, against the readers alone.
void BM_Flood(benchmark::State& state)
{
    EachIteration(state, [&] {
        const Figures floor = ServerBeside(kFlooded, Beside::Nobody);
        const Figures flooded = ServerBeside(kFlooded, Beside::Flooders);
        state.counters["share"] = flooded.Share();
        state.counters["floor_share"] = floor.Share();
        state.counters["share_ratio"] = floor.Share() > 0 ? flooded.Share() / floor.Share() : 0;
        state.counters["delay_p99_us"] = flooded.delayP99;
        state.counters["floor_delay_p99_us"] = floor.delayP99;
    });
}

// The readers' share of the frames beside changing clients (the argument: how many), against
// the readers alone.
void BM_Changes(benchmark::State& state, Beside beside)
{
    const int changers = int(state.range(0));
    EachIteration(state, [&] {
        const Figures floor = ServerBeside(kFlooded, Beside::Nobody);
        const Figures changed = ServerBeside(kFlooded, beside, changers);
        state.counters["share"] = changed.Share();
        state.counters["floor_share"] = floor.Share();
        state.counters["share_ratio"] = floor.Share() > 0 ? changed.Share() / floor.Share() : 0;
        state.counters["delay_p99_us"] = changed.delayP99;
        state.counters["floor_delay_p99_us"] = floor.delayP99;
        state.counters["changes_per_s"] = changed.changesPerSecond;
        state.counters["changers_closed"] = double(changed.changersClosed);
    });
}

// AddFrame's p99 with four slow readers beside four fast ones, against the fast ones alone.
void BM_SlowReaders(benchmark::State& state)
{
    EachIteration(state, [&] {
        const Figures floor = ServerBeside(kLarge, Beside::Nobody);
        const Figures slowed = ServerBeside(kLarge, Beside::SlowReaders);
        state.counters["add_p99_us"] = slowed.sendP99;
        state.counters["floor_add_p99_us"] = floor.sendP99;
        state.counters["add_p99_ratio"] = floor.sendP99 > 0 ? slowed.sendP99 / floor.sendP99 : 0;
        state.counters["lost"] = slowed.lost;
        state.counters["floor_lost"] = floor.lost;
    });
}

} // namespace

BENCHMARK(BM_Flood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Changes, large_filters, Beside::LargeFilters)
    ->ArgName("clients")
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Changes, udp_churn, Beside::UdpChurn)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Changes, alternating, Beside::AlternatingChanges)
    ->ArgName("clients")
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SlowReaders)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_Fanout)
    ->ArgNames({"readers", "stalled"})
    ->ArgsProduct({{1, 16, 64, 256}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
