// End to end: the test data server with N walking actors (in this process), OrvaneRT solving one
// character (data/humanoid.ini) on each, and a client reading the solved frames. Prints per case
// the input and output rate, the latency from a data frame's send to the arrival of the output
// frame solved from it (p50, p99), and OrvaneRT's CPU time per character-frame; beside them the
// floor: the same data server's frames read directly by the same kind of client in the same run
// (the transport without OrvaneRT), and the ratio.
//
// Which data frame an output frame was solved from: the output carries no frame number of its
// solve, so the solved pose tells. The walk moves the hips forward by a fixed step (1 cm) every
// data frame, and each character follows its actor's hips with its root, in the walk's own units.
// The data server sends its last frame after a pause of 0.5 s, once OrvaneRT has worked off any
// backlog, so every character solves it; its output anchors the offset between the character's
// root and the walk's hips, which is then centred on the median residual of the window's matches
// (the character's tracking error). Every character of every output frame is matched to the data
// frame whose hips lie nearest. A data frame counts as delivered for a character at the first
// output frame that shows it; out/in is the share of (character, frame) pairs of the window that
// were delivered, and the latencies are taken over those pairs. The bench reports output frames
// whose characters were solved from different data frames (which OrvaneRT does when it drops
// lines under overload) and matches more than 0.35 step from the nearest frame (ambiguous).
//
// CPU: the sum over OrvaneRT's threads of their time on a processor (/proc/PID/task/*/schedstat)
// between the sends of the window's first and last frame, divided by the delivered
// character-frames.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HumanoidFixture.h"
#include "IKSegment.h"
#include "TestDataServer.h"
#include "VCGClient.h"
#include "VItems.h"
#include "VSubjectItems.h"

namespace
{

using Clock = std::chrono::steady_clock;
using BrantixCGStreamUtils::VCGData;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

struct Settings
{
    double seconds = 5.0;     // measured window
    double warmup = 1.0;      // streaming before the window
    double startup = 2.0;     // allowance for OrvaneRT's start-up before the warm-up
    std::vector<uint32_t> actors{1, 4, 8, 16};
    std::vector<double> rates{120.0, 1000.0};
    std::string program;
};

// The item types the client SDK asks for.
std::set<uint32_t> ClientTypes()
{
    return {BrantixCGStream::VSubjectInfo::kTypeID, BrantixCGStream::VFrameInfo::kTypeID,
            BrantixCGStream::VLocalSegments::kTypeID, BrantixCGStream::VSubjectTopology::kTypeID,
            BrantixCGStream::VApplicationInfo::kTypeID};
}

// A streaming CG client that keeps what its callback extracts; read its results only after
// Stop, which waits for the client's thread.
class Reader
{
public:
    using Extract = std::function<void(const VCGData&, int64_t recvNs)>;
    explicit Reader(Extract extract)
        : m_Extract(std::move(extract)),
          m_Client(std::make_shared<BrantixCGStreamUtils::VCGClient>(
              [this](bool connected) { m_Connected = connected; }, &BrantixCGStream::MakeItem,
              [this](const std::shared_ptr<VCGData>& data) { m_Extract(*data, NowNs()); }))
    {
        m_Client->SetFilter(ClientTypes());
    }
    ~Reader() { Stop(); }

    // Retries until the server listens, up to timeout.
    bool Connect(uint16_t port, std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end)
        {
            m_Client->Connect("127.0.0.1", port, 2);
            for (int i = 0; i < 50 && !m_Connected; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (m_Connected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Stop() { m_Client->Disconnect(); }

private:
    Extract m_Extract;
    std::atomic<bool> m_Connected{false};
    std::shared_ptr<BrantixCGStreamUtils::VCGClient> m_Client;
};

// CPU time of every thread of a process so far, in nanoseconds.
int64_t ProcessCpuNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    int64_t total = 0;
    while (const dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        int64_t onCpu = 0;
        if (stat >> onCpu)
            total += onCpu;
    }
    closedir(dir);
    return total;
}

uint16_t FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

// OrvaneRT with its console on a pipe and its output in a log file.
class Program
{
public:
    Program(const std::string& path, const std::vector<std::string>& args, const std::string& log)
    {
        int console[2];
        if (pipe(console) != 0)
            return;
        m_Pid = fork();
        if (m_Pid == 0)
        {
            dup2(console[0], 0);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            close(console[1]);
            if (chdir(ORVANE_SOURCE_DIR) != 0)
                _exit(127);
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(console[0]);
        m_Console = console[1];
    }
    ~Program()
    {
        if (m_Pid > 0 && !Stop())
        {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        if (m_Console >= 0)
            close(m_Console);
    }
    pid_t Pid() const { return m_Pid; }
    // The key c, then the key the program reads before it exits.
    bool Stop()
    {
        if (m_Pid <= 0)
            return true;
        const char keys[] = "c\n";
        if (write(m_Console, keys, 2) != 2)
            return false;
        for (int i = 0; i < 500; ++i)
        {
            if (waitpid(m_Pid, nullptr, WNOHANG) == m_Pid)
            {
                m_Pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t m_Pid = -1;
    int m_Console = -1;
};

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

struct Result
{
    double inRate = 0, outRate = 0, delivered = 0;
    double p50 = NAN, p99 = NAN, floorP50 = NAN, floorP99 = NAN;
    double cpuUs = NAN;
    uint64_t unmatched = 0, disagreeing = 0, uncertain = 0;
    double worstResidual = 0;
    std::string error;
};

// One output frame as the bench client saw it: arrival and each character's root x.
struct OutputRecord
{
    int64_t recvNs;
    std::vector<double> rootX;
};

Result RunCase(const Settings& settings, double rate, uint32_t actors)
{
    Result result;
    const uint32_t total = static_cast<uint32_t>(std::ceil(rate * (settings.startup + settings.warmup + settings.seconds)));
    const uint32_t window = static_cast<uint32_t>(std::ceil(rate * settings.seconds));
    // The window is the frames first to total - 1; frame total only anchors the match.
    const uint32_t first = total - window;

    // The walk's hips, as the character's root follows them (in the walk's units).
    std::vector<double> hipsX(total + 1, 0.0);
    {
        TestSupport::HumanoidWalk walk;
        for (uint32_t n = 1; n <= total; ++n)
        {
            walk.pose(n - 1);
            hipsX[n] = Zel::getX(*walk.reference().getSegment("Hips")->getGlobalPosition());
        }
    }

    TestData::Options options;
    options.Port = 0;
    options.Rate = rate;
    options.Actors = actors;
    options.FrameLimit = total;
    TestData::Server server(options);
    std::vector<int64_t> sendNs(total + 1, 0);

    // CPU samples at the window's first and last send, off the sending thread.
    std::mutex sampleMutex;
    std::condition_variable sampleWanted;
    int samplesWanted = 0;
    std::atomic<pid_t> programPid{0};
    std::vector<int64_t> cpuSamples;
    std::thread sampler([&] {
        std::unique_lock<std::mutex> lock(sampleMutex);
        for (int taken = 0; taken < 2;)
        {
            sampleWanted.wait(lock, [&] { return samplesWanted > taken; });
            if (samplesWanted < 0)
                return;
            cpuSamples.push_back(ProcessCpuNs(programPid));
            ++taken;
        }
    });
    auto endSampler = [&] {
        {
            std::lock_guard<std::mutex> lock(sampleMutex);
            if (samplesWanted < 2)
                samplesWanted = -1;
        }
        sampleWanted.notify_all();
        sampler.join();
    };
    server.SetSendObserver([&](uint32_t n) {
        if (n == total)
        {
            // The anchor goes out once OrvaneRT has worked off any backlog, so that every
            // character surely solves it.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        sendNs[n] = NowNs();
        if (n == first || n == total - 1)
        {
            std::lock_guard<std::mutex> lock(sampleMutex);
            ++samplesWanted;
            sampleWanted.notify_all();
        }
    });
    std::string error;
    if (!server.Start(error))
    {
        endSampler();
        result.error = error;
        return result;
    }

    // The floor: the data server's frames, read directly.
    std::vector<int64_t> floorRecvNs(total + 1, 0);
    Reader floor([&](const VCGData& data, int64_t recvNs) {
        const auto info = data.m_Items.find(BrantixCGStream::VFrameInfo::kTypeID);
        if (info == data.m_Items.end())
            return;
        const uint32_t n = static_cast<const BrantixCGStream::VFrameInfo&>(*info->second).Value;
        if (n >= 1 && n <= total && floorRecvNs[n] == 0)
            floorRecvNs[n] = recvNs;
    });
    floor.Connect(server.Port(), std::chrono::seconds(5));

    // OrvaneRT with character k on ActorK; its solved subjects are 1000 + actors + k - 1.
    const uint16_t outputPort = FreePort();
    std::vector<std::string> args{"--ip", "127.0.0.1:" + std::to_string(server.Port()), "--port",
                                  std::to_string(outputPort)};
    for (uint32_t k = 1; k <= actors; ++k)
        args.insert(args.end(), {"--char", "data/humanoid.ini", "--source", TestData::ActorName(k), "--name",
                                 "Hero" + std::to_string(k), "--importScale", "1"});
    const std::string log = "/tmp/bench_endtoend_" + std::to_string(getpid()) + ".log";
    std::vector<OutputRecord> outputs;
    outputs.reserve(total + 16);
    std::atomic<int64_t> lastOutputNs{0};
    {
        Program program(settings.program, args, log);
        programPid = program.Pid();
        Reader output([&](const VCGData& data, int64_t recvNs) {
            OutputRecord record{recvNs, std::vector<double>(actors, NAN)};
            bool any = false;
            auto range = data.m_Items.equal_range(BrantixCGStream::VLocalSegments::kTypeID);
            for (auto it = range.first; it != range.second; ++it)
            {
                const auto& local = static_cast<const BrantixCGStream::VLocalSegments&>(*it->second);
                const uint32_t k = local.SubjectID - 1000 - actors;
                if (k >= actors)
                    continue;
                for (const BrantixCGStream::VSegmentPose& pose : local.Segments)
                    if (pose.SegmentID == 1) // the root
                    {
                        record.rootX[k] = pose.Translation[0];
                        any = true;
                    }
            }
            if (any)
            {
                outputs.push_back(std::move(record));
                lastOutputNs = recvNs;
            }
        });
        if (!output.Connect(outputPort, std::chrono::seconds(20)))
            result.error = "OrvaneRT did not listen; see " + log;
        else
        {
            server.WaitUntilDone();
            // Until the anchor's output is in and the output has been quiet for a while.
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (Clock::now() < deadline &&
                   (lastOutputNs < sendNs[total] || NowNs() - lastOutputNs < 200 * 1000000LL))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        output.Stop();
        if (!program.Stop())
            std::cerr << "OrvaneRT did not stop on c; killed\n";
    }
    floor.Stop();
    server.Stop();
    endSampler();
    if (!result.error.empty())
        return result;
    if (outputs.empty() || std::isnan(outputs.back().rootX[0]))
    {
        result.error = "no solved frame arrived";
        return result;
    }
    if (total - first < 2 || sendNs[first] == 0 || outputs.front().recvNs > sendNs[first])
    {
        result.error = "OrvaneRT was not streaming when the window began; raise --startup";
        return result;
    }

    // Offsets from the last output frame, solved from the last data frame; then moved by the
    // median residual of the window's matches, so the match is centred on the character's
    // tracking error rather than on its error at the last frame.
    const double step = (hipsX[total] - hipsX[1]) / (total - 1);
    auto nearest = [&](double x) {
        int64_t n = std::llround((x - hipsX[1]) / step) + 1;
        // The walk's step is not quite constant: the nearest of the neighbours.
        for (int64_t m : {n - 1, n + 1})
            if (m >= 1 && m <= total && n >= 1 && n <= total && std::fabs(hipsX[m] - x) < std::fabs(hipsX[n] - x))
                n = m;
        return n;
    };
    std::vector<double> offset(actors);
    for (uint32_t k = 0; k < actors; ++k)
    {
        offset[k] = outputs.back().rootX[k] - hipsX[total];
        std::vector<double> residuals;
        for (const OutputRecord& record : outputs)
        {
            const double x = record.rootX[k] - offset[k];
            const int64_t n = nearest(x);
            if (!std::isnan(x) && n >= first && n < total)
                residuals.push_back(x - hipsX[n]);
        }
        if (!residuals.empty())
            offset[k] += Percentile(residuals, 0.5);
    }

    // Per character, the first output frame that shows each data frame of the window.
    std::vector<std::vector<bool>> seen(actors, std::vector<bool>(total + 1, false));
    std::vector<double> latencies;
    for (const OutputRecord& record : outputs)
    {
        int64_t frame = -1;
        for (uint32_t k = 0; k < actors; ++k)
        {
            if (std::isnan(record.rootX[k]))
                continue;
            const double x = record.rootX[k] - offset[k];
            const int64_t n = nearest(x);
            if (n < 1 || n > total)
            {
                ++result.unmatched;
                continue;
            }
            if (frame < 0)
                frame = n;
            else if (frame != n)
                result.disagreeing += n >= first;
            if (n < first || n >= total || seen[k][n])
                continue;
            seen[k][n] = true;
            const double residual = std::fabs(hipsX[n] - x) / step;
            result.worstResidual = std::max(result.worstResidual, residual);
            result.uncertain += residual > 0.35;
            latencies.push_back((record.recvNs - sendNs[n]) / 1e6);
        }
    }
    std::vector<double> floorLatencies;
    for (uint32_t n = first; n < total; ++n)
        if (floorRecvNs[n] != 0)
            floorLatencies.push_back((floorRecvNs[n] - sendNs[n]) / 1e6);

    const uint32_t last = total - 1; // the window's last frame
    const double seconds = (sendNs[last] - sendNs[first]) / 1e9;
    result.inRate = (last - first) / seconds;
    result.delivered = static_cast<double>(latencies.size()) / ((last - first + 1.0) * actors);
    result.outRate = result.inRate * result.delivered;
    result.p50 = Percentile(latencies, 0.50);
    result.p99 = Percentile(latencies, 0.99);
    result.floorP50 = Percentile(floorLatencies, 0.50);
    result.floorP99 = Percentile(floorLatencies, 0.99);
    if (cpuSamples.size() == 2 && cpuSamples[0] >= 0 && !latencies.empty())
        result.cpuUs = (cpuSamples[1] - cpuSamples[0]) / 1e3 / static_cast<double>(latencies.size());
    std::remove(log.c_str());
    return result;
}

template <typename T>
bool ParseList(const std::string& text, std::vector<T>& out)
{
    out.clear();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
    {
        char* end = nullptr;
        const double value = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !(value > 0))
            return false;
        out.push_back(static_cast<T>(value));
    }
    return !out.empty();
}

const char* kUsage =
    "Usage: bench_endtoend [--seconds S] [--warmup S] [--startup S] [--actors N,N...] [--rates HZ,HZ...]\n"
    "                      [--program PATH]\n"
    "  --seconds S   measured window per case (default 5)\n"
    "  --warmup S    streaming before the window (default 1)\n"
    "  --startup S   allowance for OrvaneRT's start-up (default 2)\n"
    "  --actors      character counts (default 1,4,8,16)\n"
    "  --rates       data server rates (default 120,1000)\n"
    "  --program     the server to run (default OrvaneRT, OrvaneRT_nAVX without AVX)\n";

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    settings.program = ORVANE_RT;
    {
        std::ifstream cpuinfo("/proc/cpuinfo");
        const std::string text((std::istreambuf_iterator<char>(cpuinfo)), std::istreambuf_iterator<char>());
        if (text.find(" avx") == std::string::npos)
            settings.program = ORVANE_RT_NAVX;
    }
    // Every option takes a value.
    for (int i = 1; i < argc; i += 2)
    {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string value = hasValue ? argv[i + 1] : "";
        std::vector<double> one;
        bool ok = hasValue;
        if (option == "--seconds" || option == "--warmup" || option == "--startup")
        {
            ok = ok && ParseList(value, one) && one.size() == 1 && one[0] <= 3600;
            if (ok)
                (option == "--seconds" ? settings.seconds : option == "--warmup" ? settings.warmup : settings.startup) =
                    one[0];
        }
        else if (option == "--actors")
            ok = ok && ParseList(value, settings.actors) &&
                 std::all_of(settings.actors.begin(), settings.actors.end(),
                             [](uint32_t n) { return n >= 1 && n <= TestData::kMaxActors; });
        else if (option == "--rates")
            ok = ok && ParseList(value, settings.rates) &&
                 std::all_of(settings.rates.begin(), settings.rates.end(), [](double r) { return r <= TestData::kMaxRate; });
        else if (option == "--program")
            settings.program = value;
        else
            ok = false;
        if (!ok)
        {
            std::cerr << kUsage;
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);

    std::printf("%s, %.1f s per case after %.1f s warm-up; latency: data frame sent -> solved frame received\n",
                settings.program.c_str(), settings.seconds, settings.warmup);
    std::printf("floor: the data server's frames read directly by the same client in the same run\n");
    {
        // The machine is shared: its load tells how far to trust the figures.
        std::ifstream load("/proc/loadavg");
        std::string average;
        load >> average;
        std::printf("%u processors, load average %s at the start\n\n", std::thread::hardware_concurrency(),
                    average.c_str());
    }
    std::printf("%6s %4s | %8s %8s %7s | %7s %7s | %7s %7s | %6s %6s | %9s\n", "rate", "N", "in Hz", "out Hz",
                "out/in", "p50 ms", "p99 ms", "flr p50", "flr p99", "x p50", "x p99", "us/ch-fr");
    int failures = 0;
    for (double rate : settings.rates)
        for (uint32_t actors : settings.actors)
        {
            const Result r = RunCase(settings, rate, actors);
            if (!r.error.empty())
            {
                std::printf("%6.0f %4u | %s\n", rate, actors, r.error.c_str());
                ++failures;
                continue;
            }
            std::printf("%6.0f %4u | %8.1f %8.1f %7.4f | %7.2f %7.2f | %7.3f %7.3f | %6.1f %6.1f | %9.1f\n", rate,
                        actors, r.inRate, r.outRate, r.delivered, r.p50, r.p99, r.floorP50, r.floorP99,
                        r.p50 / r.floorP50, r.p99 / r.floorP99, r.cpuUs);
            if (r.disagreeing != 0)
                std::printf("       characters out of step (solved from different data frames) in %llu output frames\n",
                            static_cast<unsigned long long>(r.disagreeing));
            if (r.unmatched != 0 || r.uncertain != 0)
                std::printf("       match check: %llu unmatched, %llu of the matches more than 0.35 step off (worst %.2f)\n",
                            static_cast<unsigned long long>(r.unmatched),
                            static_cast<unsigned long long>(r.uncertain), r.worstResidual);
            std::fflush(stdout);
        }
    return failures == 0 ? 0 : 1;
}
