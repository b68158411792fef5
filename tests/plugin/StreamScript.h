// Scripting the client SDK as the plug-in calls it: a connection, a subject's hierarchy, frames of poses.
#pragma once

#include <string>
#include <vector>

#include "AnimNode_Flowlane.h"
#include "BrantixStream.h"
#include "ScriptedBackend.h"

#include "UE4TestSupport.h"

namespace PluginTest
{

namespace Sdk = BrantixFlowlaneSDK::CPP;
using Sdk::Testing::Call;
using Sdk::Testing::ClientScript;
using Sdk::Testing::Reply;

struct FSegment
{
    std::string Name;
    std::string Parent; // empty for a root
};

// The rig's hierarchy as the stream sends it.
inline std::vector<FSegment> ActorSegments()
{
    return {{"Hips", ""}, {"Spine", "Hips"}, {"Head", "Spine"}, {"LeftLeg", "Hips"}};
}

// One segment's local pose in a frame.
struct FSegmentPose
{
    double T[3];
    double Q[4];
    bool bOccluded = false;
};

// The answers of one Connect that succeeds: connected, then server push mode accepted.
inline void QueueConnect(ClientScript& Script, std::uint32_t ConnectResult = Sdk::Result::Success)
{
    Script.Queue(Call::Connect, Reply::Code(ConnectResult));
    Script.Queue(Call::SetStreamMode, Reply::Code(Sdk::Result::Success));
}

// The answers of one BindToSkeleton against a connected client.
inline void QueueHierarchy(ClientScript& Script, const std::vector<FSegment>& Segments)
{
    Script.Queue(Call::GetFrame, Reply::Code(Sdk::Result::Success));
    Script.Queue(Call::GetSegmentCount, Reply::Count(static_cast<std::uint32_t>(Segments.size())));
    for (const FSegment& Segment : Segments)
    {
        Script.Queue(Call::GetSegmentName, Reply::Name(Segment.Name));
        Script.Queue(Call::GetSegmentParentName, Reply::Name(Segment.Parent));
    }
}

// The answers of one pose read.
inline void QueueFrame(ClientScript& Script, const std::vector<FSegmentPose>& Poses)
{
    Script.Queue(Call::GetFrame, Reply::Code(Sdk::Result::Success));
    Script.Queue(Call::GetSegmentCount, Reply::Count(static_cast<std::uint32_t>(Poses.size())));
    for (const FSegmentPose& Pose : Poses)
    {
        Script.Queue(Call::GetSegmentLocalTranslation, Reply::Translation(Pose.T[0], Pose.T[1], Pose.T[2], Pose.bOccluded));
        Script.Queue(Call::GetSegmentLocalRotationQuaternion,
                     Reply::Quaternion(Pose.Q[0], Pose.Q[1], Pose.Q[2], Pose.Q[3], Pose.bOccluded));
    }
}

// The messages logged while it lives, as narrow text.
class FMessages
{
public:
    std::vector<std::string> Take()
    {
        std::vector<std::string> Result;
        for (const FString& Message : Capture.GetMessages())
        {
            Result.emplace_back(TCHAR_TO_ANSI(*Message));
        }
        Capture.Clear();
        return Result;
    }

private:
    FLogCapture Capture;
};

using FLines = std::vector<std::string>;

} // namespace PluginTest
