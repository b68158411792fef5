// What answers the calls of a Client: the network backend, or a test's stand-in.
#pragma once

#include <functional>
#include <memory>

#include "FlowlaneTypes.h"

namespace BrantixFlowlaneSDK
{
namespace CPP
{

// One per Client. Calls come from one thread at a time, except Disconnect, which another thread
// may call while GetFrame waits; that GetFrame must then return something other than Success.
class IClientBackend
{
public:
    virtual ~IClientBackend() = default;

    virtual Output_Connect Connect(const String& hostName) = 0;
    virtual Output_Disconnect Disconnect() = 0;
    virtual Output_IsConnected IsConnected() = 0;
    virtual Output_EnableSegmentData EnableSegmentData() = 0;
    virtual Output_EnableMarkerData EnableMarkerData() = 0;
    virtual Output_SetStreamMode SetStreamMode(StreamMode::Enum mode) = 0;
    virtual Output_SetAxisMapping SetAxisMapping(Direction::Enum xAxis, Direction::Enum yAxis,
                                                 Direction::Enum zAxis) = 0;
    virtual Output_GetFrame GetFrame() = 0;
    virtual Output_GetFrameNumber GetFrameNumber() = 0;
    virtual Output_GetSubjectCount GetSubjectCount() = 0;
    virtual Output_GetSubjectName GetSubjectName(unsigned int subjectIndex) = 0;
    virtual Output_GetSegmentCount GetSegmentCount(const String& subjectName) = 0;
    virtual Output_GetSegmentName GetSegmentName(const String& subjectName,
                                                 unsigned int segmentIndex) = 0;
    virtual Output_GetSegmentParentName GetSegmentParentName(const String& subjectName,
                                                             const String& segmentName) = 0;
    virtual Output_GetSegmentStaticTranslation GetSegmentStaticTranslation(
        const String& subjectName, const String& segmentName) = 0;
    virtual Output_GetSegmentStaticRotationQuaternion GetSegmentStaticRotationQuaternion(
        const String& subjectName, const String& segmentName) = 0;
    virtual Output_GetSegmentLocalTranslation GetSegmentLocalTranslation(
        const String& subjectName, const String& segmentName) = 0;
    virtual Output_GetSegmentLocalRotationQuaternion GetSegmentLocalRotationQuaternion(
        const String& subjectName, const String& segmentName) = 0;
};

// The backend of a Client built without a test hook.
std::unique_ptr<IClientBackend> MakeNetworkBackend();

namespace Testing
{

using BackendFactory = std::function<std::unique_ptr<IClientBackend>()>;

// Test-only: every Client constructed from now on takes its backend from factory (callers build
// their Client themselves). An empty factory restores the network backend. Returns the previous one.
BackendFactory SetBackendFactory(BackendFactory factory);

// The hooked factory's backend, or null when no hook is set.
std::unique_ptr<IClientBackend> MakeHookedBackend();

} // namespace Testing

} // namespace CPP
} // namespace BrantixFlowlaneSDK
