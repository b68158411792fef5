// Scripted client SDK backend for the callers' unit tests: queued replies per call and a call log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ClientBackend.h"

namespace BrantixFlowlaneSDK
{
namespace CPP
{
namespace Testing
{

enum class Call
{
    Connect,
    Disconnect,
    IsConnected,
    EnableSegmentData,
    EnableMarkerData,
    SetStreamMode,
    SetAxisMapping,
    GetFrame,
    GetFrameNumber,
    GetSubjectCount,
    GetSubjectName,
    GetSegmentCount,
    GetSegmentName,
    GetSegmentParentName,
    GetSegmentStaticTranslation,
    GetSegmentStaticRotationQuaternion,
    GetSegmentLocalTranslation,
    GetSegmentLocalRotationQuaternion,
};

const char* CallName(Call call);

// One answer; each call reads the fields its record has.
struct Reply
{
    std::uint32_t Result = Result::Success;
    std::uint32_t Number = 0;            // counts, frame number
    std::string Text;                    // names, returned as owned Strings
    double Values[4] = {0.0, 0.0, 0.0, 0.0}; // translation x, y, z or quaternion x, y, z, w
    bool Flag = false;                   // Occluded, or IsConnected's Connected
    bool Blocks = false;                 // GetFrame only: see Block()
    bool Awaits = false;                 // GetFrame only: see Await()

    static Reply Code(std::uint32_t result);
    static Reply Count(std::uint32_t number, std::uint32_t result = Result::Success);
    static Reply Name(std::string text, std::uint32_t result = Result::Success);
    static Reply Translation(double x, double y, double z, bool occluded = false);
    static Reply Quaternion(double x, double y, double z, double w, bool occluded = false);
    static Reply Connected(bool connected);
    // GetFrame waits while the script counts as connected (a Connect answered Success or
    // ClientAlreadyConnected and no Disconnect came since), then answers NotConnected.
    static Reply Block();
    // GetFrame waits while the script counts as connected until a reply is queued for it, and
    // answers that one; NotConnected once disconnected. As a default it paces the caller by the
    // test's queueing.
    static Reply Await();
};

// Shared by every backend made while a ScopedScriptedClients lives. Each call takes the front of
// its queue, else its default for its arguments, else its default (at first Code(Unknown) and,
// for IsConnected, Connected(false)), and appends one line to the log: the call's name and its
// arguments, separated by blanks ("GetSegmentName Actor 2", "SetAxisMapping 4 2 0"). Thread-safe.
class ClientScript
{
public:
    void Queue(Call call, Reply reply);
    void Queue(Call call, std::initializer_list<Reply> replies);
    void SetDefault(Call call, Reply reply);
    // The default for the calls whose logged arguments are exactly these ("Actor 2" for the
    // third segment name of Actor); it comes before the call's own default.
    void SetDefaultFor(Call call, const std::string& arguments, Reply reply);

    std::vector<std::string> Log() const;
    std::size_t CountOf(Call call) const;
    void ClearLog();

    // Waits until some GetFrame is blocked (Reply::Block), up to bound; true when one is.
    bool WaitUntilGetFrameBlocked(std::chrono::milliseconds bound);
    // Waits until some GetFrame awaits a reply (Reply::Await) and none is queued, up to bound:
    // every GetFrame reply queued so far has been taken and its caller is back for the next.
    bool WaitUntilGetFrameAwaits(std::chrono::milliseconds bound);

    // A blocked or awaiting GetFrame gives up after this and answers FrameTimeout, so a faulty
    // test cannot hang.
    static constexpr std::chrono::seconds BlockBound{10};

    // Used by ScriptedBackend.
    Reply Take(Call call, const std::string& logLine);
    std::uint32_t BlockedGetFrame();
    Reply AwaitedGetFrame();
    void NoteConnected(std::uint32_t connectResult);
    void NoteDisconnect();

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::map<Call, std::deque<Reply>> m_Queues;
    std::map<Call, Reply> m_Defaults;
    std::map<std::pair<Call, std::string>, Reply> m_ArgumentDefaults;
    std::vector<std::string> m_Log;
    bool m_Connected = false;
    int m_Blocked = 0;
    int m_Awaiting = 0;
};

class ScriptedBackend final : public IClientBackend
{
public:
    explicit ScriptedBackend(std::shared_ptr<ClientScript> script);

    Output_Connect Connect(const String& hostName) override;
    Output_Disconnect Disconnect() override;
    Output_IsConnected IsConnected() override;
    Output_EnableSegmentData EnableSegmentData() override;
    Output_EnableMarkerData EnableMarkerData() override;
    Output_SetStreamMode SetStreamMode(StreamMode::Enum mode) override;
    Output_SetAxisMapping SetAxisMapping(Direction::Enum xAxis, Direction::Enum yAxis,
                                         Direction::Enum zAxis) override;
    Output_GetFrame GetFrame() override;
    Output_GetFrameNumber GetFrameNumber() override;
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

private:
    std::shared_ptr<ClientScript> m_pScript;
};

// While it lives, every Client constructed uses a ScriptedBackend on Script(); at its end the hook
// that was set before comes back.
class ScopedScriptedClients
{
public:
    ScopedScriptedClients();
    ~ScopedScriptedClients();

    ScopedScriptedClients(const ScopedScriptedClients&) = delete;
    ScopedScriptedClients& operator=(const ScopedScriptedClients&) = delete;

    ClientScript& Script() { return *m_pScript; }

private:
    std::shared_ptr<ClientScript> m_pScript;
    BackendFactory m_Previous;
};

} // namespace Testing
} // namespace CPP
} // namespace BrantixFlowlaneSDK
