// A running skeleton's frame (read the lines, parse them, set the targets, solve) allocates
// nothing: a subject skeleton's, also while its source floods the channel with unreadable fields,
// and a rigid-body skeleton's.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationCount.h"
#include "FieldMessageLimit.h"
#include "HumanoidFixture.h"
#include "IKSkeletonFromRigidBody.h"
#include "IKSkeletonFromSource.h"
#include "ManualClock.h"
#include "StreamPack.h"
#include "Text.h"
#include "WalkChannel.h"

namespace
{

// Every thread counts while the frame runs.
TestSupport::AllocationCounter g_NewCalls{0};

// The walk's frame lines as the adapter writes them, taken out of a scratch channel.
std::vector<std::string> walkLines(WalkChannel::ScriptedSubject& walking, uint32_t frames)
{
    std::vector<std::string> lines;
    stream_pack scratch(WalkChannel::kSubjectChannelCapacity, "Actor");
    walking.writeHeader(scratch);
    TestSupport::ReadAvailable(scratch.input);
    for (uint32_t frame = 0; frame < frames; ++frame)
    {
        walking.writeFrame(scratch, frame);
        lines.push_back(TestSupport::ReadAvailable(scratch.input));
    }
    return lines;
}

// Everything in the frame's line unreadable but the frame number.
std::string unreadable(const std::string& line)
{
    std::string out = line.substr(0, line.find(',') + 1);
    const size_t fields = std::count(line.begin(), line.end(), ',') - 1;
    for (size_t i = 0; i < fields; ++i)
        out += "nan,";
    return out + "\n";
}

TEST(SkeletonAllocation, AFrameOfARunningSubjectSkeletonAllocatesNothing)
{
    // The counter sees what it is meant to see.
    TestSupport::CountAllThreadsInto(&g_NewCalls);
    void* volatile probe = operator new(16);
    operator delete(probe);
    TestSupport::CountAllThreadsInto(nullptr);
    ASSERT_EQ(g_NewCalls, 1u);

    WalkChannel::ScriptedSubject walking;
    const uint32_t kFrames = 90, kWarmUp = 5;
    const std::vector<std::string> lines = walkLines(walking, kFrames);

    auto made = std::make_unique<stream_pack>(WalkChannel::kSubjectChannelCapacity, "Actor");
    stream_pack& channel = *made;
    // The channel's line limit on a clock that does not move: the flood is said in one line
    // however slowly the frames run.
    TestSupport::ManualClock clock;
    auto limit = std::make_unique<FieldMessageLimit>("Actor", clock.Function());
    attachFieldMessageLimit(channel.input, limit.get());
    walking.writeHeader(channel);
    auto skeleton = WalkChannel::humanoidReading<IKSkeletonFromSource>(channel, ORVANE_SOURCE_DIR);
    ASSERT_NE(skeleton->getSolver(), nullptr);

    const std::string flood = unreadable(lines.back());
    uint64_t newCalls = 0;
    testing::internal::CaptureStderr();
    for (uint32_t frame = 0; frame < kFrames + 30; ++frame)
    {
        const std::string& line = frame < kFrames ? lines[frame] : flood;
        g_NewCalls = 0;
        TestSupport::CountAllThreadsInto(&g_NewCalls);
        channel.output.write(line.data(), static_cast<std::streamsize>(line.size()));
        channel.output.flush();
        skeleton->update();
        TestSupport::CountAllThreadsInto(nullptr);
        if (frame >= kWarmUp)
            newCalls += g_NewCalls;
        ASSERT_EQ(skeleton->getFrameNumber(), static_cast<int32_t>(std::min(frame, kFrames - 1)));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nan\n");
    EXPECT_EQ(newCalls, 0u);

    // The limit's end, the channel's in the program, counts the rest of the flood: 30 lines of
    // seven fields a segment, the first field said at once.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    skeleton.reset();
    made.reset();
    limit.reset();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), 
              "Actor: " + std::to_string(30 * 7 * TestSupport::kHumanoidBoneCount - 1) +
                  " more unreadable fields, the last: nan\n");
}

// The props of data/props.ini, each body on a channel of its own, moving a little every frame.
TEST(SkeletonAllocation, AFrameOfARunningRigidBodySkeletonAllocatesNothing)
{
    const uint32_t kBodies = 3, kFrames = 60, kWarmUp = 5;
    std::vector<std::unique_ptr<stream_pack>> channels;
    std::vector<std::istream*> inputs;
    for (uint32_t k = 1; k <= kBodies; ++k)
    {
        const std::string name = "RigidBody" + std::to_string(k);
        channels.push_back(std::make_unique<stream_pack>(4096, name));
        channels.back()->output << "frame," << name << ",\n-2,none,\n-1," << 100 * k << ",50,20,0,0,0,1,\n";
        channels.back()->output.flush();
        inputs.push_back(&channels.back()->input);
    }
    std::unique_ptr<IKSkeletonFromRigidBody> skeleton;
    {
        TestSupport::ScopedWorkingFolder folder(ORVANE_SOURCE_DIR);
        testing::internal::CaptureStdout();
        skeleton = std::make_unique<IKSkeletonFromRigidBody>("data/props.ini", inputs);
        testing::internal::GetCapturedStdout();
    }
    ASSERT_NE(skeleton->getSolver(), nullptr);
    ASSERT_EQ(skeleton->getBindings().size(), kBodies);

    std::vector<std::string> lines;
    for (uint32_t frame = 0; frame < kFrames; ++frame)
        for (uint32_t k = 1; k <= kBodies; ++k)
            lines.push_back(std::to_string(frame) + "," + std::to_string(100 * k + frame) + ",50,20,0,0,0,1,\n");

    uint64_t newCalls = 0;
    for (uint32_t frame = 0; frame < kFrames; ++frame)
    {
        g_NewCalls = 0;
        TestSupport::CountAllThreadsInto(&g_NewCalls);
        for (uint32_t k = 0; k < kBodies; ++k)
        {
            const std::string& line = lines[frame * kBodies + k];
            channels[k]->output.write(line.data(), static_cast<std::streamsize>(line.size()));
            channels[k]->output.flush();
        }
        skeleton->update();
        TestSupport::CountAllThreadsInto(nullptr);
        if (frame >= kWarmUp)
            newCalls += g_NewCalls;
    }
    EXPECT_EQ(newCalls, 0u);
    // Every line was taken: the bodies follow the last one.
    for (uint32_t k = 0; k < kBodies; ++k)
        EXPECT_FLOAT_EQ(skeleton->getBodies()[k].position.x, float(100 * (k + 1) + kFrames - 1));
}

} // namespace
