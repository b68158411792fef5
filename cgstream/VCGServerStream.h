// The server side of one CG stream client: greeting, requests, frame deltas, keep-alive and
// UDP copies of the frames.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "VCGServerFanout.h"
#include "VControlItems.h"
#include "VItemBuffer.h"
#include "VMessageLimit.h"
#include "VRequestBudget.h"

namespace BrantixCGStream
{
class VPacketReader;
}

namespace BrantixCGStreamUtils
{

class VCGServer;

// Whether frame copies may be sent to destination:port for a client at clientAddress
// (unspecified when unknown): a multicast group, the limited broadcast address or the client's
// own address, and a port from 1024 up. Anything else would let a client aim the stream at a
// third party, or at the system services of its own host.
bool IsAllowedCopyDestination(const boost::asio::ip::address_v4& destination, uint16_t port,
                              const boost::asio::ip::address_v4& clientAddress);

// Lowest destination port of the UDP copies: below it listen the system's services.
constexpr uint16_t kFirstCopyPort = 1024;

// Lives as long as one of its operations, timer waits or posted calls holds it; the server
// holds it weakly. Every handler, and every operation on its sockets and timer, runs on the
// socket's executor, the server's lane of this connection: one thread, so a strand, and the
// connection's own state needs no lock.
// m_ConnectionMutex guards what other threads read (the haptics ids), m_PublishedMutex the
// published request. Lock order: the server's connection list, m_ConnectionMutex, then
// m_PublishedMutex or the server's frame buffer. Close is never called with m_ConnectionMutex
// held.
class VCGServerStream : public std::enable_shared_from_this<VCGServerStream>
{
public:
    // Each requested type costs work on the io threads every frame; real clients ask for
    // fewer than 50.
    static constexpr std::size_t kMaxRequestedTypes = 1024;
    // What a client sends costs the lane in two budgets (VRequestBudget). Reading: a unit per
    // kReadBytesPerUnit bytes of a packet, at least one a packet; in debt, the next read waits.
    // Changes: for each change of request, filter or haptics set, kChangeCost (a new profile, a
    // notification, a whole frame next) plus a unit per type or id of the new set (a unit per id
    // alone for the same set in other bytes, which is read but changes nothing), kChangeCost for
    // copies started and stopped again (a whole frame next), and kCopySocketCost per UDP socket
    // opened or closed; in debt, the changes read meanwhile wait, and only their last state of
    // each kind is applied once the debt is paid. A frame request and its stream flag are no
    // change: they are applied when read, with the request and filter in effect. So reading and
    // frames go on while changes wait, and a client's newest change is the one that counts.
    static constexpr uint64_t kReadBytesPerUnit = 64;
    // 1 MB read a second: a departed flooder's queue, and what a flooder queued before its last
    // request, are read within seconds.
    static constexpr uint64_t kReadUnitsPerSecond = VRequestBudget::kUnitsPerSecond;
    // A second's refill: more than the largest set-up, and what a flooding client gets read at
    // once is no more than that.
    static constexpr uint64_t kReadCapacity = kReadUnitsPerSecond;
    // Changes refill at half the rate of reading: about one change of a 15,000-id filter every
    // two seconds, with the newest of what came meanwhile applied each time.
    static constexpr uint64_t kChangeUnitsPerSecond = VRequestBudget::kUnitsPerSecond / 2;
    static constexpr uint64_t kChangeCost = 512;
    static constexpr uint64_t kCopySocketCost = 1024;
    // Starts of UDP copies tried in turn when an earlier one's socket cannot be opened; further
    // ones before a stop are not tried.
    static constexpr std::size_t kMaxCopyStarts = 16;
    // A held read or apply looks at the server's clock again at least this often: a clock that
    // tests move by hand has no timer of its own.
    static constexpr std::chrono::milliseconds kHoldRecheck{100};
    // A read held for its budget waits at least this long, so that a client read at its
    // budget's pace is read in bursts, not with a timer for each of its packets.
    static constexpr std::chrono::milliseconds kShortestHold{20};
    // Largest UDP payload over IPv4.
    static constexpr std::size_t kMaxDatagram = 65507;

    // The socket's executor is the connection's strand: an io context run by one thread.
    VCGServerStream(std::shared_ptr<VCGServer> server, std::shared_ptr<boost::asio::ip::tcp::socket> socket,
                    const BrantixCGStream::VObjectEnums& offered);
    ~VCGServerStream();
    VCGServerStream(const VCGServerStream&) = delete;
    VCGServerStream& operator=(const VCGServerStream&) = delete;

    // Sends the greeting; reading begins once it is written.
    void Start();
    // A new frame is buffered. Cheap when the client waits for none or a write is under way
    // (its completion sends the next frame); in place on the connection's own thread, posted
    // there from any other.
    void OnNewFrame();
    // Ends the connection and tells the server; may run more than once, from any thread.
    void Close();

    // What the connection keeps that a client's packets make grow, in elements of its sets and
    // bytes of its buffers, as room held (a container may hold up to twice what it last held);
    // for tests of their bounds. On the connection's lane only.
    struct VFootprint
    {
        // Applied request and its types still to go out whole; the pending request, its added
        // types and the room for computing them.
        std::size_t requestedTypes = 0;
        std::size_t addedTypes = 0;
        std::size_t pendingTypes = 0;
        std::size_t pendingAdded = 0;
        std::size_t typesRoom = 0;
        // Applied filter and haptics ids.
        std::size_t filterIds = 0;
        std::size_t hapticsIds = 0;
        // Bytes: the applied and pending filter and haptics payloads and the read buffer.
        std::size_t filterPayloads = 0;
        std::size_t hapticsPayloads = 0;
        std::size_t readBuffer = 0;
        std::size_t copyStarts = 0;
    };
    VFootprint Footprint();

    BrantixCGStream::VObjectEnums GetRequestedObjects();
    // False once the socket is shut; throws boost::system::system_error when the address
    // could not be read.
    bool GetRemoteAddress(std::string& address);
    // Adds the client's haptics ids.
    void GetHaptics(std::set<uint32_t>& haptics);

private:
    typedef boost::asio::ip::tcp tcp;
    typedef boost::asio::ip::udp udp;

    // What the client asked for since the last apply, played through item by item as they are
    // read: a packet may hold any number of items, and only the last state of each kind counts.
    struct PendingRequests;

    // On the strand from here on.
    void WriteGreeting();
    void OnGreetingWritten(bool ok);
    void StartRead();
    // Calls ended when the wait is over, or after kHoldRecheck if sooner.
    void ArmHold(boost::asio::steady_timer& timer, std::chrono::steady_clock::duration wait,
                 void (VCGServerStream::*ended)());
    // The next read waits until the read budget is out of debt.
    void HoldRead(std::chrono::steady_clock::duration wait);
    void OnHoldEnded();
    void OnPacket(bool ok);
    // Notes the packet's current item in m_Pending; the fault that ends the connection, or
    // empty.
    std::string HandleItem(BrantixCGStream::VPacketReader& reader);
    // Applies m_Pending unless changes wait for the budget, and charges its changes.
    void ApplyPending();
    // Applies m_Pending's frame request and stream flag: no change, so never held. Served with
    // the request and filter in effect.
    void ApplyFrameRequest();
    // The next apply waits until the change budget is out of debt.
    void HoldApply(std::chrono::steady_clock::duration wait);
    void OnApplyHoldEnded();
    // Each returns what it cost in change units.
    uint64_t UpdateRequest(PendingRequests& requests);
    // From the item's payload as it came, read only when it differs from the last one applied.
    uint64_t UpdateFilter(BrantixCGStream::VItemBuffer& payload);
    uint64_t UpdateHaptics(BrantixCGStream::VItemBuffer& payload);
    uint64_t UpdateCopies(const PendingRequests& requests);
    // False when no copies could be set up for the request.
    bool StartMulticastSender(const BrantixCGStream::VStartMulticastSender& request);
    void TrySendFrame();
    void ArmKeepAlive();
    void SendKeepAlive();
    void ShutSocket();
    void OnFrameWritten(bool ok);
    void OnCopySent(bool ok, const std::shared_ptr<udp::socket>& socket);
    // One of the frame's writes has ended; after the last one, the next frame when sendNext.
    void OnFrameWriteEnded(bool sendNext);
    void OnKeepAliveTimer(const boost::system::error_code& error);
    void OnKeepAliveWritten(bool ok);
    // A write has started: the stall check runs while any is outstanding.
    void WatchStall();
    void ArmStallCheck();
    void OnStallCheck(const boost::system::error_code& error);
    // Writes one line through the server's limit of lines about clients.
    void Say(const BrantixCGStream::VMessageKind& kind, const std::string& line);

    boost::mutex m_ConnectionMutex;
    boost::mutex m_PublishedMutex;
    const std::shared_ptr<VCGServer> m_pServer;
    const std::shared_ptr<tcp::socket> m_pSocket;
    // Read once, at the start: other threads ask for them without touching the socket.
    boost::system::error_code m_AddressError;
    std::string m_AddressText;
    boost::asio::ip::address_v4 m_ClientAddress;
    udp::endpoint m_MulticastEndpoint;
    std::shared_ptr<udp::socket> m_pMulticastSocket;
    BrantixCGStream::VObjectEnums m_OfferedObjects;
    BrantixCGStream::VObjectEnums m_PublishedObjects;
    BrantixCGStream::VFilter m_Filter;
    // The payloads of the filter and haptics items applied last: a client that sends the same
    // bytes again changes nothing, and they are not read again.
    BrantixCGStream::VItemBuffer m_FilterPayload;
    BrantixCGStream::VItemBuffer m_HapticsPayload;
    // The request and filter as one value, interned by the server; null after either changed.
    std::shared_ptr<const VDeltaProfile> m_pProfile;
    // The frame sent last, which the next delta is composed against; null when the next frame
    // goes out whole. It keeps its items alive.
    std::shared_ptr<VBufferedFrame> m_pPrevious;
    boost::asio::steady_timer m_KeepAliveTimer;
    boost::asio::steady_timer m_HoldTimer;
    boost::asio::steady_timer m_ApplyTimer;
    boost::asio::steady_timer m_StallTimer;
    VRequestBudget m_ReadBudget;
    VRequestBudget m_ChangeBudget;
    const std::unique_ptr<PendingRequests> m_pPending;
    // A read waits for the read budget (see HoldRead).
    bool m_bReadHeld = false;
    // What is read waits for the change budget (see HoldApply).
    bool m_bApplyHeld = false;
    // The peer's end has arrived while reads were held: the rest is read without holding.
    bool m_bPeerEnded = false;
    bool m_bStallWatched = false;
    // When the peer last took something: a write completed, or it acknowledged more bytes. On
    // the server's clock.
    std::chrono::steady_clock::time_point m_LastProgress;
    uint64_t m_BytesAcked = 0;
    uint64_t m_LastFrameNumber = 0;
    // A single-frame request left waiting is served only by a frame added after it was read:
    // the fan-out may announce older frames to this connection after the request arrived. The
    // newest frame when the request's packet was read.
    uint64_t m_RequestFloor = 0;
    bool m_bStreaming = false;
    bool m_bRequestPending = false;
    bool m_bKeepAlive = false;
    bool m_bWriteInProgress = false;
    // The greeting and keep-alives; frames go out from shared packets.
    BrantixCGStream::VItemBuffer m_WriteBuffer;
    BrantixCGStream::VItemBuffer m_ReadBuffer;
    BrantixCGStream::VObjectEnums m_RequestedObjects;
    std::set<uint32_t> m_AddedObjects;
    uint64_t m_PendingWrites = 0;
    // Under m_ConnectionMutex.
    std::set<uint32_t> m_Haptics;

    const std::chrono::milliseconds m_KeepAliveInterval;
    const std::chrono::milliseconds m_StallTimeout;
    // The socket is shut down rather than closed, so that operations still in flight never meet
    // a closed descriptor; it closes when the connection ends.
    std::atomic<bool> m_bSocketShut{false};
    // Close has run: nothing more is sent.
    std::atomic<bool> m_bClosed{false};
};

} // namespace BrantixCGStreamUtils
