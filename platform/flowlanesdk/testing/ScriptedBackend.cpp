// Scripted backend: replies from per-call queues, every call logged as one text line.
#include "ScriptedBackend.h"

#include <sstream>
#include <utility>

namespace BrantixFlowlaneSDK
{
namespace CPP
{
namespace Testing
{

// Gives the first word of each log line, and CountOf and the argument defaults depend on these
// exact spellings. A value outside the listed cases yields "?".
const char* CallName(Call call)
{
    switch (call)
    {
    case Call::Connect: return "Connect";
    case Call::Disconnect: return "Disconnect";
    case Call::IsConnected: return "IsConnected";
    case Call::EnableSegmentData: return "EnableSegmentData";
    case Call::EnableMarkerData: return "EnableMarkerData";
    case Call::SetStreamMode: return "SetStreamMode";
    case Call::SetAxisMapping: return "SetAxisMapping";
    case Call::GetFrame: return "GetFrame";
    case Call::GetFrameNumber: return "GetFrameNumber";
    case Call::GetSubjectCount: return "GetSubjectCount";
    case Call::GetSubjectName: return "GetSubjectName";
    case Call::GetSegmentCount: return "GetSegmentCount";
    case Call::GetSegmentName: return "GetSegmentName";
    case Call::GetSegmentParentName: return "GetSegmentParentName";
    case Call::GetSegmentStaticTranslation: return "GetSegmentStaticTranslation";
    case Call::GetSegmentStaticRotationQuaternion: return "GetSegmentStaticRotationQuaternion";
    case Call::GetSegmentLocalTranslation: return "GetSegmentLocalTranslation";
    case Call::GetSegmentLocalRotationQuaternion: return "GetSegmentLocalRotationQuaternion";
    }
    return "?";
}

// Count and Name start from this, so each of the three carries a result code; the value and flag
// factories below leave Result at Reply's default.
Reply Reply::Code(std::uint32_t result)
{
    Reply reply;
    reply.Result = result;
    return reply;
}

Reply Reply::Count(std::uint32_t number, std::uint32_t result)
{
    Reply reply = Code(result);
    reply.Number = number;
    return reply;
}

Reply Reply::Name(std::string text, std::uint32_t result)
{
    Reply reply = Code(result);
    reply.Text = std::move(text);
    return reply;
}

// Flag doubles as the occlusion answer that the local pose calls pass on. Values needs at least
// four slots because Quaternion writes the fourth.
Reply Reply::Translation(double x, double y, double z, bool occluded)
{
    Reply reply;
    reply.Values[0] = x;
    reply.Values[1] = y;
    reply.Values[2] = z;
    reply.Flag = occluded;
    return reply;
}

// Quaternion(0, 0, 0, 1) gives Values 0, 0, 0, 1: x, y and z through Translation, then w added
// last.
Reply Reply::Quaternion(double x, double y, double z, double w, bool occluded)
{
    Reply reply = Translation(x, y, z, occluded);
    reply.Values[3] = w;
    return reply;
}

// IsConnected returns Flag as its answer.
Reply Reply::Connected(bool connected)
{
    Reply reply;
    reply.Flag = connected;
    return reply;
}

// A GetFrame that takes this reply waits in BlockedGetFrame until a disconnect comes or BlockBound
// passes.
Reply Reply::Block()
{
    Reply reply;
    reply.Blocks = true;
    return reply;
}

// A GetFrame that takes this reply waits in AwaitedGetFrame for the next reply queued for
// GetFrame, or for a disconnect.
Reply Reply::Await()
{
    Reply reply;
    reply.Awaits = true;
    return reply;
}

void ClientScript::Queue(Call call, Reply reply)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queues[call].push_back(std::move(reply));
    }
    // Notifies after the lock is released, so an AwaitedGetFrame waiting for a queued reply can
    // wake and take it at once.
    m_Changed.notify_all();
}

void ClientScript::Queue(Call call, std::initializer_list<Reply> replies)
{
    // Each reply goes in separately, in list order, and wakes waiters each time.
    for (const Reply& reply : replies)
        Queue(call, reply);
}

// A default is never used up. It answers every call of that kind once its queue is empty, unless
// an argument default matches; setting it again replaces it.
void ClientScript::SetDefault(Call call, Reply reply)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Defaults[call] = std::move(reply);
}

// arguments must equal the log line after its first blank, e.g. "Hero 2" for GetSegmentName with
// subject Hero and index 2.
void ClientScript::SetDefaultFor(Call call, const std::string& arguments, Reply reply)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ArgumentDefaults[{call, arguments}] = std::move(reply);
}

// Returns a copy, so a test can read it while backend calls keep appending.
std::vector<std::string> ClientScript::Log() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Log;
}

// Counts lines whose first word is exactly the call's name. For GetFrame, a line "GetFrameNumber"
// fails the blank-or-end check and is not counted.
std::size_t ClientScript::CountOf(Call call) const
{
    const std::string name = CallName(call);
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::size_t count = 0;
    for (const std::string& line : m_Log)
        if (line.compare(0, name.size(), name) == 0 &&
            (line.size() == name.size() || line[name.size()] == ' '))
            ++count;
    return count;
}

void ClientScript::ClearLog()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Log.clear();
}

// True once a GetFrame is inside BlockedGetFrame; false when the bound passes first.
bool ClientScript::WaitUntilGetFrameBlocked(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, bound, [this] { return m_Blocked > 0; });
}

// Also requires an empty GetFrame queue, so a true result means the waiting call has no reply yet
// and a reply queued now reaches it.
bool ClientScript::WaitUntilGetFrameAwaits(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, bound,
                              [this] { return m_Awaiting > 0 && m_Queues[Call::GetFrame].empty(); });
}

Reply ClientScript::Take(Call call, const std::string& logLine)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Logged before any reply is chosen, so a call that then blocks or awaits is already in the
    // log.
    m_Log.push_back(logLine);
    std::deque<Reply>& queue = m_Queues[call];
    // Order of choice: a queued reply, then an argument default, then the call's default, then the
    // fallback at the end.
    if (!queue.empty())
    {
        Reply reply = std::move(queue.front());
        queue.pop_front();
        return reply;
    }
    // The arguments are everything after the first blank. "SetStreamMode 2" looks up
    // {SetStreamMode, "2"}, and a line with no blank looks up an empty string.
    const std::string::size_type blank = logLine.find(' ');
    const auto forArguments =
        m_ArgumentDefaults.find({call, blank == std::string::npos ? std::string() : logLine.substr(blank + 1)});
    if (forArguments != m_ArgumentDefaults.end())
        return forArguments->second;
    const auto found = m_Defaults.find(call);
    if (found != m_Defaults.end())
        return found->second;
    // Unscripted calls fail with Unknown, except IsConnected, which answers not connected.
    return call == Call::IsConnected ? Reply::Connected(false) : Reply::Code(Result::Unknown);
}

std::uint32_t ClientScript::BlockedGetFrame()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Counted and announced before waiting, so WaitUntilGetFrameBlocked can see this call.
    ++m_Blocked;
    m_Changed.notify_all();
    // If the script is not connected, the predicate already holds and the call returns
    // NotConnected without waiting.
    const bool woken = m_Changed.wait_for(lock, BlockBound, [this] { return !m_Connected; });
    --m_Blocked;
    return woken ? Result::NotConnected : Result::FrameTimeout;
}

Reply ClientScript::AwaitedGetFrame()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    std::deque<Reply>& queue = m_Queues[Call::GetFrame];
    ++m_Awaiting;
    m_Changed.notify_all();
    const bool woken = m_Changed.wait_for(lock, BlockBound, [&] { return !m_Connected || !queue.empty(); });
    --m_Awaiting;
    // Disconnect is checked before the timeout and before the queue, so a disconnect wins even
    // when a reply was also queued.
    if (!m_Connected)
        return Reply::Code(Result::NotConnected);
    if (!woken)
        return Reply::Code(Result::FrameTimeout);
    // The reply is returned as it was queued; an Await or Block reply here makes GetFrame wait
    // again.
    Reply reply = std::move(queue.front());
    queue.pop_front();
    return reply;
}

void ClientScript::NoteConnected(std::uint32_t connectResult)
{
    // Only Success or ClientAlreadyConnected marks the script connected. No waiter waits for a
    // connect, so nothing is notified.
    if (connectResult != Result::Success && connectResult != Result::ClientAlreadyConnected)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Connected = true;
}

void ClientScript::NoteDisconnect()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Connected = false;
    }
    // Wakes blocked and awaiting GetFrame calls so they return NotConnected instead of running to
    // BlockBound.
    m_Changed.notify_all();
}

namespace
{

// "Name arg arg ..."
template <typename... Args>
std::string Line(Call call, const Args&... args)
{
    std::ostringstream line;
    line << CallName(call);
    ((line << ' ' << args), ...);
    return line.str();
}

// Copies the first N values: three for a translation, four for a quaternion.
template <std::size_t N>
void CopyValues(const Reply& reply, double (&values)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        values[i] = reply.Values[i];
}

} // namespace

// Backends made by ScopedScriptedClients share one script, so its queues and log cover every
// client.
ScriptedBackend::ScriptedBackend(std::shared_ptr<ClientScript> script)
    : m_pScript(std::move(script))
{
}

Output_Connect ScriptedBackend::Connect(const String& hostName)
{
    const Reply reply = m_pScript->Take(Call::Connect, Line(Call::Connect, hostName));
    // Lets a scripted Success or ClientAlreadyConnected put the script in the connected state that
    // Block and Await replies wait on.
    m_pScript->NoteConnected(reply.Result);
    return Output_Connect{reply.Result};
}

Output_Disconnect ScriptedBackend::Disconnect()
{
    const Reply reply = m_pScript->Take(Call::Disconnect, Line(Call::Disconnect));
    // The script is marked disconnected whatever result the reply carries.
    m_pScript->NoteDisconnect();
    return Output_Disconnect{reply.Result};
}

Output_IsConnected ScriptedBackend::IsConnected()
{
    // Only Flag is used; the reply's Result is dropped.
    return Output_IsConnected{m_pScript->Take(Call::IsConnected, Line(Call::IsConnected)).Flag};
}

Output_EnableSegmentData ScriptedBackend::EnableSegmentData()
{
    return Output_EnableSegmentData{
        m_pScript->Take(Call::EnableSegmentData, Line(Call::EnableSegmentData)).Result};
}

Output_EnableMarkerData ScriptedBackend::EnableMarkerData()
{
    return Output_EnableMarkerData{
        m_pScript->Take(Call::EnableMarkerData, Line(Call::EnableMarkerData)).Result};
}

Output_SetStreamMode ScriptedBackend::SetStreamMode(StreamMode::Enum mode)
{
    // Logged as its number, which is what an argument default for this call must match.
    const auto value = static_cast<std::uint32_t>(mode);
    return Output_SetStreamMode{
        m_pScript->Take(Call::SetStreamMode, Line(Call::SetStreamMode, value)).Result};
}

Output_SetAxisMapping ScriptedBackend::SetAxisMapping(Direction::Enum xAxis, Direction::Enum yAxis,
                                                      Direction::Enum zAxis)
{
    const std::string line = Line(Call::SetAxisMapping, static_cast<std::uint32_t>(xAxis),
                                  static_cast<std::uint32_t>(yAxis),
                                  static_cast<std::uint32_t>(zAxis));
    return Output_SetAxisMapping{m_pScript->Take(Call::SetAxisMapping, line).Result};
}

Output_GetFrame ScriptedBackend::GetFrame()
{
    Reply reply = m_pScript->Take(Call::GetFrame, Line(Call::GetFrame));
    // An Await answered by another Await waits again; the replies taken while awaiting add no log
    // lines.
    while (reply.Awaits)
        reply = m_pScript->AwaitedGetFrame();
    // Blocks is checked after awaiting, so an awaited Block reply also ends in BlockedGetFrame.
    return Output_GetFrame{reply.Blocks ? m_pScript->BlockedGetFrame() : reply.Result};
}

Output_GetFrameNumber ScriptedBackend::GetFrameNumber()
{
    const Reply reply = m_pScript->Take(Call::GetFrameNumber, Line(Call::GetFrameNumber));
    return Output_GetFrameNumber{reply.Result, reply.Number};
}

Output_GetSubjectCount ScriptedBackend::GetSubjectCount()
{
    const Reply reply = m_pScript->Take(Call::GetSubjectCount, Line(Call::GetSubjectCount));
    return Output_GetSubjectCount{reply.Result, reply.Number};
}

Output_GetSubjectName ScriptedBackend::GetSubjectName(unsigned int subjectIndex)
{
    const Reply reply =
        m_pScript->Take(Call::GetSubjectName, Line(Call::GetSubjectName, subjectIndex));
    return Output_GetSubjectName{reply.Result, OwnedCopy(reply.Text)};
}

Output_GetSegmentCount ScriptedBackend::GetSegmentCount(const String& subjectName)
{
    const Reply reply =
        m_pScript->Take(Call::GetSegmentCount, Line(Call::GetSegmentCount, subjectName));
    return Output_GetSegmentCount{reply.Result, reply.Number};
}

Output_GetSegmentName ScriptedBackend::GetSegmentName(const String& subjectName,
                                                      unsigned int segmentIndex)
{
    const Reply reply = m_pScript->Take(
        Call::GetSegmentName, Line(Call::GetSegmentName, subjectName, segmentIndex));
    return Output_GetSegmentName{reply.Result, OwnedCopy(reply.Text)};
}

Output_GetSegmentParentName ScriptedBackend::GetSegmentParentName(const String& subjectName,
                                                                  const String& segmentName)
{
    const Reply reply = m_pScript->Take(
        Call::GetSegmentParentName, Line(Call::GetSegmentParentName, subjectName, segmentName));
    return Output_GetSegmentParentName{reply.Result, OwnedCopy(reply.Text)};
}

Output_GetSegmentStaticTranslation ScriptedBackend::GetSegmentStaticTranslation(
    const String& subjectName, const String& segmentName)
{
    const Call call = Call::GetSegmentStaticTranslation;
    const Reply reply = m_pScript->Take(call, Line(call, subjectName, segmentName));
    Output_GetSegmentStaticTranslation output;
    output.Result = reply.Result;
    CopyValues(reply, output.Translation);
    return output;
}

Output_GetSegmentStaticRotationQuaternion ScriptedBackend::GetSegmentStaticRotationQuaternion(
    const String& subjectName, const String& segmentName)
{
    const Call call = Call::GetSegmentStaticRotationQuaternion;
    const Reply reply = m_pScript->Take(call, Line(call, subjectName, segmentName));
    Output_GetSegmentStaticRotationQuaternion output;
    output.Result = reply.Result;
    CopyValues(reply, output.Rotation);
    return output;
}

Output_GetSegmentLocalTranslation ScriptedBackend::GetSegmentLocalTranslation(
    const String& subjectName, const String& segmentName)
{
    const Call call = Call::GetSegmentLocalTranslation;
    const Reply reply = m_pScript->Take(call, Line(call, subjectName, segmentName));
    Output_GetSegmentLocalTranslation output;
    output.Result = reply.Result;
    CopyValues(reply, output.Translation);
    // Flag becomes Occluded, as Reply::Translation and Reply::Quaternion set it.
    output.Occluded = reply.Flag;
    return output;
}

Output_GetSegmentLocalRotationQuaternion ScriptedBackend::GetSegmentLocalRotationQuaternion(
    const String& subjectName, const String& segmentName)
{
    const Call call = Call::GetSegmentLocalRotationQuaternion;
    const Reply reply = m_pScript->Take(call, Line(call, subjectName, segmentName));
    Output_GetSegmentLocalRotationQuaternion output;
    output.Result = reply.Result;
    CopyValues(reply, output.Rotation);
    output.Occluded = reply.Flag;
    return output;
}

ScopedScriptedClients::ScopedScriptedClients() : m_pScript(std::make_shared<ClientScript>())
{
    // The factory captures its own shared pointer, so backends made from it keep the script alive
    // after this object goes.
    std::shared_ptr<ClientScript> script = m_pScript;
    m_Previous = SetBackendFactory(
        [script]() -> std::unique_ptr<IClientBackend> {
            return std::make_unique<ScriptedBackend>(script);
        });
}

ScopedScriptedClients::~ScopedScriptedClients()
{
    // Puts back the factory that was installed when this object was made; clients made after this
    // get that factory's backends.
    SetBackendFactory(std::move(m_Previous));
}

} // namespace Testing
} // namespace CPP
} // namespace BrantixFlowlaneSDK
