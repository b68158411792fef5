// Client forwards every call to the backend that was chosen when it was built.
#include "FlowlaneClient.h"

#include "ClientBackend.h"

namespace BrantixFlowlaneSDK
{
namespace CPP
{

// The hook is read only here: a factory set later reaches only Clients built after it, and a hook
// that returns null also falls back to the network backend, so m_pBackend is never null after
// construction.
Client::Client() : m_pBackend(Testing::MakeHookedBackend())
{
    if (!m_pBackend)
        m_pBackend = MakeNetworkBackend();
}

// Defined here, where ClientBackend.h makes IClientBackend complete, because destroying the
// unique_ptr needs the full type.
Client::~Client() = default;

// Every call forwards its arguments unchanged; checks and result codes all come from the backend.
Output_Connect Client::Connect(const String& hostName) { return m_pBackend->Connect(hostName); }
Output_Disconnect Client::Disconnect() { return m_pBackend->Disconnect(); }
// The const methods may call non-const backend methods because unique_ptr's constness does not
// reach the object it owns.
Output_IsConnected Client::IsConnected() const { return m_pBackend->IsConnected(); }
Output_EnableSegmentData Client::EnableSegmentData() { return m_pBackend->EnableSegmentData(); }
Output_EnableMarkerData Client::EnableMarkerData() { return m_pBackend->EnableMarkerData(); }

Output_SetStreamMode Client::SetStreamMode(StreamMode::Enum mode)
{
    return m_pBackend->SetStreamMode(mode);
}

Output_SetAxisMapping Client::SetAxisMapping(Direction::Enum xAxis, Direction::Enum yAxis,
                                             Direction::Enum zAxis)
{
    return m_pBackend->SetAxisMapping(xAxis, yAxis, zAxis);
}

// No lock is taken here, so a Disconnect from another thread reaches the backend while this call
// waits inside it.
Output_GetFrame Client::GetFrame() { return m_pBackend->GetFrame(); }
Output_GetFrameNumber Client::GetFrameNumber() const { return m_pBackend->GetFrameNumber(); }
Output_GetSubjectCount Client::GetSubjectCount() const { return m_pBackend->GetSubjectCount(); }

Output_GetSubjectName Client::GetSubjectName(unsigned int subjectIndex) const
{
    // The index is passed on without a range check.
    return m_pBackend->GetSubjectName(subjectIndex);
}

Output_GetSegmentCount Client::GetSegmentCount(const String& subjectName) const
{
    return m_pBackend->GetSegmentCount(subjectName);
}

Output_GetSegmentName Client::GetSegmentName(const String& subjectName,
                                             unsigned int segmentIndex) const
{
    return m_pBackend->GetSegmentName(subjectName, segmentIndex);
}

Output_GetSegmentParentName Client::GetSegmentParentName(const String& subjectName,
                                                         const String& segmentName) const
{
    return m_pBackend->GetSegmentParentName(subjectName, segmentName);
}

Output_GetSegmentStaticTranslation Client::GetSegmentStaticTranslation(
    const String& subjectName, const String& segmentName) const
{
    return m_pBackend->GetSegmentStaticTranslation(subjectName, segmentName);
}

Output_GetSegmentStaticRotationQuaternion Client::GetSegmentStaticRotationQuaternion(
    const String& subjectName, const String& segmentName) const
{
    return m_pBackend->GetSegmentStaticRotationQuaternion(subjectName, segmentName);
}

Output_GetSegmentLocalTranslation Client::GetSegmentLocalTranslation(
    const String& subjectName, const String& segmentName) const
{
    return m_pBackend->GetSegmentLocalTranslation(subjectName, segmentName);
}

Output_GetSegmentLocalRotationQuaternion Client::GetSegmentLocalRotationQuaternion(
    const String& subjectName, const String& segmentName) const
{
    return m_pBackend->GetSegmentLocalRotationQuaternion(subjectName, segmentName);
}

} // namespace CPP
} // namespace BrantixFlowlaneSDK
