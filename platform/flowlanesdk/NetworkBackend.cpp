// The client SDK's network backend: connection, frame queue and answers from the current frame.
#include "NetworkBackend.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <set>
#include <utility>

#include "HostPort.h"
#include "VAxisMapping.h"
#include "VCGClient.h"
#include "VControlItems.h"
#include "VItems.h"

namespace BrantixFlowlaneSDK
{
namespace CPP
{

namespace
{

// Streaming: the server pushes every frame.
constexpr int kStreamingMode = 2;

// Milliseconds; 0 stands for kStallTimeout.
std::atomic<std::int64_t> stallTimeoutMs{0};

std::mutex silenceClockMutex;
NetworkBackend::Now silenceClock; // silenceClockMutex; empty: the steady clock

// Only the silence of a connection is measured with this clock; the connect and frame waits use
// the steady clock directly.
std::chrono::steady_clock::time_point CurrentTime()
{
    std::lock_guard<std::mutex> lock(silenceClockMutex);
    return silenceClock ? silenceClock() : std::chrono::steady_clock::now();
}

// Every other field of Output keeps its default, so a failed call answers zeros, an empty name or
// a false flag.
template <typename Output>
Output WithResult(std::uint32_t result)
{
    Output output;
    output.Result = result;
    return output;
}

// Forward, Left and Up are the native x, y and z, so this mapping leaves every axis as it was
// received.
std::shared_ptr<const Core::VAxisMapping> IdentityMapping()
{
    std::uint32_t status = 0;
    return Core::VAxisMapping::Create(Core::Direction::Forward, Core::Direction::Left, Core::Direction::Up,
                                      status);
}

template <std::size_t N>
void CopyOut(const std::array<double, N>& values, double (&out)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        out[i] = values[i];
}

Core::Vector3 MapTranslation(const Core::VAxisMapping& mapping, const SegmentPose& pose)
{
    return mapping.MapVector(pose.Translation);
}

// The mapping turns the rotation matrix first; the quaternion is formed afterwards, in the x, y,
// z, w order of the outputs.
Core::Quaternion MapRotation(const Core::VAxisMapping& mapping, const SegmentPose& pose)
{
    return Core::RotationMatrixToQuaternion(mapping.MapRotation(pose.Rotation));
}

} // namespace

void NetworkBackend::SetStallTimeout(std::chrono::milliseconds timeout)
{
    // Zero and negative values both store 0, which StallTimeout reads as the default: -5 ms gives
    // back 10 s.
    stallTimeoutMs = timeout.count() > 0 ? timeout.count() : 0;
}

std::chrono::milliseconds NetworkBackend::StallTimeout()
{
    const std::int64_t ms = stallTimeoutMs;
    return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kStallTimeout);
}

void NetworkBackend::SetClock(NetworkBackend::Now now)
{
    std::lock_guard<std::mutex> lock(silenceClockMutex);
    silenceClock = std::move(now);
}

// With the identity mapping, queries answer in native axes until a SetAxisMapping succeeds.
NetworkBackend::NetworkBackend() : m_pMapping(IdentityMapping()) {}

NetworkBackend::~NetworkBackend()
{
    // Holding m_ControlMutex keeps a concurrent Connect or Disconnect away from m_pClient while it
    // closes.
    std::lock_guard<std::mutex> control(m_ControlMutex);
    CloseClient();
}

bool NetworkBackend::EndLink()
{
    const bool wasConnected = m_Link == Link::Connected;
    // A new generation makes the current client's callbacks stale and ends every wait whose
    // predicate compares generations.
    ++m_Generation;
    m_Link = Link::Idle;
    m_Queue.clear();
    // Unlike a loss of the connection, an ended link also drops the current frame, so after a
    // later Connect the queries answer 10 until a GetFrame.
    m_pCurrent.reset();
    m_Changed.notify_all();
    return wasConnected;
}

void NetworkBackend::CloseClient()
{
    std::shared_ptr<BrantixCGStreamUtils::VCGClient> client = std::move(m_pClient);
    // Waits for the client's thread, whose callbacks take m_Mutex: it must not be held here.
    if (client)
        client->Disconnect();
}

Output_Connect NetworkBackend::Connect(const String& hostName)
{
    // This lock is held for the whole call, both waits included, so a second Connect, or the
    // second half of a Disconnect, queues behind it.
    std::lock_guard<std::mutex> control(m_ControlMutex);
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Link == Link::Connected)
            return WithResult<Output_Connect>(Result::ClientAlreadyConnected);
    }
    const std::optional<HostPort> address = ParseHostPort(hostName.Text());
    if (!address)
        return WithResult<Output_Connect>(Result::InvalidHostName);
    // Taken before the old client closes, so the failure pause counts from the start of the
    // attempt.
    const auto started = std::chrono::steady_clock::now();

    // A connection the server ended still has its client.
    CloseClient();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The callbacks below carry this new generation; setting m_LastFrameNumber to 0 makes the
        // first frame without frame info number 1.
        generation = ++m_Generation;
        m_Link = Link::Connecting;
        m_Queue.clear();
        m_LastFrameNumber = 0;
        m_Address = address->Host + ":" + std::to_string(address->Port);
        // Keep-alives are assumed until a greeting on the new connection says otherwise.
        m_KeepAlivesOffered = true;
    }

    // Each callback carries generation, so once Connect or Disconnect moves m_Generation on, a
    // client that is still closing cannot touch the new state.
    auto client = std::make_shared<BrantixCGStreamUtils::VCGClient>(
        [this, generation](bool connected) { OnConnection(generation, connected); },
        [](std::uint32_t type) -> std::shared_ptr<BrantixCGStream::VItem> {
            // The greeting tells whether keep-alives will come.
            if (type == BrantixCGStream::VObjectEnums::kTypeID)
                return BrantixCGStream::MakeItem(type);
            // Only the greeting and the requested types get an item; any other type gets none.
            for (std::uint32_t requested : RequestedItemTypes())
                if (type == requested)
                    return BrantixCGStream::MakeItem(type);
            return nullptr;
        },
        [this, generation](const std::shared_ptr<BrantixCGStreamUtils::VCGData>& data) {
            OnFrame(generation, data);
        });
    std::set<std::uint32_t> requested(RequestedItemTypes().begin(), RequestedItemTypes().end());
    requested.insert(BrantixCGStream::VKeepAlive::kTypeID);
    client->SetFilter(requested);
    client->SetStallTimeout(StallTimeout());
    client->Connect(address->Host, address->Port, kStreamingMode);
    m_pClient = client;

    bool connected = false;
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The wait ends when OnConnection leaves Connecting or a Disconnect changes the
        // generation; a 3 s timeout leaves the link Connecting, and the next lines turn that into
        // Lost.
        m_Changed.wait_for(lock, kConnectTimeout,
                           [&] { return m_Generation != generation || m_Link != Link::Connecting; });
        connected = m_Generation == generation && m_Link == Link::Connected;
        // Only a wait that still owns the generation marks the link lost; after a Disconnect the
        // link stays Idle, as EndLink left it.
        if (!connected && m_Generation == generation)
            m_Link = Link::Lost;
    }
    if (connected)
        return WithResult<Output_Connect>(Result::Success);
    CloseClient();
    {
        // A Disconnect from another thread still ends the pause at once.
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Example: if the server refuses after 5 ms, the call waits about 195 ms more; after a
        // full 3 s timeout the deadline has already passed and the call returns at once.
        m_Changed.wait_until(lock, started + kFailedConnectPause, [&] { return m_Generation != generation; });
    }
    return WithResult<Output_Connect>(Result::ConnectionFailed);
}

Output_Disconnect NetworkBackend::Disconnect()
{
    bool wasConnected = false;
    // First wake whoever waits (a GetFrame, or a Connect that holds m_ControlMutex) ...
    {
        // This step runs without m_ControlMutex, which a waiting Connect holds; bumping the
        // generation here is what lets that Connect stop and release it.
        std::lock_guard<std::mutex> lock(m_Mutex);
        wasConnected = EndLink();
    }
    // ... then end whatever connection stands when our turn comes.
    std::lock_guard<std::mutex> control(m_ControlMutex);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // EndLink stands first so that it runs even when the first pass already found a
        // connection; this second pass ends a link that a Connect began after the first.
        wasConnected = EndLink() || wasConnected;
    }
    CloseClient();
    // The answer is 2 when either pass found the link Connected; a Lost or Connecting link answers
    // 9.
    return WithResult<Output_Disconnect>(wasConnected ? Result::Success : Result::NotConnected);
}

Output_IsConnected NetworkBackend::IsConnected()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Output_IsConnected output;
    output.Connected = m_Link == Link::Connected;
    return output;
}

void NetworkBackend::OnConnection(std::uint64_t generation, bool connected)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (generation != m_Generation)
        return;
    // Only a pending Connect can become Connected; a late success, arriving after a timeout marked
    // the link Lost, is ignored.
    if (connected && m_Link == Link::Connecting)
    {
        m_Link = Link::Connected;
        // Silence counts from the moment of connection, not from the packets of an earlier
        // connection.
        m_LastHeard = CurrentTime();
    }
    else if (!connected && (m_Link == Link::Connecting || m_Link == Link::Connected))
    {
        // The queue is cleared but m_pCurrent stays, so the last frame answers again after a
        // reconnect.
        m_Link = Link::Lost;
        m_Queue.clear();
    }
    m_Changed.notify_all();
}

bool NetworkBackend::LoseSilentLink()
{
    // The caller holds m_Mutex. A server whose greeting offered no keep-alives may stay silent
    // between frames, so silence alone never ends that link.
    if (m_Link != Link::Connected || !m_KeepAlivesOffered)
        return false;
    const std::chrono::milliseconds limit = StallTimeout();
    // The silence must be strictly longer than the limit: with 10 s, 10000 ms of silence still
    // passes and 10001 ms loses the link.
    if (CurrentTime() - m_LastHeard <= limit)
        return false;
    std::cerr << "Data server " << m_Address << " sent nothing for " << limit.count()
              << " ms, not even a keep-alive; the connection counts as lost" << std::endl;
    // The generation is unchanged, so the current client's callbacks are still accepted, but none
    // of them changes a Lost link.
    m_Link = Link::Lost;
    m_Queue.clear();
    m_Changed.notify_all();
    return true;
}

void NetworkBackend::OnFrame(std::uint64_t generation, const std::shared_ptr<BrantixCGStreamUtils::VCGData>& data)
{
    if (!data)
        return;
    // Both values are read from data before m_Mutex is taken, which keeps the lock short.
    const bool carriesFrame = CarriesFrameData(*data);
    const std::optional<std::uint32_t> frameInfo = carriesFrame ? FrameInfoNumber(*data) : std::nullopt;
    const auto greeting = data->m_Items.find(BrantixCGStream::VObjectEnums::kTypeID);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Packets that arrive before the connection is reported, after a loss, or from an older client
    // are dropped.
    if (generation != m_Generation || m_Link != Link::Connected)
        return;
    // Keep-alives count as much as frames.
    m_LastHeard = CurrentTime();
    // The greeting decides whether silence may end the link; it does so only when the greeting's
    // Types list keep-alives.
    if (greeting != data->m_Items.end())
        m_KeepAlivesOffered =
            static_cast<const BrantixCGStream::VObjectEnums&>(*greeting->second).Types.count(
                BrantixCGStream::VKeepAlive::kTypeID) != 0;
    // A keep-alive or a greeting alone stops here, having refreshed m_LastHeard without queueing a
    // frame.
    if (!carriesFrame)
        return;
    // Without frame info the number runs on: after 41 comes 42.
    m_LastFrameNumber = frameInfo ? *frameInfo : m_LastFrameNumber + 1;
    m_Queue.push_back(Received{data, m_LastFrameNumber});
    // The capacity is 4, so a fifth frame pushes out the oldest.
    if (m_Queue.size() > kQueueCapacity)
        m_Queue.pop_front();
    m_Changed.notify_all();
}

Output_EnableSegmentData NetworkBackend::EnableSegmentData()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return WithResult<Output_EnableSegmentData>(m_Link == Link::Connected ? Result::Success : Result::NotConnected);
}

Output_EnableMarkerData NetworkBackend::EnableMarkerData()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return WithResult<Output_EnableMarkerData>(m_Link == Link::Connected ? Result::Success : Result::NotConnected);
}

Output_SetStreamMode NetworkBackend::SetStreamMode(StreamMode::Enum mode)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Link != Link::Connected)
        return WithResult<Output_SetStreamMode>(Result::NotConnected);
    // Only 0 and 2 pass; 1 or any other number answers 6 and keeps the current mode.
    if (mode != StreamMode::ClientPull && mode != StreamMode::ServerPush)
        return WithResult<Output_SetStreamMode>(Result::InvalidStreamMode);
    // Connect and Disconnect do not reset the mode, so it carries over to later connections.
    m_Mode = mode;
    return WithResult<Output_SetStreamMode>(Result::Success);
}

Output_SetAxisMapping NetworkBackend::SetAxisMapping(Direction::Enum xAxis, Direction::Enum yAxis,
                                                     Direction::Enum zAxis)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The link is checked first, so a call without a connection answers 9 even for a mapping
        // that would be invalid.
        if (m_Link != Link::Connected)
            return WithResult<Output_SetAxisMapping>(Result::NotConnected);
    }
    // The two numberings are the same.
    std::uint32_t status = 0;
    // The mapping is built without m_Mutex; a null result means the mapping is invalid.
    std::shared_ptr<const Core::VAxisMapping> mapping = Core::VAxisMapping::Create(
        static_cast<Core::Direction::Enum>(xAxis), static_cast<Core::Direction::Enum>(yAxis),
        static_cast<Core::Direction::Enum>(zAxis), status);
    if (!mapping)
        return WithResult<Output_SetAxisMapping>(Result::InvalidAxisMapping);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The mapping is replaced as a whole, so a View taken earlier keeps the old mapping it shares.
    m_pMapping = std::move(mapping);
    return WithResult<Output_SetAxisMapping>(Result::Success);
}

Output_GetFrame NetworkBackend::GetFrame()
{
    Received received;
    std::uint64_t generation = 0;
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_Link != Link::Connected)
            return WithResult<Output_GetFrame>(Result::NotConnected);
        // Remembered so that a Disconnect or a new connection during the wait or the build below
        // is noticed.
        generation = m_Generation;
        if (m_Mode == StreamMode::ServerPush)
        {
            const bool woken = m_Changed.wait_for(lock, kPushFrameTimeout, [&] {
                return m_Generation != generation || m_Link != Link::Connected || !m_Queue.empty();
            });
            // A changed generation or link takes precedence over a timeout; a wait that timed out
            // also checks for silence, so a dead server answers 9 rather than 14.
            if (m_Generation != generation || m_Link != Link::Connected || (!woken && LoseSilentLink()))
                return WithResult<Output_GetFrame>(Result::NotConnected);
            if (!woken)
                return WithResult<Output_GetFrame>(Result::FrameTimeout);
            // Server push takes the oldest queued frame, so frames arrive in order unless the
            // queue overflowed.
            received = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        else
        {
            if (m_Queue.empty())
                return WithResult<Output_GetFrame>(LoseSilentLink() ? Result::NotConnected : Result::NoFrame);
            // Client pull keeps only the newest frame; the older queued frames are dropped.
            received = std::move(m_Queue.back());
            m_Queue.clear();
        }
    }

    // Built outside the lock: the callbacks and queries need not wait for it.
    std::shared_ptr<const StreamFrame> frame = MakeStreamFrame(*received.Data, received.FrameNumber);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The check repeats because the lock was released: a frame decoded for a connection that ended
    // meanwhile is discarded, not made current.
    if (m_Generation != generation || m_Link != Link::Connected)
        return WithResult<Output_GetFrame>(Result::NotConnected);
    m_pCurrent = std::move(frame);
    return WithResult<Output_GetFrame>(Result::Success);
}

NetworkBackend::View NetworkBackend::CurrentView()
{
    // The shared pointers keep the frame and mapping alive for the query even if GetFrame or
    // Disconnect replaces them meanwhile.
    std::lock_guard<std::mutex> lock(m_Mutex);
    View view;
    // A Lost link answers 9 even though its frame is kept; once Connect succeeds again, that frame
    // answers until the next GetFrame.
    if (m_Link != Link::Connected)
        view.Result = Result::NotConnected;
    else if (!m_pCurrent)
        view.Result = Result::NoFrame;
    else
    {
        view.Result = Result::Success;
        view.Frame = m_pCurrent;
        view.Mapping = m_pMapping;
    }
    return view;
}

const StreamSegment* NetworkBackend::FindSegment(View& view, const String& subjectName, const String& segmentName)
{
    if (view.Result != Result::Success)
        return nullptr;
    const StreamSubject* subject = view.Frame->FindSubject(subjectName.Text());
    if (subject == nullptr)
    {
        // The subject is looked up first, so a bad subject together with a bad segment answers 13.
        view.Result = Result::InvalidSubjectName;
        return nullptr;
    }
    const StreamSegment* segment = subject->FindSegment(segmentName.Text());
    if (segment == nullptr)
        view.Result = Result::InvalidSegmentName;
    return segment;
}

Output_GetFrameNumber NetworkBackend::GetFrameNumber()
{
    const View view = CurrentView();
    auto output = WithResult<Output_GetFrameNumber>(view.Result);
    if (view.Frame)
        output.FrameNumber = view.Frame->FrameNumber;
    return output;
}

Output_GetSubjectCount NetworkBackend::GetSubjectCount()
{
    const View view = CurrentView();
    auto output = WithResult<Output_GetSubjectCount>(view.Result);
    if (view.Frame)
        output.SubjectCount = static_cast<std::uint32_t>(view.Frame->Subjects.size());
    return output;
}

Output_GetSubjectName NetworkBackend::GetSubjectName(unsigned int subjectIndex)
{
    const View view = CurrentView();
    auto output = WithResult<Output_GetSubjectName>(view.Result);
    if (!view.Frame)
        return output;
    // Example: with 3 subjects, index 3 answers 11 with an empty name. A valid name is an owned
    // copy, so it does not point into a frame that the next GetFrame may release.
    if (subjectIndex >= view.Frame->Subjects.size())
        output.Result = Result::InvalidIndex;
    else
        output.SubjectName = OwnedCopy(view.Frame->Subjects[subjectIndex].Name);
    return output;
}

Output_GetSegmentCount NetworkBackend::GetSegmentCount(const String& subjectName)
{
    const View view = CurrentView();
    auto output = WithResult<Output_GetSegmentCount>(view.Result);
    if (!view.Frame)
        return output;
    // An unknown subject answers 13 with a count of 0.
    if (const StreamSubject* subject = view.Frame->FindSubject(subjectName.Text()))
        output.SegmentCount = static_cast<std::uint32_t>(subject->Segments.size());
    else
        output.Result = Result::InvalidSubjectName;
    return output;
}

Output_GetSegmentName NetworkBackend::GetSegmentName(const String& subjectName, unsigned int segmentIndex)
{
    const View view = CurrentView();
    auto output = WithResult<Output_GetSegmentName>(view.Result);
    if (!view.Frame)
        return output;
    const StreamSubject* subject = view.Frame->FindSubject(subjectName.Text());
    // The subject is checked before the index, so an unknown subject answers 13 whatever the
    // index.
    if (subject == nullptr)
        output.Result = Result::InvalidSubjectName;
    else if (segmentIndex >= subject->Segments.size())
        output.Result = Result::InvalidIndex;
    else
        output.SegmentName = OwnedCopy(subject->Segments[segmentIndex].Name);
    return output;
}

Output_GetSegmentParentName NetworkBackend::GetSegmentParentName(const String& subjectName,
                                                                 const String& segmentName)
{
    View view = CurrentView();
    // On any failure segment is null and view.Result holds the code, which becomes the output's
    // code.
    const StreamSegment* segment = FindSegment(view, subjectName, segmentName);
    auto output = WithResult<Output_GetSegmentParentName>(view.Result);
    if (segment != nullptr)
        output.SegmentName = OwnedCopy(segment->ParentName);
    return output;
}

Output_GetSegmentStaticTranslation NetworkBackend::GetSegmentStaticTranslation(const String& subjectName,
                                                                               const String& segmentName)
{
    View view = CurrentView();
    const StreamSegment* segment = FindSegment(view, subjectName, segmentName);
    auto output = WithResult<Output_GetSegmentStaticTranslation>(view.Result);
    if (segment != nullptr)
        CopyOut(MapTranslation(*view.Mapping, segment->Static), output.Translation);
    return output;
}

Output_GetSegmentStaticRotationQuaternion NetworkBackend::GetSegmentStaticRotationQuaternion(
    const String& subjectName, const String& segmentName)
{
    View view = CurrentView();
    const StreamSegment* segment = FindSegment(view, subjectName, segmentName);
    auto output = WithResult<Output_GetSegmentStaticRotationQuaternion>(view.Result);
    if (segment != nullptr)
        CopyOut(MapRotation(*view.Mapping, segment->Static), output.Rotation);
    return output;
}

Output_GetSegmentLocalTranslation NetworkBackend::GetSegmentLocalTranslation(const String& subjectName,
                                                                             const String& segmentName)
{
    View view = CurrentView();
    const StreamSegment* segment = FindSegment(view, subjectName, segmentName);
    auto output = WithResult<Output_GetSegmentLocalTranslation>(view.Result);
    if (segment == nullptr)
        return output;
    // An occluded segment answers Success with Occluded set and the translation left at zeros.
    output.Occluded = !segment->HasLocal;
    if (segment->HasLocal)
        CopyOut(MapTranslation(*view.Mapping, segment->Local), output.Translation);
    return output;
}

Output_GetSegmentLocalRotationQuaternion NetworkBackend::GetSegmentLocalRotationQuaternion(
    const String& subjectName, const String& segmentName)
{
    View view = CurrentView();
    const StreamSegment* segment = FindSegment(view, subjectName, segmentName);
    auto output = WithResult<Output_GetSegmentLocalRotationQuaternion>(view.Result);
    if (segment == nullptr)
        return output;
    // For an occluded segment the rotation is the identity quaternion 0, 0, 0, 1 (w last) rather
    // than all zeros.
    output.Occluded = !segment->HasLocal;
    if (segment->HasLocal)
        CopyOut(MapRotation(*view.Mapping, segment->Local), output.Rotation);
    else
        output.Rotation[3] = 1.0;
    return output;
}

} // namespace CPP
} // namespace BrantixFlowlaneSDK
