// The client SDK's connection to a motion data stream server and its answers about the current frame.
#pragma once

#include <memory>

#include "FlowlaneTypes.h"

namespace BrantixFlowlaneSDK
{
namespace CPP
{

class IClientBackend;

// Every call returns its output record (result code first, see Result::Enum). One thread uses a
// Client at a time; the exception is Disconnect, which may come from another thread while
// GetFrame waits, and makes that GetFrame return NotConnected.
//
// Connect takes "host", "host:port" or "[IPv6]:port"; the port defaults to 801 (ParseHostPort).
// Frame queries answer NoFrame until a GetFrame has answered Success, NotConnected when not
// connected, InvalidSubjectName for a subject that the current frame lacks, and InvalidIndex or
// InvalidSegmentName for a segment it lacks.
class Client
{
public:
    Client();
    ~Client();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Success, or ClientAlreadyConnected (the connection is kept; the address is not looked at).
    Output_Connect Connect(const String& hostName);
    Output_Disconnect Disconnect();
    Output_IsConnected IsConnected() const;

    Output_EnableSegmentData EnableSegmentData();
    Output_EnableMarkerData EnableMarkerData();
    Output_SetStreamMode SetStreamMode(StreamMode::Enum mode);
    // Output x, y and z point along these native directions; (Forward, Left, Up) is the identity.
    Output_SetAxisMapping SetAxisMapping(Direction::Enum xAxis, Direction::Enum yAxis,
                                         Direction::Enum zAxis);

    // Success makes a new frame current. In ServerPush mode it waits for the next frame, up to about
    // a second (then FrameTimeout).
    Output_GetFrame GetFrame();
    Output_GetFrameNumber GetFrameNumber() const;

    Output_GetSubjectCount GetSubjectCount() const;
    Output_GetSubjectName GetSubjectName(unsigned int subjectIndex) const;

    Output_GetSegmentCount GetSegmentCount(const String& subjectName) const;
    Output_GetSegmentName GetSegmentName(const String& subjectName, unsigned int segmentIndex) const;
    Output_GetSegmentParentName GetSegmentParentName(const String& subjectName,
                                                     const String& segmentName) const;

    Output_GetSegmentStaticTranslation GetSegmentStaticTranslation(const String& subjectName,
                                                                   const String& segmentName) const;
    Output_GetSegmentStaticRotationQuaternion GetSegmentStaticRotationQuaternion(
        const String& subjectName, const String& segmentName) const;
    // Occluded: the segment has no pose in this frame.
    Output_GetSegmentLocalTranslation GetSegmentLocalTranslation(const String& subjectName,
                                                                 const String& segmentName) const;
    Output_GetSegmentLocalRotationQuaternion GetSegmentLocalRotationQuaternion(
        const String& subjectName, const String& segmentName) const;

private:
    std::unique_ptr<IClientBackend> m_pBackend;
};

} // namespace CPP
} // namespace BrantixFlowlaneSDK
