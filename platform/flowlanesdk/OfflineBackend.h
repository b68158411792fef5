// Backend of a client that has no network transport yet: it checks the address and never connects.
#pragma once

#include "ClientBackend.h"

namespace BrantixFlowlaneSDK
{
namespace CPP
{

// Behaves as the network backend does when no server answers.
class OfflineBackend final : public IClientBackend
{
public:
    // The result separates an address ParseHostPort rejects (InvalidHostName) from one it accepts
    // (ConnectionFailed); neither leaves the backend connected.
    Output_Connect Connect(const String& hostName) override;
    Output_Disconnect Disconnect() override;
    // The only override whose output has no NotConnected code set.
    Output_IsConnected IsConnected() override;
    // Neither enable call records anything; both report NotConnected.
    Output_EnableSegmentData EnableSegmentData() override;
    Output_EnableMarkerData EnableMarkerData() override;
    // Ignores its argument and keeps no state, like every setter here.
    Output_SetStreamMode SetStreamMode(StreamMode::Enum mode) override;
    Output_SetAxisMapping SetAxisMapping(Direction::Enum xAxis, Direction::Enum yAxis,
                                         Direction::Enum zAxis) override;
    // Fails immediately with NotConnected rather than waiting out a frame timeout.
    Output_GetFrame GetFrame() override;
    Output_GetFrameNumber GetFrameNumber() override;
    // Subject and segment queries all report NotConnected, so a caller learns of no subject,
    // segment or pose through this backend.
    Output_GetSubjectCount GetSubjectCount() override;
    Output_GetSubjectName GetSubjectName(unsigned int subjectIndex) override;
    Output_GetSegmentCount GetSegmentCount(const String& subjectName) override;
    Output_GetSegmentName GetSegmentName(const String& subjectName,
                                         unsigned int segmentIndex) override;
    Output_GetSegmentParentName GetSegmentParentName(const String& subjectName,
                                                     const String& segmentName) override;
    Output_GetSegmentStaticTranslation GetSegmentStaticTranslation(
        const String& subjectName, const String& segmentName) override;
    Output_GetSegmentStaticRotationQuaternion GetSegmentStaticRotationQuaternion(
        const String& subjectName, const String& segmentName) override;
    Output_GetSegmentLocalTranslation GetSegmentLocalTranslation(
        const String& subjectName, const String& segmentName) override;
    Output_GetSegmentLocalRotationQuaternion GetSegmentLocalRotationQuaternion(
        const String& subjectName, const String& segmentName) override;
};

} // namespace CPP
} // namespace BrantixFlowlaneSDK
