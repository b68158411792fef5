// Both retargeting server programs end to end: the test data server's walking humanoid in, the
// solved character read back from the output, the console keys, and the start-up exit codes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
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
    Retargeter(const Program& program, const std::vector<std::string>& args)
        : m_Linked(linkData(m_Folder)), m_Child(program.path, args, true, {}, m_Folder.Path())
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
    static bool linkData(const TestSupport::TempFolder& folder)
    {
        std::filesystem::create_directory_symlink(ORVANE_SOURCE_DIR "/data", folder / "data");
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
        if (GetParam().avx && !TestSupport::CpuHasAvx())
            GTEST_SKIP() << "this processor has no AVX";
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

TEST_P(EndToEnd, StartUpFailuresEndWithTheirExitCodes)
{
    struct Case
    {
        const char* what;
        int exitCode;
        const char* out;
        std::string err;
    };
    // Nothing listens on the port of a socket that was only bound.
    const uint16_t closedPort = LoopbackSocket(false).port();
    TestData::Options noSubjects;
    noSubjects.Actor = false;
    DataServer empty(noSubjects);
    DataServer walking{TestData::Options()};
    const std::string unreachable = "127.0.0.1:" + std::to_string(closedPort);

    const struct
    {
        Case c;
        std::string address;
        const char* source;
    } cases[] = {
        {{"unreachable", 4, "", "Error connecting to " + unreachable + "\n"}, unreachable, "Actor"},
        {{"no subjects", 5, "", ""}, empty.address(), "Actor"},
        {{"no skeleton", 3,
          "Subject file: data/humanoid.ini \t Source: Nobody not present on server, skipped\nWrong subject name\n"
          "No subjects to stream, exiting...\nPress any key...\n\n",
          ""},
         walking.address(), "Nobody"},
    };
    for (const auto& entry : cases)
    {
        const Case& c = entry.c;
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = heroArguments(entry.address);
        args[7] = entry.source;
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
    if (!TestSupport::CpuHasAvx())
        GTEST_SKIP() << "this processor has no AVX";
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

INSTANTIATE_TEST_SUITE_P(Programs, EndToEnd, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });
