// A running streaming loop allocates nothing per pass on its thread: neither in the pass's own
// steps (taking the relayed frame, the frame wait, the counter, starting and finishing the
// solves) nor in a full pass of a character read from its channel and sent by a real output
// server to a connected client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "AllocationCount.h"
#include "CGOutputServer.h"
#include "CommandLine.h"
#include "HumanoidFixture.h"
#include "IKSkeletonFromSource.h"
#include "ScriptedBackend.h"
#include "StreamLoop.h"
#include "Sync.h"
#include "VCGClient.h"
#include "VItems.h"
#include "WalkChannel.h"

namespace
{

// What a counted allocation was made for.
enum Phase
{
    kPassSteps,
    kUpdate,
    kSend,
    kPhases,
};

// Only the thread that runs the passes counts.
TestSupport::AllocationCounter g_Allocations[kPhases];

void startCounting()
{
    for (TestSupport::AllocationCounter& count : g_Allocations)
        count = 0;
    TestSupport::CountThisThreadInto(&g_Allocations[kPassSteps]);
}

void stopCounting() { TestSupport::CountThisThreadInto(nullptr); }

// While it lives, what this thread counts is counted for the phase; a thread that counts
// nothing still counts nothing.
class InPhase
{
public:
    explicit InPhase(Phase phase) : m_Before(TestSupport::CountThisThreadInto(nullptr))
    {
        TestSupport::CountThisThreadInto(m_Before != nullptr ? &g_Allocations[phase] : nullptr);
    }
    ~InPhase() { TestSupport::CountThisThreadInto(m_Before); }
    InPhase(const InPhase&) = delete;
    InPhase& operator=(const InPhase&) = delete;

private:
    TestSupport::AllocationCounter* m_Before;
};

namespace sdk = BrantixFlowlaneSDK::CPP;

// Passes run on their own thread until `counted` of them have been counted after `warm` that
// were not; outputs and skeletons come from the test. The pass's last step (the VRPN output)
// switches the counting, so the counted passes are counted whole.
class CountedLoop
{
public:
    CountedLoop(SkeletonList skeletons, int warm, int counted) : m_Skeletons(std::move(skeletons))
    {
        resetOptions();
        m_Scope.Script().Queue(sdk::Testing::Call::Connect, sdk::Testing::Reply::Code(sdk::Result::Success));
        m_Stream.Connect();
        outputs.takeLatestFrame = [this] { return RelayedFrame{m_Relayed, std::chrono::steady_clock::now()}; };
        outputs.sendFrame = [](const std::shared_ptr<BrantixCGStreamUtils::VCGData>&) {};
        outputs.stop = [] {};
        outputs.runVrpn = [this, warm, counted] {
            ++m_Passes;
            if (m_Passes == warm)
                startCounting();
            else if (m_Passes == warm + counted)
            {
                stopCounting();
                m_Done.Arrive();
            }
        };
        m_Stream.FramesReady() = warm + counted;
    }
    ~CountedLoop() { resetOptions(); }

    // Runs the passes and stops the loop once they are counted; false when they did not end.
    bool run()
    {
        SolverPool pool(m_Skeletons.size());
        std::mutex solverMutex;
        std::thread loop([&] { runPasses(m_Skeletons, m_Stream, pool, solverMutex, outputs); });
        const bool done = m_Done.Wait();
        exitRequested = true;
        m_Stream.InterruptWait();
        loop.join();
        return done;
    }

    void relay(std::shared_ptr<BrantixCGStreamUtils::VCGData> frame) { m_Relayed = std::move(frame); }

    PassOutputs outputs;

private:
    sdk::Testing::ScopedScriptedClients m_Scope;
    BrantixStream m_Stream{sdk::String("127.0.0.1:801")};
    SkeletonList m_Skeletons;
    std::shared_ptr<BrantixCGStreamUtils::VCGData> m_Relayed = std::make_shared<BrantixCGStreamUtils::VCGData>();
    int m_Passes = 0; // streaming thread only
    TestSupport::Latch m_Done{1};
};

class IdleSkeleton : public IKSkeleton
{
public:
    void update() override {}
    int32_t getFrameNumber() const override { return 0; }
    bool init(const OptionsFile&) override { return false; }
    bool setupTasks(const OptionsFile&) override { return false; }
    bool setTaskOffset() override { return false; }
};

// The solve, with the allocations it makes told apart from the pass's.
class MeasuredSkeleton : public IKSkeletonFromSource
{
public:
    using IKSkeletonFromSource::IKSkeletonFromSource;
    void update() override
    {
        InPhase phase(kUpdate);
        IKSkeletonFromSource::update();
    }
};

} // namespace

TEST(PassAllocation, ThePassStepsAllocateNothing)
{
    // One skeleton is solved on the streaming thread itself, more on the pool's workers too.
    for (std::size_t count : {1u, 3u})
    {
        SCOPED_TRACE(count);
        SkeletonList skeletons;
        for (std::size_t i = 0; i < count; ++i)
            skeletons.push_back(std::make_shared<IdleSkeleton>());
        CountedLoop loop(skeletons, 5, 50);
        ASSERT_TRUE(loop.run());
        EXPECT_EQ(g_Allocations[kPassSteps], 0u);
    }
}

TEST(PassAllocation, AFullPassAllocatesNothingOnTheStreamingThread)
{
    WalkChannel::ScriptedSubject walking;
    stream_pack channel(WalkChannel::kSubjectChannelCapacity, "Actor");
    walking.writeHeader(channel);
    const std::shared_ptr<MeasuredSkeleton> skeleton =
        WalkChannel::humanoidReading<MeasuredSkeleton>(channel, ORVANE_SOURCE_DIR);
    ASSERT_NE(skeleton->getSolver(), nullptr);
    skeleton->setName("Hero");
    SkeletonList skeletons{skeleton};

    // The warm passes fill the output's pools: the server keeps the last ten frames.
    const int kWarm = 30, kCounted = 40;
    CGOutputServer output(0, &skeletons, 1, {1.0f});
    // A client that streams every type, as the client SDK does.
    std::atomic<int> received{0};
    auto reader = std::make_shared<BrantixCGStreamUtils::VCGClient>(
        [](bool) {}, &BrantixCGStream::MakeItem,
        [&received](const std::shared_ptr<BrantixCGStreamUtils::VCGData>& data) {
            if (data->m_Items.count(BrantixCGStream::VLocalSegments::kTypeID) != 0)
                ++received;
        });
    std::set<uint32_t> all;
    for (uint32_t type = 0; type <= 39; ++type)
        all.insert(type);
    reader->SetFilter(all);
    reader->Connect("127.0.0.1", output.GetServer()->GetLocalEndpoint().port(), 2);

    CountedLoop loop(skeletons, kWarm, kCounted);
    // A relayed frame with what the data server sends, so that the output carries relayed items.
    auto relayed = std::make_shared<BrantixCGStreamUtils::VCGData>();
    relayed->m_Items.emplace(BrantixCGStream::VFrameRateInfo::kTypeID, std::make_shared<BrantixCGStream::VFrameRateInfo>());
    relayed->m_Items.emplace(BrantixCGStream::VApplicationInfo::kTypeID,
                             std::make_shared<BrantixCGStream::VApplicationInfo>());
    loop.relay(relayed);
    // The channel holds a few lines ahead of the passes; each send adds the next, uncounted.
    uint32_t written = 0;
    auto writeLine = [&] { walking.writeFrame(channel, written++); };
    for (int i = 0; i < 5; ++i)
        writeLine();
    int sent = 0;
    loop.outputs.sendFrame = [&](const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame) {
        {
            InPhase phase(kSend);
            output.SendFrame(frame);
        }
        TestSupport::ScopedAllocationCount uncounted(nullptr);
        writeLine();
        // The client takes every frame before the next pass: the frames it holds, and so the
        // output's pools, stay as the warm passes left them whatever the machine's load.
        ++sent;
        TestSupport::Eventually([&] { return received >= sent; });
    };
    loop.outputs.takeLatestFrame = [&] { return RelayedFrame{relayed, std::chrono::steady_clock::now()}; };
    ASSERT_TRUE(loop.run());
    reader->Disconnect();
    EXPECT_EQ(skeleton->getFrameNumber(), kWarm + kCounted - 1);
    EXPECT_GT(received, 0);

    EXPECT_EQ(g_Allocations[kPassSteps], 0u);
    EXPECT_EQ(g_Allocations[kUpdate], 0u);
    EXPECT_EQ(g_Allocations[kSend], 0u);
}
