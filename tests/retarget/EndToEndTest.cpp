// Both retargeting server programs end to end: the test data server's walking humanoid in, the
// solved character read back from the output, the console keys, and the start-up exit codes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OutputReader.h"
#include "Process.h"
#include "Sync.h"
#include "TempFolder.h"
#include "TestDataServer.h"
#include "Text.h"

using StreamSummary::OutputReader;
using StreamSummary::Snapshot;
using TestSupport::ChildProcess;

namespace
{

struct Program
{
    const char* name;
    const char* path;
    bool avx;
};

// The AVX program runs where it is built (not in the sanitizer configurations) on a processor with AVX.
bool avxProgramRuns() { return ORVANE_RT[0] != '\0' && TestSupport::CpuHasAvx(); }

const Program kPrograms[] = {
    {"OrvaneRT", ORVANE_RT, true},
    {"OrvaneRT_nAVX", ORVANE_RT_NAVX, false},
};

void PrintTo(const Program& program, std::ostream* out)
{
    *out << program.name;
}

// The segments whose poses the character's tasks follow; the head's task follows only its
// orientation.
const char* const kTaskSegments[] = {"Hips", "LeftHand", "RightHand", "LeftFoot", "RightFoot", "Head"};

// A loopback TCP (or UDP) socket; listening (or bound, for UDP), it holds its port until it goes.
class LoopbackSocket
{
public:
    explicit LoopbackSocket(bool listen, int type = SOCK_STREAM)
    {
        m_Fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_Fd < 0 || ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            (listen && ::listen(m_Fd, 1) != 0) ||
            ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no loopback socket");
        m_Port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { ::close(m_Fd); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    uint16_t port() const { return m_Port; }

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
};

// The test data server in this process on a free loopback port.
class DataServer
{
public:
    explicit DataServer(TestData::Options options) : m_Server(withFreePort(options))
    {
        std::string error;
        if (!m_Server.Start(error))
            throw std::runtime_error(error);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_Server.Port()); }

private:
    static TestData::Options withFreePort(TestData::Options options)
    {
        options.BindAddress = "127.0.0.1";
        options.Port = 0;
        // Kind to the sanitizer builds; the loop keeps up with it anyway.
        options.Rate = 60;
        return options;
    }

    TestData::Server m_Server;
};

// A retargeting server in a working folder of its own that sees the bundled data, with its
// console held open.
class Retargeter
{
public:
    // files: name and text of files written into the working folder before the start.
    Retargeter(const Program& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& files = {})
        : m_Linked(linkData(m_Folder, files)), m_Child(program.path, args, true, {}, m_Folder.Path())
    {
    }

    ChildProcess& child() { return m_Child; }
    const TestSupport::TempFolder& folder() const { return m_Folder; }

    // False when the process ends or the time is up first.
    bool waitFor(const std::function<bool()>& condition)
    {
        return TestSupport::Eventually([&] { return condition() || !m_Child.Running(); }) && condition();
    }
    bool waitForOutput(const std::string& text)
    {
        return waitFor([&] { return m_Child.Stdout().find(text) != std::string::npos; });
    }
    // The CG stream output's port: the only port it listens on without VRPN.
    uint16_t outputPort()
    {
        std::vector<unsigned short> ports;
        waitFor([&] { return (ports = TestSupport::ListeningTcpPorts(m_Child.Pid())).size() == 1; });
        return ports.size() == 1 ? ports[0] : 0;
    }
    std::string firstLine(const std::string& file) const { return TestSupport::FirstLine(m_Folder / file); }

private:
    static bool linkData(const TestSupport::TempFolder& folder, const std::map<std::string, std::string>& files)
    {
        std::filesystem::create_directory_symlink(ORVANE_SOURCE_DIR "/data", folder / "data");
        for (const auto& [name, text] : files)
            std::ofstream(folder / name, std::ios::binary) << text;
        return true;
    }

    TestSupport::TempFolder m_Folder;
    bool m_Linked;
    ChildProcess m_Child;
};

std::vector<std::string> heroArguments(const std::string& address)
{
    return {"--ip", address, "--port", "0", "--char", "data/humanoid.ini", "--source", "Actor", "--name", "Hero",
            "--importScale", "1"};
}


double distance(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Frames in which the character and the relayed subject both have poses.
bool bothPosed(const Snapshot& frame, uint64_t frames)
{
    const StreamSummary::Subject* hero = frame.find("Hero");
    const StreamSummary::Subject* actor = frame.find("Actor");
    return frame.frames >= frames && hero && actor && !hero->global.empty() && !actor->global.empty();
}

class EndToEnd : public ::testing::TestWithParam<Program>
{
protected:
    void SetUp() override
    {
        if (GetParam().avx && !avxProgramRuns())
            GTEST_SKIP() << "the AVX program is not built here or this processor has no AVX";
    }
};

// Stops a server that streams with c and Enter; true when it ended with 0.
bool stopWithC(Retargeter& server)
{
    server.child().WriteStdin("c\n");
    return server.child().Wait(TestSupport::kGenerousWait) && server.child().ExitCode() == 0;
}

} // namespace

TEST_P(EndToEnd, StreamsTheSolvedCharacterWritesItsSettingsOnDAndStopsOnC)
{
    TestData::Options options;
    options.ConstantPose = true;
    DataServer data(options);
    Retargeter server(GetParam(), heroArguments(data.address()));
    ASSERT_TRUE(server.waitForOutput("Streaming on port: 0\n")) << server.child().Stdout() << server.child().Stderr();
    const uint16_t port = server.outputPort();
    ASSERT_NE(port, 0);

    OutputReader reader("127.0.0.1", port);
    ASSERT_TRUE(reader.waitFor([](const Snapshot& frame) { return bothPosed(frame, 30); }, TestSupport::kGenerousWait));
    const Snapshot frame = reader.snapshot();
    // One subject on the data server: the character's id is 1000 + 1 + 0.
    ASSERT_EQ(frame.subjects.count(1001), 1u);
    const StreamSummary::Subject& hero = frame.subjects.at(1001);
    EXPECT_EQ(hero.name, "Hero");
    EXPECT_EQ(hero.segmentNames.size(), 25u);
    EXPECT_EQ(hero.segmentNames.at(1), "Hips");
    EXPECT_EQ(hero.global.size(), 25u);
    EXPECT_EQ(frame.rates.count("Capture"), 1u);
    EXPECT_EQ(frame.rates.count("Orvane_Stream"), 1u);
    // The actor streams millimetres, the character is solved in centimetres.
    const StreamSummary::Subject& actor = *frame.find("Actor");
    for (const char* segment : kTaskSegments)
    {
        SCOPED_TRACE(segment);
        ASSERT_TRUE(hero.find(segment) && actor.find(segment));
        std::array<double, 3> source = actor.find(segment)->Translation;
        for (double& v : source)
            v /= 10;
        if (std::string(segment) != "Head")
        {
            EXPECT_LT(distance(hero.find(segment)->Translation, source), 1.0);
        }
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(hero.find(segment)->Rotation[k], actor.find(segment)->Rotation[k], 0.05) << k;
    }

    server.child().WriteStdin("d");
    ASSERT_TRUE(server.waitFor([&] { return std::filesystem::exists(server.folder() / "Solver_Hero.txt"); }));
    EXPECT_TRUE(server.waitFor([&] { return server.firstLine("Solver_Hero.txt") == "Number of Bones=25"; }));

    EXPECT_TRUE(stopWithC(server));
    const std::string out = server.child().Stdout();
    EXPECT_EQ(out.find("Orvane started\nparsing command-line arguments...\nconnecting to server on address: " +
                       data.address() + "\nconnected!\nSubject file: data/humanoid.ini \t Source: Actor found on "
                                        "server, registered\n"),
              0u)
        << out;
    EXPECT_TRUE(TestSupport::EndsWith(out, "Exiting!!...\n\ncleanup\n")) << out;
    EXPECT_EQ(server.child().Stderr(), "");
}

// The humanoid on the actor and the bundled props on the data server's rigid bodies, in one run:
// both characters stream, each follows its own source.
TEST_P(EndToEnd, AHumanoidAndItsPropsStreamSideBySide)
{
    TestData::Options options;
    options.ConstantPose = true;
    options.RigidBodies = 3;
    DataServer data(options);
    std::vector<std::string> args = heroArguments(data.address());
    args.insert(args.end(), {"--char", "data/props.ini", "--source", "vessik", "--name", "Props", "--importScale", "1"});
    Retargeter server(GetParam(), args);
    ASSERT_TRUE(server.waitForOutput("Streaming on port: 0\n")) << server.child().Stdout() << server.child().Stderr();
    const uint16_t port = server.outputPort();
    ASSERT_NE(port, 0);

    OutputReader reader("127.0.0.1", port);
    const auto posed = [](const Snapshot& frame) {
        const StreamSummary::Subject* props = frame.find("Props");
        return bothPosed(frame, 60) && props && !props->global.empty() && frame.find("RigidBody3") &&
               !frame.find("RigidBody3")->global.empty();
    };
    ASSERT_TRUE(reader.waitFor(posed, TestSupport::kGenerousWait));
    const Snapshot frame = reader.snapshot();
    // Four subjects on the data server: the characters' ids are 1004 and 1005, in entry order.
    ASSERT_EQ(frame.subjects.count(1004), 1u);
    ASSERT_EQ(frame.subjects.count(1005), 1u);
    EXPECT_EQ(frame.subjects.at(1004).name, "Hero");
    EXPECT_EQ(frame.subjects.at(1005).name, "Props");
    const StreamSummary::Subject& hero = frame.subjects.at(1004);
    const StreamSummary::Subject& actor = *frame.find("Actor");
    for (const char* segment : {"Hips", "LeftHand", "RightFoot"})
    {
        SCOPED_TRACE(segment);
        std::array<double, 3> source = actor.find(segment)->Translation;
        for (double& v : source)
            v /= 10;
        EXPECT_LT(distance(hero.find(segment)->Translation, source), 1.0);
    }
    // The bodies stream millimetres, the props are solved in centimetres.
    const StreamSummary::Subject& props = frame.subjects.at(1005);
    for (int k = 1; k <= 3; ++k)
    {
        const std::string body = "RigidBody" + std::to_string(k);
        SCOPED_TRACE(body);
        const BrantixCGStream::VSegmentPose& source = frame.find(body)->global.begin()->second;
        std::array<double, 3> target = source.Translation;
        for (double& v : target)
            v /= 10;
        const BrantixCGStream::VSegmentPose* prop = props.find("Prop" + std::to_string(k));
        ASSERT_TRUE(prop);
        EXPECT_LT(distance(prop->Translation, target), 1.0);
        for (int e = 0; e < 9; ++e)
            EXPECT_NEAR(prop->Rotation[e], source.Rotation[e], 0.05) << e;
    }

    EXPECT_TRUE(stopWithC(server));
    const std::string out = server.child().Stdout();
    EXPECT_NE(out.find("Subject file: data/props.ini \t Source: vessik Connected to Vessik, Registering all subjects "
                       "found on server\nObject Actor registered\nObject RigidBody1 registered\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("already read by another character"), std::string::npos) << out;
    EXPECT_EQ(server.child().Stderr(), "");
}

TEST_P(EndToEnd, StartUpFailuresEndWithTheirExitCodes)
{
    struct Case
    {
        const char* what;
        int exitCode;
        const char* out;
        std::string err;
        std::string address;
        const char* source;
    };
    // Nothing listens on the port of a socket that was only bound.
    const uint16_t closedPort = LoopbackSocket(false).port();
    TestData::Options noSubjects;
    noSubjects.Actor = false;
    DataServer empty(noSubjects);
    DataServer walking{TestData::Options()};
    const std::string unreachable = "127.0.0.1:" + std::to_string(closedPort);

    const Case cases[] = {
        {"unreachable", 4, "", "Error connecting to " + unreachable + "\n", unreachable, "Actor"},
        {"no subjects", 5, "", "", empty.address(), "Actor"},
        {"no skeleton", 3,
         "Subject file: data/humanoid.ini \t Source: Nobody not present on server, skipped\nWrong subject name\n"
         "No subjects to stream, exiting...\nPress any key...\n\n",
         "", walking.address(), "Nobody"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = heroArguments(c.address);
        args[7] = c.source;
        // The console is at its end: the key after "Press any key..." is not waited for.
        Retargeter server(GetParam(), args);
        server.child().CloseStdin();
        ASSERT_TRUE(server.child().Wait(TestSupport::kGenerousWait));
        EXPECT_EQ(server.child().ExitCode(), c.exitCode);
        EXPECT_TRUE(TestSupport::EndsWith(server.child().Stdout(), c.out)) << server.child().Stdout();
        EXPECT_EQ(server.child().Stderr(), c.err);
    }
}

// The VRPN port is held by another program, for TCP or for UDP (the output needs both).
TEST_P(EndToEnd, AVrpnPortInUseLeavesTheVrpnOutputOffAndStreamingGoesOn)
{
    for (const int type : {SOCK_STREAM, SOCK_DGRAM})
    {
        SCOPED_TRACE(type == SOCK_STREAM ? "TCP port held" : "UDP port held");
        DataServer data{TestData::Options()};
        LoopbackSocket taken(type == SOCK_STREAM, type);
        std::vector<std::string> args = heroArguments(data.address());
        args.insert(args.end(), {"--vrpnport", std::to_string(taken.port())});
        Retargeter server(GetParam(), args);
        ASSERT_TRUE(server.waitForOutput("Streaming on port: 0\n"));
        OutputReader reader("127.0.0.1", server.outputPort());
        EXPECT_TRUE(reader.waitFor([](const Snapshot& frame) { return bothPosed(frame, 10); }, TestSupport::kGenerousWait));
        EXPECT_TRUE(stopWithC(server));
        EXPECT_EQ(server.child().Stdout().find("VRPN streaming on port"), std::string::npos);
        const std::string err = server.child().Stderr();
#if ORVANE_VRPN_BUNDLED
        // The streaming loop's line alone: the bundled layer says nothing of its own.
        EXPECT_EQ(err, "Failed to create VRPN_Connection\n");
#else
        // An installed VRPN's own complaints come first.
        EXPECT_TRUE(err == "Failed to create VRPN_Connection\n" ||
                    TestSupport::EndsWith(err, "\nFailed to create VRPN_Connection\n"))
            << err;
        EXPECT_EQ(err.find("Failed to create VRPN_Connection"), err.rfind("Failed to create VRPN_Connection")) << err;
#endif
    }
}

// The k-th pass solves the same line k times over in both programs when every frame shows the same
// pose. The output keeps 10 frames and the start-up takes at least one data frame, so with 11 sent
// the reader sees pass 1; a late start still leaves passes, as the client SDK queues 4 frames.
TEST(EndToEndPrograms, BothProgramsSolveTheFirstFrameBitForBit)
{
    if (!avxProgramRuns())
        GTEST_SKIP() << "the AVX program is not built here or this processor has no AVX";
    std::map<uint32_t, BrantixCGStream::VSegmentPose> solved[2];
    for (int p = 0; p < 2; ++p)
    {
        SCOPED_TRACE(kPrograms[p].name);
        TestData::Options options;
        options.ConstantPose = true;
        options.FrameLimit = 11;
        DataServer data(options);
        Retargeter server(kPrograms[p], heroArguments(data.address()));
        ASSERT_TRUE(server.waitForOutput("Streaming on port: 0\n"));
        OutputReader reader("127.0.0.1", server.outputPort());
        ASSERT_TRUE(reader.waitFor([](const Snapshot& frame) { return frame.frames > 0; }, TestSupport::kGenerousWait));
        const Snapshot first = reader.first();
        const StreamSummary::Subject* hero = first.find("Hero");
        ASSERT_TRUE(hero);
        solved[p] = hero->global;
        EXPECT_TRUE(stopWithC(server));
    }
    ASSERT_EQ(solved[0].size(), 25u);
    ASSERT_EQ(solved[1].size(), 25u);
    for (const auto& segment : solved[0])
    {
        const BrantixCGStream::VSegmentPose& other = solved[1].at(segment.first);
        EXPECT_EQ(std::memcmp(segment.second.Translation.data(), other.Translation.data(), sizeof other.Translation), 0)
            << segment.first;
        EXPECT_EQ(std::memcmp(segment.second.Rotation.data(), other.Rotation.data(), sizeof other.Rotation), 0)
            << segment.first;
    }
}

namespace
{

// The test data server as a process of its own, so that it can die as a crashed one does.
class DataServerProcess
{
public:
    // Port 0 picks a free one. Every frame shows the same pose.
    explicit DataServerProcess(uint16_t port = 0, bool yUp = false)
        : m_Child(TEST_DATA_SERVER, arguments(port, yUp), true)
    {
        TestSupport::Eventually([&] {
            const std::vector<unsigned short> ports = TestSupport::ListeningTcpPorts(m_Child.Pid());
            m_Port = ports.size() == 1 ? ports[0] : 0;
            return m_Port != 0 || !m_Child.Running();
        });
    }

    // 0 when it does not listen.
    uint16_t port() const { return m_Port; }
    void kill()
    {
        m_Child.Kill();
        m_Child.Wait(TestSupport::kGenerousWait);
    }

private:
    static std::vector<std::string> arguments(uint16_t port, bool yUp)
    {
        std::vector<std::string> args = {"--port", std::to_string(port), "--rate", "60", "--constant"};
        if (yUp)
            args.push_back("--yup");
        return args;
    }

    ChildProcess m_Child;
    uint16_t m_Port = 0;
};

// The longest time between two output frames while it runs.
class GapWatch
{
public:
    explicit GapWatch(OutputReader& reader)
        : m_Thread([this, &reader] {
              uint64_t frames = reader.snapshot().frames;
              auto last = std::chrono::steady_clock::now();
              while (!m_Stop)
              {
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  const auto now = std::chrono::steady_clock::now();
                  const uint64_t seen = reader.snapshot().frames;
                  if (seen == frames)
                      continue;
                  std::lock_guard<std::mutex> lock(m_Mutex);
                  m_Longest = std::max(m_Longest, now - last);
                  frames = seen;
                  last = now;
              }
          })
    {
    }
    ~GapWatch() { stop(); }

    std::chrono::steady_clock::duration stop()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Longest;
    }

private:
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::chrono::steady_clock::duration m_Longest{};
    std::thread m_Thread;
};

// A frame that carries the solved character and, relayed from the data server, its actor and
// capture rate.
bool carriesTheRelayedItems(const Snapshot& frame)
{
    return bothPosed(frame, 1) && frame.rates.count("Capture") == 1;
}

// The character has followed the constant pose long enough to stand on it.
bool settled(const Snapshot& frame)
{
    return bothPosed(frame, 30) && carriesTheRelayedItems(frame);
}

double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace

// The data server dies (SIGKILL) and comes back on the same port a second later: the solved
// character goes on after the outage, and the relayed subject and capture rate come back with it.
// The output's frame stays as first chosen, though the new server announces y up.
TEST_P(EndToEnd, ADataServerRestartBringsTheRelayedItemsBack)
{
    auto data = std::make_unique<DataServerProcess>();
    const uint16_t dataPort = data->port();
    ASSERT_NE(dataPort, 0);
    const std::string address = "127.0.0.1:" + std::to_string(dataPort);
    Retargeter server(GetParam(), heroArguments(address));
    ASSERT_TRUE(server.waitForOutput("Streaming on port: 0\n")) << server.child().Stderr();
    OutputReader reader("127.0.0.1", server.outputPort());
    ASSERT_TRUE(reader.waitFor(settled, TestSupport::kGenerousWait));

    GapWatch gaps(reader);
    const auto killed = std::chrono::steady_clock::now();
    data->kill();
    ASSERT_TRUE(server.waitFor([&] { return server.child().Stderr().find(" lost; reconnecting\n") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    data = std::make_unique<DataServerProcess>(dataPort, true);
    ASSERT_EQ(data->port(), dataPort);
    const auto outage = std::chrono::steady_clock::now() - killed;
    const uint64_t framesBefore = reader.snapshot().frames;

    // Within a few seconds, even in a sanitizer build on a loaded machine.
    Snapshot after;
    EXPECT_TRUE(reader.waitFor(
        [&](const Snapshot& frame) {
            after = frame;
            return frame.frames > framesBefore && carriesTheRelayedItems(frame);
        },
        std::chrono::seconds(10)));
    // The line comes before the new connection's first frame is kept: relayed items seen earlier
    // would be the old server's, held by a pass that waited through the outage.
    EXPECT_NE(server.child().Stderr().find(" is back\n"), std::string::npos) << server.child().Stderr();
    // The relayed actor goes out as received, in millimetres; the character in the native frame.
    if (carriesTheRelayedItems(after))
    {
        std::array<double, 3> hips = after.find("Actor")->find("Hips")->Translation;
        for (double& v : hips)
            v /= 10;
        EXPECT_LT(distance(after.find("Hero")->find("Hips")->Translation, hips), 1.0);
    }
    // The SDK's reconnect pause and a frame or two beyond the outage.
    const auto longestGap = gaps.stop();
    EXPECT_LT(longestGap, outage + std::chrono::milliseconds(1500))
        << "longest gap " << seconds(longestGap) << " s, outage " << seconds(outage) << " s";

    EXPECT_TRUE(stopWithC(server));
    EXPECT_EQ(server.child().Stderr(), "Relay connection to the data server at " + address +
                                           " lost; reconnecting\nRelay connection to the data server at " + address +
                                           " is back\n");
}

// The bundled data file's text with each replacement made at its first place.
std::string bundled(const std::string& name, const std::vector<std::pair<std::string, std::string>>& edits)
{
    std::ifstream in(ORVANE_SOURCE_DIR "/data/" + name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] : edits)
    {
        const std::string::size_type at = text.find(from);
        EXPECT_NE(at, std::string::npos) << name << " has no " << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return text;
}

int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::string::size_type at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Processor seconds that the process has used, user and system.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which stands in parentheses and may hold blanks.
    const std::string::size_type close = stat.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(stat.substr(close + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// The program this processor runs; the engine and the stop are the same code in both.
const Program& nativeProgram() { return kPrograms[avxProgramRuns() ? 0 : 1]; }

// An iteration limit that keeps the first solve of the character running for hours (a tolerance
// of 0 is never reached): c, and the end of the console's input, still stop the server at once,
// with the messages and the exit code of every stop. The pass whose solve the stop cut short
// sends nothing, so a client never sees a frame.
TEST(EndToEndPrograms, CStopsASolveThatAnAbsurdIterationCountKeepsRunning)
{
    const std::map<std::string, std::string> files = {
        {"long.def", bundled("humanoid.def", {{"MaxIterations=30\n", "MaxIterations=1000000000\n"},
                                              {"SolutionTolerance=0.001\n", "SolutionTolerance=0\n"}})},
        {"long.ini", bundled("humanoid.ini", {{"SolvantaDef=data/humanoid.def", "SolvantaDef=long.def"}})},
    };
    DataServer data{TestData::Options()};
    for (const bool endOfInput : {false, true})
    {
        SCOPED_TRACE(endOfInput ? "end of input" : "c");
        std::vector<std::string> args = heroArguments(data.address());
        args[5] = "long.ini";
        Retargeter server(nativeProgram(), args, files);
        ASSERT_TRUE(server.waitForOutput("Streaming on port: 0\n")) << server.child().Stdout() << server.child().Stderr();
        OutputReader reader("127.0.0.1", server.outputPort());
        // A pass is solving once the process keeps a core busy: the data server's 60 frames a
        // second cost it next to nothing otherwise.
        const double started = cpuSeconds(server.child().Pid());
        ASSERT_TRUE(server.waitFor([&] { return cpuSeconds(server.child().Pid()) > started + 0.5; }));

        if (endOfInput)
            server.child().CloseStdin();
        else
            server.child().WriteStdin("c\n");
        ASSERT_TRUE(server.child().Wait(TestSupport::kGenerousWait));
        EXPECT_EQ(server.child().ExitCode(), 0);
        EXPECT_TRUE(TestSupport::EndsWith(server.child().Stdout(), "Exiting!!...\n\ncleanup\n"))
            << server.child().Stdout();
        EXPECT_EQ(server.child().Stderr(), "");
        EXPECT_EQ(reader.snapshot().frames, 0u) << "the pose of an aborted solve went out";
    }
}

// nan and inf in a definition and a character file give their keys' defaults with one line each,
// and a definition that never ends is refused: the output keeps streaming finite poses.
TEST(EndToEndPrograms, BadSettingsAreReportedAndTheOutputStaysFinite)
{
    const std::map<std::string, std::string> files = {
        // The first value of a key counts: each bad line goes in front of the good one.
        {"bad.def", bundled("humanoid.def", {{"[Bone1]\n", "[Bone1]\nRestTransZ=nan\n"},
                                             {"[Bone2]\n", "[Bone2]\nRestTransX=inf\nMaxVelocity=nan\n"}})},
        {"bad.ini", bundled("humanoid.ini", {{"SolvantaDef=data/humanoid.def", "SolvantaDef=bad.def"},
                                             {"[Actor]\n", "[Actor]\nSourceRotationZ=-nan\n"}})},
        {"zero.ini", "[Actor]\nSolvantaDef=/dev/zero\nSegDataSourceName=Bones\nTaskDataSourceName=Tasks\n"},
    };
    TestData::Options options;
    options.ConstantPose = true;
    options.RigidBodies = 1;
    DataServer data(options);
    std::vector<std::string> args = heroArguments(data.address());
    args[5] = "bad.ini";
    args.insert(args.end(), {"--char", "zero.ini", "--source", "RigidBody1", "--name", "Zero", "--importScale", "1"});
    Retargeter server(nativeProgram(), args, files);
    ASSERT_TRUE(server.waitForOutput("Streaming on port: 0\n")) << server.child().Stdout() << server.child().Stderr();
    const std::string out = server.child().Stdout();
    for (const std::string line :
         {"WARNING: Not a finite number, default used: [Actor] SourceRotationZ in options file: bad.ini.\n",
          "WARNING: Not a finite number, default used: [Bone1] RestTransZ in options file: bad.def.\n",
          "WARNING: Not a finite number, default used: [Bone2] RestTransX in options file: bad.def.\n",
          "WARNING: Not a finite number, default used: [Bone2] MaxVelocity in options file: bad.def.\n",
          "WARNING: Options file larger than 16777216 bytes, not read: /dev/zero.\n"
          "ERROR: Unable to parse Solvanta definition from: /dev/zero\n"
          "ERROR: Unable to init Actor from kvoActor.ini\n"})
        EXPECT_EQ(occurrences(out, line), 1) << line << out;

    OutputReader reader("127.0.0.1", server.outputPort());
    ASSERT_TRUE(reader.waitFor([](const Snapshot& frame) { return bothPosed(frame, 30); }, TestSupport::kGenerousWait));
    const Snapshot frame = reader.snapshot();
    const StreamSummary::Subject& hero = *frame.find("Hero");
    const StreamSummary::Subject& actor = *frame.find("Actor");
    EXPECT_EQ(hero.global.size(), 25u);
    for (const auto& [id, pose] : hero.global)
    {
        SCOPED_TRACE(hero.segmentNames.count(id) ? hero.segmentNames.at(id) : std::to_string(id));
        for (double v : pose.Translation)
            EXPECT_TRUE(std::isfinite(v) && std::fabs(v) < 1e5) << v;
        for (double v : pose.Rotation)
            EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0 + 1e-6) << v;
    }
    // The root follows its source as ever: the defaults took the place of the bad values.
    std::array<double, 3> hips = actor.find("Hips")->Translation;
    for (double& v : hips)
        v /= 10;
    EXPECT_LT(distance(hero.find("Hips")->Translation, hips), 1.0);
    ASSERT_TRUE(frame.find("Zero"));
    EXPECT_TRUE(frame.find("Zero")->global.empty());

    EXPECT_TRUE(stopWithC(server));
    EXPECT_EQ(server.child().Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, EndToEnd, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });
