// The server side of one CG stream client.
#include "VCGServerStream.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <utility>

#include "AsyncPacket.h"
#include "Packet.h"
#include "TcpProgress.h"
#include "VCGServer.h"
#include "VDeviceItems.h"

namespace BrantixCGStreamUtils
{

using boost::asio::ip::address_v4;
using BrantixCGStream::VContents;
using BrantixCGStream::VFilter;
using BrantixCGStream::VKeepAlive;
using BrantixCGStream::VMessageKind;
using BrantixCGStream::VObjectEnums;
using BrantixCGStream::VPacketReader;
using BrantixCGStream::VPacketWriter;
using BrantixCGStream::VRequestFrame;
using BrantixCGStream::VStartMulticastSender;
using BrantixCGStream::VStopMulticastSender;
using BrantixCGStream::VTarnHaptics;

namespace
{

typedef boost::lock_guard<boost::mutex> Lock;
typedef std::chrono::steady_clock Clock;

const VMessageKind kNotCGStream{"connection that sent no CG stream packet",
                                "connections that sent no CG stream packet"};
const VMessageKind kBadRequest{"connection closed for a bad request", "connections closed for a bad request"};
const VMessageKind kStalled{"client closed for reading nothing", "clients closed for reading nothing"};
const VMessageKind kUnsendable{"client whose frame cannot be encoded", "clients whose frame cannot be encoded"};
const VMessageKind kCopiesStopped{"UDP copy stopped", "UDP copies stopped"};

std::string DurationText(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// The callbacks behind the server's notifications belong to its users: a fault of theirs must
// not stop a connection from closing, nor Stop from closing the others.
template <class Notify>
void Guarded(const Notify& notify)
{
    try
    {
        notify();
    }
    catch (const std::exception& e)
    {
        std::cerr << "CG stream server: a notification callback failed: " << e.what() << std::endl;
    }
}

} // namespace

namespace
{

// The client's address as text, and as IPv4 (unspecified when it is not IPv4).
void ReadAddress(boost::asio::ip::tcp::socket& socket, boost::system::error_code& error, std::string& text,
                 address_v4& v4)
{
    const auto remote = socket.remote_endpoint(error);
    if (error)
        return;
    const auto address = remote.address();
    text = address.to_string(error);
    if (error)
        return;
    if (address.is_v4())
        v4 = address.to_v4();
    else if (address.to_v6().is_v4_mapped())
        v4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
}

} // namespace

bool IsAllowedCopyDestination(const address_v4& destination, uint16_t port, const address_v4& clientAddress)
{
    if (port < kFirstCopyPort || destination.is_unspecified())
        return false;
    return destination.is_multicast() || destination == address_v4::broadcast() || destination == clientAddress;
}

// Reading a packet allocates nothing once its buffers have grown: a client may send many
// packets between two applies, and only the last state of each kind is ever built.
struct VCGServerStream::PendingRequests
{
    // The last request item's types, ascending; the types that some request item added to the
    // set before it (each goes out whole once, even when a later item dropped it and another
    // took it back); and whether one had fewer types than the set before it.
    bool hasTypes = false;
    std::vector<uint32_t> types;
    std::vector<uint32_t> added;
    bool fewer = false;
    // The payloads of the last filter and haptics items, checked when read.
    bool hasFilter = false;
    BrantixCGStream::VItemBuffer filter;
    bool hasHaptics = false;
    BrantixCGStream::VItemBuffer haptics;
    bool hasFrameRequest = false;
    bool stream = false;
    // The newest frame when the last frame request was read.
    uint64_t floor = 0;
    // Copies as the items leave them: a stop ends the running ones; a start counts only while
    // no copies run, and one whose socket cannot be opened leaves the next start to try.
    bool copiesStopped = false;
    std::vector<VStartMulticastSender> copyStarts;
    // Copies that a later stop ended before they were set up would have sent a whole frame.
    bool copiesRestarted = false;
    bool sendNow = false;
    // Room for the types computations.
    std::vector<uint32_t> scratch;
    std::vector<uint32_t> merged;

    bool Empty() const
    {
        return !hasTypes && !hasFilter && !hasHaptics && !hasFrameRequest && !copiesStopped && copyStarts.empty() &&
               !sendNow;
    }
    // Forgets what was asked; the room stays.
    void Clear()
    {
        hasTypes = false;
        types.clear();
        added.clear();
        fewer = false;
        hasFilter = false;
        filter.Clear();
        hasHaptics = false;
        haptics.Clear();
        hasFrameRequest = false;
        stream = false;
        floor = 0;
        copiesStopped = false;
        copyStarts.clear();
        copiesRestarted = false;
        sendNow = false;
    }
};

VCGServerStream::VCGServerStream(std::shared_ptr<VCGServer> server, std::shared_ptr<tcp::socket> socket,
                                 const VObjectEnums& offered)
    : m_pServer(std::move(server)), m_pSocket(std::move(socket)), m_KeepAliveTimer(m_pSocket->get_executor()),
      m_HoldTimer(m_pSocket->get_executor()), m_ApplyTimer(m_pSocket->get_executor()),
      m_StallTimer(m_pSocket->get_executor()), m_ReadBudget(m_pServer->CurrentTime(), kReadCapacity, kReadUnitsPerSecond),
      m_ChangeBudget(m_pServer->CurrentTime(), VRequestBudget::kCapacity, kChangeUnitsPerSecond), m_pPending(std::make_unique<PendingRequests>()),
      m_KeepAliveInterval(m_pServer->GetKeepAliveInterval()), m_StallTimeout(m_pServer->GetStallTimeout())
{
    ReadAddress(*m_pSocket, m_AddressError, m_AddressText, m_ClientAddress);
    if (m_AddressError)
        m_AddressText.clear();
    m_OfferedObjects.Types = offered.Types;
    m_OfferedObjects.Types.insert({VKeepAlive::kTypeID, VContents::kTypeID, VFilter::kTypeID});
    VPacketWriter greeting(m_WriteBuffer);
    greeting.WriteItem(m_OfferedObjects);
}

VCGServerStream::~VCGServerStream() = default;

void VCGServerStream::Start()
{
    auto self = shared_from_this();
    boost::asio::post(m_pSocket->get_executor(), [self] { self->WriteGreeting(); });
}

void VCGServerStream::WriteGreeting()
{
    if (m_bClosed)
        return;
    // Nothing else is sent before a request is read, and reading starts after the greeting;
    // the flag only keeps the buffer's single user plain to see.
    m_bWriteInProgress = true;
    auto self = shared_from_this();
    BrantixCGStream::AsyncWritePacket(*m_pSocket, m_WriteBuffer, [self](bool ok) { self->OnGreetingWritten(ok); });
}

void VCGServerStream::OnGreetingWritten(bool ok)
{
    m_bWriteInProgress = false;
    if (!ok)
        return Close();
    if (!m_bClosed)
        StartRead();
}

void VCGServerStream::StartRead()
{
    auto self = shared_from_this();
    BrantixCGStream::AsyncReadPacket(*m_pSocket, m_ReadBuffer, [self](bool ok) { self->OnPacket(ok); },
                                     BrantixCGStream::kMaxClientPacketLength, &m_pServer->PeerMessages());
}

void VCGServerStream::ArmHold(boost::asio::steady_timer& timer, Clock::duration wait, void (VCGServerStream::*ended)())
{
    timer.expires_after(std::min<Clock::duration>(wait, kHoldRecheck));
    auto self = shared_from_this();
    timer.async_wait([self, ended](const boost::system::error_code& error) {
        if (!error)
            ((*self).*ended)();
    });
}

void VCGServerStream::HoldRead(Clock::duration wait)
{
    m_bReadHeld = true;
    ArmHold(m_HoldTimer, wait, &VCGServerStream::OnHoldEnded);
    m_pServer->OnClientReadHeld(*this);
}

void VCGServerStream::OnHoldEnded()
{
    if (!m_bReadHeld || m_bClosed)
        return;
    // A client that follows the protocol is never held. One that has reset the connection is
    // gone: what it queued is not read. One that has ended it sends nothing more: what it queued
    // is at most a receive buffer, read at once, so that its last frame requests are served.
    switch (TcpPeerState(m_pSocket->native_handle()))
    {
    case VTcpPeerState::Reset:
        return Close();
    case VTcpPeerState::Ended:
        m_bPeerEnded = true;
        m_bReadHeld = false;
        return StartRead();
    case VTcpPeerState::Open:
        break;
    }
    const Clock::duration wait = m_ReadBudget.Wait(m_pServer->CurrentTime());
    if (wait > Clock::duration::zero())
        return HoldRead(wait);
    m_bReadHeld = false;
    StartRead();
}

void VCGServerStream::HoldApply(Clock::duration wait)
{
    m_bApplyHeld = true;
    ArmHold(m_ApplyTimer, wait, &VCGServerStream::OnApplyHoldEnded);
}

void VCGServerStream::OnApplyHoldEnded()
{
    if (!m_bApplyHeld || m_bClosed)
        return;
    const Clock::duration wait = m_ChangeBudget.Wait(m_pServer->CurrentTime());
    if (wait > Clock::duration::zero())
        return HoldApply(wait);
    m_bApplyHeld = false;
    ApplyPending();
}

void VCGServerStream::Say(const VMessageKind& kind, const std::string& line)
{
    m_pServer->PeerMessages().Report(kind, "CG stream server: " + line);
}

void VCGServerStream::OnPacket(bool ok)
{
    if (!ok)
        return Close();
    if (m_bClosed)
        return;
    std::string fault;
    bool frameRequested = false;
    {
        VPacketReader reader(m_ReadBuffer);
        if (!reader.MarkerValid())
        {
            // Not a CG stream client: drop the socket without telling the server.
            Say(kNotCGStream, m_AddressText + " sent bytes that are not a CG stream packet; closing the connection");
            ShutSocket();
            return;
        }
        try
        {
            while (fault.empty() && reader.Next())
            {
                frameRequested = frameRequested || reader.TypeID() == VRequestFrame::kTypeID;
                fault = HandleItem(reader);
            }
            if (fault.empty() && reader.Malformed())
                fault = reader.Error();
        }
        catch (const std::exception& e)
        {
            fault = e.what();
        }
    }
    if (!fault.empty())
    {
        Say(kBadRequest, "closing the connection of " + m_AddressText + ": " + fault);
        Close();
        return;
    }
    if (frameRequested)
        m_pPending->floor = m_pServer->NewestFrameNumber();
    m_pServer->OnClientPacketRead(*this);
    // A client that sends more than its budgets allow pays for it alone: its reads or its
    // changes wait, never another client's frames.
    const uint64_t units = (m_ReadBuffer.Size() + kReadBytesPerUnit - 1) / kReadBytesPerUnit;
    const Clock::duration wait = m_ReadBudget.Charge(units, m_pServer->CurrentTime());
    if (m_bApplyHeld)
        ApplyFrameRequest();
    else
        ApplyPending();
    if (wait > Clock::duration::zero() && !m_bPeerEnded)
        HoldRead(std::max<Clock::duration>(wait, kShortestHold));
    else
        StartRead();
}

namespace
{

std::string Unreadable(uint32_t type)
{
    return "an item of type " + std::to_string(type) + " cannot be read";
}

// The count that leads the item at the buffer's position, read ahead so that no set is built for
// a count over its cap; the position stays.
bool PeekCount(BrantixCGStream::VItemBuffer& buffer, uint32_t& count)
{
    const uint32_t start = buffer.Position();
    const bool read = buffer.Read(count);
    buffer.SetPosition(start);
    return read;
}

uint64_t IdsOf(const VFilter& filter)
{
    uint64_t ids = filter.Filters.size();
    for (const auto& entry : filter.Filters)
        ids += entry.second.size();
    return ids;
}

bool SameCopies(const VStartMulticastSender& a, const VStartMulticastSender& b)
{
    return a.DestinationAddress == b.DestinationAddress && a.SourceAddress == b.SourceAddress && a.Port == b.Port;
}

// Steps over a set of u32 where VItemBuffer::ReadSet would read it; false where it would fail.
bool SkipSet(BrantixCGStream::VItemBuffer& buffer)
{
    uint32_t count = 0;
    if (!buffer.Read(count) || uint64_t(count) * 4 > buffer.Remaining())
        return false;
    buffer.SetPosition(buffer.Position() + count * 4);
    return true;
}

// The same for a filter's map of sets.
bool SkipFilter(BrantixCGStream::VItemBuffer& buffer)
{
    uint32_t count = 0;
    if (!buffer.Read(count) || uint64_t(count) * 8 > buffer.Remaining())
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t type = 0;
        if (!buffer.Read(type) || !SkipSet(buffer))
            return false;
    }
    return true;
}

// The current item's payload into payload, if skip finds it whole within the item.
template <class Skip>
bool TakePayload(VPacketReader& reader, BrantixCGStream::VItemBuffer& packet,
                 BrantixCGStream::VItemBuffer& payload, Skip skip)
{
    payload.Assign(packet.Data() + packet.Position(), reader.Length());
    return skip(payload);
}

// A set of u32 as ReadSet reads it, into values in ascending order without repeats; false where
// ReadSet would fail. The position must end within the item.
bool ReadAscending(BrantixCGStream::VItemBuffer& buffer, uint32_t itemEnd, std::vector<uint32_t>& values)
{
    values.clear();
    uint32_t count = 0;
    if (!buffer.Read(count) || uint64_t(count) * 4 > buffer.Remaining())
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t value = 0;
        buffer.Read(value);
        values.push_back(value);
    }
    if (!std::is_sorted(values.begin(), values.end()))
        std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return buffer.Position() <= itemEnd;
}

bool SamePayload(const BrantixCGStream::VItemBuffer& a, const BrantixCGStream::VItemBuffer& b)
{
    return a.Size() == b.Size() && std::equal(a.Data(), a.Data() + a.Size(), b.Data());
}

} // namespace

std::string VCGServerStream::HandleItem(VPacketReader& reader)
{
    PendingRequests& requests = *m_pPending;
    const uint32_t type = reader.TypeID();
    switch (type)
    {
    case VObjectEnums::kTypeID:
    {
        uint32_t count = 0;
        if (PeekCount(m_ReadBuffer, count) && count > kMaxRequestedTypes)
            return "a request for " + std::to_string(count) + " types (at most " +
                   std::to_string(kMaxRequestedTypes) + ")";
        std::vector<uint32_t>& requested = requests.scratch;
        if (!ReadAscending(m_ReadBuffer, m_ReadBuffer.Position() + reader.Length(), requested))
            return Unreadable(type);
        // The set before this item: the last one read, or the one in effect.
        if (!requests.hasTypes)
            requests.types.assign(m_RequestedObjects.Types.begin(), m_RequestedObjects.Types.end());
        const std::vector<uint32_t>& before = requests.types;
        requests.fewer = requests.fewer || requested.size() < before.size();
        // added = (added + (requested - before)) within requested, in order: a type a later item
        // dropped again is not sent, so it is not kept, and added stays within the request's cap.
        std::vector<uint32_t>& merged = requests.merged;
        merged.clear();
        auto added = requests.added.begin();
        auto was = before.begin();
        for (uint32_t value : requested)
        {
            while (was != before.end() && *was < value)
                ++was;
            while (added != requests.added.end() && *added < value)
                ++added;
            const bool isNew = was == before.end() || *was != value;
            if (isNew || (added != requests.added.end() && *added == value))
                merged.push_back(value);
        }
        requests.added.swap(merged);
        requests.types.swap(requested);
        requests.hasTypes = true;
        return std::string();
    }
    case VRequestFrame::kTypeID:
    {
        VRequestFrame request;
        if (!reader.ReadItem(request))
            return Unreadable(type);
        requests.hasFrameRequest = true;
        requests.stream = request.Stream != 0;
        requests.sendNow = true;
        return std::string();
    }
    case VStartMulticastSender::kTypeID:
    {
        VStartMulticastSender request;
        if (!reader.ReadItem(request))
            return Unreadable(type);
        // Copies run for sure only when they ran before and nothing since stopped or may start
        // them; then a start changes nothing.
        const bool running = !requests.copiesStopped && requests.copyStarts.empty() && m_pMulticastSocket;
        auto& starts = requests.copyStarts;
        if (!running && starts.size() < kMaxCopyStarts &&
            std::none_of(starts.begin(), starts.end(),
                         [&request](const VStartMulticastSender& start) { return SameCopies(start, request); }))
            starts.push_back(request);
        requests.sendNow = true;
        return std::string();
    }
    case VStopMulticastSender::kTypeID:
        // Started copies that this stop ends would have sent the next frame whole. A start whose
        // source cannot be bound counts too, though as two packets it would have left the delta:
        // knowing here would take a bind. The data is right either way.
        for (const VStartMulticastSender& start : requests.copyStarts)
            requests.copiesRestarted = requests.copiesRestarted ||
                                       IsAllowedCopyDestination(address_v4(start.DestinationAddress), start.Port,
                                                                m_ClientAddress);
        requests.copiesStopped = true;
        requests.copyStarts.clear();
        requests.sendNow = false;
        return std::string();
    case VFilter::kTypeID:
        // Any filter that fits a packet: its cost is charged to the budget.
        if (!TakePayload(reader, m_ReadBuffer, requests.filter, SkipFilter))
            return Unreadable(type);
        requests.hasFilter = true;
        return std::string();
    case VTarnHaptics::kTypeID:
        if (!TakePayload(reader, m_ReadBuffer, requests.haptics, SkipSet))
            return Unreadable(type);
        requests.hasHaptics = true;
        return std::string();
    default:
        // The client's keep-alives and contents included: the server expects none.
        return std::string();
    }
}

void VCGServerStream::ApplyPending()
{
    PendingRequests& requests = *m_pPending;
    if (requests.Empty())
        return;
    uint64_t cost = 0;
    if (requests.hasTypes)
        cost += UpdateRequest(requests);
    if (requests.hasFilter)
        cost += UpdateFilter(requests.filter);
    cost += UpdateCopies(requests);
    if (requests.hasFrameRequest)
        ApplyFrameRequest();
    else if (requests.sendNow)
    {
        // Copies started: a request left waiting by an earlier stop takes the buffered frame.
        m_RequestFloor = 0;
        TrySendFrame();
    }
    // Last: the haptics set shows that everything before it is in effect.
    if (requests.hasHaptics)
        cost += UpdateHaptics(requests.haptics);
    requests.Clear();
    const Clock::duration wait = m_ChangeBudget.Charge(cost, m_pServer->CurrentTime());
    if (wait > Clock::duration::zero())
        HoldApply(wait);
}

void VCGServerStream::ApplyFrameRequest()
{
    PendingRequests& requests = *m_pPending;
    if (!requests.hasFrameRequest)
        return;
    requests.hasFrameRequest = false;
    m_bStreaming = requests.stream;
    m_bRequestPending = !requests.stream;
    // Left waiting (a copy stop came after it), it is served only by a frame added after it was
    // read, which may have been announced already.
    m_RequestFloor = requests.sendNow ? 0 : requests.floor;
    TrySendFrame();
}

uint64_t VCGServerStream::UpdateRequest(PendingRequests& requests)
{
    const std::set<uint32_t>& current = m_RequestedObjects.Types;
    const bool changed = !std::equal(requests.types.begin(), requests.types.end(), current.begin(), current.end());
    if (!changed && requests.added.empty())
    {
        if (m_bKeepAlive)
            ArmKeepAlive();
        return 0;
    }
    m_AddedObjects.insert(requests.added.begin(), requests.added.end());
    if (changed)
    {
        m_RequestedObjects.Types = std::set<uint32_t>(requests.types.begin(), requests.types.end());
        m_pProfile.reset();
        // Only requested types are sent: the added set stays within the request, and so within
        // its cap, however many requests come before the next frame.
        for (auto type = m_AddedObjects.begin(); type != m_AddedObjects.end();)
            type = m_RequestedObjects.Types.count(*type) != 0 ? std::next(type) : m_AddedObjects.erase(type);
    }
    if (!m_AddedObjects.empty() || requests.fewer)
    {
        {
            Lock published(m_PublishedMutex);
            m_PublishedObjects.Types = m_RequestedObjects.Types;
        }
        VObjectEnums added;
        added.Types = m_AddedObjects;
        auto self = shared_from_this();
        boost::asio::post(m_pSocket->get_executor(), [self, address = m_AddressText, added] {
            Guarded([&] { self->m_pServer->OnClientObjectsChanged(address, added); });
        });
    }
    m_bKeepAlive = m_RequestedObjects.Types.count(VKeepAlive::kTypeID) != 0;
    if (m_bKeepAlive)
        ArmKeepAlive();
    return kChangeCost + m_RequestedObjects.Types.size();
}

uint64_t VCGServerStream::UpdateFilter(BrantixCGStream::VItemBuffer& payload)
{
    if (SamePayload(payload, m_FilterPayload))
        return 0;
    // Checked when it was read.
    VFilter filter;
    payload.SetPosition(0);
    filter.Read(payload);
    std::swap(m_FilterPayload, payload);
    // Set apart from how it came, the same filter changes nothing, but it was read.
    const uint64_t ids = IdsOf(filter);
    if (filter.Filters == m_Filter.Filters)
        return ids;
    m_Filter.Filters.swap(filter.Filters);
    m_pProfile.reset();
    // Items that the old filter held back were never sent: the next frame goes out whole.
    m_pPrevious.reset();
    return kChangeCost + ids;
}

uint64_t VCGServerStream::UpdateHaptics(BrantixCGStream::VItemBuffer& payload)
{
    uint64_t cost = 0;
    if (!SamePayload(payload, m_HapticsPayload))
    {
        VTarnHaptics haptics;
        payload.SetPosition(0);
        haptics.Read(payload);
        std::swap(m_HapticsPayload, payload);
        cost = haptics.Ids.size();
        Lock lock(m_ConnectionMutex);
        if (haptics.Ids != m_Haptics)
            cost += kChangeCost;
        m_Haptics.swap(haptics.Ids);
    }
    auto self = shared_from_this();
    boost::asio::post(m_pSocket->get_executor(),
                      [self] { Guarded([&self] { self->m_pServer->NotifyHapticsChanged(); }); });
    return cost;
}

uint64_t VCGServerStream::UpdateCopies(const PendingRequests& requests)
{
    uint64_t cost = 0;
    // As if they had been set up: the next frame goes out whole, a change like any other.
    if (requests.copiesRestarted)
    {
        m_pPrevious.reset();
        cost += kChangeCost;
    }
    if (requests.copiesStopped && m_pMulticastSocket)
    {
        m_pMulticastSocket.reset();
        cost += kCopySocketCost;
    }
    for (const VStartMulticastSender& start : requests.copyStarts)
    {
        cost += kCopySocketCost;
        if (StartMulticastSender(start))
            break;
    }
    return cost;
}

bool VCGServerStream::StartMulticastSender(const VStartMulticastSender& request)
{
    const address_v4 destination(request.DestinationAddress);
    if (!IsAllowedCopyDestination(destination, request.Port, m_ClientAddress))
        return false;
    auto socket = std::make_shared<udp::socket>(m_pSocket->get_executor());
    boost::system::error_code error;
    socket->open(udp::v4(), error);
    if (!error)
        socket->set_option(udp::socket::reuse_address(true), error);
    if (!error)
        m_pServer->BindCopySocket(*socket, udp::endpoint(address_v4(request.SourceAddress), 0), error);
    if (!error && destination == address_v4::broadcast())
        socket->set_option(udp::socket::broadcast(true), error);
    if (error)
        return false;
    m_MulticastEndpoint = udp::endpoint(destination, request.Port);
    m_pMulticastSocket = std::move(socket);
    // A listener joining now has none of the earlier frames: no type goes out as unchanged.
    m_pPrevious.reset();
    return true;
}

void VCGServerStream::OnNewFrame()
{
    // In place on the connection's own thread, which is where the server's fan-out calls from:
    // the frame was buffered before this call, so TrySendFrame finds it unless a write is under
    // way, whose completion then sends it.
    auto self = shared_from_this();
    boost::asio::dispatch(m_pSocket->get_executor(), [self] { self->TrySendFrame(); });
}

void VCGServerStream::TrySendFrame()
{
    if (m_bClosed || m_bWriteInProgress || !(m_bStreaming || m_bRequestPending))
        return;
    uint64_t seen = m_bRequestPending ? std::max(m_LastFrameNumber, m_RequestFloor) : m_LastFrameNumber;
    const std::shared_ptr<VBufferedFrame> frame = m_pServer->GetBufferedFrame(seen, m_bRequestPending);
    if (!frame)
        return;
    m_LastFrameNumber = seen;
    if (m_bKeepAlive)
        ArmKeepAlive();
    m_bRequestPending = false;
    std::shared_ptr<const VEncodedPacket> packet;
    try
    {
        if (!m_pProfile)
            m_pProfile = m_pServer->Profiles().Intern(m_RequestedObjects.Types, m_Filter);
        packet = frame->Packet(m_pProfile, m_AddedObjects, m_pPrevious.get(), m_pServer->PacketPool());
    }
    catch (const std::exception& e)
    {
        // The frame cannot be encoded for this client: the read that fails on the shut
        // socket closes the connection.
        Say(kUnsendable, "cannot send a frame to " + m_AddressText + ": " + e.what());
        ShutSocket();
        return;
    }
    m_AddedObjects.clear();
    m_pPrevious = frame;
    m_bWriteInProgress = true;

    auto self = shared_from_this();
    const BrantixCGStream::VItemBuffer& bytes = packet->Buffer;
    m_PendingWrites = 1;
    if (m_pMulticastSocket)
    {
        if (bytes.Size() > kMaxDatagram)
        {
            // Datagrams are deltas: after a skipped one the listener would lack items that are
            // sent only once, so the copies end here; the TCP stream goes on.
            std::ostringstream line;
            line << "a frame of " << bytes.Size() << " bytes does not fit a datagram; UDP copies to "
                 << m_MulticastEndpoint << " stopped";
            Say(kCopiesStopped, line.str());
            m_pMulticastSocket.reset();
        }
        else
        {
            m_PendingWrites = 2;
            auto socket = m_pMulticastSocket;
            socket->async_send_to(boost::asio::buffer(bytes.Data(), bytes.Size()), m_MulticastEndpoint,
                                  [self, socket, packet](const boost::system::error_code& error, std::size_t sent) {
                                      self->OnCopySent(!error && sent == packet->Buffer.Size(), socket);
                                  });
        }
    }
    // The packet is shared with other connections and stays unchanged: the write holds it.
    boost::asio::async_write(*m_pSocket, boost::asio::buffer(bytes.Data(), bytes.Size()),
                             [self, packet](const boost::system::error_code& error, std::size_t) {
                                 self->OnFrameWritten(!error);
                             });
    WatchStall();
}

void VCGServerStream::OnFrameWritten(bool ok)
{
    OnFrameWriteEnded(ok);
    if (!ok)
        Close();
}

void VCGServerStream::OnCopySent(bool ok, const std::shared_ptr<udp::socket>& socket)
{
    if (!ok && socket == m_pMulticastSocket)
    {
        std::ostringstream line;
        line << "a UDP copy to " << m_MulticastEndpoint << " failed; copies stopped";
        Say(kCopiesStopped, line.str());
        m_pMulticastSocket.reset();
    }
    OnFrameWriteEnded(true);
}

void VCGServerStream::OnFrameWriteEnded(bool sendNext)
{
    if (--m_PendingWrites != 0)
        return;
    m_bWriteInProgress = false;
    m_LastProgress = m_pServer->CurrentTime();
    // A streaming client gets the next buffered frame at once.
    if (sendNext)
        TrySendFrame();
}

void VCGServerStream::ArmKeepAlive()
{
    // Setting the expiry cancels the wait before.
    m_KeepAliveTimer.expires_after(m_KeepAliveInterval);
    auto self = shared_from_this();
    m_KeepAliveTimer.async_wait([self](const boost::system::error_code& error) { self->OnKeepAliveTimer(error); });
}

void VCGServerStream::OnKeepAliveTimer(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    // Expired just as it was set again: the newer wait takes over.
    if (m_KeepAliveTimer.expiry() > boost::asio::steady_timer::clock_type::now())
        return;
    if (m_bKeepAlive && !m_bSocketShut)
    {
        SendKeepAlive();
        ArmKeepAlive();
    }
}

void VCGServerStream::SendKeepAlive()
{
    if (m_bWriteInProgress || m_bClosed)
        return;
    {
        VPacketWriter packet(m_WriteBuffer);
        packet.WriteItem(VKeepAlive());
    }
    m_bWriteInProgress = true;
    auto self = shared_from_this();
    BrantixCGStream::AsyncWritePacket(*m_pSocket, m_WriteBuffer, [self](bool ok) { self->OnKeepAliveWritten(ok); });
    WatchStall();
}

void VCGServerStream::OnKeepAliveWritten(bool ok)
{
    m_bWriteInProgress = false;
    m_LastProgress = m_pServer->CurrentTime();
    if (ok)
        TrySendFrame();
    else
        Close();
}

void VCGServerStream::WatchStall()
{
    if (m_bStallWatched)
        return;
    m_bStallWatched = true;
    m_LastProgress = m_pServer->CurrentTime();
    TcpBytesAcked(m_pSocket->native_handle(), m_BytesAcked);
    ArmStallCheck();
}

void VCGServerStream::ArmStallCheck()
{
    // Ten looks per timeout: a client is closed within a tenth of it after the timeout.
    m_StallTimer.expires_after(std::max(std::chrono::milliseconds(1), m_StallTimeout / 10));
    auto self = shared_from_this();
    m_StallTimer.async_wait([self](const boost::system::error_code& error) { self->OnStallCheck(error); });
}

void VCGServerStream::OnStallCheck(const boost::system::error_code& error)
{
    m_bStallWatched = false;
    // With no write outstanding nothing waits for the client: the next write watches again.
    if (error == boost::asio::error::operation_aborted || m_bClosed || !m_bWriteInProgress)
        return;
    const Clock::time_point now = m_pServer->CurrentTime();
    uint64_t acked = 0;
    if (TcpBytesAcked(m_pSocket->native_handle(), acked) && acked != m_BytesAcked)
    {
        m_BytesAcked = acked;
        m_LastProgress = now;
    }
    if (now - m_LastProgress >= m_StallTimeout)
    {
        Say(kStalled, "closing the connection of " + m_AddressText + ": it has read nothing for " +
                          DurationText(m_StallTimeout) + " while frames waited for it");
        Close();
        return;
    }
    m_bStallWatched = true;
    ArmStallCheck();
}

void VCGServerStream::Close()
{
    {
        Lock published(m_PublishedMutex);
        m_PublishedObjects.Types.clear();
    }
    m_bClosed = true;
    {
        Lock lock(m_ConnectionMutex);
        m_Haptics.clear();
    }
    // The socket and the timer belong to the strand: run there, at once when this is it.
    auto self = shared_from_this();
    boost::asio::dispatch(m_pSocket->get_executor(), [self] {
        self->ShutSocket();
        self->m_KeepAliveTimer.cancel();
        self->m_HoldTimer.cancel();
        self->m_ApplyTimer.cancel();
        self->m_StallTimer.cancel();
    });
    Guarded([&] { m_pServer->OnClientObjectsChanged(m_AddressText, VObjectEnums()); });
    Guarded([&] { m_pServer->NotifyHapticsChanged(); });
}

VCGServerStream::VFootprint VCGServerStream::Footprint()
{
    const PendingRequests& pending = *m_pPending;
    VFootprint footprint;
    footprint.requestedTypes = m_RequestedObjects.Types.size();
    footprint.addedTypes = m_AddedObjects.size();
    footprint.pendingTypes = pending.types.capacity();
    footprint.pendingAdded = pending.added.capacity();
    footprint.typesRoom = std::max(pending.scratch.capacity(), pending.merged.capacity());
    footprint.filterIds = IdsOf(m_Filter);
    {
        Lock lock(m_ConnectionMutex);
        footprint.hapticsIds = m_Haptics.size();
    }
    footprint.filterPayloads = std::max(m_FilterPayload.Capacity(), pending.filter.Capacity());
    footprint.hapticsPayloads = std::max(m_HapticsPayload.Capacity(), pending.haptics.Capacity());
    footprint.readBuffer = m_ReadBuffer.Capacity();
    footprint.copyStarts = pending.copyStarts.capacity();
    return footprint;
}

BrantixCGStream::VObjectEnums VCGServerStream::GetRequestedObjects()
{
    Lock lock(m_PublishedMutex);
    return m_PublishedObjects;
}

bool VCGServerStream::GetRemoteAddress(std::string& address)
{
    if (m_bSocketShut)
        return false;
    if (m_AddressError)
        throw boost::system::system_error(m_AddressError);
    address = m_AddressText;
    return true;
}

void VCGServerStream::GetHaptics(std::set<uint32_t>& haptics)
{
    Lock lock(m_ConnectionMutex);
    haptics.insert(m_Haptics.begin(), m_Haptics.end());
}

void VCGServerStream::ShutSocket()
{
    boost::system::error_code ignored;
    m_pSocket->shutdown(tcp::socket::shutdown_both, ignored);
    m_bSocketShut = true;
}

} // namespace BrantixCGStreamUtils
