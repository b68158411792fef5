// The test data server's frames: which items, which are shared between frames, and poses that agree.
#include <gtest/gtest.h>

#include <map>

#include "TestDataContent.h"
#include "VItems.h"

using namespace BrantixCGStream;

namespace
{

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
    EXPECT_EQ(items.count(Item::kTypeID), 1u) << "type " << Item::kTypeID;
    return static_cast<const Item&>(*items.find(Item::kTypeID)->second);
}

using Matrix = std::array<double, 9>;

Matrix Product(const Matrix& a, const Matrix& b)
{
    Matrix m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}

} // namespace

TEST(TestDataContent, SharesTheDescriptionsAndMakesThePosesAnew)
{
    TestData::Options options;
    options.Rate = 90.0;
    options.Occluded = {"LeftHand"};
    TestData::Content content(options);
    const auto first = ByType(*content.MakeFrame(1));
    const auto second = ByType(*content.MakeFrame(2));

    for (uint32_t type : {VSubjectInfo::kTypeID, VSubjectTopology::kTypeID})
        EXPECT_EQ(first.find(type)->second, second.find(type)->second) << "type " << type;
    for (uint32_t type : {VFrameInfo::kTypeID, VLocalSegments::kTypeID, VGlobalSegments::kTypeID})
        EXPECT_NE(first.find(type)->second, second.find(type)->second) << "type " << type;
    EXPECT_EQ(first.size(), 7u);

    EXPECT_EQ(Only<VFrameInfo>(second).Value, 2u);
    EXPECT_EQ(Only<VApplicationInfo>(second).YUp, 0);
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
        Matrix rotation = rel.Rotation;
        std::array<double, 3> translation = rel.Translation;
        if (segment.ParentID != 0)
        {
            const VSegmentPose* parent = globals.count(segment.ParentID) ? globals.at(segment.ParentID) : nullptr;
            if (parent == nullptr)
                continue; // the occluded hand's child
            rotation = Product(parent->Rotation, rel.Rotation);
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
    TestData::Options bodies;
    bodies.Actor = false;
    bodies.RigidBodies = 2;
    bodies.YUp = true;
    bodies.ConstantPose = true;
    TestData::Content content(bodies);
    const auto frame = ByType(*content.MakeFrame(1));
    const auto later = ByType(*content.MakeFrame(50));
    EXPECT_EQ(Only<VApplicationInfo>(frame).YUp, 1);
    ASSERT_EQ(frame.count(VSubjectInfo::kTypeID), 2u);
    auto info = frame.find(VSubjectInfo::kTypeID);
    for (const char* name : {"RigidBody1", "RigidBody2"})
    {
        const auto& subject = static_cast<const VSubjectInfo&>(*(info++)->second);
        EXPECT_EQ(subject.Name, name);
        ASSERT_EQ(subject.Segments.size(), 1u);
        EXPECT_EQ(subject.Segments[0].Name, name);
        EXPECT_EQ(subject.Segments[0].ParentID, 0u);
    }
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

    TestData::Options empty;
    empty.Actor = false;
    const auto bare = ByType(*TestData::Content(empty).MakeFrame(7));
    EXPECT_EQ(bare.size(), 3u);
    EXPECT_EQ(Only<VFrameInfo>(bare).Value, 7u);
    EXPECT_EQ(bare.count(VFrameRateInfo::kTypeID), 1u);
    EXPECT_EQ(bare.count(VApplicationInfo::kTypeID), 1u);
}
