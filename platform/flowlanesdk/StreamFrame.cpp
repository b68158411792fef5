// Turns the items of one received CG stream frame into the client SDK's view of that frame.
#include "StreamFrame.h"

#include <algorithm>

#include "VSubjectItems.h"

namespace BrantixFlowlaneSDK
{
namespace CPP
{

namespace
{

using BrantixCGStreamUtils::VCGData;

// Visits the entries equal_range finds under Item::kTypeID, in the container's order, and calls
// visit with each one as an Item.
template <typename Item, typename Visit>
void ForEachItem(const VCGData& data, Visit visit)
{
    const auto range = data.m_Items.equal_range(Item::kTypeID);
    for (auto entry = range.first; entry != range.second; ++entry)
    {
        // The item factory makes the class of the type id; a null or foreign entry is skipped.
        if (const auto* item = dynamic_cast<const Item*>(entry->second.get()))
            visit(*item);
    }
}

// std::copy writes as many elements as the record holds, so the record's Translation and Rotation
// must be no longer than Vector3 and Matrix3. Shorter ones leave the defaults (zero translation,
// identity rotation) in the tail.
SegmentPose PoseOf(const BrantixCGStream::VSegmentPose& record)
{
    SegmentPose pose;
    std::copy(record.Translation.begin(), record.Translation.end(), pose.Translation.begin());
    std::copy(record.Rotation.begin(), record.Rotation.end(), pose.Rotation.begin());
    return pose;
}

// Puts each record's pose into the subject's segment of the record's id, where none is yet.
template <typename Item>
void ApplyPoses(const VCGData& data, StreamFrame& frame,
                const std::unordered_map<std::uint32_t, std::size_t>& subjectById,
                const std::vector<std::unordered_map<std::uint32_t, std::size_t>>& segmentById,
                bool StreamSegment::*has, SegmentPose StreamSegment::*pose)
{
    // A record whose subject id has no description in this frame is dropped, as is a segment id
    // that the subject's description lacks.
    ForEachItem<Item>(data, [&](const Item& item) {
        const auto subject = subjectById.find(item.SubjectID);
        if (subject == subjectById.end())
            return;
        // subject->second also indexes segmentById, because MakeStreamFrame pushes to Subjects and
        // segmentById in the same step.
        const auto& segments = segmentById[subject->second];
        for (const BrantixCGStream::VSegmentPose& record : item.Segments)
        {
            const auto segment = segments.find(record.SegmentID);
            if (segment == segments.end())
                continue;
            StreamSegment& target = frame.Subjects[subject->second].Segments[segment->second];
            // Only the first record for a subject and segment counts. If two items of this type
            // both carry segment 7 of subject 3, the later one finds has already true and is
            // ignored.
            if (!(target.*has))
            {
                target.*has = true;
                target.*pose = PoseOf(record);
            }
        }
    });
}

} // namespace

// The returned pointer points into Segments and stays valid only while that vector is not changed.
const StreamSegment* StreamSubject::FindSegment(const std::string& name) const
{
    const auto found = SegmentIndex.find(name);
    return found == SegmentIndex.end() ? nullptr : &Segments[found->second];
}

// Linear scan in description order, so a duplicated name resolves to the earliest subject.
const StreamSubject* StreamFrame::FindSubject(const std::string& name) const
{
    for (const StreamSubject& subject : Subjects)
        if (subject.Name == name)
            return &subject;
    return nullptr;
}

const std::vector<std::uint32_t>& RequestedItemTypes()
{
    static const std::vector<std::uint32_t> types{
        BrantixCGStream::VSubjectInfo::kTypeID,     BrantixCGStream::VFrameInfo::kTypeID,
        BrantixCGStream::VLocalSegments::kTypeID,   BrantixCGStream::VSubjectTopology::kTypeID,
        BrantixCGStream::VApplicationInfo::kTypeID,
    };
    return types;
}

bool CarriesFrameData(const VCGData& data)
{
    for (std::uint32_t type : RequestedItemTypes())
        if (data.m_Items.count(type) != 0)
            return true;
    return false;
}

std::optional<std::uint32_t> FrameInfoNumber(const VCGData& data)
{
    std::optional<std::uint32_t> number;
    // Only the first frame-info item sets the number; with none, the result stays empty.
    ForEachItem<BrantixCGStream::VFrameInfo>(data, [&](const BrantixCGStream::VFrameInfo& item) {
        if (!number)
            number = item.Value;
    });
    return number;
}

std::shared_ptr<const StreamFrame> MakeStreamFrame(const VCGData& data, std::uint32_t frameNumber)
{
    auto frame = std::make_shared<StreamFrame>();
    frame->FrameNumber = frameNumber;

    std::unordered_map<std::uint32_t, std::size_t> subjectById;
    std::vector<std::unordered_map<std::uint32_t, std::size_t>> segmentById;
    ForEachItem<BrantixCGStream::VSubjectInfo>(data, [&](const BrantixCGStream::VSubjectInfo& info) {
        StreamSubject subject;
        subject.Name = info.Name;
        std::unordered_map<std::uint32_t, std::size_t> byId;
        subject.Segments.reserve(info.Segments.size());
        for (const BrantixCGStream::VSegmentDescription& description : info.Segments)
        {
            // emplace keeps the first index for a repeated id or name. With segments A and B both
            // of id 5, byId maps 5 to A, so poses for id 5 reach only A. FindSegment on a shared
            // name also finds the earlier one.
            byId.emplace(description.SegmentID, subject.Segments.size());
            subject.SegmentIndex.emplace(description.Name, subject.Segments.size());
            StreamSegment segment;
            segment.Name = description.Name;
            subject.Segments.push_back(std::move(segment));
        }
        // Parents are named once every id of the subject is known: a parent may come later.
        for (std::size_t i = 0; i < info.Segments.size(); ++i)
        {
            const std::uint32_t parentId = info.Segments[i].ParentID;
            const auto parent = byId.find(parentId);
            // Id 0 counts as no parent, so a segment whose own id is 0 is never named as anyone's
            // parent.
            if (parentId != 0 && parent != byId.end())
                subject.Segments[i].ParentName = subject.Segments[parent->second].Name;
        }
        // A repeated subject id keeps its first index, yet the later subject is still added; no id
        // leads to it, so its segments never get poses.
        subjectById.emplace(info.SubjectID, frame->Subjects.size());
        frame->Subjects.push_back(std::move(subject));
        segmentById.push_back(std::move(byId));
    });

    // Rest poses come from subject-topology items and local poses from local-segment items. The
    // two passes write separate fields, so their order does not matter.
    ApplyPoses<BrantixCGStream::VSubjectTopology>(data, *frame, subjectById, segmentById,
                                                  &StreamSegment::HasStatic, &StreamSegment::Static);
    ApplyPoses<BrantixCGStream::VLocalSegments>(data, *frame, subjectById, segmentById,
                                                &StreamSegment::HasLocal, &StreamSegment::Local);
    return frame;
}

} // namespace CPP
} // namespace BrantixFlowlaneSDK
