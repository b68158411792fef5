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
      m_HoldTimer(m_pSocket->get_executor()), m_StallTimer(m_pSocket->get_executor()),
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

void VCGServerStream::HoldRead()
{
    m_bReadHeld = true;
    m_HoldTimer.expires_after(kRequestHold);
    auto self = shared_from_this();
    m_HoldTimer.async_wait([self](const boost::system::error_code& error) {
        // Expired just as a newer hold set it again: that one waits on.
        if (!error && self->m_HoldTimer.expiry() <= boost::asio::steady_timer::clock_type::now())
            self->ResumeRead();
    });
}

void VCGServerStream::ResumeRead()
{
    if (!m_bReadHeld)
        return;
    m_bReadHeld = false;
    m_HoldTimer.cancel();
    if (!m_bClosed)
        StartRead();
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
    bool sendNow = false;
    bool changed = false;
    const bool costly = m_ReadBuffer.Size() > BrantixCGStream::kPacketHeaderSize + kCheapPacketLength;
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
                fault = HandleItem(reader, sendNow, changed);
            if (fault.empty() && reader.Malformed())
                fault = reader.Error();
        }
        catch (const std::exception& e)
        {
            fault = e.what();
        }
    }
    if (fault.empty())
    {
        if (sendNow)
        {
            m_RequestFloor = 0;
            TrySendFrame();
        }
        // A client that changes its request faster than frames go out pays for it alone.
        if (changed || costly)
            HoldRead();
        else
            StartRead();
        return;
    }
    Say(kBadRequest, "closing the connection of " + m_AddressText + ": " + fault);
    Close();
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

} // namespace

std::string VCGServerStream::HandleItem(VPacketReader& reader, bool& sendNow, bool& changed)
{
    const uint32_t type = reader.TypeID();
    switch (type)
    {
    case VObjectEnums::kTypeID:
        return UpdateRequest(reader, changed);
    case VRequestFrame::kTypeID:
    {
        VRequestFrame request;
        if (!reader.ReadItem(request))
            return Unreadable(type);
        m_bStreaming = request.Stream != 0;
        m_bRequestPending = request.Stream == 0;
        m_RequestFloor = m_pServer->NewestFrameNumber();
        sendNow = true;
        return std::string();
    }
    case VStartMulticastSender::kTypeID:
    {
        VStartMulticastSender request;
        if (!reader.ReadItem(request))
            return Unreadable(type);
        changed = changed || !m_pMulticastSocket;
        StartMulticastSender(request);
        sendNow = true;
        return std::string();
    }
    case VStopMulticastSender::kTypeID:
        m_pMulticastSocket.reset();
        sendNow = false;
        return std::string();
    case VFilter::kTypeID:
        return UpdateFilter(reader, changed);
    case VTarnHaptics::kTypeID:
    {
        uint32_t count = 0;
        if (PeekCount(m_ReadBuffer, count) && count > kMaxHapticsIds)
            return "a haptics set of " + std::to_string(count) + " ids (at most " + std::to_string(kMaxHapticsIds) +
                   ")";
        VTarnHaptics haptics;
        if (!reader.ReadItem(haptics))
            return Unreadable(type);
        {
            Lock lock(m_ConnectionMutex);
            changed = changed || haptics.Ids != m_Haptics;
            m_Haptics.swap(haptics.Ids);
        }
        auto self = shared_from_this();
        boost::asio::post(m_pSocket->get_executor(),
                          [self] { Guarded([&self] { self->m_pServer->NotifyHapticsChanged(); }); });
        return std::string();
    }
    default:
        // The client's keep-alives and contents included: the server expects none.
        return std::string();
    }
}

std::string VCGServerStream::UpdateRequest(VPacketReader& reader, bool& changed)
{
    uint32_t count = 0;
    if (PeekCount(m_ReadBuffer, count) && count > kMaxRequestedTypes)
        return "a request for " + std::to_string(count) + " types (at most " + std::to_string(kMaxRequestedTypes) +
               ")";
    VObjectEnums requested;
    if (!reader.ReadItem(requested))
        return Unreadable(VObjectEnums::kTypeID);
    if (requested.Types == m_RequestedObjects.Types)
    {
        if (m_bKeepAlive)
            ArmKeepAlive();
        return std::string();
    }
    changed = true;

    for (uint32_t type : requested.Types)
        if (m_RequestedObjects.Types.count(type) == 0)
            m_AddedObjects.insert(type);
    const bool fewer = requested.Types.size() < m_RequestedObjects.Types.size();
    m_RequestedObjects.Types.swap(requested.Types);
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
    return std::string();
}

std::string VCGServerStream::UpdateFilter(VPacketReader& reader, bool& changed)
{
    // The sizes are checked before any tree is built for them: per type a u32 type id, a u32
    // id count and the ids.
    const uint32_t start = m_ReadBuffer.Position();
    const uint64_t end = uint64_t(start) + reader.Length();
    uint32_t types = 0;
    if (m_ReadBuffer.Read(types) && types > kMaxFilterTypes)
        return "a filter of " + std::to_string(types) + " types (at most " + std::to_string(kMaxFilterTypes) + ")";
    uint64_t ids = 0;
    uint32_t type = 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < types && m_ReadBuffer.Read(type) && m_ReadBuffer.Read(count); ++i)
    {
        ids += count;
        const uint64_t next = m_ReadBuffer.Position() + 4 * uint64_t(count);
        if (next > end)
            break;
        m_ReadBuffer.SetPosition(uint32_t(next));
    }
    if (ids > kMaxFilterIds)
        return "a filter of " + std::to_string(ids) + " ids (at most " + std::to_string(kMaxFilterIds) + ")";
    m_ReadBuffer.SetPosition(start);
    VFilter filter;
    if (!reader.ReadItem(filter))
        return Unreadable(VFilter::kTypeID);
    if (filter.Filters == m_Filter.Filters)
        return std::string();
    changed = true;
    m_Filter.Filters.swap(filter.Filters);
    m_pProfile.reset();
    // Items that the old filter held back were never sent: the next frame goes out whole.
    m_pPrevious.reset();
    return std::string();
}

void VCGServerStream::StartMulticastSender(const VStartMulticastSender& request)
{
    if (m_pMulticastSocket)
        return;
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
    boost::asio::dispatch(m_pSocket->get_executor(), [self] {
        self->TrySendFrame();
        // The lane has served its connections once more since a costly packet.
        self->ResumeRead();
    });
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
    m_LastProgress = Clock::now();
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
    m_LastProgress = Clock::now();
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
    m_LastProgress = Clock::now();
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
    const Clock::time_point now = Clock::now();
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
