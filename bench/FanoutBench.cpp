// Fan-out of the CG stream server: delay from AddFrame to the last reading client, frames that
// never reached every reading client, and the time AddFrame takes, for 1 to 256 streaming
// clients on loopback (with and without one more that never reads), each beside its floor
// measured in the same run: the same frames encoded once and written with one blocking send per
// client from the adding thread, no server in between.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Packet.h"
#include "VCGServer.h"
#include "VItems.h"

using namespace BrantixCGStream;
using BrantixCGStreamUtils::VCGServer;
using BrantixCGStreamUtils::VCGServerFrame;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr int kRateHz = 240;
constexpr int kWarmUpFrames = 48;
constexpr int kMeasuredFrames = 720; // three seconds
constexpr uint32_t kSegments = 80;   // 100 bytes each: about 8 KB per frame

int Connect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to the server");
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
std::shared_ptr<VCGServerFrame> MakeFrame(uint32_t tag)
{
    auto frame = VCGServerFrame::Create();
    auto info = std::make_shared<VFrameInfo>();
    info->Value = tag;
    auto local = std::make_shared<VLocalSegments>();
    local->SubjectID = 1000;
    local->Segments.resize(kSegments);
    for (uint32_t i = 0; i < kSegments; ++i)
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
};

// Paces frames at 240 Hz through send(frame), which hands frame tag to every client, and
// measures the delays until the last reading client has each frame and the time send takes.
template <class Send>
Figures Measure(const std::vector<int>& fds, Send send)
{
    const int frames = kWarmUpFrames + kMeasuredFrames;
    std::vector<double> sendTimes;
    Readers reading(fds, frames + 1);
    const auto period = std::chrono::nanoseconds(1000000000 / kRateHz);
    auto next = Clock::now() + std::chrono::milliseconds(50); // the requests land first
    for (int tag = 1; tag <= frames; ++tag)
    {
        std::this_thread::sleep_until(next);
        next += period;
        auto frame = MakeFrame(uint32_t(tag));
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
    const Figures figures = Measure(fds, [&](std::shared_ptr<VCGServerFrame> frame) {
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

// The server, with as many streaming clients, and one more that never reads when stalled.
Figures ServerSends(int readers, bool stalled)
{
    auto server = VCGServer::Create();
    VObjectEnums offered;
    for (uint32_t type = 0; type <= 39; ++type)
        offered.Types.insert(type);
    // One thread, as the output frame builder starts it; the server adds io threads itself.
    if (!server->Start(offered, {boost::asio::ip::address_v4::loopback(), 0}, 10, 1))
        throw std::runtime_error("cannot start the server");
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
        Measure(fds, [&](std::shared_ptr<VCGServerFrame> frame) { server->AddFrame(std::move(frame)); });
    server->Stop();
    for (int fd : fds)
        ::close(fd);
    if (idle >= 0)
        ::close(idle);
    return figures;
}

// Args: reading clients, and whether one more client never reads. The floor runs first, then
// the server, in the same iteration; the ratios compare the two.
void BM_Fanout(benchmark::State& state)
{
    const int readers = int(state.range(0));
    const bool stalled = state.range(1) != 0;
    for (auto _ : state)
    {
        try
        {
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
        }
        catch (const std::exception& e)
        {
            state.SkipWithError(e.what());
            return;
        }
    }
}

} // namespace

BENCHMARK(BM_Fanout)
    ->ArgNames({"readers", "stalled"})
    ->ArgsProduct({{1, 16, 64, 256}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
