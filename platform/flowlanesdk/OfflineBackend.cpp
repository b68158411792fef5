// Every call of a client without a transport: a bad address, or a connection that never comes up.
#include "OfflineBackend.h"

#include "HostPort.h"

namespace BrantixFlowlaneSDK
{
namespace CPP
{

namespace
{

// Default-constructs the output and sets only its Result, so every call that needs a live
// connection answers NotConnected and carries no data.
template <typename Output>
Output NotConnected()
{
    Output output;
    output.Result = Result::NotConnected;
    return output;
}

} // namespace

// Never opens a connection. A host name ParseHostPort accepts yields ConnectionFailed, as if no
// server answered. One it rejects yields InvalidHostName, so a caller can still tell a malformed
// address from an unreachable one.
Output_Connect OfflineBackend::Connect(const String& hostName)
{
    Output_Connect output;
    output.Result = ParseHostPort(hostName.Text()) ? Result::ConnectionFailed : Result::InvalidHostName;
    return output;
}

// Nothing was ever connected, so there is nothing to close.
Output_Disconnect OfflineBackend::Disconnect() { return NotConnected<Output_Disconnect>(); }
// Sets no Result, unlike every other call here; the default output is the whole answer.
Output_IsConnected OfflineBackend::IsConnected() { return Output_IsConnected{}; }

Output_EnableSegmentData OfflineBackend::EnableSegmentData()
{
    return NotConnected<Output_EnableSegmentData>();
}

Output_EnableMarkerData OfflineBackend::EnableMarkerData()
{
    return NotConnected<Output_EnableMarkerData>();
}

// The mode and axis arguments are unnamed because nothing is stored; any value gets the same
// NotConnected answer.
Output_SetStreamMode OfflineBackend::SetStreamMode(StreamMode::Enum)
{
    return NotConnected<Output_SetStreamMode>();
}

Output_SetAxisMapping OfflineBackend::SetAxisMapping(Direction::Enum, Direction::Enum,
                                                     Direction::Enum)
{
    return NotConnected<Output_SetAxisMapping>();
}

// Returns at once instead of waiting for a frame, so a polling loop over this backend never
// blocks.
Output_GetFrame OfflineBackend::GetFrame() { return NotConnected<Output_GetFrame>(); }
Output_GetFrameNumber OfflineBackend::GetFrameNumber() { return NotConnected<Output_GetFrameNumber>(); }

Output_GetSubjectCount OfflineBackend::GetSubjectCount()
{
    return NotConnected<Output_GetSubjectCount>();
}

// Every subject and segment query fails the same way, whatever index or names it gets.
Output_GetSubjectName OfflineBackend::GetSubjectName(unsigned int)
{
    return NotConnected<Output_GetSubjectName>();
}

Output_GetSegmentCount OfflineBackend::GetSegmentCount(const String&)
{
    return NotConnected<Output_GetSegmentCount>();
}

Output_GetSegmentName OfflineBackend::GetSegmentName(const String&, unsigned int)
{
    return NotConnected<Output_GetSegmentName>();
}

Output_GetSegmentParentName OfflineBackend::GetSegmentParentName(const String&, const String&)
{
    return NotConnected<Output_GetSegmentParentName>();
}

Output_GetSegmentStaticTranslation OfflineBackend::GetSegmentStaticTranslation(const String&,
                                                                               const String&)
{
    return NotConnected<Output_GetSegmentStaticTranslation>();
}

Output_GetSegmentStaticRotationQuaternion OfflineBackend::GetSegmentStaticRotationQuaternion(
    const String&, const String&)
{
    return NotConnected<Output_GetSegmentStaticRotationQuaternion>();
}

Output_GetSegmentLocalTranslation OfflineBackend::GetSegmentLocalTranslation(const String&,
                                                                             const String&)
{
    return NotConnected<Output_GetSegmentLocalTranslation>();
}

Output_GetSegmentLocalRotationQuaternion OfflineBackend::GetSegmentLocalRotationQuaternion(
    const String&, const String&)
{
    return NotConnected<Output_GetSegmentLocalRotationQuaternion>();
}

} // namespace CPP
} // namespace BrantixFlowlaneSDK
