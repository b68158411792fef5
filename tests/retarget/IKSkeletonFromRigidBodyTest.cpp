// The rigid-body skeleton: body names, the glitch filter and its blend, slerp, the source
// transform of task targets, the single solve while blending, and the walk worn as rigid bodies.
#include "IKSkeletonFromRigidBody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChainDefinition.h"
#include "HumanoidFixture.h"
#include "IKSegment.h"
#include "QuatAssert.h"
#include "StreamPack.h"
#include "TempFiles.h"
#include "WalkChannel.h"
#include "ScopedWorkingFolder.h"

namespace
{

using ChainDefinition::kHalf;
using TestSupport::FloatsNear;
using TestSupport::WriteTempFile;

// The walk worn as rigid bodies, after it has settled (centimetres, radians).
constexpr float kPositionBound = 0.75f;
constexpr float kOrientationBound = 0.04f;

void write(stream_pack& channel, const std::string& text)
{
    channel.output << text;
    channel.output.flush();
}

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

::testing::AssertionResult QuatNear(const Quatf& q, float x, float y, float z, float w, float tolerance = 1e-6f)
{
    const float actual[4] = {q.x, q.y, q.z, q.w};
    const float expected[4] = {x, y, z, w};
    return FloatsNear(actual, expected, 4, tolerance);
}

::testing::AssertionResult Vec4Near(Zel::Vec4 v, float x, float y, float z, float w, float tolerance = 1e-5f)
{
    const float actual[4] = {Zel::getX(v), Zel::getY(v), Zel::getZ(v), Zel::getW(v)};
    const float expected[4] = {x, y, z, w};
    return FloatsNear(actual, expected, 4, tolerance);
}

// A body's header lines with its static pose.
std::string bodyHeader(const std::string& name, const std::string& pose = "100,0,0,0,0,0,1")
{
    return "frame," + name + ",\n-2,none,\n-1," + pose + ",\n";
}

struct SlerpCase
{
    const char* what;
    Quatf a, b;
    float t;
    Quatf expected;
};

TEST(RigidBodySlerp, ShorterArcNormalisedAndTheEndsAsGiven)
{
    const Quatf identity;
    const Quatf z90{0, 0, kHalf, kHalf};
    const Quatf z90negated{0, 0, -kHalf, -kHalf};
    const Quatf near{0, 0, 0.01f, 0.99995f};
    const SlerpCase cases[] = {
        {"half way to 180 about z", identity, {0, 0, 1, 0}, 0.5f, {0, 0, kHalf, kHalf}},
        {"the same rotation negated", identity, {0, 0, 0, -1}, 0.5f, identity},
        {"a quarter of 90 about z", identity, z90, 0.25f, {0, 0, 0.19509032f, 0.98078528f}},
        {"the shorter arc", identity, z90negated, 0.5f, {0, 0, 0.38268343f, 0.92387953f}},
        {"near-equal ends blend linearly", identity, near, 0.5f, {0, 0, 0.005f, 0.9999875f}},
        {"non-unit ends are normalised", {0, 0, 0, 2}, {0, 0, 0, 2}, 0.5f, identity},
        {"t 0 gives a", identity, z90, 0.0f, identity},
        {"t below 0 gives a", {0, 0, 0, 2}, z90, -0.5f, {0, 0, 0, 2}},
        {"t 1 gives b as it is", identity, z90negated, 1.0f, z90negated},
        {"t above 1 gives b", identity, {0, 0, 0, 3}, 2.0f, {0, 0, 0, 3}},
    };
    for (const SlerpCase& c : cases)
    {
        const Quatf q = slerp(c.a, c.b, c.t);
        EXPECT_TRUE(QuatNear(q, c.expected.x, c.expected.y, c.expected.z, c.expected.w)) << c.what;
    }
}

struct FilterStep
{
    const char* line;
    float x;  // filtered position x (y and z stay 0)
    bool blending;
    float factor;
};

// One body, seen through its channel: an occluded pose or a jump holds the last good pose, and the
// body is blended back in over 34 updates. The jump test waits for the first glitch.
TEST(RigidBodyFilter, OriginPosesAndJumpsHoldThenBlendBackIn)
{
    stream_pack channel(4096, "Wand");
    write(channel, bodyHeader("Wand", "500,0,0,0,0,0,1"));
    RigidBodySource body(&channel.input);
    ASSERT_TRUE(body.readName());
    EXPECT_EQ(body.name, "Wand");
    body.readFrame();

    std::vector<FilterStep> steps = {
        // Before any glitch a move of 150 is taken.
        {"1,650,0,0,0,0,0,1", 650, false, 0},
        {"2,0,0,0,0,0,0,1", 650, true, 0},
        {"3,700,0,0,0,0,0,1", 650, true, 0.03f},
        {"4,700,0,0,0,0,0,1", 651.5f, true, 0.06f},
        // The origin during a blend starts it again.
        {"5,0,0,0,0,0,0,0", 650, true, 0},
    };
    for (int k = 0; k < 33; ++k)
    {
        const float f = 0.03f * static_cast<float>(k);
        steps.push_back({"6,700,0,0,0,0,0,1", f * 700 + (1 - f) * 650, true, f + 0.03f});
    }
    const std::vector<FilterStep> tail = {
        // The 34th blend update uses 0.99 and ends the blend; the jump test is on from here.
        {"7,700,0,0,0,0,0,1", 699.5f, false, 1.02f},
        {"8,799.4,0,0,0,0,0,1", 799.4f, false, 1.02f},
        {"9,899.4,0,0,0,0,0,1", 799.4f, true, 0},
        // A line without a pose: the last (held) pose goes through the filter again.
        {"10,1,2,", 799.4f, true, 0.03f},
        {"11,850,0,0,0,0,0,1", 0.03f * 850 + 0.97f * 799.4f, true, 0.06f},
    };
    steps.insert(steps.end(), tail.begin(), tail.end());

    for (size_t i = 0; i < steps.size(); ++i)
    {
        const FilterStep& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << ": " << step.line);
        write(channel, std::string(step.line) + ",\n");
        body.readFrame();
        EXPECT_NEAR(body.position.x, step.x, 1e-3f);
        EXPECT_EQ(body.position.y, 0.0f);
        EXPECT_EQ(body.blending, step.blending);
        EXPECT_NEAR(body.blendFactor, step.factor, 1e-5f);
    }
    EXPECT_EQ(unread(channel), "");
}

// The held rotation is slerped toward the live one with the blend factor: from the identity to 90
// degrees about z, factor f gives f x 90 degrees.
TEST(RigidBodyFilter, TheRotationBlendsAlongTheArcFromTheHeldOne)
{
    stream_pack channel(4096, "Wand");
    write(channel, bodyHeader("Wand") + "1,0,0,0,0,0,0,1,\n");
    RigidBodySource body(&channel.input);
    ASSERT_TRUE(body.readName());
    body.readFrame();
    body.readFrame();
    ASSERT_TRUE(body.blending);
    for (int k = 0; k < 34; ++k)
    {
        write(channel, "2,100,0,0,0,0,0.7071068,0.7071068,\n");
        body.readFrame();
        const float half = 0.03f * static_cast<float>(k) * 0.5f * 1.5707964f;
        EXPECT_TRUE(QuatNear(body.rotation, 0, 0, std::sin(half), std::cos(half), 1e-5f)) << "update " << k;
    }
    EXPECT_FALSE(body.blending);
    EXPECT_TRUE(QuatNear(body.heldRotation, body.rotation.x, body.rotation.y, body.rotation.z, body.rotation.w, 0));
}

TEST(RigidBodyFilter, DroppedAndOccludedFrames)
{
    stream_pack channel(4096, "Wand");
    write(channel, bodyHeader("Wand") + "0,0,0,0,0,0,0,0,\n3,120,0,0,0,0,0,1,\n4,0,0,0,0,0,0,0,\n");
    RigidBodySource body(&channel.input);
    ASSERT_TRUE(body.readName());
    body.readFrame();
    // Eight zeros is a lost frame: skipped within the same read.
    testing::internal::CaptureStderr();
    body.readFrame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dropped frame");
    EXPECT_FLOAT_EQ(body.position.x, 120.0f);
    EXPECT_FALSE(body.blending);
    // Occluded in a numbered frame: the pose is the origin, so the held one is used.
    body.readFrame();
    EXPECT_FLOAT_EQ(body.position.x, 120.0f);
    EXPECT_TRUE(body.blending);
}

struct NameCase
{
    const char* what;
    const char* lines;
    bool found;
    const char* name;
    const char* err;
    const char* next;  // what the channel still holds
};

TEST(RigidBodyFilter, NamesLinesAreRetriedUntilTheChannelRunsDry)
{
    const std::string retry = "Error reading name of rigid body...Retrying...\n";
    const std::string giveUp = "Error reading name of rigid body...No names line, body left out\n";
    const NameCase cases[] = {
        {"first try", "frame,Wand,\n-2,none,\n-1,\n", true, "Wand", "", "-1,\n"},
        {"a one-field line first", "frame,\nframe,Wand,\n-2,none,\n-1,\n", true, "Wand", retry.c_str(), "-1,\n"},
        // The empty field is printed by the field reader.
        {"an empty name first", "frame,,\nframe,Wand,\n-2,none,\n-1,\n", true, "Wand", "\n", "-1,\n"},
        {"cut at a blank", "frame,Magic Wand,\n-2,none,\n-1,\n", true, "Magic", "", "-1,\n"},
        {"the first segment of a subject", "frame,Hips,Spine,\n-2,none,Hips,\n-1,\n", true, "Hips", "", "-1,\n"},
    };
    for (const NameCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        stream_pack channel(4096, "Wand");
        write(channel, c.lines);
        RigidBodySource body(&channel.input);
        testing::internal::CaptureStderr();
        EXPECT_EQ(body.readName(), c.found);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(body.name, c.name);
        EXPECT_EQ(unread(channel), c.next);
    }

    // Nothing writes to the channels while the skeletons are built: a dry channel ends the retries.
    const struct
    {
        const char* lines;
        int retries;
    } dry[] = {{"", 3}, {"frame,\n-2,\n", 5}};
    for (const auto& c : dry)
    {
        stream_pack channel(4096, "Wand");
        write(channel, c.lines);
        RigidBodySource body(&channel.input);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(body.readName());
        std::string expected;
        for (int k = 0; k < c.retries; ++k)
            expected += retry;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected + giveUp) << c.lines;
        EXPECT_EQ(body.name, "");
    }
}

// A character on the chain whose two tasks follow the bodies Wand (Chest on Spine1) and Rock
// (Waist on Spine); chestKeys hold the Chest task's Pos, Rot and offsets.
std::string writeCharacter(const std::string& actor, const std::string& chestKeys = "Pos=1\nRot=1\n",
                           const std::string& mapping = "Chest=Bodies|Wand\nWaist=Bodies|Rock\n")
{
    const std::string definition =
        ChainDefinition::write("bodies.def", 2,
                               ChainDefinition::task(1, "Chest", 2, chestKeys) +
                                   ChainDefinition::task(2, "Waist", 1, "Pos=1\n"));
    return WriteTempFile("bodies.ini", "[Actor]\nSolvantaDef=" + definition + "\n" + actor +
                                           "TaskDataSourceName=Tasks\n[Tasks]\n" + mapping);
}

std::unique_ptr<IKSkeletonFromRigidBody> build(const std::string& character, std::vector<stream_pack*> channels,
                                               std::string* out = nullptr)
{
    std::vector<std::istream*> streams;
    for (stream_pack* channel : channels)
        streams.push_back(&channel->input);
    testing::internal::CaptureStdout();
    auto skeleton = std::make_unique<IKSkeletonFromRigidBody>(character.c_str(), streams);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out)
        *out = text;
    return skeleton;
}

struct TransformCase
{
    const char* what;
    const char* actor;
    const char* chestKeys;
    const char* pose;  // the Wand's position and rotation in a frame line
    float position[3];
    Quatf orientation;
};

// position target = s (T + S p + (S r) o), orientation target = S r O.
TEST(IKSkeletonFromRigidBodyTest, TargetsPassTheFixedSourceTransform)
{
    const TransformCase cases[] = {
        {"turned and scaled", "SourceRotationZ=90\nSourceScale=0.001\n", "Pos=1\nRot=1\n", "1000,0,0,0,0,0,1",
         {0, 1, 0}, {0, 0, kHalf, kHalf}},
        {"translated before scaling", "SourceTranslationX=10\nSourceScale=2\n", "Pos=1\nRot=1\n", "1,0,0,0,0,0,1",
         {22, 0, 0}, {0, 0, 0, 1}},
        {"offsets turn with the body", "SourceScale=1\n",
         "Pos=1\nRot=1\nPointConstraintOffsetX=1\nOrientConstraintOffsetX=90\n", "5,0,0,0,0,0.7071068,0.7071068",
         {5, 1, 0}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"offsets turn with source and body", "SourceRotationZ=90\nSourceScale=1\n",
         "Pos=1\nRot=1\nPointConstraintOffsetX=1\n", "1,0,0,0,0,0.7071068,0.7071068", {-1, 1, 0}, {0, 0, 1, 0}},
    };
    for (const TransformCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        stream_pack wand(4096, "Wand");
        write(wand, bodyHeader("Wand"));
        auto skeleton = build(writeCharacter(c.actor, c.chestKeys), {&wand});
        ASSERT_NE(skeleton->getSolver(), nullptr);
        const TaskBinding& binding = skeleton->getBindings().at("Wand");
        write(wand, std::string("1,") + c.pose + ",\n");
        skeleton->update();
        EXPECT_TRUE(Vec4Near(*binding.positionTask->getTarget(), c.position[0], c.position[1], c.position[2], 0));
        EXPECT_TRUE(Vec4Near(*binding.orientationTask->getTarget(), c.orientation.x, c.orientation.y,
                             c.orientation.z, c.orientation.w));
    }
}

// Bodies are read only through bindings: the first body of a name, never a body no binding
// names, and a binding whose body is missing sets no target.
TEST(IKSkeletonFromRigidBodyTest, BodiesAreReadOnlyThroughTheBindingsThatNameThem)
{
    stream_pack first(4096, "Wand"), second(4096, "Wand2"), stone(4096, "Stone");
    write(first, bodyHeader("Wand"));
    write(second, bodyHeader("Wand", "200,0,0,0,0,0,1"));
    write(stone, bodyHeader("Stone"));
    stream_pack empty(4096, "Empty");
    testing::internal::CaptureStderr();
    auto skeleton = build(writeCharacter("SourceScale=1\n"), {&first, &empty, &second, &stone});
    testing::internal::GetCapturedStderr();
    ASSERT_NE(skeleton->getSolver(), nullptr);
    EXPECT_EQ(skeleton->getFrameNumber(), 1);

    // The channel without a names line gives no body.
    const std::vector<RigidBodySource>& bodies = skeleton->getBodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0].name, "Wand");
    EXPECT_EQ(bodies[1].name, "Wand");
    EXPECT_EQ(bodies[2].name, "Stone");
    EXPECT_FLOAT_EQ(bodies[1].initialPosition.x, 200.0f);
    EXPECT_FLOAT_EQ(bodies[1].initialRotation.w, 1.0f);

    const Zel::IKPositionTask* waist = skeleton->getBindings().at("Rock").positionTask;
    const Zel::Vec4 waistTarget = *waist->getTarget();
    for (int frame = 1; frame <= 3; ++frame)
    {
        const std::string line = std::to_string(frame) + ",300,0,0,0,0,0,1,\n";
        write(first, line);
        write(second, line);
        write(stone, line);
        skeleton->update();
    }
    EXPECT_FLOAT_EQ(bodies[0].position.x, 300.0f);
    EXPECT_EQ(unread(first), "");
    EXPECT_FLOAT_EQ(bodies[1].position.x, 200.0f);
    EXPECT_EQ(unread(second).size(), 3 * std::string("1,300,0,0,0,0,0,1,\n").size());
    EXPECT_EQ(unread(stone).size(), 3 * std::string("1,300,0,0,0,0,0,1,\n").size());
    EXPECT_TRUE(Vec4Near(*waist->getTarget(), Zel::getX(waistTarget), Zel::getY(waistTarget),
                         Zel::getZ(waistTarget), Zel::getW(waistTarget), 0.0f));
}

// Without a solver there are no bindings, and the update reads nothing.
TEST(IKSkeletonFromRigidBodyTest, WithoutASolverTheUpdateDoesNothing)
{
    stream_pack wand(4096, "Wand");
    write(wand, bodyHeader("Wand"));
    std::string out;
    auto skeleton = build(TestSupport::TempPath("absent.ini"), {&wand}, &out);
    EXPECT_NE(out.find("ERROR: Unable to parse Actor from: kvoActor.ini\n"), std::string::npos) << out;
    EXPECT_EQ(skeleton->getSolver(), nullptr);
    EXPECT_TRUE(skeleton->getBindings().empty());
    ASSERT_EQ(skeleton->getBodies().size(), 1u);
    write(wand, "1,300,0,0,0,0,0,1,\n");
    skeleton->update();
    EXPECT_EQ(unread(wand), "1,300,0,0,0,0,0,1,\n");
}

TEST(IKSkeletonFromRigidBodyTest, SetTaskOffsetMeasuresFromTheBodysFirstPose)
{
    stream_pack wand(4096, "Wand"), rock(4096, "Rock");
    write(wand, bodyHeader("Wand", "50,0,30,0,0,0,1"));
    write(rock, bodyHeader("Rock"));
    auto skeleton = build(writeCharacter("SourceScale=1\n"), {&wand, &rock});
    ASSERT_TRUE(skeleton->setTaskOffset());
    Zel::IKSegment* chest = skeleton->getSolver()->getSegment("Spine1");
    const Zel::Vec4 before = *chest->getGlobalPosition();
    write(wand, "1,50,0,30,0,0,0,1,\n");
    skeleton->update();
    EXPECT_TRUE(Vec4Near(*skeleton->getBindings().at("Wand").positionTask->getTarget(), Zel::getX(before),
                         Zel::getY(before), Zel::getZ(before), 0.0f));

    // Without the Wand the Chest binding has no body.
    stream_pack rockOnly(4096, "Rock");
    write(rockOnly, bodyHeader("Rock"));
    auto lonely = build(writeCharacter("SourceScale=1\n"), {&rockOnly});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(lonely->setTaskOffset());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in setTaskOffset, Bone not found\n");
}

struct SolveRun
{
    int updates;
    const char* wand;  // the Wand's pose in the frame lines
    bool blending;     // after each of these updates
    bool backOff;
};

// Rock's pose is beyond what a solve survives, so every solve fails: a frame solved with back-off
// leaves a new P, a frame solved once while the Wand blends leaves P as it was.
TEST(IKSkeletonFromRigidBodyTest, WhileABodyBlendsTheFrameIsSolvedOnceWithoutBackOff)
{
    const SolveRun runs[] = {
        {1, "100,0,0,0,0,0,1", false, true},
        {1, "0,0,0,0,0,0,1", true, false},
        {33, "110,0,0,0,0,0,1", true, false},
        // The 34th blend update ends the blend before the solve.
        {1, "110,0,0,0,0,0,1", false, true},
        {2, "110,0,0,0,0,0,1", false, true},
    };
    stream_pack wand(4096, "Wand"), rock(4096, "Rock");
    write(wand, bodyHeader("Wand"));
    write(rock, bodyHeader("Rock"));
    auto skeleton = build(writeCharacter("SourceScale=1\n"), {&wand, &rock});
    ASSERT_NE(skeleton->getSolver(), nullptr);
    Zel::IKSolver& solver = *skeleton->getSolver();
    int update = 0;
    for (const SolveRun& run : runs)
    {
        for (int k = 0; k < run.updates; ++k, ++update)
        {
            SCOPED_TRACE(testing::Message() << "update " << update);
            write(wand, std::string("1,") + run.wand + ",\n");
            write(rock, "1,3e+38,3e+38,3e+38,0,0,0,1,\n");
            const float before = solver.getPCoefficient();
            skeleton->update();
            EXPECT_EQ(skeleton->getBodies()[0].blending, run.blending);
            EXPECT_EQ(solver.getPCoefficient() != before, run.backOff) << before;
            // The rigid-body skeleton never takes the solver's P back.
            EXPECT_FLOAT_EQ(skeleton->getPCoefficient(), 0.75f);
        }
    }
}

// data/rigidbodies.ini names its definition relative to the source folder.
struct InSourceFolder : TestSupport::ScopedWorkingFolder
{
    InSourceFolder() : ScopedWorkingFolder(ORVANE_SOURCE_DIR) {}
};

// Six bodies ride on the walk's hips, wrists, ankles and head, written by the adapter's writers in
// millimetres; a seventh body no binding names. The left wrist is hidden for ten frames: its task
// holds the last good pose and blends back in, and the character follows the walk again.
TEST(IKSkeletonFromRigidBodyTest, HumanoidFollowsTheWalkWornAsRigidBodies)
{
    namespace sdk = BrantixFlowlaneSDK::CPP;
    sdk::Testing::ScopedScriptedClients scope;
    sdk::Client client;
    TestSupport::HumanoidWalk walk;
    const char* const names[][2] = {{"Pelvis", "Hips"},        {"LeftWrist", "LeftHand"}, {"RightWrist", "RightHand"},
                                    {"LeftAnkle", "LeftFoot"}, {"RightAnkle", "RightFoot"}, {"Helmet", "Head"},
                                    {"Prop", "Spine"}};
    std::vector<std::unique_ptr<WalkChannel::Body>> bodies;
    std::vector<stream_pack*> channels;
    for (const auto& name : names)
    {
        bodies.push_back(std::make_unique<WalkChannel::Body>(walk, name[0], name[1]));
        bodies.back()->writeHeader(scope.Script(), client);
        channels.push_back(&bodies.back()->channel());
    }

    std::unique_ptr<IKSkeletonFromRigidBody> skeleton;
    {
        InSourceFolder folder;
        std::string out;
        skeleton = build("data/rigidbodies.ini", channels, &out);
        EXPECT_EQ(out, "");
    }
    ASSERT_NE(skeleton->getSolver(), nullptr);
    Zel::IKSolver& solver = *skeleton->getSolver();
    ASSERT_EQ(skeleton->getBindings().size(), 6u);
    EXPECT_EQ(skeleton->getBodies().size(), 7u);

    const uint32_t kFrames = 240, kSettled = 40, kHiddenFrom = 100, kHiddenTo = 110;
    const uint32_t kLeftHand = 1;
    float worstPosition = 0.0f, worstOrientation = 0.0f, worstHiddenHand = 0.0f;
    int blendingUpdates = 0;
    for (uint32_t frame = 0; frame < kFrames; ++frame)
    {
        walk.pose(frame);
        for (size_t b = 0; b < bodies.size(); ++b)
            bodies[b]->writeFrame(scope.Script(), client, frame, b == 1 && frame >= kHiddenFrom && frame < kHiddenTo);
        skeleton->update();
        blendingUpdates += skeleton->getBodies()[1].blending ? 1 : 0;
        ASSERT_FLOAT_EQ(solver.getPCoefficient(), 2.0f) << "frame " << frame;
        if (frame < kSettled)
            continue;

        solver.updateForwardKinematics();
        // The hidden wrist and the blend that brings it back, with a few frames to settle.
        const bool handAway = frame >= kHiddenFrom && frame < kHiddenTo + 34 + 10;
        for (uint32_t t = 0; t < TestSupport::kHumanoidTaskCount; ++t)
        {
            Zel::IKSegment* bone = solver.getSegmentByIndex(TestSupport::kHumanoidTasks[t].bone);
            const float orientation = TestSupport::AngleBetween(*bone->getGlobalOrientation(), walk.targetOrientation(t));
            const float position = TestSupport::kHumanoidTasks[t].position
                                       ? Zel::length3(Zel::sub(*bone->getGlobalPosition(), walk.targetPosition(t)))
                                       : 0.0f;
            if (t == kLeftHand && handAway)
            {
                worstHiddenHand = std::max(worstHiddenHand, position);
                continue;
            }
            worstPosition = std::max(worstPosition, position);
            worstOrientation = std::max(worstOrientation, orientation);
        }
    }
    // Ten hidden frames, then 33 blending updates (the 34th ends the blend).
    EXPECT_EQ(blendingUpdates, 10 + 33);
    EXPECT_GT(Zel::getX(*solver.getRootSegment()->getLocalTranslation()), 200.0f);
    EXPECT_LT(worstPosition, kPositionBound) << worstPosition;
    EXPECT_LT(worstOrientation, kOrientationBound) << worstOrientation;
    // The held wrist stays behind the walking body.
    EXPECT_GT(worstHiddenHand, 5.0f);
    EXPECT_EQ(unread(bodies.back()->channel()).size() > 0, true);
}

} // namespace
