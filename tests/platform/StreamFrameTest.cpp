// The client SDK's view of a received frame: subjects, parents by id, poses by id, occlusion.
#include <gtest/gtest.h>

#include "StreamFrame.h"
#include "VItems.h"

namespace sdk = BrantixFlowlaneSDK::CPP;
using namespace BrantixCGStream;
using BrantixCGStreamUtils::VCGData;

namespace
{

// Builds a segment description from an id, a parent id and a name.
VSegmentDescription Segment(uint32_t id, uint32_t parent, const char* name)
{
    VSegmentDescription description;
    description.SegmentID = id;
    description.ParentID = parent;
    description.Name = name;
    return description;
}

// Only x varies, so each record can be told apart by Translation[0]; the fixed rotation is checked
// at element 1, which holds -1.
VSegmentPose Pose(uint32_t id, double x)
{
    VSegmentPose pose;
    pose.SegmentID = id;
    pose.Translation = {x, 0.0, 0.0};
    pose.Rotation = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    return pose;
}

// Works for either pose item type, since both carry a SubjectID and a list of Segments.
template <typename Item>
std::shared_ptr<Item> Poses(uint32_t subject, std::vector<VSegmentPose> poses)
{
    auto item = std::make_shared<Item>();
    item->SubjectID = subject;
    item->Segments = std::move(poses);
    return item;
}

} // namespace

TEST(StreamFrame, MatchesParentsAndPosesByIdWithinTheirSubject)
{
    auto body = std::make_shared<VSubjectInfo>();
    body->SubjectID = 7;
    body->Name = "Body";
    // A parent listed after its child, a parent id the subject lacks, a duplicate segment name.
    body->Segments = {Segment(5, 9, "Child"), Segment(9, 0, "Root"), Segment(3, 42, "Orphan"),
                      Segment(4, 5, "Child")};
    auto prop = std::make_shared<VSubjectInfo>();
    prop->SubjectID = 8;
    prop->Name = "Prop";
    prop->Segments = {Segment(9, 0, "Prop")};

    // Several items may share a type id, so each emplace adds an item instead of replacing one.
    VCGData data;
    data.m_Items.emplace(VSubjectInfo::kTypeID, body);
    data.m_Items.emplace(VSubjectInfo::kTypeID, prop);
    // The first record of an id counts; ids of no segment and subjects not described are passed over.
    data.m_Items.emplace(VSubjectTopology::kTypeID,
                         Poses<VSubjectTopology>(7, {Pose(9, 1.0), Pose(77, 2.0), Pose(9, 3.0), Pose(5, 4.0)}));
    // Subject 99 is not described, so this item is skipped.
    data.m_Items.emplace(VLocalSegments::kTypeID, Poses<VLocalSegments>(99, {Pose(9, 5.0)}));
    data.m_Items.emplace(VLocalSegments::kTypeID, Poses<VLocalSegments>(7, {Pose(9, 6.0)}));
    data.m_Items.emplace(VLocalSegments::kTypeID, Poses<VLocalSegments>(7, {Pose(5, 7.0)}));
    // Segment 9 is matched within subject 8 only, so it does not clash with Body's segment 9.
    data.m_Items.emplace(VLocalSegments::kTypeID, Poses<VLocalSegments>(8, {Pose(9, 8.0)}));

    // The second argument becomes the frame's number.
    const auto frame = sdk::MakeStreamFrame(data, 12);
    EXPECT_EQ(frame->FrameNumber, 12u);
    ASSERT_EQ(frame->Subjects.size(), 2u);
    const sdk::StreamSubject& subject = frame->Subjects[0];
    EXPECT_EQ(subject.Name, "Body");
    ASSERT_EQ(subject.Segments.size(), 4u);
    // Parents are resolved by id within the subject: Child (5) has parent 9, Root; Root's parent 0
    // and Orphan's parent 42 match no segment and give ""; the second Child (4) has parent 5,
    // Child.
    const char* parents[] = {"Root", "", "", "Child"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(subject.Segments[i].ParentName, parents[i]) << subject.Segments[i].Name;

    const sdk::StreamSegment* root = subject.FindSegment("Root");
    const sdk::StreamSegment* child = subject.FindSegment("Child");
    ASSERT_TRUE(root && child);
    // With duplicate names, FindSegment returns the first segment in order.
    EXPECT_EQ(child, &subject.Segments[0]);
    // Segment look-up is per subject, so "Prop", which belongs to the other subject, is not found.
    EXPECT_EQ(subject.FindSegment("Prop"), nullptr);
    EXPECT_TRUE(root->HasStatic && child->HasStatic);
    EXPECT_FALSE(subject.Segments[2].HasStatic);
    EXPECT_EQ(root->Static.Translation[0], 1.0);
    EXPECT_EQ(child->Static.Translation[0], 4.0);
    EXPECT_EQ(root->Local.Rotation[1], -1.0);

    // Two local items of one subject each give their records; a segment with none is occluded.
    EXPECT_TRUE(root->HasLocal && child->HasLocal);
    EXPECT_EQ(root->Local.Translation[0], 6.0);
    EXPECT_EQ(child->Local.Translation[0], 7.0);
    EXPECT_FALSE(subject.Segments[2].HasLocal);
    EXPECT_FALSE(subject.Segments[3].HasLocal);
    EXPECT_EQ(frame->FindSubject("Prop")->Segments[0].Local.Translation[0], 8.0);
    // Subject look-up by name is case-sensitive.
    EXPECT_EQ(frame->FindSubject("prop"), nullptr);
}

TEST(StreamFrame, FrameDataAndFrameNumbers)
{
    VCGData greeting;
    // An empty data set carries no frame data and no frame number.
    EXPECT_FALSE(sdk::CarriesFrameData(greeting));
    EXPECT_FALSE(sdk::FrameInfoNumber(greeting));

    // Frames without subjects count: a server may have none yet.
    VCGData application;
    application.m_Items.emplace(VApplicationInfo::kTypeID, std::make_shared<VApplicationInfo>());
    EXPECT_TRUE(sdk::CarriesFrameData(application));
    EXPECT_TRUE(sdk::MakeStreamFrame(application, 1)->Subjects.empty());

    VCGData numbered;
    for (uint32_t value : {41u, 40u})
    {
        auto info = std::make_shared<VFrameInfo>();
        info->Value = value;
        numbered.m_Items.emplace(VFrameInfo::kTypeID, info);
    }
    EXPECT_TRUE(sdk::CarriesFrameData(numbered));
    // Of the two frame info items, the number 41, which was emplaced first, is reported.
    EXPECT_EQ(sdk::FrameInfoNumber(numbered), std::optional<uint32_t>(41));
}
