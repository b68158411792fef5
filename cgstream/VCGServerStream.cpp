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

VCGServerStream::VCGServerStream(std::shared_ptr<VCGServer> server, std::shared_ptr<tcp::socket> socket,
                                 const VObjectEnums& offered)
    : m_pServer(std::move(server)), m_pSocket(std::move(socket)), m_KeepAliveTimer(m_pSocket->get_executor()),
      m_HoldTimer(m_pSocket->get_executor()), m_StallTimer(m_pSocket->get_executor()), m_Budget(m_pServer->CurrentTime()),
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

void VCGServerStream::HoldRead(Clock::duration wait)
{
    m_bReadHeld = true;
    m_HoldTimer.expires_after(std::min<Clock::duration>(wait, kHoldRecheck));
    auto self = shared_from_this();
    m_HoldTimer.async_wait([self](const boost::system::error_code& error) {
        if (!error)
            self->OnHoldEnded();
    });
}

void VCGServerStream::OnHoldEnded()
{
    if (!m_bReadHeld || m_bClosed)
        return;
    const Clock::duration wait = m_Budget.Wait(m_pServer->CurrentTime());
    if (wait > Clock::duration::zero())
        return HoldRead(wait);
    m_bReadHeld = false;
    StartRead();
}

void VCGServerStream::Say(const VMessageKind& kind, const std::string& line)
{
    m_pServer->PeerMessages().Report(kind, "CG stream server: " + line);
}

struct VCGServerStream::PacketRequests
{
    bool hasTypes = false;
    std::set<uint32_t> types;
    bool hasFilter = false;
    VFilter filter;
    bool hasHaptics = false;
    std::set<uint32_t> haptics;
    bool hasFrameRequest = false;
    bool stream = false;
    // Copies as the items leave them, played through as the items come: a start while copies
    // run changes nothing, a stop ends them, and a start after a stop begins new ones.
    enum class Copies
    {
        Unchanged,
        Stop,
        Start,
    };
    bool copiesOn = false;
    Copies copies = Copies::Unchanged;
    VStartMulticastSender copiesTo;
    bool sendNow = false;
};

void VCGServerStream::OnPacket(bool ok)
{
    if (!ok)
        return Close();
    if (m_bClosed)
        return;
    std::string fault;
    PacketRequests requests;
    requests.copiesOn = m_pMulticastSocket != nullptr;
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
                fault = HandleItem(reader, requests);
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
    const uint64_t cost = m_ReadBuffer.Size() / 4 + Apply(requests);
    if (requests.sendNow)
    {
        m_RequestFloor = 0;
        TrySendFrame();
    }
    // A client that asks for more than its budget gives pays for it alone, with its next read.
    const Clock::duration wait = m_Budget.Charge(cost, m_pServer->CurrentTime());
    if (wait > Clock::duration::zero())
        HoldRead(wait);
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

} // namespace

std::string VCGServerStream::HandleItem(VPacketReader& reader, PacketRequests& requests)
{
    const uint32_t type = reader.TypeID();
    switch (type)
    {
    case VObjectEnums::kTypeID:
    {
        uint32_t count = 0;
        if (PeekCount(m_ReadBuffer, count) && count > kMaxRequestedTypes)
            return "a request for " + std::to_string(count) + " types (at most " +
                   std::to_string(kMaxRequestedTypes) + ")";
        VObjectEnums requested;
        if (!reader.ReadItem(requested))
            return Unreadable(type);
        requests.hasTypes = true;
        requests.types.swap(requested.Types);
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
        if (!requests.copiesOn)
        {
            requests.copiesOn = true;
            requests.copies = PacketRequests::Copies::Start;
            requests.copiesTo = request;
        }
        requests.sendNow = true;
        return std::string();
    }
    case VStopMulticastSender::kTypeID:
        requests.copiesOn = false;
        requests.copies = PacketRequests::Copies::Stop;
        requests.sendNow = false;
        return std::string();
    case VFilter::kTypeID:
    {
        // Any filter that fits a packet: its cost is charged to the budget.
        VFilter filter;
        if (!reader.ReadItem(filter))
            return Unreadable(type);
        requests.hasFilter = true;
        requests.filter.Filters.swap(filter.Filters);
        return std::string();
    }
    case VTarnHaptics::kTypeID:
    {
        VTarnHaptics haptics;
        if (!reader.ReadItem(haptics))
            return Unreadable(type);
        requests.hasHaptics = true;
        requests.haptics.swap(haptics.Ids);
        return std::string();
    }
    default:
        // The client's keep-alives and contents included: the server expects none.
        return std::string();
    }
}

uint64_t VCGServerStream::Apply(PacketRequests& requests)
{
    uint64_t cost = 0;
    if (requests.hasTypes)
        cost += UpdateRequest(requests.types);
    if (requests.hasFilter)
        cost += UpdateFilter(requests.filter);
    if (requests.hasHaptics)
        cost += UpdateHaptics(requests.haptics);
    cost += UpdateCopies(requests);
    if (requests.hasFrameRequest)
    {
        m_bStreaming = requests.stream;
        m_bRequestPending = !requests.stream;
        // Left waiting (a copy stop came after it), it is served by a frame added from now on;
        // sent now, the packet's end clears the floor.
        if (!requests.sendNow)
            m_RequestFloor = m_pServer->NewestFrameNumber();
    }
    return cost;
}

uint64_t VCGServerStream::UpdateRequest(std::set<uint32_t>& types)
{
    if (types == m_RequestedObjects.Types)
    {
        if (m_bKeepAlive)
            ArmKeepAlive();
        return 0;
    }
    for (uint32_t type : types)
        if (m_RequestedObjects.Types.count(type) == 0)
            m_AddedObjects.insert(type);
    const bool fewer = types.size() < m_RequestedObjects.Types.size();
    m_RequestedObjects.Types.swap(types);
    m_pProfile.reset();
    if (!m_AddedObjects.empty() || fewer)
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

uint64_t VCGServerStream::UpdateFilter(VFilter& filter)
{
    if (filter.Filters == m_Filter.Filters)
        return 0;
    m_Filter.Filters.swap(filter.Filters);
    m_pProfile.reset();
    // Items that the old filter held back were never sent: the next frame goes out whole.
    m_pPrevious.reset();
    return kChangeCost + IdsOf(m_Filter);
}

uint64_t VCGServerStream::UpdateHaptics(std::set<uint32_t>& ids)
{
    uint64_t cost = kChangeCost;
    {
        Lock lock(m_ConnectionMutex);
        if (ids != m_Haptics)
            cost += ids.size();
        m_Haptics.swap(ids);
    }
    auto self = shared_from_this();
    boost::asio::post(m_pSocket->get_executor(),
                      [self] { Guarded([&self] { self->m_pServer->NotifyHapticsChanged(); }); });
    return cost;
}

uint64_t VCGServerStream::UpdateCopies(const PacketRequests& requests)
{
    if (requests.copies == PacketRequests::Copies::Unchanged)
        return 0;
    uint64_t cost = 0;
    if (m_pMulticastSocket)
    {
        m_pMulticastSocket.reset();
        cost += kCopySocketCost;
    }
    if (requests.copies == PacketRequests::Copies::Start)
    {
        StartMulticastSender(requests.copiesTo);
        cost += kCopySocketCost;
    }
    return cost;
}

void VCGServerStream::StartMulticastSender(const VStartMulticastSender& request)
{
    const address_v4 destination(request.DestinationAddress);
    if (!IsAllowedCopyDestination(destination, request.Port, m_ClientAddress))
        return;
    auto socket = std::make_shared<udp::socket>(m_pSocket->get_executor());
    boost::system::error_code error;
    socket->open(udp::v4(), error);
    if (!error)
        socket->set_option(udp::socket::reuse_address(true), error);
    if (!error)
        socket->bind(udp::endpoint(address_v4(request.SourceAddress), 0), error);
    if (!error && destination == address_v4::broadcast())
        socket->set_option(udp::socket::broadcast(true), error);
    if (error)
        return;
    m_MulticastEndpoint = udp::endpoint(destination, request.Port);
    m_pMulticastSocket = std::move(socket);
    // A listener joining now has none of the earlier frames: no type goes out as unchanged.
    m_pPrevious.reset();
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
        self->m_StallTimer.cancel();
    });
    Guarded([&] { m_pServer->OnClientObjectsChanged(m_AddressText, VObjectEnums()); });
    Guarded([&] { m_pServer->NotifyHapticsChanged(); });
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
