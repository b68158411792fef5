// The subject skeleton: the channel's header and frame lines, global poses, bone and task targets,
// the frame's solve, and the humanoid walk streamed through a real channel.
#include "IKSkeletonFromSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChainDefinition.h"
#include "FieldMessageLimit.h"
#include "HumanoidFixture.h"
#include "IKSegment.h"
#include "QuatAssert.h"
#include "StreamPack.h"
#include "TempFiles.h"
#include "WalkChannel.h"

namespace
{

using TestSupport::FloatsNear;
using TestSupport::WriteTempFile;

using ChainDefinition::kHalf;
// The humanoid walk after it has settled (centimetres, radians): measured 0.35 cm and 0.013 rad,
// and 0.53 cm and 0.026 rad on the frame after a lost one, which moves two frames' worth.
constexpr float kPositionBound = 0.75f;
constexpr float kOrientationBound = 0.04f;

void write(stream_pack& channel, const std::string& text)
{
    channel.output << text;
    channel.output.flush();
}

::testing::AssertionResult VecNear(const Vec3f& v, float x, float y, float z, float tolerance = 1e-5f)
{
    const float actual[3] = {v.x, v.y, v.z};
    const float expected[3] = {x, y, z};
    return FloatsNear(actual, expected, 3, tolerance);
}

::testing::AssertionResult Vec4Near(Zel::Vec4 v, float x, float y, float z, float w, float tolerance = 1e-5f)
{
    const float actual[4] = {Zel::getX(v), Zel::getY(v), Zel::getZ(v), Zel::getW(v)};
    const float expected[4] = {x, y, z, w};
    return FloatsNear(actual, expected, 4, tolerance);
}

Vec3f toVec3(Zel::Vec4 v) { return {Zel::getX(v), Zel::getY(v), Zel::getZ(v)}; }

// Everything the channel still holds.
std::string unread(stream_pack& channel)
{
    channel.input.clear();
    std::string text;
    char c;
    while (channel.input.get(c))
        text += c;
    channel.input.clear();
    return text;
}

// The chain with one task Chest on Spine1; task holds its Pos, Rot and offsets.
std::string writeChainDefinition(const std::string& name, const std::string& task, float p = 0.75f,
                                 int iterations = 10)
{
    return ChainDefinition::write(name, 1, ChainDefinition::task(1, "Chest", 2, task), p, iterations);
}

// A character on the chain whose tasks follow the subject's segment Chest.
std::string writeChainCharacter(const std::string& name, const std::string& definition, const std::string& actor,
                                const std::string& spineMapping = "Actor|Spine")
{
    return WriteTempFile(name, "[Actor]\nSolvantaDef=" + definition + "\n" + actor +
                                   "SegDataSourceName=Bones\nTaskDataSourceName=Tasks\n"
                                   "[Bones]\n|Hips=Actor|Hips\n|Hips|Spine=" +
                                   spineMapping + "\n|Hips|Spine|Spine1=Actor|\n[Tasks]\nChest=Actor|Chest\n");
}

// Hips and Spine as a subject has them, and Chest, a root of its own.
const char* const kChainHeader = "frame,Hips,Spine,Chest,\n-2,none,Hips,none,\n"
                                 "-1,0,0,1000,0,0,0,1,0,0,100,0,0,0,1,0,0,1200,0,0,0,1,\n";

// Builds a skeleton on the channel, keeping what it prints out of the test's output.
std::unique_ptr<IKSkeletonFromSource> build(const std::string& character, stream_pack& channel,
                                            std::string* out = nullptr)
{
    testing::internal::CaptureStdout();
    auto skeleton = std::make_unique<IKSkeletonFromSource>(character.c_str(), channel.input);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out)
        *out = text;
    return skeleton;
}

// A source on the channel, its header's field counts kept out of the test's output.
std::unique_ptr<SourceSkeleton> quietly(stream_pack& channel)
{
    testing::internal::CaptureStdout();
    auto source = std::make_unique<SourceSkeleton>(channel.input, 1.0f);
    testing::internal::GetCapturedStdout();
    return source;
}

struct HeaderCase
{
    const char* what;
    const char* lines;
    std::vector<const char*> names;
    // Index of each segment's parent, -1 for none.
    std::vector<int> parents;
    const char* out;
    const char* err;
};

TEST(SourceSkeletonTest, HeaderLinesGiveSegmentsAndTheirParents)
{
    const char* const noParents = "Index Out of Range error: 1 invalid vector<T> subscript\n"
                                  "Index Out of Range error: 2 invalid vector<T> subscript\n";
    const HeaderCase cases[] = {
        {"root and child", "frame,Hips,Spine,\n-2,none,Hips,\n", {"Hips", "Spine"}, {-1, 0}, "3\n", ""},
        {"label line first", "frame\nframe,Hips,Spine,\n-2,none,Hips,\n", {"Hips", "Spine"}, {-1, 0}, "1\n3\n", ""},
        {"empty line first", "\nframe,Hips,\n-2,none,\n", {"Hips"}, {-1}, "0\n2\n", ""},
        {"name not fetched", "frame,A,,C,\n-2,none,none,A,\n", {"A", "", "C"}, {-1, -1, 0}, "4\n", "\n"},
        {"names cut at a blank", "frame,Left Arm,Hand,\n-2,none,Left,\n", {"Left", "Hand"}, {-1, 0}, "3\n", ""},
        {"unknown parent", "frame,Hips,Spine,\n-2,none,Ghost,\n", {"Hips", "Spine"}, {-1, -1}, "3\n", ""},
        {"empty parent", "frame,Hips,Spine,\n-2,none,,\n", {"Hips", "Spine"}, {-1, -1}, "3\n", "\n"},
        {"parent listed later", "frame,Spine,Hips,\n-2,Hips,none,\n", {"Spine", "Hips"}, {1, -1}, "3\n", ""},
        {"first of two names", "frame,A,A,B,\n-2,none,none,A,\n", {"A", "A", "B"}, {-1, -1, 0}, "4\n", ""},
        {"no parents line", "frame,A,B,\n", {"A", "B"}, {-1, -1}, "3\n", noParents},
        {"no header at all",
         "",
         {},
         {},
         "0\n0\n0\nERROR: No header lines in the subject's channel, the skeleton has no segments\n",
         ""},
    };
    for (const HeaderCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        stream_pack channel(4096, "Actor");
        write(channel, c.lines);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto source = std::make_unique<SourceSkeleton>(channel.input, 1.0f);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(err, c.err);
        ASSERT_EQ(source->getSegments().size(), c.names.size());
        for (size_t k = 0; k < c.names.size(); ++k)
        {
            const SourceSegment& segment = source->getSegments()[k];
            EXPECT_EQ(segment.name, c.names[k]);
            const SourceSegment* parent = c.parents[k] < 0 ? nullptr : &source->getSegments()[c.parents[k]];
            EXPECT_EQ(segment.parent, parent) << k;
        }
        EXPECT_EQ(source->getFrameNumber(), 0);
        testing::internal::CaptureStdout();
        source.reset();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "cleanup\n");
    }
}

struct FrameStep
{
    const char* line;  // null: nothing arrives
    int32_t frame;
    Vec3f spine;       // Spine's global position
    Quatf spineRotation;
};

// Hips at (1, 0, 0) turned 90 degrees about z carries Spine's local (1, 0, 0) to (1, 1, 0).
TEST(SourceSkeletonTest, FrameLinesGiveLocalPosesAndGlobalOnesFollowTheParents)
{
    const Quatf z90{0.0f, 0.0f, kHalf, kHalf};
    const Quatf identity;
    const FrameStep steps[] = {
        {"-1,0,0,0,0,0,0,1,0,0,0,0,0,0,1,\n", -1, {0, 0, 0}, identity},
        {"5,1,0,0,0,0,0.7071068,0.7071068,1,0,0,0,0,0,1,\n", 5, {1, 1, 0}, z90},
        // One field too many: the whole line is ignored.
        {"6,9,9,9,0,0,0,1,9,9,9,0,0,0,1,9,\n", 5, {1, 1, 0}, z90},
        {"7,9,9,9,0,0,0,1,\n", 5, {1, 1, 0}, z90},
        {nullptr, 5, {1, 1, 0}, z90},
        // Rotations are taken as they stand, not normalised.
        {"8,0,0,0,0,0,2,0,1,0,0,0,0,0,1,\n", 8, {-7, 0, 0}, {0, 0, 2, 0}},
        // An unreadable field reads 0.
        {"9,x,0,0,0,0,0,1,0,0,1,0,0,0,1,\n", 9, {0, 0, 1}, identity},
    };
    stream_pack channel(4096, "Actor");
    write(channel, "frame,Hips,Spine,\n-2,none,Hips,\n");
    std::unique_ptr<SourceSkeleton> made = quietly(channel);
    SourceSkeleton& source = *made;
    for (const FrameStep& step : steps)
    {
        SCOPED_TRACE(step.line ? step.line : "no line");
        if (step.line)
            write(channel, step.line);
        testing::internal::CaptureStderr();
        source.readFrame();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(source.getFrameNumber(), step.frame);
        const SourceSegment& spine = source.getSegments()[1];
        EXPECT_TRUE(VecNear(spine.globalPosition, step.spine.x, step.spine.y, step.spine.z));
        const float q[4] = {spine.globalRotation.x, spine.globalRotation.y, spine.globalRotation.z,
                            spine.globalRotation.w};
        const float expected[4] = {step.spineRotation.x, step.spineRotation.y, step.spineRotation.z,
                                   step.spineRotation.w};
        EXPECT_TRUE(FloatsNear(q, expected, 4, 1e-6f));
        EXPECT_EQ(err, step.line && step.line[2] == 'x' ? "x\n" : "");
    }
}

// A source that sends NaN poses: 14 unreadable fields a frame at 1000 frames a second of the
// test's clock. Standard error gets the first field and one count a second, and every frame is
// still taken (with the last good pose standing in for the unreadable one).
TEST(SourceSkeletonTest, AFloodOfUnreadableFieldsIsSaidOnceASecondAndFramesFlow)
{
    const int kFrames = 6000;
    stream_pack channel(4096, "Actor");
    FieldMessageLimit::Clock::time_point now{};
    auto limit = std::make_unique<FieldMessageLimit>("Actor", [&now] { return now; });
    attachFieldMessageLimit(channel.input, limit.get());
    write(channel, "frame,Hips,Spine,\n-2,none,Hips,\n");
    std::unique_ptr<SourceSkeleton> source = quietly(channel);
    write(channel, "1,0,0,10,0,0,0,1,0,0,5,0,0,0,1,\n");
    source->readFrame();

    testing::internal::CaptureStderr();
    for (int frame = 2; frame < kFrames; ++frame)
    {
        now += std::chrono::milliseconds(1);
        write(channel, std::to_string(frame) + ",nan,nan,nan,nan,nan,nan,nan,-nan,-nan,-nan,-nan,-nan,-nan,-nan,\n");
        source->readFrame();
        ASSERT_EQ(source->getFrameNumber(), frame);
    }
    EXPECT_TRUE(VecNear(source->getSegments()[1].globalPosition, 0, 0, 15));
    const uint64_t total = 14 * uint64_t(kFrames - 2);
    EXPECT_EQ(limit->unreadableCount(), total);
    // The channel's end says the rest.
    attachFieldMessageLimit(channel.input, &channel.fieldMessages);
    limit.reset();
    const std::string err = testing::internal::GetCapturedStderr();

    // The first field, then one count for each second passed: a line count bounded by time,
    // with every field counted.
    std::istringstream lines(err);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "nan");
    int summaries = 0;
    uint64_t counted = 1;
    while (std::getline(lines, line))
    {
        ++summaries;
        unsigned long long n = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "Actor: %llu more unreadable fields, the last: ", &n), 1) << line;
        counted += n;
    }
    // Five seconds passed after the first line, and the rest at the end.
    EXPECT_EQ(summaries, 6);
    EXPECT_EQ(counted, total);
}

// A child listed before its parent builds on the parent's pose of the frame before.
TEST(SourceSkeletonTest, AChildBeforeItsParentUsesTheParentsPreviousPose)
{
    stream_pack channel(4096, "Actor");
    write(channel, "frame,Spine,Hips,\n-2,Hips,none,\n"
                   "1,0,0,10,0,0,0,1,100,0,0,0,0,0,1,\n"
                   "2,0,0,10,0,0,0,1,200,0,0,0,0,0,1,\n");
    std::unique_ptr<SourceSkeleton> source = quietly(channel);
    source->readFrame();
    EXPECT_TRUE(VecNear(source->getSegments()[0].globalPosition, 0, 0, 10));
    source->readFrame();
    EXPECT_TRUE(VecNear(source->getSegments()[0].globalPosition, 100, 0, 10));
    EXPECT_TRUE(VecNear(source->getSegments()[1].globalPosition, 200, 0, 0));
}

// One segment: a frame line of eight zeros is what the channel carries for a lost frame.
TEST(SourceSkeletonTest, DroppedFrameLinesAreSkippedWithinTheSameRead)
{
    stream_pack channel(4096, "Actor");
    write(channel, "frame,Wand,\n-2,none,\n0,0,0,0,0,0,0,0,\n0,0,0,0,0,0,0,0,\n7,1,2,3,0,0,0,1,\n"
                   "0,0,0,0,0,0,0,0,0,\n");
    std::unique_ptr<SourceSkeleton> source = quietly(channel);
    testing::internal::CaptureStderr();
    source->readFrame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dropped framedropped frame");
    EXPECT_EQ(source->getFrameNumber(), 7);
    EXPECT_TRUE(VecNear(source->getSegments()[0].globalPosition, 1, 2, 3));
    // Nine zeros is a line of another length, not a dropped frame.
    testing::internal::CaptureStderr();
    source->readFrame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(source->getFrameNumber(), 7);
}

class ChainSkeleton : public testing::Test
{
protected:
    std::unique_ptr<IKSkeletonFromSource> make(const std::string& task = "Pos=1\nRot=1\n",
                                               const std::string& actor = "SourceScale=0.1\n", float p = 0.75f,
                                               int iterations = 10)
    {
        const std::string definition = writeChainDefinition("chain.def", task, p, iterations);
        const std::string character = writeChainCharacter("chain.ini", definition, actor);
        write(channel, kChainHeader);
        std::string out;
        auto skeleton = build(character, channel, &out);
        EXPECT_EQ(out, "4\n");
        return skeleton;
    }

    Zel::IKSegment* segment(IKSkeletonFromSource& skeleton, const char* name)
    {
        return skeleton.getSolver()->getSegment(name);
    }

    stream_pack channel{8192, "Actor"};
};

TEST_F(ChainSkeleton, ConstructionTakesTheStaticPoseLineAsTheFirstFrame)
{
    auto skeleton = make();
    ASSERT_NE(skeleton->getSolver(), nullptr);
    EXPECT_EQ(skeleton->getFrameNumber(), -1);
    EXPECT_FLOAT_EQ(skeleton->getSource().getSourceScale(), 0.1f);
    EXPECT_TRUE(VecNear(skeleton->getSource().getSegments()[1].globalPosition, 0, 0, 1100));
    EXPECT_EQ(unread(channel), "");
    testing::internal::CaptureStdout();
    skeleton.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cleanup\n");
}

TEST_F(ChainSkeleton, BoneMappingNamesTheSegmentAfterTheLastBar)
{
    const struct
    {
        const char* value;
        bool mapped;
        const char* name;
    } cases[] = {
        {"Actor|Spine", true, "Spine"}, {"Take|Actor|Spine", true, "Spine"}, {"Actor|", true, ""},
        {"Spine", false, ""},           {"", false, ""},
    };
    const std::string definition = writeChainDefinition("chain.def", "Pos=1\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        stream_pack input(8192, "Actor");
        write(input, kChainHeader);
        auto skeleton = build(writeChainCharacter("mapping.ini", definition, "", c.value), input);
        ASSERT_NE(skeleton->getSolver(), nullptr);
        const auto& map = skeleton->getSegmentMap();
        const auto spine = map.find(segment(*skeleton, "Spine"));
        ASSERT_EQ(spine != map.end(), c.mapped);
        if (c.mapped)
        {
            EXPECT_EQ(spine->second, c.name);
        }
        EXPECT_EQ(map.at(segment(*skeleton, "Hips")), "Hips");
        EXPECT_EQ(map.at(segment(*skeleton, "Spine1")), "");
        testing::internal::CaptureStdout();
        skeleton.reset();
        testing::internal::GetCapturedStdout();
    }
}

// Spine's target is Rp (90 about z) x source local rotation x R (90 about x), used as stored: Hips
// has no such rotations in the definition, so its target is all zero; Spine1 maps to no segment.
TEST_F(ChainSkeleton, BoneTargetsTurnTheMappedSourceRotation)
{
    auto skeleton = make();
    write(channel, "1,0,0,1000,0,0,0,1,0,0,100,0,0,0,1,0,0,1200,0,0,0,1,\n"
                   "2,0,0,1000,0,0,0,1,0,0,100,0,0.7071068,0,0.7071068,0,0,1200,0,0,0,1,\n");
    skeleton->update();
    EXPECT_TRUE(Vec4Near(*segment(*skeleton, "Spine")->getTargetOrientation(), 0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_TRUE(Vec4Near(*segment(*skeleton, "Hips")->getTargetOrientation(), 0, 0, 0, 0));
    EXPECT_TRUE(Vec4Near(*segment(*skeleton, "Spine1")->getTargetOrientation(), 0, 0, 0, 1));
    skeleton->update();
    EXPECT_TRUE(Vec4Near(*segment(*skeleton, "Spine")->getTargetOrientation(), 0, kHalf, 0, kHalf));
}

// Offset (0, 0, 10) and source scale 0.1 on a source at (100, 0, 0): (10, 0, 1). The source
// rotation and translation of the character file play no part.
TEST_F(ChainSkeleton, TaskTargetsAddTheOffsetBeforeTheSourceScale)
{
    auto skeleton = make("Pos=1\nRot=1\nPointConstraintOffsetZ=10\nOrientConstraintOffsetX=90\n",
                         "SourceScale=0.1\nSourceRotationY=90\nSourceTranslationX=5\n");
    const TaskBinding& binding = skeleton->getBindings().at("Chest");
    ASSERT_NE(binding.positionTask, nullptr);
    ASSERT_NE(binding.orientationTask, nullptr);
    write(channel, "1,0,0,1000,0,0,0,1,0,0,100,0,0,0,1,100,0,0,0,0,0.7071068,0.7071068,\n");
    skeleton->update();
    EXPECT_TRUE(Vec4Near(*binding.positionTask->getTarget(), 10, 0, 1, 0));
    EXPECT_TRUE(Vec4Near(*binding.orientationTask->getTarget(), 0.5f, 0.5f, 0.5f, 0.5f));
}

TEST_F(ChainSkeleton, ASuccessfulSolveCarriesTheRootIntoTheNextFrame)
{
    auto skeleton = make();
    Zel::IKSegment* hips = segment(*skeleton, "Hips");
    write(channel, "1,0,0,1000,0,0,0,1,0,0,100,0,0,0,1,150,0,1150,0,0,0,1,\n");
    skeleton->update();
    const Vec3f rest = toVec3(*hips->getRestTranslation());
    EXPECT_GT(rest.x, 0.1f);
    EXPECT_TRUE(VecNear(rest, Zel::getX(*hips->getLocalTranslation()), Zel::getY(*hips->getLocalTranslation()),
                        Zel::getZ(*hips->getLocalTranslation()), 0.0f));
    EXPECT_FLOAT_EQ(skeleton->getPCoefficient(), 0.75f);
    EXPECT_FLOAT_EQ(skeleton->getSolver()->getPCoefficient(), 0.75f);
}

// A source far beyond the float range's square overflows the solve: the back-off runs to its
// fallback, the settings are applied again with P where the back-off left it, and the root keeps
// the rest translation learnt in the last good frame.
TEST_F(ChainSkeleton, AFailedSolveRestoresTheSettingsButKeepsTheLearntRoot)
{
    auto skeleton = make("Pos=1\nRot=1\n", "SourceScale=1\n");
    Zel::IKSegment* hips = segment(*skeleton, "Hips");
    write(channel, "1,0,0,1000,0,0,0,1,0,0,100,0,0,0,1,15,0,115,0,0,0,1,\n");
    skeleton->update();
    const Vec3f learnt = toVec3(*hips->getRestTranslation());
    ASSERT_GT(learnt.x, 0.1f);

    write(channel, "2,0,0,1000,0,0,0,1,0,0,100,0,0,0,1,3e+38,3e+38,3e+38,0,0,0,1,\n");
    skeleton->update();
    // 0.75 x 0.7^6 is below 0.1; the fallback raises it fivefold.
    const float backedOff = 0.75f * 0.7f * 0.7f * 0.7f * 0.7f * 0.7f * 0.7f * 5.0f;
    EXPECT_NEAR(skeleton->getPCoefficient(), backedOff, 1e-6f);
    EXPECT_FLOAT_EQ(skeleton->getSolver()->getPCoefficient(), skeleton->getPCoefficient());
    EXPECT_TRUE(VecNear(toVec3(*hips->getRestTranslation()), learnt.x, learnt.y, learnt.z, 0.0f));
}

// With one iteration a frame, each pass over the same pose brings the chest closer to it.
TEST_F(ChainSkeleton, WithoutANewLineThePreviousPoseIsSolvedAgain)
{
    auto skeleton = make("Pos=1\n", "SourceScale=0.1\n", 0.75f, 1);
    Zel::IKSegment* chest = segment(*skeleton, "Spine1");
    write(channel, "3,0,0,1000,0,0,0,1,0,0,100,0,0,0,1,300,200,1100,0,0,0,1,\n");
    float previous = 1e9f;
    for (int pass = 0; pass < 4; ++pass)
    {
        skeleton->update();
        EXPECT_EQ(skeleton->getFrameNumber(), 3);
        skeleton->getSolver()->updateForwardKinematics();
        const Vec3f p = toVec3(*chest->getGlobalPosition());
        const float error = std::sqrt((p.x - 30) * (p.x - 30) + (p.y - 20) * (p.y - 20) + (p.z - 110) * (p.z - 110));
        EXPECT_LT(error, previous) << "pass " << pass;
        previous = error;
    }
}

// The run control writes the header lines once more after a rigid-body skeleton: the names and
// parents lines have other lengths and are passed over, the static pose line is a frame (-1).
TEST_F(ChainSkeleton, RepeatedHeaderLinesAreTakenOneLinePerUpdate)
{
    auto skeleton = make();
    write(channel, kChainHeader);
    write(channel, "10,0,0,1000,0,0,0,1,0,0,100,0,0,0,1,0,0,1200,0,0,0,1,\n"
                   "11,0,0,1000,0,0,0,1,0,0,100,0,0,0,1,0,0,1200,0,0,0,1,\n");
    const int32_t frames[] = {-1, -1, -1, 10, 11, 11};
    for (int32_t frame : frames)
    {
        skeleton->update();
        EXPECT_EQ(skeleton->getFrameNumber(), frame);
    }
    EXPECT_EQ(unread(channel), "");
}

TEST_F(ChainSkeleton, SetTaskOffsetMakesTheCurrentPoseTheTarget)
{
    auto skeleton = make("Pos=1\nRot=1\nPointConstraintOffsetZ=10\n", "SourceScale=1\n");
    Zel::IKSegment* chest = segment(*skeleton, "Spine1");
    ASSERT_TRUE(skeleton->setTaskOffset());
    write(channel, "-1,0,0,1000,0,0,0,1,0,0,100,0,0,0,1,0,0,1200,0,0,0,1,\n");
    skeleton->getSolver()->updateForwardKinematics();
    const Zel::Vec4 before = *chest->getGlobalPosition();
    skeleton->update();
    const TaskBinding& binding = skeleton->getBindings().at("Chest");
    EXPECT_TRUE(Vec4Near(*binding.positionTask->getTarget(), Zel::getX(before), Zel::getY(before),
                         Zel::getZ(before), 0.0f));
    EXPECT_TRUE(Vec4Near(*binding.orientationTask->getTarget(), 0, 0, 0, 1));
}

struct FailureCase
{
    const char* what;
    bool writeCharacter;
    const char* mappingSection;  // SegDataSourceName
    const char* out;
    bool solver;
    bool boneTargets;
};

// Whatever failed, the update reads the channel's lines; only a skeleton with a solver sets
// targets and solves.
TEST(IKSkeletonFromSourceTest, FailedInitialisationsStillConsumeTheChannel)
{
    const FailureCase cases[] = {
        {"no character file", false, "Bones", "WARNING: Unable to read options file: ",
         false, false},
        {"no bone mapping section", true, "", "ERROR: Unable to init Actor from kvoActor.ini\n", true, false},
    };
    for (const FailureCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string definition = writeChainDefinition("failing.def", "Pos=1\n");
        std::string character = TestSupport::TempPath("absent.ini");
        if (c.writeCharacter)
            character = WriteTempFile("failing.ini", "[Actor]\nSolvantaDef=" + definition +
                                                         "\nSegDataSourceName=" + c.mappingSection +
                                                         "\nTaskDataSourceName=Tasks\n[Bones]\n|Hips=Actor|Hips\n"
                                                         "[Tasks]\nChest=Actor|Chest\n");
        stream_pack channel(8192, "Actor");
        write(channel, kChainHeader);
        std::string out;
        auto skeleton = build(character, channel, &out);
        EXPECT_EQ(out.substr(0, 2), "4\n");
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
        EXPECT_EQ(skeleton->getSolver() != nullptr, c.solver);
        EXPECT_EQ(skeleton->getBindings().size(), c.solver ? 1u : 0u);
        EXPECT_EQ(skeleton->getSegmentMap().empty(), !c.boneTargets);

        write(channel, "4,0,0,1000,0,0,0,1,0,0,100,0,0,0,1,150,0,1150,0,0,0,1,\n");
        skeleton->update();
        EXPECT_EQ(skeleton->getFrameNumber(), 4);
        EXPECT_EQ(unread(channel), "");
        if (c.solver)
        {
            EXPECT_TRUE(Vec4Near(*skeleton->getBindings().at("Chest").positionTask->getTarget(), 150, 0, 1150, 0));
            EXPECT_TRUE(Vec4Near(*skeleton->getSolver()->getSegment("Hips")->getTargetOrientation(), 0, 0, 0, 1));
        }
        testing::internal::CaptureStdout();
        skeleton.reset();
        testing::internal::GetCapturedStdout();
    }
}

// The data server's subject walks; the adapter's writers put it into a real channel in
// millimetres; the header is written twice, as after a rigid-body entry, and a few frames never
// arrive. Each update takes the next line in order, and the character follows the walk.
TEST(IKSkeletonFromSourceTest, HumanoidFollowsTheWalkStreamedThroughItsChannel)
{
    WalkChannel::ScriptedSubject walking;
    TestSupport::HumanoidWalk& walk = walking.walk;
    stream_pack channel(WalkChannel::kSubjectChannelCapacity, "Actor");
    walking.writeHeader(channel);

    std::string out;
    const auto skeleton = WalkChannel::humanoidReading<IKSkeletonFromSource>(channel, ORVANE_SOURCE_DIR, &out);
    EXPECT_EQ(out, "26\n");
    ASSERT_NE(skeleton->getSolver(), nullptr);
    Zel::IKSolver& solver = *skeleton->getSolver();
    EXPECT_EQ(skeleton->getFrameNumber(), -1);
    walking.writeHeader(channel);

    const uint32_t kFrames = 240, kSettled = 40;
    const std::vector<uint32_t> lost = {60, 100, 140, 180};
    // The lines in the channel not yet taken: the repeated header's three, then the frames.
    std::vector<int32_t> pending = {-1, -1, -1};
    int32_t expectedFrame = -1;
    float worstPosition = 0.0f, worstOrientation = 0.0f;
    for (uint32_t frame = 0; frame < kFrames; ++frame)
    {
        if (std::find(lost.begin(), lost.end(), frame) == lost.end())
        {
            walking.writeFrame(channel, frame);
            pending.push_back(static_cast<int32_t>(frame));
        }
        skeleton->update();
        if (!pending.empty())
        {
            expectedFrame = pending.front();
            pending.erase(pending.begin());
        }
        ASSERT_EQ(skeleton->getFrameNumber(), expectedFrame) << "update " << frame;
        ASSERT_FLOAT_EQ(solver.getPCoefficient(), 2.0f) << "update " << frame;
        if (expectedFrame < static_cast<int32_t>(kSettled))
            continue;

        walk.pose(static_cast<uint32_t>(expectedFrame));
        solver.updateForwardKinematics();
        for (uint32_t t = 0; t < TestSupport::kHumanoidTaskCount; ++t)
        {
            Zel::IKSegment* bone = solver.getSegmentByIndex(TestSupport::kHumanoidTasks[t].bone);
            if (TestSupport::kHumanoidTasks[t].position)
                worstPosition = std::max(
                    worstPosition, Zel::length3(Zel::sub(*bone->getGlobalPosition(), walk.targetPosition(t))));
            worstOrientation =
                std::max(worstOrientation, TestSupport::AngleBetween(*bone->getGlobalOrientation(), walk.targetOrientation(t)));
        }
    }
    EXPECT_TRUE(pending.empty());
    // Two seconds of walking at 120 cm/s.
    EXPECT_GT(Zel::getX(*solver.getRootSegment()->getLocalTranslation()), 200.0f);
    EXPECT_LT(worstPosition, kPositionBound) << worstPosition;
    EXPECT_LT(worstOrientation, kOrientationBound) << worstOrientation;
}

// Occlusion gives a segment's seven fields as zeros. The segment holds its last pose meanwhile,
// so the solve stays near the unoccluded one, and it is followed again on the frame it is back.
// Measured over a quarter of a second hidden (cm, worst solved segment against the unoccluded
// solve; while hidden / from its return): LeftHand 4.39 / 1.37, LeftForeArm 5.24 / 0.61,
// RightLeg 2.94 / 0.23, Head 0.20 / 0.09. Taken as a pose, the zeros gave 38 / 31, 81 / 11,
// 49 / 9.0 and 3.6 / 1.0.
TEST(IKSkeletonFromSourceTest, AnOccludedSegmentHoldsItsLastPoseUntilItIsBack)
{
    const uint32_t kFrames = 180, kSettled = 40, kHiddenFrom = 60, kHiddenTo = 90;
    const struct
    {
        const char* segment;
        float bound;      // cm, every solved segment against the unoccluded solve
        float boundAfter; // the same from the frame it is back
    } cases[] = {
        {"LeftHand", 5.5f, 2.0f},
        {"LeftForeArm", 6.5f, 1.0f},
        {"RightLeg", 4.0f, 0.5f},
        {"Head", 0.5f, 0.2f},
    };
    const auto samePose = [](const SourceSegment& a, const SourceSegment& b) {
        const float pa[7] = {a.localPosition.x, a.localPosition.y, a.localPosition.z, a.localRotation.x,
                             a.localRotation.y, a.localRotation.z, a.localRotation.w};
        const float pb[7] = {b.localPosition.x, b.localPosition.y, b.localPosition.z, b.localRotation.x,
                             b.localRotation.y, b.localRotation.z, b.localRotation.w};
        return FloatsNear(pa, pb, 7, 0.0f);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.segment);
        WalkChannel::ScriptedSubject walking;
        stream_pack clearChannel(WalkChannel::kSubjectChannelCapacity, "Actor"),
            hiddenChannel(WalkChannel::kSubjectChannelCapacity, "Actor");
        walking.writeHeader(clearChannel);
        walking.writeHeader(hiddenChannel);
        auto clear = WalkChannel::humanoidReading<IKSkeletonFromSource>(clearChannel, ORVANE_SOURCE_DIR);
        auto hidden = WalkChannel::humanoidReading<IKSkeletonFromSource>(hiddenChannel, ORVANE_SOURCE_DIR);
        ASSERT_NE(clear->getSolver(), nullptr);
        ASSERT_NE(hidden->getSolver(), nullptr);
        const SourceSegment* clearSource = clear->getSource().findSegment(c.segment);
        const SourceSegment* hiddenSource = hidden->getSource().findSegment(c.segment);
        ASSERT_NE(hiddenSource, nullptr);

        float worst = 0.0f, worstAfter = 0.0f;
        SourceSegment held;
        for (uint32_t frame = 0; frame < kFrames; ++frame)
        {
            const bool occluded = frame >= kHiddenFrom && frame < kHiddenTo;
            walking.writeFrame(clearChannel, frame);
            walking.writeFrame(hiddenChannel, frame, occluded ? c.segment : "");
            clear->update();
            hidden->update();
            ASSERT_EQ(hidden->getFrameNumber(), static_cast<int32_t>(frame));
            if (frame == kHiddenFrom - 1)
                held = *hiddenSource;
            EXPECT_TRUE(samePose(*hiddenSource, occluded ? held : *clearSource)) << "frame " << frame;
            if (frame < kSettled)
                continue;
            Zel::IKSolver& a = *clear->getSolver();
            Zel::IKSolver& b = *hidden->getSolver();
            a.updateForwardKinematics();
            b.updateForwardKinematics();
            float distance = 0.0f;
            for (uint32_t i = 0; i < a.numSegments(); ++i)
                distance = std::max(distance, Zel::length3(Zel::sub(*a.getSegmentByIndex(i)->getGlobalPosition(),
                                                                    *b.getSegmentByIndex(i)->getGlobalPosition())));
            worst = std::max(worst, distance);
            if (frame >= kHiddenTo)
                worstAfter = std::max(worstAfter, distance);
        }
        EXPECT_LT(worst, c.bound);
        EXPECT_LT(worstAfter, c.boundAfter);
        testing::internal::CaptureStdout();
        clear.reset();
        hidden.reset();
        testing::internal::GetCapturedStdout();
    }
}

// Only a zero rotation marks an occlusion: a zero translation beside a good rotation is a pose,
// and a translation beside a zero rotation still counts.
TEST(SourceSkeletonTest, AZeroRotationKeepsTheLastRotationAndAZeroPoseTheLastTranslation)
{
    stream_pack channel(4096, "Actor");
    write(channel, "frame,Hips,\n-2,none,\n");
    std::unique_ptr<SourceSkeleton> made = quietly(channel);
    SourceSkeleton& source = *made;
    const SourceSegment& hips = source.getSegments()[0];
    const struct
    {
        const char* line;
        Vec3f position;
        Quatf rotation;
    } steps[] = {
        // Before any good value: the initial pose.
        {"1,0,0,0,0,0,0,0,\n", {0, 0, 0}, {0, 0, 0, 1}},
        {"2,1,2,3,0,0,0.6,0.8,\n", {1, 2, 3}, {0, 0, 0.6f, 0.8f}},
        {"3,0,0,0,-0,0,0,-0,\n", {1, 2, 3}, {0, 0, 0.6f, 0.8f}},
        {"4,5,6,7,0,0,0,0,\n", {5, 6, 7}, {0, 0, 0.6f, 0.8f}},
        {"5,0,0,0,0,0.6,0,0.8,\n", {0, 0, 0}, {0, 0.6f, 0, 0.8f}},
        // NaN fields read 0 too.
        {"6,nan,nan,nan,nan,nan,nan,nan,\n", {0, 0, 0}, {0, 0.6f, 0, 0.8f}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.line);
        write(channel, step.line);
        testing::internal::CaptureStderr();
        source.readFrame();
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(VecNear(hips.localPosition, step.position.x, step.position.y, step.position.z, 0.0f));
        const float q[4] = {hips.localRotation.x, hips.localRotation.y, hips.localRotation.z, hips.localRotation.w};
        const float expected[4] = {step.rotation.x, step.rotation.y, step.rotation.z, step.rotation.w};
        EXPECT_TRUE(FloatsNear(q, expected, 4, 0.0f));
    }
    EXPECT_EQ(source.getFrameNumber(), 6);
}

} // namespace
