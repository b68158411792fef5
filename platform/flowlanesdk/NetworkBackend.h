// The client SDK over the CG stream protocol: a streaming CG client, a frame queue, the current frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ClientBackend.h"
#include "StreamFrame.h"

namespace BrantixCGStreamUtils
{
class VCGClient;
} // namespace BrantixCGStreamUtils

namespace BrantixFlowlaneSDK
{
namespace Core
{
class VAxisMapping;
} // namespace Core

namespace CPP
{

// Behaviour (the codes are those of Result::Enum):
// - Connect parses the address (ParseHostPort; 3 when it cannot), connects in streaming mode
//   and waits up to kConnectTimeout for the connection (4 when it fails or does not come). A
//   failed attempt takes at least kFailedConnectPause, so callers that reconnect in a loop
//   against a server that refuses at once do not spin.
// - Each frame the server sends that holds subject descriptions, frame info, poses or the
//   application info joins a queue of kQueueCapacity frames; the oldest is dropped when it is
//   full. Its number is the frame info's value, else the number before plus 1 (from 1 on each
//   connection). The server's greeting and keep-alives never count.
// - GetFrame in ServerPush mode takes the oldest queued frame, waiting up to kPushFrameTimeout
//   (14 when none comes); in ClientPull mode it takes the newest at once and drops the rest (10
//   when none came since the last). The mode starts as ClientPull.
// - A frame stays current until the next one or Disconnect; a connection the server ends keeps
//   it, so after a reconnect the queries answer about it until the next GetFrame. While not
//   connected every call but Connect, Disconnect and IsConnected answers 9.
// - Settings (stream mode, axis mapping) need a connection and hold for the Client's life.
//   Segment data is always on and markers are never sent, so the Enable calls only answer.
// - A segment without a rest pose in the frame answers the identity rest pose.
// - Disconnect answers 2 when it ended a connection, else 9; from another thread it also ends a
//   GetFrame's wait (9) and a Connect's wait (4), and queries running meanwhile stay safe. No
//   call waits for a host-name lookup that the name server does not answer: Connect gives up on
//   it after kConnectTimeout, and a Disconnect ends that wait at once.
// - A dead server is found by the stall timeout (kStallTimeout, 10 s, unless a test set
//   StallTimeout shorter). A packet that a server begins and has not finished by then ends the
//   connection: a healthy server never takes that long, while one that hangs mid-packet would
//   otherwise hold the connection open for ever. The backend also asks for keep-alives (the
//   server sends one every 3 s while no frame goes out), so a connection that brings no packet
//   at all for that long (three keep-alives missed) is dead as well, unless the server's
//   greeting offered none. Either way one line goes to standard error and the connection
//   counts as ended by the server: 9 until the caller connects again.
class NetworkBackend final : public IClientBackend
{
public:
    static constexpr std::chrono::seconds kConnectTimeout{3};
    static constexpr std::chrono::milliseconds kFailedConnectPause{200};
    static constexpr std::chrono::seconds kPushFrameTimeout{1};
    static constexpr std::size_t kQueueCapacity = 4;
    static constexpr std::chrono::seconds kStallTimeout{10};

    // Process-wide, read by every connect (the retargeting server's relay client's too); tests
    // shorten it. A value of zero or less restores kStallTimeout.
    static void SetStallTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds StallTimeout();
    // Process-wide: the clock that times the silence of a connection; tests set one that only
    // they move. Empty restores the steady clock.
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    static void SetClock(Now now);

    NetworkBackend();
    ~NetworkBackend() override;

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
    enum class Link
    {
        Idle,       // never connected, or disconnected
        Connecting, // a Connect waits for the connection
        Connected,
        Lost,       // the connection failed or the server ended it
    };

    struct Received
    {
        std::shared_ptr<const BrantixCGStreamUtils::VCGData> Data;
        std::uint32_t FrameNumber = 0;
    };

    // What a query needs, taken under the lock; Result is Success when the frame is there.
    struct View
    {
        std::uint32_t Result = 0;
        std::shared_ptr<const StreamFrame> Frame;
        std::shared_ptr<const Core::VAxisMapping> Mapping;
    };

    // The frame callbacks of the connection made as generation.
    void OnConnection(std::uint64_t generation, bool connected);
    void OnFrame(std::uint64_t generation,
                 const std::shared_ptr<BrantixCGStreamUtils::VCGData>& data);

    // Ends the connection state under m_Mutex and wakes every waiter; true when it was connected.
    bool EndLink();
    // Under m_Mutex: a connection that promised keep-alives and brought no packet for the stall
    // timeout is lost (one line); true when it was.
    bool LoseSilentLink();
    // Under m_ControlMutex only: closes and releases the CG client.
    void CloseClient();

    View CurrentView();
    // The subject's segment of the view, or the code that says why there is none.
    const StreamSegment* FindSegment(View& view, const String& subjectName, const String& segmentName);

    // Serialises Connect and Disconnect and guards m_pClient. The client's callbacks never take
    // it, so the client may be disconnected while it is held.
    std::mutex m_ControlMutex;
    std::shared_ptr<BrantixCGStreamUtils::VCGClient> m_pClient;

    // Everything below; never held while calling into the CG client.
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    // Changes with every Connect and Disconnect, so callbacks of an older connection are ignored
    // and waits end.
    std::uint64_t m_Generation = 0;
    Link m_Link = Link::Idle;
    std::deque<Received> m_Queue;
    std::uint32_t m_LastFrameNumber = 0;
    std::shared_ptr<const StreamFrame> m_pCurrent;
    StreamMode::Enum m_Mode = StreamMode::ClientPull;
    std::shared_ptr<const Core::VAxisMapping> m_pMapping;
    // The server's address text of the connection, for the line about its loss.
    std::string m_Address;
    // When the connection last brought a packet of any kind, and whether silence may end it.
    std::chrono::steady_clock::time_point m_LastHeard;
    bool m_KeepAlivesOffered = true;
};

} // namespace CPP
} // namespace BrantixFlowlaneSDK
