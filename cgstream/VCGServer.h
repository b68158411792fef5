// The CG stream server: accepts clients on one TCP endpoint, numbers and buffers the frames it
// is given and announces each to its client connections.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/mutex.hpp>

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VAsioServiceWrapper.h"
#include "VCGServerFanout.h"
#include "VCGServerFrame.h"
#include "VCallback.h"
#include "VControlItems.h"
#include "VMessageLimit.h"
#include "VMultiCallback.h"

namespace BrantixCGStreamUtils
{

class VCGServerStream;

// Lock order: m_ConnectionsMutex, then a connection's locks, then m_FramesMutex or
// m_ObjectsMutex, then a buffered frame's lock; the profile table's and the line limit's locks
// come last. Notifications fire with no server lock held, except from Stop, which closes the
// connections under m_ConnectionsMutex: a callback must not call back into the server.
//
// Threads: the pool of Start runs the accept loop. Each connection lives on a lane, an io
// context with one thread of its own, which runs all of the connection's handlers in order (its
// strand); clients are dealt to the lanes in turn from the first one on, and a lane's thread
// starts with its first client. AddFrame buffers the frame and signals the server's fan-out
// thread, which posts one call to each running lane; each lane starts the writes of its
// connections in place. Connections that send the same delta of a frame share one encoded
// packet. The adding thread so never waits on a lane: not on its io context, whose lock a
// descheduled lane thread may hold, nor on a frame's lock, which an encode holds.
//
// Lines about clients on standard error go through one rate limit: the first of each kind, then
// at most one summary a second.
class VCGServer : public std::enable_shared_from_this<VCGServer>
{
public:
    typedef NotificationSystem::VCallbackPostal<void()> ObjectsChangedNotification;
    typedef NotificationSystem::VMultiCallbackPostal<void()> HapticsChangedNotification;

    static constexpr std::chrono::milliseconds kDefaultKeepAliveInterval{3000};
    // A client that has read nothing for this long while a frame waited for it is closed.
    static constexpr std::chrono::milliseconds kDefaultStallTimeout{10000};
    // Pause before accepting again after the process ran out of descriptors.
    static constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
    // Asked of the kernel for each accepted socket, which doubles it: a client that never reads
    // then pins some 0.6 MB of the host's TCP memory, both ends on loopback counted, where a
    // 4 MB buffer pinned 8 MB.
    static constexpr int kSendBufferSize = 262144;
    // Asked the same way for receiving: a client's packets are at most 64 KB, and a client that
    // leaves is seen to go only once what it queued has been read at its read budget's pace.
    static constexpr int kReceiveBufferSize = 262144;

    // What the server's timeouts, its lines about clients and the clients' request budgets
    // read the time from; another clock than the steady clock lets tests decide when time has
    // passed.
    typedef BrantixCGStream::VMessageLimit::Now Now;

    static std::shared_ptr<VCGServer> Create(Now now = &std::chrono::steady_clock::now);
    virtual ~VCGServer();

    // False when running already, with no thread or no buffer room, or when the endpoint
    // cannot be listened on (the server then stays stopped).
    bool Start(const BrantixCGStream::VObjectEnums& offered, const boost::asio::ip::tcp::endpoint& endpoint,
               uint32_t maxBufferedFrames, uint32_t threadCount);
    // The same; error tells why the endpoint could not be listened on (clear otherwise).
    bool Start(const BrantixCGStream::VObjectEnums& offered, const boost::asio::ip::tcp::endpoint& endpoint,
               uint32_t maxBufferedFrames, uint32_t threadCount, boost::system::error_code& error);
    // Closes every connection and waits for their handlers; false when not running.
    bool Stop();

    // Numbers the frame (from 1, never reset), keeps the newest ones and announces it to the
    // connections through the io threads; no socket is touched on the calling thread. Once
    // running it allocates and frees nothing, with two bounded exceptions: the frame pool grows
    // while lagging connections still hold frames that left the buffer, and once the fan-out thread is
    // so far behind that the room for retired packet caches is full, a dropped frame's cache
    // (the clients' profiles and packets in it) is freed here.
    void AddFrame(std::shared_ptr<VCGServerFrame> frame);
    // For a connection that sent lastFrameNumber: the newest newer frame (latestOnly) or the
    // oldest newer one. False when there is none.
    bool GetFrame(uint64_t& lastFrameNumber, bool latestOnly, std::shared_ptr<VCGServerFrame>& frame);
    void ClearFrames();

    // A connection's requested types changed; added is empty when it closed.
    virtual void OnClientObjectsChanged(const std::string& address, const BrantixCGStream::VObjectEnums& added);
    bool NotifyHapticsChanged();

    // Ended connections count until the first running lane has handled a frame added after they
    // ended: they leave the list after that AddFrame has returned.
    int GetNumberOfConnections();
    // Throws boost::system::system_error when an open connection's address cannot be read.
    void GetClientAddresses(std::vector<std::string>& addresses);
    void GetRequestedObjects(BrantixCGStream::VObjectEnums& objects);
    void GetHaptics(std::set<uint32_t>& haptics);

    ObjectsChangedNotification& ObjectsChangedCallback() { return m_ObjectsChanged; }
    HapticsChangedNotification& HapticsChangedCallback() { return m_HapticsChanged; }

    // Where the server listens (the real port after a start on port 0); unspecified while
    // stopped.
    boost::asio::ip::tcp::endpoint GetLocalEndpoint();
    // Keep-alive interval of the connections accepted from now on.
    void SetKeepAliveInterval(std::chrono::milliseconds interval) { m_KeepAliveInterval = interval.count(); }
    std::chrono::milliseconds GetKeepAliveInterval() const { return std::chrono::milliseconds(m_KeepAliveInterval.load()); }
    // Stall timeout of the connections accepted from now on.
    void SetStallTimeout(std::chrono::milliseconds timeout) { m_StallTimeout = timeout.count(); }
    std::chrono::milliseconds GetStallTimeout() const { return std::chrono::milliseconds(m_StallTimeout.load()); }

protected:
    explicit VCGServer(Now now = &std::chrono::steady_clock::now);

    // The io-service pool of a lane, made when the lane first starts; the seam for tests whose
    // threads cannot start.
    virtual std::unique_ptr<UtilsThreading::VAsioServiceWrapper> CreateLaneService();
    // On a connection's lane, once a client's packet has been read and before what it asks for
    // is applied; the seam for tests that add a frame at that moment or look at what the
    // connection keeps.
    virtual void OnClientPacketRead(VCGServerStream&) {}
    // On a connection's lane, whenever its next read waits for its read budget: as the wait
    // begins and at each look while it lasts. The seam for tests that wait until reading stops.
    virtual void OnClientReadHeld(VCGServerStream&) {}
    // Binds a socket for a client's UDP copies to the source it asked for; the seam for tests
    // whose sources cannot be bound.
    virtual void BindCopySocket(boost::asio::ip::udp::socket& socket, const boost::asio::ip::udp::endpoint& source,
                                boost::system::error_code& error);

private:
    friend class VCGServerStream;
    typedef boost::asio::ip::tcp tcp;
    struct FanOutCall;
    struct Lane;

    // For a connection: as GetFrame, the buffered frame itself; null when there is none.
    std::shared_ptr<VBufferedFrame> GetBufferedFrame(uint64_t& lastFrameNumber, bool latestOnly);
    // The number of the newest frame added so far; 0 before the first.
    uint64_t NewestFrameNumber();
    VPacketPool& PacketPool() { return m_PacketPool; }
    VProfileTable& Profiles() { return m_Profiles; }
    BrantixCGStream::VMessageLimit& PeerMessages() { return m_PeerMessages; }
    std::chrono::steady_clock::time_point CurrentTime() const { return m_Now(); }
    // The fan-out thread: on each signal, a call to every running lane; then it lets go of the
    // caches of the frames that left the buffer.
    void RunFanOut();
    void StopFanOut();
    // On the lane's thread: drops its ended connections and tells the others of the newest
    // frame.
    void FanOut(Lane& lane);
    // Under m_ConnectionsMutex: the next lane in turn whose thread runs or can be started; null
    // when none can.
    Lane* ChooseLane();
    bool StartLane(Lane& lane);
    // Under m_ConnectionsMutex: the lane that drops ended connections from the server's list.
    Lane* FirstRunningLane();
    // Under m_FramesMutex.
    void SetBufferCapacity(std::size_t capacity);
    void DropFrames();

    // Both under m_ConnectionsMutex.
    void StartAccept();
    bool Accepting(const std::shared_ptr<tcp::acceptor>& acceptor) const;

    void HandleAccept(const boost::system::error_code& error, const std::shared_ptr<tcp::socket>& socket,
                      const std::shared_ptr<tcp::acceptor>& acceptor);
    // Moves the accepted socket to the lane and starts its connection there.
    void AddConnection(const std::shared_ptr<tcp::socket>& accepted, Lane& lane);
    void RetryAccept(const std::shared_ptr<tcp::acceptor>& acceptor);

    boost::mutex m_FramesMutex;
    boost::mutex m_ConnectionsMutex;
    BrantixCGStream::VObjectEnums m_OfferedObjects;
    tcp::endpoint m_Endpoint;
    uint32_t m_MaxBufferedFrames = 0;
    uint64_t m_FrameNumber = 0;
    UtilsThreading::VAsioServiceWrapper m_Service;
    // All that can ever run: half the processors, the rest stay for the solver pool.
    const unsigned int m_MaxLanes;
    const std::unique_ptr<Lane[]> m_Lanes;
    // Under m_ConnectionsMutex: where ChooseLane looks first.
    unsigned int m_NextLane = 0;
    std::shared_ptr<tcp::acceptor> m_pAcceptor;
    std::vector<std::weak_ptr<VCGServerStream>> m_Connections;
    // A ring, oldest first from m_FramesHead; its size is the capacity.
    std::vector<std::shared_ptr<VBufferedFrame>> m_Frames;
    std::size_t m_FramesHead = 0;
    std::size_t m_FramesCount = 0;
    VBufferedFramePool m_FramePool;
    // Frames that AddFrame drops leave their caches here for the fan-out thread.
    VRetiredCaches m_RetiredCaches;
    VPacketPool m_PacketPool;
    std::atomic<bool> m_bRunning{false};
    std::thread m_FanOutThread;
    // Posted by AddFrame, unless a signal is pending already; the thread stops once it sees
    // m_bFanOutStop.
    sem_t m_FanOutSignal;
    std::atomic<bool> m_bFanOutPending{false};
    std::atomic<bool> m_bFanOutStop{false};
    BrantixCGStream::VObjectEnums m_RequestedObjects;
    bool m_bRequestedObjectsDirty = false;
    ObjectsChangedNotification m_ObjectsChanged;
    boost::mutex m_ObjectsMutex;
    HapticsChangedNotification m_HapticsChanged;

    // Under m_ConnectionsMutex; on the pool's io service, so declared after it.
    boost::asio::steady_timer m_AcceptRetryTimer;
    // The accept failures of one outage are reported once.
    bool m_bAcceptFailing = false;
    std::atomic<int64_t> m_KeepAliveInterval{kDefaultKeepAliveInterval.count()};
    std::atomic<int64_t> m_StallTimeout{kDefaultStallTimeout.count()};
    VProfileTable m_Profiles;
    const Now m_Now;
    BrantixCGStream::VMessageLimit m_PeerMessages;
};

} // namespace BrantixCGStreamUtils
