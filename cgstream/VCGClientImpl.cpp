// One connection of the CG stream client: connect, request, read packets into frames.
#include "VCGClientImpl.h"

#include <boost/thread/locks.hpp>

#include <iostream>

#include "AsyncPacket.h"
#include "Packet.h"
#include "VControlItems.h"

namespace BrantixCGStreamUtils
{

using BrantixCGStream::VItemBuffer;
using boost::asio::ip::tcp;

namespace
{

// Requested as the socket's receive buffer size before connecting.
constexpr int kReceiveBufferSize = 4194304;

} // namespace

// Modes 0 and 2 start with a frame request pending, so one is sent right after connecting, while
// mode 1 waits for RequestFrame. The stall timer runs on the connection's own io service.
VCGClientImpl::VCGClientImpl(VCGClient::ConnectionCallback connectionCallback, VCGClient::ItemFactory itemFactory,
                             VCGClient::FrameCallback frameCallback, const std::string& host, uint16_t port, int mode,
                             std::chrono::milliseconds stallTimeout)
    : m_ConnectionCallback(std::move(connectionCallback))
    , m_ItemFactory(std::move(itemFactory))
    , m_FrameCallback(std::move(frameCallback))
    , m_Host(host)
    , m_Port(port)
    , m_Mode(mode)
    , m_StallTimeout(stallTimeout)
    , m_Service("CG Client")
    , m_bRequestPending(mode != 1)
    , m_StallTimer(*m_Service.GetIOService())
{
}

VCGClientImpl::~VCGClientImpl()
{
    // The thread leaves the io service before the socket goes (on its own thread it is left to
    // end by itself once this handler returns).
    m_Service.Stop();
}

// The filter is flagged as changed so that the first SendRequest after connecting sends it. A
// single thread runs every handler, so the handlers below need no lock for the socket state.
void VCGClientImpl::Start(const std::set<uint32_t>& filter)
{
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_Filter = filter;
        m_bFilterChanged = true;
    }
    m_Service.Start(1);
    auto self = shared_from_this();
    m_Service.GetIOService()->post([self, host = m_Host, port = m_Port] {
        self->Guarded([&] { self->ConnectImpl(host, port); });
    });
}

void VCGClientImpl::SetFilter(const std::set<uint32_t>& filter)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    // After Stop nothing more is posted, and an unchanged filter sends nothing.
    if (m_bStopped || filter == m_Filter)
        return;
    m_Filter = filter;
    m_bFilterChanged = true;
    auto self = shared_from_this();
    m_Service.GetIOService()->post([self] { self->Guarded([&] { self->SendRequest(); }); });
}

void VCGClientImpl::RequestFrame()
{
    if (m_Mode != 1)
        return;
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    if (m_bStopped)
        return;
    // Set under the lock and merged by SendRequest with any filter change into one packet.
    m_bRequestPending = true;
    auto self = shared_from_this();
    m_Service.GetIOService()->post([self] { self->Guarded([&] { self->SendRequest(); }); });
}

// A second Stop returns at once because of m_bStopped. The socket is closed by a posted step, so
// that it is touched only on the service thread.
void VCGClientImpl::Stop()
{
    std::shared_ptr<VHostLookup> lookup;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        if (m_bStopped)
            return;
        m_bStopped = true;
        lookup.swap(m_pLookup);
    }
    // Its handler takes m_Mutex.
    if (lookup)
        lookup->Cancel();
    auto self = shared_from_this();
    m_Service.GetIOService()->post([self] { self->Guarded([&] { self->CloseSocket(); }); });
    m_Service.Stop();
}

// Any std::exception from a step is written to standard error and closes the socket, so the owner
// gets the false connection callback.
template <typename Step>
void VCGClientImpl::Guarded(Step step)
{
    try
    {
        step();
    }
    catch (const std::exception& e)
    {
        std::cerr << "CG client connection to " << m_Host << ":" << m_Port << " failed: " << e.what() << std::endl;
        CloseSocket();
    }
}

void VCGClientImpl::ConnectImpl(const std::string& host, uint16_t port)
{
    // The lookup runs on a thread that Stop does not wait for; its answer comes back here.
    auto self = shared_from_this();
    auto lookup = std::make_shared<VHostLookup>(
        [self, port](const std::vector<boost::asio::ip::address>& addresses, const boost::system::error_code& error) {
            // An answer arriving after Stop is dropped. Otherwise the finished lookup is
            // forgotten, so that Stop does not cancel it, and the result moves to the service
            // thread.
            boost::lock_guard<boost::mutex> lock(self->m_Mutex);
            if (self->m_bStopped)
                return;
            self->m_pLookup.reset();
            self->m_Service.GetIOService()->post([self, addresses, error, port] {
                self->Guarded([&] { self->OnResolved(addresses, error, port); });
            });
        });
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        if (m_bStopped)
            return;
        m_pLookup = lookup;
    }
    lookup->Start(host);
}

void VCGClientImpl::OnResolved(const std::vector<boost::asio::ip::address>& addresses,
                               const boost::system::error_code& error, uint16_t port)
{
    // No socket exists yet, so CloseSocket would return before its callback; the failure is
    // therefore reported directly here.
    if (error)
    {
        m_ConnectionCallback(false);
        return;
    }

    boost::asio::io_service& service = *m_Service.GetIOService();
    m_pSocket = std::make_shared<tcp::socket>(service);
    tcp::endpoint endpoint;
    bool opened = false;
    boost::system::error_code failure;
    for (auto address = addresses.begin(); address != addresses.end() && !opened; ++address)
    {
        if (!address->is_v4())
            continue;
        m_pSocket->open(tcp::v4(), failure);
        if (!failure)
        {
            endpoint = tcp::endpoint(*address, port);
            opened = true;
        }
    }
    // The socket object exists here, so CloseSocket still reports false.
    if (!opened)
        return CloseSocket();

    // Each option is tried only while the ones before it succeeded; the first failure closes the
    // socket.
    m_pSocket->set_option(tcp::socket::reuse_address(true), failure);
    if (!failure)
        m_pSocket->set_option(tcp::no_delay(true), failure);
    if (!failure)
        m_pSocket->set_option(tcp::socket::receive_buffer_size(kReceiveBufferSize), failure);
    if (failure)
        return CloseSocket();

    auto self = shared_from_this();
    m_pSocket->async_connect(endpoint, [self](const boost::system::error_code& result) {
        self->Guarded([&] { self->OnConnect(result); });
    });
}

void VCGClientImpl::OnConnect(const boost::system::error_code& error)
{
    // A close that came first (Disconnect) wins over a connect that completed meanwhile.
    if (error || !m_pSocket->is_open())
        return CloseSocket();
    // From here on, SendRequest may write and the stall timer may close the connection.
    m_bConnected = true;
    m_ConnectionCallback(true);
    // The read is armed before the request goes out, so the server's greeting and answers are read
    // as they come.
    ReadPacket();
    SendRequest();
}

void VCGClientImpl::ReadPacket()
{
    // Without a stall timeout there is no timer: the whole packet is just awaited.
    if (m_StallTimeout.count() <= 0)
        return ReadWholePacket();
    // Bytes already here have begun the next packet; otherwise the first one to come does.
    boost::system::error_code error;
    // An error from available() counts as begun, so the read that follows reports it and closes
    // the connection.
    if (m_pSocket->available(error) > 0 || error)
        return OnPacketBegun(boost::system::error_code());
    auto self = shared_from_this();
    m_pSocket->async_wait(tcp::socket::wait_read, [self](const boost::system::error_code& result) {
        self->Guarded([&] { self->OnPacketBegun(result); });
    });
}

void VCGClientImpl::OnPacketBegun(const boost::system::error_code& error)
{
    if (error)
        return CloseSocket();
    // Both the start and the end of a packet bump the serial. For example, a timer armed with
    // serial 5 whose packet completed (serial 6) does nothing if it fires before its cancel lands.
    const uint64_t serial = ++m_StallSerial;
    m_StallTimer.expires_after(m_StallTimeout);
    auto self = shared_from_this();
    m_StallTimer.async_wait([self, serial](const boost::system::error_code& result) {
        self->Guarded([&] { self->OnStallTimer(result, serial); });
    });
    ReadWholePacket();
}

void VCGClientImpl::OnStallTimer(const boost::system::error_code& error, uint64_t serial)
{
    // Also ignores a timer that outlived a close.
    if (error || serial != m_StallSerial || !m_bConnected)
        return;
    std::cerr << "CG client connection to " << m_Host << ":" << m_Port << " stalled: a packet has been incomplete for "
              << m_StallTimeout.count() << " ms; closing the connection" << std::endl;
    CloseSocket();
}

void VCGClientImpl::ReadWholePacket()
{
    auto self = shared_from_this();
    BrantixCGStream::AsyncReadPacket(
        *m_pSocket, m_ReadBuffer, [self](bool ok) { self->Guarded([&] { self->OnPacket(ok); }); },
        BrantixCGStream::kDefaultMaxServerPacketLength);
}

void VCGClientImpl::OnPacket(bool ok)
{
    // Done first, also on failure, so that no stall timer for this packet can close the next one.
    ++m_StallSerial;
    m_StallTimer.cancel();
    if (!ok)
        return CloseSocket();
    auto frame = std::make_shared<VCGData>();
    bool carriesContents = false;
    // The previous frame supplies the items of types the server marks as unchanged.
    const std::string error = ReadFrame(m_ReadBuffer, m_pPreviousData.get(), m_ItemFactory, *frame, carriesContents);
    if (!error.empty())
    {
        std::cerr << "CG client dropped a packet from " << m_Host << ":" << m_Port << " (" << error
                  << "); closing the connection" << std::endl;
        return CloseSocket();
    }
    // A greeting or a keep-alive says nothing about the frame before, so it must not become the
    // source of carried items.
    if (carriesContents)
        m_pPreviousData = frame;
    m_FrameCallback(frame);
    // Mode 0 asks again after every packet; mode 2 streams without asking, and mode 1 waits for
    // RequestFrame.
    if (m_Mode == 0)
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_bRequestPending = true;
    }
    SendRequest();
    // The next read is armed only after the frame callback returns, so packets are handed on in
    // order, one at a time.
    ReadPacket();
}

void VCGClientImpl::SendRequest()
{
    // m_WriteBuffer holds one packet at a time. A request flagged meanwhile stays pending, and
    // OnSendComplete sends it.
    if (m_bWriteInProgress || !m_bConnected)
        return;
    bool sendFilter = false;
    bool requestFrame = false;
    std::set<uint32_t> types;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        if (!m_bRequestPending && !m_bFilterChanged)
            return;
        if (m_bFilterChanged)
        {
            m_bFilterChanged = false;
            sendFilter = true;
            types.swap(m_Filter);
        }
        requestFrame = m_bRequestPending;
        m_bRequestPending = false;
    }

    m_bWriteInProgress = true;
    {
        // Scoped so that the writer ends, and patches the packet's length, before the write
        // starts.
        BrantixCGStream::VPacketWriter packet(m_WriteBuffer);
        if (sendFilter)
        {
            // With 100004 requested, the server names the unchanged types in every frame.
            BrantixCGStream::VObjectEnums request;
            request.Types = std::move(types);
            request.Types.insert(BrantixCGStream::VContents::kTypeID);
            packet.WriteItem(request);
        }
        if (requestFrame)
        {
            BrantixCGStream::VRequestFrame request;
            // Only mode 2 asks the server to stream; the other modes ask for one frame.
            request.Stream = m_Mode == 2 ? 1 : 0;
            packet.WriteItem(request);
        }
    }
    auto self = shared_from_this();
    BrantixCGStream::AsyncWritePacket(*m_pSocket, m_WriteBuffer,
                                      [self](bool ok) { self->Guarded([&] { self->OnSendComplete(ok); }); });
}

void VCGClientImpl::OnSendComplete(bool ok)
{
    // The write flag stays set, so no further write starts on this connection.
    if (!ok)
        return CloseSocket();
    m_bWriteInProgress = false;
    // Sends whatever was flagged while the write was running.
    SendRequest();
}

void VCGClientImpl::CloseSocket()
{
    // A waiting timer would keep the thread in the io service after Stop.
    m_StallTimer.cancel();
    // Before a lookup succeeds there is no socket: nothing to close and no false callback.
    if (!m_pSocket)
        return;
    m_bConnected = false;
    boost::system::error_code ignored;
    m_pSocket->shutdown(tcp::socket::shutdown_both, ignored);
    m_pSocket->close(ignored);
    // Runs on every close of an existing socket, which is why false can come more than once.
    m_ConnectionCallback(false);
}

// Returns an empty string on success, otherwise the reason the packet was refused. Leaving, the
// reader moves the buffer's position to the packet's end.
std::string VCGClientImpl::ReadFrame(VItemBuffer& buffer, const VCGData* previous,
                                     const VCGClient::ItemFactory& itemFactory, VCGData& frame, bool& carriesContents)
{
    using BrantixCGStream::VContents;
    carriesContents = false;
    std::set<uint32_t> unchanged;
    BrantixCGStream::VPacketReader packet(buffer);
    while (packet.Next())
    {
        const uint32_t type = packet.TypeID();
        if (type == VContents::kTypeID)
        {
            // A second one would carry the same items over again.
            if (carriesContents)
                continue;
            VContents contents;
            if (!packet.ReadItem(contents))
                return "item of type 100004 cannot be read";
            carriesContents = true;
            // Each unchanged type takes all items of that type from the previous frame, sharing
            // their pointers and replacing any read earlier in this packet. For example, two
            // previous items of type 7 with Unchanged {7} give this frame those two, and later
            // type-7 items here are skipped.
            unchanged = std::move(contents.Unchanged);
            for (uint32_t carried : unchanged)
            {
                frame.m_Items.erase(carried);
                // With no previous frame, an unchanged type stays empty.
                if (!previous)
                    continue;
                const auto range = previous->m_Items.equal_range(carried);
                for (auto item = range.first; item != range.second; ++item)
                    frame.m_Items.emplace(carried, item->second);
            }
            continue;
        }
        // An unchanged type keeps exactly the items of the frame before.
        if (unchanged.count(type) != 0)
            continue;
        std::shared_ptr<BrantixCGStream::VItem> item = itemFactory(type);
        // A null item is skipped; Next still resumes at the following item.
        if (!item)
            continue;
        if (!packet.ReadItem(*item))
            return "item of type " + std::to_string(type) + " cannot be read";
        frame.m_Items.emplace(type, std::move(item));
    }
    // A wrong marker or a malformed walk always sets Error, so the returned reason is never empty.
    if (!packet.MarkerValid() || packet.Malformed())
        return packet.Error();
    return std::string();
}

} // namespace BrantixCGStreamUtils
