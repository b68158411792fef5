// One received frame as the client SDK answers about it: subjects, segments, parents and poses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "VAxisMapping.h"
#include "VCGData.h"

namespace BrantixFlowlaneSDK
{
namespace CPP
{

// As the server sent it: native axes, rotation matrices row-major.
struct SegmentPose
{
    Core::Vector3 Translation{};
    Core::Matrix3 Rotation{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
};

struct StreamSegment
{
    std::string Name;
    std::string ParentName; // empty for a root, and for a parent id the subject lacks
    bool HasStatic = false;
    SegmentPose Static;
    bool HasLocal = false; // false: occluded in this frame
    SegmentPose Local;
};

struct StreamSubject
{
    std::string Name;
    std::vector<StreamSegment> Segments; // in the order of the subject's description
    std::unordered_map<std::string, std::size_t> SegmentIndex; // name -> first segment of it

    // The first segment of that name, or null.
    const StreamSegment* FindSegment(const std::string& name) const;
};

// Never changed once made, so a query may keep using it while another thread moves on.
struct StreamFrame
{
    std::uint32_t FrameNumber = 0;
    std::vector<StreamSubject> Subjects; // in the order of their descriptions in the frame

    // The first subject of that name, or null.
    const StreamSubject* FindSubject(const std::string& name) const;
};

// The item types the client asks for: subject descriptions, frame info, local poses, rest
// poses and the application info.
const std::vector<std::uint32_t>& RequestedItemTypes();

// False for what holds none of the requested items: the server's greeting and keep-alives.
bool CarriesFrameData(const BrantixCGStreamUtils::VCGData& data);

// The frame info's value, when the frame has one.
std::optional<std::uint32_t> FrameInfoNumber(const BrantixCGStreamUtils::VCGData& data);

// Subjects come from the subject descriptions; poses are matched to them by subject id and
// segment id (the first description or record of an id counts). A segment without a local pose
// record is occluded.
std::shared_ptr<const StreamFrame> MakeStreamFrame(const BrantixCGStreamUtils::VCGData& data,
                                                   std::uint32_t frameNumber);

} // namespace CPP
} // namespace BrantixFlowlaneSDK
