// The streaming loop's passes on stand-in skeletons and outputs: one pass per announced frame,
// the order inside a pass, parallel solves, errors that end one pass, and the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CGOutputServer.h"
#include "CommandLine.h"
#include "NetworkBackend.h"
#include "OutputTap.h"
#include "ScriptedBackend.h"
#include "StreamLoop.h"
#include "Sync.h"
#include "Text.h"
#include "VItems.h"

namespace sdk = BrantixFlowlaneSDK::CPP;
using sdk::Testing::Call;
using sdk::Testing::Reply;
using BrantixCGStreamUtils::VCGData;
using Events = std::vector<std::string>;

namespace
{

// Counts its updates and notes whether two ever overlapped.
class CountingSkeleton : public IKSkeleton
{
public:
    void update() override
    {
        if (m_Busy.exchange(true))
            overlapped = true;
        const int n = ++updates;
        if (onUpdate)
            onUpdate(n);
        m_Busy = false;
    }
    int32_t getFrameNumber() const override { return 0; }
    bool init(const OptionsFile&) override { return false; }
    bool setupTasks(const OptionsFile&) override { return false; }
    bool setTaskOffset() override { return false; }

    // Set before the loop starts.
    std::function<void(int update)> onUpdate;
    std::atomic<int> updates{0};
    std::atomic<bool> overlapped{false};

private:
    std::atomic<bool> m_Busy{false};
};

// Reads one line of its channel per update and notes the line's frame number, or "none" when the
// channel held no line.
class LineSkeleton : public IKSkeleton
{
public:
    explicit LineSkeleton(std::istream& input) : m_Input(input) {}
    void update() override
    {
        m_Input.clear();
        std::string line;
        frames.push_back(std::getline(m_Input, line) ? line.substr(0, line.find(',')) : "none");
    }
    int32_t getFrameNumber() const override { return 0; }
    bool init(const OptionsFile&) override { return false; }
    bool setupTasks(const OptionsFile&) override { return false; }
    bool setTaskOffset() override { return false; }

    // Read once the loop has ended.
    std::vector<std::string> frames;

private:
    std::istream& m_Input;
};

// The loop on its own thread with outputs that log what they are asked to do; failures are
// switched on per output before the start.
class Harness
{
public:
    explicit Harness(int skeletonCount)
    {
        resetOptions();
        scope.Script().Queue(Call::Connect, Reply::Code(sdk::Result::Success));
        stream.Connect();
        for (int i = 0; i < skeletonCount; ++i)
            skeletons.push_back(std::make_shared<CountingSkeleton>());
        outputs.takeLatestFrame = [this] {
            RelayedFrame relayed{std::make_shared<VCGData>(), std::chrono::steady_clock::now()};
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Events.push_back("take");
            m_Taken = relayed.data;
            return relayed;
        };
        outputs.sendFrame = [this](const std::shared_ptr<VCGData>& frame) {
            note("send");
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (frame != m_Taken)
                m_SentOther = true;
            if (failSend && ++m_SendCalls == 1)
                throw std::runtime_error("send failed");
        };
        outputs.runVrpn = [this] {
            note("vrpn");
            if (failVrpn && ++m_VrpnCalls == 1)
                throw std::runtime_error("vrpn failed");
        };
        outputs.stop = [this] {
            note("stop");
            if (failStop)
                throw std::runtime_error("stop failed");
        };
    }
    ~Harness()
    {
        if (m_Loop.joinable())
            stopAndJoin();
        resetOptions();
    }

    CountingSkeleton& skeleton(int i) { return static_cast<CountingSkeleton&>(*skeletons[i]); }

    void start(int framesReady)
    {
        stream.FramesReady() = framesReady;
        m_Pool.reset(new SolverPool(skeletons.size()));
        m_Loop = std::thread([this] { runPasses(skeletons, stream, *m_Pool, solverMutex, outputs); });
    }
    // True once the loop has begun pass number passes + 1, so the first passes are over.
    bool waitForPasses(int passes)
    {
        return TestSupport::Eventually([&] { return count("take") > passes; });
    }
    // As the run control stops it.
    void stopAndJoin()
    {
        exitRequested = true;
        stream.InterruptWait();
        m_Loop.join();
    }
    // Returns once the loop has ended by itself.
    void join() { m_Loop.join(); }

    Events events()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }
    int count(const std::string& event)
    {
        int n = 0;
        for (const std::string& e : events())
            n += e == event;
        return n;
    }
    bool sentOtherFrame()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_SentOther;
    }
    void note(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(event);
    }

    sdk::Testing::ScopedScriptedClients scope;
    BrantixStream stream{sdk::String("127.0.0.1:801")};
    SkeletonList skeletons;
    PassOutputs outputs;
    std::mutex solverMutex;
    bool failSend = false;
    bool failVrpn = false;
    bool failStop = false;

private:
    std::mutex m_Mutex;
    Events m_Events;
    std::shared_ptr<VCGData> m_Taken;
    bool m_SentOther = false;
    int m_SendCalls = 0;
    int m_VrpnCalls = 0;
    std::unique_ptr<SolverPool> m_Pool;
    std::thread m_Loop;
};

Events repeat(const Events& pass, int times, const Events& tail)
{
    Events all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), pass.begin(), pass.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

} // namespace

TEST(StreamPasses, ABacklogOfThreeFramesRunsThreePassesEachInOrder)
{
    Harness loop(2);
    for (int i = 0; i < 2; ++i)
        loop.skeleton(i).onUpdate = [&loop](int) { loop.note("update"); };
    loop.start(3);
    ASSERT_TRUE(loop.waitForPasses(3));
    loop.stopAndJoin();

    // The fourth pass took the relayed frame, then its wait met the stop.
    EXPECT_EQ(loop.events(), repeat({"take", "update", "update", "send", "vrpn"}, 3, {"take", "stop"}));
    EXPECT_FALSE(loop.sentOtherFrame());
    EXPECT_EQ(loop.stream.FramesReady(), 0);
    EXPECT_EQ(loop.skeleton(0).updates, 3);
    EXPECT_EQ(loop.skeleton(1).updates, 3);
    // The stop disconnected the adapter.
    EXPECT_EQ(loop.scope.Script().CountOf(Call::Disconnect), 1u);
}

TEST(StreamPasses, EverySkeletonOfAFrameIsSolvedAtTheSameTime)
{
    Harness loop(3);
    TestSupport::Latch together(3);
    std::atomic<int> met{0};
    for (int i = 0; i < 3; ++i)
        loop.skeleton(i).onUpdate = [&](int) { met += together.ArriveAndWait(); };
    loop.start(1);
    ASSERT_TRUE(loop.waitForPasses(1));
    loop.stopAndJoin();
    EXPECT_EQ(met, 3);
}

TEST(StreamPasses, AnErrorEndsItsPassWithOneLineAndTheNextPassRuns)
{
    struct Case
    {
        const char* what;
        const char* line;
        Events events;
    };
    const Case cases[] = {
        {"update", "update failed\n", {"take", "take", "send", "vrpn", "take", "stop"}},
        {"send", "send failed\n", {"take", "send", "take", "send", "vrpn", "take", "stop"}},
        {"vrpn", "vrpn failed\n", {"take", "send", "vrpn", "take", "send", "vrpn", "take", "stop"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        TestSupport::OutputTap err(2);
        {
            Harness loop(2);
            loop.skeleton(1).onUpdate = [&what](int n) {
                if (what == "update" && n == 1)
                    throw std::runtime_error("update failed");
            };
            loop.failSend = what == "send";
            loop.failVrpn = what == "vrpn";
            loop.start(2);
            ASSERT_TRUE(loop.waitForPasses(2));
            loop.stopAndJoin();
            EXPECT_EQ(loop.events(), c.events);
            EXPECT_EQ(loop.skeleton(0).updates, 2);
            EXPECT_EQ(loop.skeleton(1).updates, 2);
        }
        EXPECT_EQ(err.Finish(), c.line);
    }
}

TEST(StreamPasses, AfterAGuardErrorNoSkeletonIsSolvedTwiceAtOnce)
{
    TestSupport::OutputTap err(2);
    std::shared_ptr<IKSkeleton> slow;
    std::shared_ptr<IKSkeleton> quick;
    {
        Harness loop(2);
        slow = loop.skeletons[0];
        quick = loop.skeletons[1];
        // The slow one is still busy when the quick one's worker looks for its next task.
        loop.skeleton(0).onUpdate = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };
        // A counter that the protocol never leaves below zero: every pass fails after scheduling.
        loop.start(-1);
        ASSERT_TRUE(TestSupport::Eventually([&] { return loop.skeleton(0).updates >= 5; }));
        loop.stopAndJoin();
        EXPECT_EQ(loop.count("send"), 0);
    }
    // The pool has finished every task it was given.
    EXPECT_FALSE(static_cast<CountingSkeleton&>(*slow).overlapped);
    EXPECT_FALSE(static_cast<CountingSkeleton&>(*quick).overlapped);
    const std::string text = err.Finish();
    EXPECT_NE(text.find("Guard error\n"), std::string::npos);
    EXPECT_EQ(text.find_first_not_of("Guard error\n"), std::string::npos) << text;
}

// The stop's flag also aborts the solves (the solvers' abort flag), so a pass that finds it set
// after its solves sends nothing: its poses may be cut short.
TEST(StreamPasses, TheStopEndsTheLoop)
{
    enum class Stop
    {
        WhileWaiting,     // no frames; the wait is woken
        BeforeThePass,    // exitRequested only, the wait is not woken
        DuringTheSolves,  // as c arrives while the skeletons are solved
    };
    struct Case
    {
        const char* what;
        int framesReady;
        Stop stop;
        bool failStop;
        Events events;
        const char* errors;
    };
    const Case cases[] = {
        {"waiting without frames", 0, Stop::WhileWaiting, false, {"take", "stop"}, ""},
        {"set before the pass", 2, Stop::BeforeThePass, false, {"take", "update", "stop"}, ""},
        {"set during the solves", 2, Stop::DuringTheSolves, false, {"take", "update", "stop"}, ""},
        {"a stop that fails", 0, Stop::WhileWaiting, true, {"take", "stop"}, "stop failed\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestSupport::OutputTap err(2);
        {
            Harness loop(1);
            loop.failStop = c.failStop;
            loop.skeleton(0).onUpdate = [&loop, &c](int) {
                loop.note("update");
                if (c.stop == Stop::DuringTheSolves)
                    exitRequested = true;
            };
            if (c.stop == Stop::WhileWaiting)
            {
                loop.start(c.framesReady);
                ASSERT_TRUE(loop.waitForPasses(0));
                loop.stopAndJoin();
            }
            else
            {
                exitRequested = c.stop == Stop::BeforeThePass;
                loop.start(c.framesReady);
                loop.join();
            }
            EXPECT_EQ(loop.events(), c.events);
            EXPECT_EQ(loop.scope.Script().CountOf(Call::Disconnect), 1u);
        }
        EXPECT_EQ(err.Finish(), c.errors);
    }
}

// Passes run only for frames the data server sent, and relayed items received before a lost
// connection do not go out with the frame after it; a push wait that ran out while the
// connection lives is no gap. The reader, on a scripted client, first meets what the table
// gives, then one frame.
TEST(StreamPasses, NothingStaleGoesOutAfterAGapInTheDataStream)
{
    struct Case
    {
        const char* what;
        std::vector<std::uint32_t> before;  // GetFrame answers before the frame
        std::vector<std::uint32_t> connects;  // the reconnects' answers
        bool relayedSent;
    };
    const Case cases[] = {
        {"a frame at once", {}, {}, true},
        {"after the push wait ran out", {sdk::Result::FrameTimeout}, {}, true},
        {"after a reconnect", {sdk::Result::NotConnected}, {sdk::Result::Success}, false},
        {"after a failed reconnect", {sdk::Result::NotConnected}, {sdk::Result::ConnectionFailed}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Harness loop(1);
        // The first pass takes a relayed frame received before anything the reader meets.
        const auto relayedFrame = std::make_shared<VCGData>();
        std::vector<std::shared_ptr<VCGData>> sent;
        std::mutex sentMutex;
        bool taken = false;
        loop.outputs.takeLatestFrame = [&] {
            loop.note("take");
            RelayedFrame relayed;
            if (!std::exchange(taken, true))
                relayed = RelayedFrame{relayedFrame, std::chrono::steady_clock::now()};
            return relayed;
        };
        loop.outputs.sendFrame = [&](const std::shared_ptr<VCGData>& frame) {
            std::lock_guard<std::mutex> lock(sentMutex);
            sent.push_back(frame);
        };
        loop.start(0);
        ASSERT_TRUE(loop.waitForPasses(0));

        sdk::Testing::ClientScript& script = loop.scope.Script();
        for (std::uint32_t result : c.before)
            script.Queue(Call::GetFrame, Reply::Code(result));
        script.Queue(Call::GetFrame, Reply::Code(sdk::Result::Success));
        script.SetDefault(Call::GetFrame, Reply::Block());
        for (std::uint32_t result : c.connects)
            script.Queue(Call::Connect, Reply::Code(result));
        loop.stream.StartReader();
        ASSERT_TRUE(script.WaitUntilGetFrameBlocked(std::chrono::seconds(30)));
        // Every frame the reader counted has had its pass, and the next pass waits.
        ASSERT_TRUE(TestSupport::Eventually([&] {
            std::lock_guard<std::mutex> lock(sentMutex);
            return loop.stream.FramesReady() == 0 && loop.count("take") == int(sent.size()) + 1;
        }));
        loop.stopAndJoin();

        ASSERT_EQ(sent.size(), 1u) << "one pass for the one frame";
        EXPECT_EQ(sent[0] == relayedFrame, c.relayedSent);
        EXPECT_EQ(loop.skeleton(0).updates, 1);
    }
}

// A data server slower than the client SDK's push wait: each wait that runs out before the next
// frame is an empty GetFrame between two frames. Such a server's relayed items go out with every
// frame after the first (a pass sends what it took before its wait), and its relayed Y-up
// application info turns the output Y-up.
TEST(StreamPasses, ASlowDataServersRelayedItemsGoOutWithEveryFrame)
{
    using std::chrono::milliseconds;
    const milliseconds wait = sdk::NetworkBackend::kPushFrameTimeout;
    constexpr int kFrames = 4;
    for (const milliseconds period : {milliseconds(500), milliseconds(900), milliseconds(1500), milliseconds(3000)})
    {
        SCOPED_TRACE(period.count());
        const int emptyWaits = static_cast<int>((period - milliseconds(1)) / wait);
        Harness loop(1);
        SkeletonList none;
        CGOutputServer output(0, &none, 0, {});
        std::mutex relayMutex;
        RelayedFrame latest;
        std::vector<std::shared_ptr<VCGData>> relays;
        std::vector<std::shared_ptr<VCGData>> sent;
        // Taken, then noted: once a pass's take is counted, it has the frame it will send.
        loop.outputs.takeLatestFrame = [&] {
            RelayedFrame relayed;
            {
                std::lock_guard<std::mutex> lock(relayMutex);
                relayed = std::exchange(latest, RelayedFrame{});
            }
            loop.note("take");
            return relayed;
        };
        loop.outputs.sendFrame = [&](const std::shared_ptr<VCGData>& frame) {
            {
                std::lock_guard<std::mutex> lock(relayMutex);
                sent.push_back(frame);
            }
            output.SendFrame(frame);
        };
        sdk::Testing::ClientScript& script = loop.scope.Script();
        script.SetDefault(Call::GetFrame, Reply::Await());
        loop.start(0);
        loop.stream.StartReader();

        for (int frame = 0; frame < kFrames; ++frame)
        {
            ASSERT_TRUE(TestSupport::Eventually([&] { return loop.count("take") == frame + 1; }));
            if (frame > 0)
            {
                for (int i = 0; i < emptyWaits; ++i)
                    script.Queue(Call::GetFrame, Reply::Code(sdk::Result::FrameTimeout));
                ASSERT_TRUE(script.WaitUntilGetFrameAwaits(TestSupport::kGenerousWait));
            }
            // The relay's frame comes in with the data frame.
            auto relayed = std::make_shared<VCGData>();
            auto application = std::make_shared<BrantixCGStream::VApplicationInfo>();
            application->YUp = 1;
            relayed->m_Items.emplace(application->TypeID(), application);
            relays.push_back(relayed);
            {
                std::lock_guard<std::mutex> lock(relayMutex);
                latest = RelayedFrame{relayed, std::chrono::steady_clock::now()};
            }
            script.Queue(Call::GetFrame, Reply::Code(sdk::Result::Success));
        }
        ASSERT_TRUE(TestSupport::Eventually(
            [&] { return loop.count("take") == kFrames + 1 && loop.stream.FramesReady() == 0; }));
        ASSERT_TRUE(script.WaitUntilGetFrameAwaits(TestSupport::kGenerousWait));
        loop.stopAndJoin();

        ASSERT_EQ(sent.size(), std::size_t(kFrames));
        EXPECT_EQ(sent[0], nullptr);
        for (int frame = 1; frame < kFrames; ++frame)
            EXPECT_EQ(sent[frame], relays[frame - 1]) << "frame " << frame;
        EXPECT_EQ(script.CountOf(Call::GetFrame), std::size_t(kFrames + (kFrames - 1) * emptyWaits + 1));
        EXPECT_EQ(output.ToMappedTranslation({1, 2, 3}), (std::array<double, 3>{1, 3, -2}));
    }
}

// The streaming thread falls behind and the channels fill: a frame goes into every channel that
// a skeleton reads or into none, and counts only then. Each pass reads a new line in each
// channel, the backlog is worked off in as many passes as frames were kept, and the next frame
// after it has its pass at once. B's lines are longer than A's, so B's ring fills first; C, whose
// input was given back, is read by no one and holds back no frame, full as it is.
TEST(StreamPasses, AFullChannelDropsTheFrameInEveryChannelAndItsPass)
{
    constexpr unsigned int kBurst = 100; // many times what a ring of one segment holds
    Harness loop(0);
    sdk::Testing::ClientScript& script = loop.scope.Script();
    script.SetDefault(Call::GetSegmentCount, Reply::Count(1));
    script.SetDefault(Call::GetSegmentName, Reply::Name("Root"));
    script.SetDefault(Call::GetSegmentParentName, Reply::Name(""));
    script.SetDefault(Call::GetSegmentStaticTranslation, Reply::Translation(0, 0, 0));
    script.SetDefaultFor(Call::GetSegmentLocalTranslation, "A Root", Reply::Translation(1, 2, 3));
    script.SetDefaultFor(Call::GetSegmentLocalTranslation, "B Root",
                         Reply::Translation(123456.125, 234567.25, 345678.5));
    script.SetDefaultFor(Call::GetSegmentLocalTranslation, "C Root",
                         Reply::Translation(1234567890.125, 1234567890.25, 1234567890.5));
    script.SetDefault(Call::GetSegmentLocalRotationQuaternion, Reply::Quaternion(0, 0, 0, 1));
    script.Queue(Call::GetFrame, Reply::Code(sdk::Result::Success));
    script.Queue(Call::GetSubjectCount, Reply::Count(3));
    for (const char* subject : {"A", "B", "C"})
        ASSERT_EQ(loop.stream.RegisterSubject(subject), 0);
    loop.stream.WriteSubjectHeaders();
    std::istream& inputA = loop.stream.GetSubjectInput("A");
    std::istream& inputB = loop.stream.GetSubjectInput("B");
    loop.stream.GetSubjectInput("C");
    loop.stream.RestoreSubjectHeader("C");
    TestSupport::ReadAvailable(inputA); // the headers
    TestSupport::ReadAvailable(inputB);
    auto a = std::make_shared<LineSkeleton>(inputA);
    auto b = std::make_shared<LineSkeleton>(inputB);
    loop.skeletons = {a, b};

    // The burst comes while no pass runs.
    for (unsigned int frame = 1; frame <= kBurst + 1; ++frame)
        script.Queue(Call::GetFrameNumber, {Reply::Count(frame), Reply::Count(frame), Reply::Count(frame)});
    for (unsigned int frame = 1; frame <= kBurst; ++frame)
        script.Queue(Call::GetFrame, Reply::Code(sdk::Result::Success));
    script.SetDefault(Call::GetFrame, Reply::Await());
    loop.stream.StartReader();
    ASSERT_TRUE(script.WaitUntilGetFrameAwaits(TestSupport::kGenerousWait));
    const int counted = loop.stream.FramesReady();
    loop.start(counted);
    // A pass takes the relayed frame after the pass before it has sent.
    ASSERT_TRUE(loop.waitForPasses(counted));
    // One frame more, once the loop has caught up.
    script.Queue(Call::GetFrame, Reply::Code(sdk::Result::Success));
    ASSERT_TRUE(loop.waitForPasses(counted + 1));
    loop.stopAndJoin();

    EXPECT_LT(counted, int(kBurst)) << "the burst did not overfill the rings";
    EXPECT_EQ(loop.count("send"), counted + 1);
    ASSERT_EQ(a->frames.size(), std::size_t(counted + 1));
    EXPECT_EQ(b->frames, a->frames) << "the channels went out of step";
    for (std::size_t pass = 0; pass < a->frames.size(); ++pass)
    {
        ASSERT_NE(a->frames[pass], "none") << "pass " << pass << " had no new line";
        if (pass > 0)
        {
            EXPECT_LT(std::stoul(a->frames[pass - 1]), std::stoul(a->frames[pass])) << "pass " << pass;
        }
    }
    EXPECT_EQ(a->frames.back(), std::to_string(kBurst + 1));
    EXPECT_EQ(TestSupport::ReadAvailable(inputA), "");
    EXPECT_EQ(TestSupport::ReadAvailable(inputB), "");
}

TEST(RelayEndpoint, HostBeforeTheFirstColonAndTheDecimalPortAfterIt)
{
    struct Case
    {
        const char* address;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:801", "127.0.0.1", 801},
        {"localhost:65535", "localhost", 65535},
        {"127.0.0.2:0", "127.0.0.2", 0},
        {"127.0.0.2", "127.0.0.2", 801},
        {"127.0.0.2:", "127.0.0.2", 801},
        {"127.0.0.2:65536", "127.0.0.2", 801},
        {"127.0.0.2:80a", "127.0.0.2", 801},
        {"127.0.0.2:+80", "127.0.0.2", 801},
        {"127.0.0.2:999999999999", "127.0.0.2", 801},
        {"h:1:2", "h", 801},
        {"", "", 801},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        const RelayEndpoint endpoint = relayEndpoint(c.address);
        EXPECT_EQ(endpoint.host, c.host);
        EXPECT_EQ(endpoint.port, c.port);
    }
}
