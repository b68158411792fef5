// A running skeleton's frame (read the lines, parse them, set the targets, solve) allocates
// nothing: a subject skeleton's, also while its source floods the channel with unreadable fields,
// and a rigid-body skeleton's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "HumanoidFixture.h"
#include "IKSkeletonFromRigidBody.h"
#include "IKSkeletonFromSource.h"
#include "ScopedWorkingFolder.h"
#include "StreamPack.h"
#include "Text.h"
#include "WalkChannel.h"

namespace
{

std::atomic<bool> g_Counting{false};
std::atomic<uint64_t> g_NewCalls{0};

} // namespace

void* operator new(std::size_t size)
{
    if (g_Counting)
        ++g_NewCalls;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }
// The client SDK's strings use the nothrow forms; all of them must pair with the deletes below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_Counting)
        ++g_NewCalls;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// GCC cannot see that the operator new above comes from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace
{

namespace sdk = BrantixFlowlaneSDK::CPP;

// The walk's frame lines as the adapter writes them, taken out of a scratch channel.
std::vector<std::string> walkLines(WalkChannel::Subject& subject, sdk::Testing::ClientScript& script,
                                   const sdk::Client& client, uint32_t frames)
{
    std::vector<std::string> lines;
    stream_pack scratch((TestSupport::kHumanoidBoneCount + 1) * 700, "Actor");
    subject.writeHeader(script, client, scratch);
    TestSupport::ReadAvailable(scratch.input);
    for (uint32_t frame = 0; frame < frames; ++frame)
    {
        subject.writeFrame(script, client, scratch, frame);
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
    g_Counting = true;
    void* volatile probe = operator new(16);
    operator delete(probe);
    g_Counting = false;
    ASSERT_EQ(g_NewCalls, 1u);

    sdk::Testing::ScopedScriptedClients scope;
    sdk::Client client;
    TestSupport::HumanoidWalk walk;
    WalkChannel::Subject subject(walk);
    const uint32_t kFrames = 90, kWarmUp = 5;
    const std::vector<std::string> lines = walkLines(subject, scope.Script(), client, kFrames);

    auto made = std::make_unique<stream_pack>((TestSupport::kHumanoidBoneCount + 1) * 700, "Actor");
    stream_pack& channel = *made;
    subject.writeHeader(scope.Script(), client, channel);
    std::unique_ptr<IKSkeletonFromSource> skeleton;
    {
        TestSupport::ScopedWorkingFolder folder(ORVANE_SOURCE_DIR);
        testing::internal::CaptureStdout();
        skeleton = std::make_unique<IKSkeletonFromSource>("data/humanoid.ini", channel.input);
        testing::internal::GetCapturedStdout();
    }
    ASSERT_NE(skeleton->getSolver(), nullptr);

    const std::string flood = unreadable(lines.back());
    uint64_t newCalls = 0;
    testing::internal::CaptureStderr();
    for (uint32_t frame = 0; frame < kFrames + 30; ++frame)
    {
        const std::string& line = frame < kFrames ? lines[frame] : flood;
        g_NewCalls = 0;
        g_Counting = true;
        channel.output.write(line.data(), static_cast<std::streamsize>(line.size()));
        channel.output.flush();
        skeleton->update();
        g_Counting = false;
        if (frame >= kWarmUp)
            newCalls += g_NewCalls;
        ASSERT_EQ(skeleton->getFrameNumber(), static_cast<int32_t>(std::min(frame, kFrames - 1)));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nan\n");
    EXPECT_EQ(newCalls, 0u);

    // The channel's end counts the rest of the flood: 30 lines of seven fields a segment, the
    // first field said at once.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    skeleton.reset();
    made.reset();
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
        g_Counting = true;
        for (uint32_t k = 0; k < kBodies; ++k)
        {
            const std::string& line = lines[frame * kBodies + k];
            channels[k]->output.write(line.data(), static_cast<std::streamsize>(line.size()));
            channels[k]->output.flush();
        }
        skeleton->update();
        g_Counting = false;
        if (frame >= kWarmUp)
            newCalls += g_NewCalls;
    }
    EXPECT_EQ(newCalls, 0u);
    // Every line was taken: the bodies follow the last one.
    for (uint32_t k = 0; k < kBodies; ++k)
        EXPECT_FLOAT_EQ(skeleton->getBodies()[k].position.x, float(100 * (k + 1) + kFrames - 1));
}

} // namespace
