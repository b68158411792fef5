// The test data server's frames: which items, which are shared between frames, and poses that agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "RowMajor3.h"
#include "TestDataContent.h"
#include "VItemBuffer.h"
#include "VItems.h"

using namespace BrantixCGStream;

namespace
{

// Indexes items by type id. A multimap keeps equal keys in insertion order, so several items of
// one type stay in frame order, which the later tests rely on when stepping through an equal
// range.
std::multimap<uint32_t, std::shared_ptr<VItem>> ByType(const BrantixCGStreamUtils::VCGServerFrame& frame)
{
    std::multimap<uint32_t, std::shared_ptr<VItem>> items;
    for (const auto& item : frame.m_Items)
        items.emplace(item->TypeID(), item);
    return items;
}

template <typename Item>
const Item& Only(const std::multimap<uint32_t, std::shared_ptr<VItem>>& items)
{
    // Expects exactly one item of the type; the static cast relies on the type id matching the
    // item class.
    EXPECT_EQ(items.count(Item::kTypeID), 1u) << "type " << Item::kTypeID;
    return static_cast<const Item&>(*items.find(Item::kTypeID)->second);
}

// The wire bytes of every item of the frames, in frame and item order.
std::string WireBytes(TestData::Content& content, std::initializer_list<uint32_t> frames)
{
    std::string bytes;
    for (uint32_t n : frames)
    {
        const auto frame = content.MakeFrame(n);
        for (const auto& item : frame->m_Items)
        {
            // Each item gets a fresh buffer: its type id, then its own serialization. Only the
            // bytes up to Position are appended.
            VItemBuffer buffer;
            const uint32_t type = item->TypeID();
            buffer.Write(type);
            item->Write(buffer);
            bytes.append(buffer.Data(), buffer.Position());
        }
    }
    return bytes;
}

} // namespace

TEST(TestDataContent, SharesTheDescriptionsAndMakesThePosesAnew)
{
    TestData::Options options;
    options.Rate = 90.0;
    options.Occluded = {"LeftHand"};
    TestData::Content content(options);
    // Both frames come from one content object. Descriptions are compared by pointer, so the same
    // shared_ptr must be reused, while frame info and both pose items must be new objects.
    const auto first = ByType(*content.MakeFrame(1));
    const auto second = ByType(*content.MakeFrame(2));

    for (uint32_t type : {VSubjectInfo::kTypeID, VSubjectTopology::kTypeID})
        EXPECT_EQ(first.find(type)->second, second.find(type)->second) << "type " << type;
    for (uint32_t type : {VFrameInfo::kTypeID, VLocalSegments::kTypeID, VGlobalSegments::kTypeID})
        EXPECT_NE(first.find(type)->second, second.find(type)->second) << "type " << type;
    // An actor alone gives seven items: frame info, application info, frame rate, subject info,
    // topology, local and global segments.
    EXPECT_EQ(first.size(), 7u);

    EXPECT_EQ(Only<VFrameInfo>(second).Value, 2u);
    EXPECT_EQ(Only<VApplicationInfo>(second).YUp, 0);
    // The rate map holds only "Capture", with the configured 90.
    EXPECT_EQ(Only<VFrameRateInfo>(second).Rates, (std::map<std::string, double>{{"Capture", 90.0}}));
    const VSubjectInfo& info = Only<VSubjectInfo>(second);
    EXPECT_EQ(info.Name, "Actor");
    ASSERT_EQ(info.Segments.size(), TestSupport::kHumanoidBoneCount);
    EXPECT_EQ(Only<VSubjectTopology>(second).Segments.size(), TestSupport::kHumanoidBoneCount);

    // The occluded segment has neither a local nor a global pose; the others' global poses are
    // their parents' global poses composed with their local ones.
    const VLocalSegments& local = Only<VLocalSegments>(second);
    const VGlobalSegments& global = Only<VGlobalSegments>(second);
    ASSERT_EQ(local.Segments.size(), TestSupport::kHumanoidBoneCount - 1);
    ASSERT_EQ(global.Segments.size(), local.Segments.size());
    // Poses are matched by segment id, so the local and global lists need not share an order.
    std::map<uint32_t, const VSegmentPose*> globals, locals;
    for (std::size_t i = 0; i < local.Segments.size(); ++i)
    {
        locals[local.Segments[i].SegmentID] = &local.Segments[i];
        globals[global.Segments[i].SegmentID] = &global.Segments[i];
    }
    for (const VSegmentDescription& segment : info.Segments)
    {
        SCOPED_TRACE(segment.Name);
        if (segment.Name == "LeftHand")
        {
            EXPECT_EQ(locals.count(segment.SegmentID), 0u);
            EXPECT_EQ(globals.count(segment.SegmentID), 0u);
            continue;
        }
        const VSegmentPose& own = *globals.at(segment.SegmentID);
        const VSegmentPose& rel = *locals.at(segment.SegmentID);
        // A root (ParentID 0) keeps its local pose as its global one. Under a parent, the rotation
        // is parent times local. The translation is the parent's plus the parent's rotation
        // applied to the local one, element (r, k) being at r*3+k. An identity parent at (0,0,100)
        // with local (0,10,0) gives (0,10,100).
        TestSupport::RowMajor3 rotation = rel.Rotation;
        std::array<double, 3> translation = rel.Translation;
        if (segment.ParentID != 0)
        {
            const VSegmentPose* parent = globals.count(segment.ParentID) ? globals.at(segment.ParentID) : nullptr;
            if (parent == nullptr)
                continue; // the occluded hand's child
            rotation = TestSupport::Product(parent->Rotation, rel.Rotation);
            for (int r = 0; r < 3; ++r)
            {
                translation[r] = parent->Translation[r];
                for (int k = 0; k < 3; ++k)
                    translation[r] += parent->Rotation[r * 3 + k] * rel.Translation[k];
            }
        }
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(rotation[k], own.Rotation[k], 1e-5);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(translation[k], own.Translation[k], 1e-3);
    }
}

TEST(TestDataContent, SubjectChoicesFlagAndConstantPose)
{
    // Rigid bodies only: two of them, y-up and a constant pose.
    TestData::Options bodies;
    bodies.Actor = false;
    bodies.RigidBodies = 2;
    bodies.YUp = true;
    bodies.ConstantPose = true;
    TestData::Content content(bodies);
    const auto frame = ByType(*content.MakeFrame(1));
    const auto later = ByType(*content.MakeFrame(50));
    // YUp true is written as 1.
    EXPECT_EQ(Only<VApplicationInfo>(frame).YUp, 1);
    ASSERT_EQ(frame.count(VSubjectInfo::kTypeID), 2u);
    // Starts at the first subject info of the equal range; insertion order puts RigidBody1 before
    // RigidBody2.
    auto info = frame.find(VSubjectInfo::kTypeID);
    for (const char* name : {"RigidBody1", "RigidBody2"})
    {
        const auto& subject = static_cast<const VSubjectInfo&>(*(info++)->second);
        EXPECT_EQ(subject.Name, name);
        ASSERT_EQ(subject.Segments.size(), 1u);
        EXPECT_EQ(subject.Segments[0].Name, name);
        EXPECT_EQ(subject.Segments[0].ParentID, 0u);
    }
    // Pairs the local pose items of frames 1 and 50 in order. With a constant pose, each body's
    // single segment must match exactly.
    auto pose = later.find(VLocalSegments::kTypeID);
    for (auto first = frame.find(VLocalSegments::kTypeID); first != frame.end() && first->first == VLocalSegments::kTypeID;
         ++first, ++pose)
    {
        const auto& a = static_cast<const VLocalSegments&>(*first->second).Segments;
        const auto& b = static_cast<const VLocalSegments&>(*pose->second).Segments;
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].Translation, b[0].Translation);
        EXPECT_EQ(a[0].Rotation, b[0].Rotation);
    }

    // With neither actor nor rigid bodies, three items remain: frame info, frame rate and
    // application info.
    TestData::Options empty;
    empty.Actor = false;
    const auto bare = ByType(*TestData::Content(empty).MakeFrame(7));
    EXPECT_EQ(bare.size(), 3u);
    EXPECT_EQ(Only<VFrameInfo>(bare).Value, 7u);
    EXPECT_EQ(bare.count(VFrameRateInfo::kTypeID), 1u);
    EXPECT_EQ(bare.count(VApplicationInfo::kTypeID), 1u);
}

TEST(TestDataContent, OneActorServesTheFramesOfTheServerWithoutActorCount)
{
    // Each command line with and without "--actors 1", served in the same run: the same bytes.
    const std::vector<std::string> commandLines[] = {
        {},
        {"--rigid-bodies", "2", "--occlude", "LeftHand", "--occlude", "Hips", "--yup", "--rate", "1000"},
        {"--constant", "--rigid-bodies", "1"},
    };
    // Each command line is parsed with and without an appended "--actors 1". Both must give
    // identical wire bytes for frames 1, 2 and 777, so one actor is what the plain options
    // produce.
    for (const auto& args : commandLines)
    {
        std::string error;
        TestData::Options plain, oneActor;
        ASSERT_EQ(TestData::ParseOptions(args, plain, error), TestData::ParseResult::Run) << error;
        std::vector<std::string> withCount = args;
        withCount.insert(withCount.end(), {"--actors", "1"});
        ASSERT_EQ(TestData::ParseOptions(withCount, oneActor, error), TestData::ParseResult::Run) << error;
        SCOPED_TRACE(testing::PrintToString(withCount));

        TestData::Content plainContent(plain), oneActorContent(oneActor);
        const std::string served = WireBytes(plainContent, {1, 2, 777});
        EXPECT_EQ(WireBytes(oneActorContent, {1, 2, 777}), served);
        // The walk is in them: one actor's subject, local and global poses of each frame.
        const auto items = ByType(*oneActorContent.MakeFrame(2));
        // One actor's subject info plus one per rigid body; the actor's comes first in the equal
        // range.
        ASSERT_EQ(items.count(VSubjectInfo::kTypeID), 1u + plain.RigidBodies);
        EXPECT_EQ(static_cast<const VSubjectInfo&>(*items.find(VSubjectInfo::kTypeID)->second).Name, "Actor");
        // The bound is 3 * 25 * 8 * 12 = 7200 bytes over the three frames.
        EXPECT_GT(served.size(), 3 * 25 * sizeof(double) * 12);
    }
}

TEST(TestDataContent, ActorsWalkSideBySideAndTheRigidBodiesFollowThem)
{
    TestData::Options one;
    one.RigidBodies = 1;
    TestData::Options three = one;
    three.Actors = 3;
    three.Occluded = {"Head"};
    // The single-actor content with one rigid body is the reference. The same options with three
    // actors and an occluded head are compared with it at frame 40.
    TestData::Content single(one), several(three);
    const auto reference = single.MakeFrame(40);
    const auto frame = several.MakeFrame(40);
    const auto items = ByType(*frame);
    const auto referenceItems = ByType(*reference);

    std::vector<std::string> names;
    std::vector<uint32_t> ids;
    for (auto it = items.lower_bound(VSubjectInfo::kTypeID); it != items.upper_bound(VSubjectInfo::kTypeID); ++it)
    {
        const auto& info = static_cast<const VSubjectInfo&>(*it->second);
        names.push_back(info.Name);
        ids.push_back(info.SubjectID);
    }
    // Actors after the first are named with their number and take subject ids 1 to 3; the rigid
    // body follows with id 4.
    EXPECT_EQ(names, (std::vector<std::string>{"Actor", "Actor2", "Actor3", "RigidBody1"}));
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4}));

    const auto& walk = static_cast<const VLocalSegments&>(*referenceItems.find(VLocalSegments::kTypeID)->second);
    const auto& walkGlobal = static_cast<const VGlobalSegments&>(*referenceItems.find(VGlobalSegments::kTypeID)->second);
    // local and global step through their equal ranges in subject order, so after the three actors
    // they point at the rigid body's items.
    auto local = items.lower_bound(VLocalSegments::kTypeID);
    auto global = items.lower_bound(VGlobalSegments::kTypeID);
    for (uint32_t a = 1; a <= 3; ++a, ++local, ++global)
    {
        SCOPED_TRACE(a);
        // Actor a is offset by 500 * (a - 1) on the second axis: 0, 500 and 1000.
        const double left = 500.0 * (a - 1);
        const auto& poses = static_cast<const VLocalSegments&>(*local->second);
        const auto& globals = static_cast<const VGlobalSegments&>(*global->second);
        EXPECT_EQ(poses.SubjectID, a);
        // The walk's poses but the occluded head; only the root's translation moves to the left.
        ASSERT_EQ(poses.Segments.size(), walk.Segments.size() - 1);
        ASSERT_EQ(globals.Segments.size(), poses.Segments.size());
        // i walks the reference, j the actor's poses, which lack the head. j advances only for
        // kept segments, so the two stay aligned. Segment ids are bone index plus 1, the root
        // being 1.
        for (std::size_t i = 0, j = 0; i < walk.Segments.size(); ++i)
        {
            if (walk.Segments[i].SegmentID == 1 + TestSupport::humanoidBoneIndex("Head"))
                continue;
            const VSegmentPose& pose = poses.Segments[j];
            const VSegmentPose& global = globals.Segments[j++];
            const VSegmentPose& expected = walk.Segments[i];
            const VSegmentPose& expectedGlobal = walkGlobal.Segments[i];
            EXPECT_EQ(pose.SegmentID, expected.SegmentID);
            EXPECT_EQ(pose.Rotation, expected.Rotation);
            EXPECT_EQ(global.Rotation, expectedGlobal.Rotation);
            // Only the root's local translation carries the offset. Every global translation
            // shifts by the same amount, because each global pose is composed down from the
            // root's.
            const double rootLeft = expected.SegmentID == 1 ? left : 0.0;
            EXPECT_EQ(pose.Translation, (std::array<double, 3>{expected.Translation[0],
                                                               expected.Translation[1] + rootLeft,
                                                               expected.Translation[2]}));
            EXPECT_EQ(global.Translation, (std::array<double, 3>{expectedGlobal.Translation[0],
                                                                 expectedGlobal.Translation[1] + left,
                                                                 expectedGlobal.Translation[2]}));
        }
    }
    // The rigid body circles as with one actor, under the next id.
    const auto& body = static_cast<const VLocalSegments&>(*local->second);
    // In the reference, the rigid body's local poses are the second item of the equal range, right
    // after the actor's.
    const auto& referenceBody =
        static_cast<const VLocalSegments&>(*std::next(referenceItems.find(VLocalSegments::kTypeID))->second);
    EXPECT_EQ(body.SubjectID, 4u);
    ASSERT_EQ(body.Segments.size(), 1u);
    EXPECT_EQ(body.Segments[0].Translation, referenceBody.Segments[0].Translation);
}
