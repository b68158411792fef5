// The CG stream server: accept loop, frame buffer and the union of requested types.
#include "VCGServer.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "VCGServerStream.h"

namespace BrantixCGStreamUtils
{

using boost::asio::ip::tcp;

namespace
{

constexpr unsigned int kSendBufferSize = 4194304;

// Accept errors that concern one would-be client only: accept the next one at once.
bool OneClientOnly(const boost::system::error_code& error)
{
    if (error.category() != boost::system::system_category())
        return false;
    switch (error.value())
    {
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EINTR:
    case EAGAIN:
    case EPERM:
        return true;
    default:
        return false;
    }
}

} // namespace

constexpr std::chrono::milliseconds VCGServer::kDefaultKeepAliveInterval;
constexpr std::chrono::milliseconds VCGServer::kAcceptRetryDelay;

std::shared_ptr<VCGServer> VCGServer::Create()
{
    return std::shared_ptr<VCGServer>(new VCGServer());
}

VCGServer::VCGServer()
    : m_Endpoint(boost::asio::ip::address_v4::any(), 0), m_Service("CGStreamServer"), m_ObjectsChanged(nullptr),
      m_HapticsChanged(nullptr), m_AcceptRetryTimer(*m_Service.GetIOService())
{
}

VCGServer::~VCGServer()
{
    Stop();
}

bool VCGServer::Start(const BrantixCGStream::VObjectEnums& offered, const tcp::endpoint& endpoint,
                      uint32_t maxBufferedFrames, uint32_t threadCount)
{
    boost::system::error_code error;
    return Start(offered, endpoint, maxBufferedFrames, threadCount, error);
}

bool VCGServer::Start(const BrantixCGStream::VObjectEnums& offered, const tcp::endpoint& endpoint,
                      uint32_t maxBufferedFrames, uint32_t threadCount, boost::system::error_code& error)
{
    error.clear();
    {
        boost::lock_guard<boost::mutex> connectionsLock(m_ConnectionsMutex);
        boost::lock_guard<boost::mutex> framesLock(m_FramesMutex);
        // A buffer without room could hold no frame to send.
        if (maxBufferedFrames == 0 || !m_Service.Start(threadCount))
            return false;
        m_OfferedObjects.Types = offered.Types;
        m_Endpoint = endpoint;
        m_MaxBufferedFrames = maxBufferedFrames;

        auto acceptor = std::make_shared<tcp::acceptor>(*m_Service.GetIOService());
        acceptor->open(endpoint.protocol(), error);
        if (!error)
            acceptor->set_option(tcp::acceptor::reuse_address(true), error);
        if (!error)
            acceptor->bind(endpoint, error);
        if (!error)
            acceptor->listen(boost::asio::socket_base::max_listen_connections, error);
        if (error)
        {
            boost::system::error_code ignored;
            acceptor->close(ignored);
            m_Service.Stop();
            return false;
        }
        m_pAcceptor = acceptor;
        m_bAcceptFailing = false;
        StartAccept();
    }
    return true;
}

bool VCGServer::Stop()
{
    {
        boost::lock_guard<boost::mutex> lock(m_ConnectionsMutex);
        if (!m_Service.IsRunning())
            return false;
        boost::system::error_code ignored;
        if (m_pAcceptor)
            m_pAcceptor->close(ignored);
        m_pAcceptor.reset();
        m_AcceptRetryTimer.cancel();
        for (const auto& entry : m_Connections)
            if (auto connection = entry.lock())
                connection->Close();
        m_Connections.clear();
    }
    // Waits for every handler, timer and posted call of the server and its connections.
    m_Service.Stop();
    boost::lock_guard<boost::mutex> lock(m_FramesMutex);
    m_Frames.clear();
    return true;
}

bool VCGServer::Accepting(const std::shared_ptr<tcp::acceptor>& acceptor) const
{
    return acceptor && acceptor == m_pAcceptor && acceptor->is_open();
}

void VCGServer::StartAccept()
{
    if (!Accepting(m_pAcceptor))
        return;
    auto socket = std::make_shared<tcp::socket>(*m_Service.GetIOService());
    auto self = shared_from_this();
    auto acceptor = m_pAcceptor;
    acceptor->async_accept(*socket, [self, socket, acceptor](const boost::system::error_code& error) {
        self->HandleAccept(error, socket, acceptor);
    });
}

void VCGServer::HandleAccept(const boost::system::error_code& error, const std::shared_ptr<tcp::socket>& socket,
                             const std::shared_ptr<tcp::acceptor>& acceptor)
{
    boost::lock_guard<boost::mutex> lock(m_ConnectionsMutex);
    if (!Accepting(acceptor))
        return; // stopped: the socket closes with the last pointer to it
    if (!error)
    {
        m_bAcceptFailing = false;
        AddConnection(socket);
        StartAccept();
        return;
    }
    if (OneClientOnly(error))
    {
        StartAccept();
        return;
    }
    // Out of descriptors or memory, or something unforeseen: try again shortly rather than
    // spin on an error that the next accept would meet at once.
    if (!m_bAcceptFailing)
        std::cerr << "CG stream server: cannot accept a client (" << error.message() << "); retrying" << std::endl;
    m_bAcceptFailing = true;
    m_AcceptRetryTimer.expires_after(kAcceptRetryDelay);
    auto self = shared_from_this();
    m_AcceptRetryTimer.async_wait([self, acceptor](const boost::system::error_code& waitError) {
        if (!waitError)
            self->RetryAccept(acceptor);
    });
}

void VCGServer::RetryAccept(const std::shared_ptr<tcp::acceptor>& acceptor)
{
    boost::lock_guard<boost::mutex> lock(m_ConnectionsMutex);
    if (Accepting(acceptor))
        StartAccept();
}

void VCGServer::AddConnection(const std::shared_ptr<tcp::socket>& socket)
{
    boost::system::error_code error;
    socket->set_option(tcp::no_delay(true), error);
    if (!error)
        socket->set_option(boost::asio::socket_base::send_buffer_size(kSendBufferSize), error);
    if (error)
    {
        std::cerr << "CG stream server: dropped a client whose socket options cannot be set (" << error.message()
                  << ")" << std::endl;
        socket->close(error);
        return;
    }
    try
    {
        auto connection = std::make_shared<VCGServerStream>(shared_from_this(), socket, m_OfferedObjects);
        m_Connections.push_back(connection);
        connection->Start();
    }
    catch (const std::exception& e)
    {
        std::cerr << "CG stream server: dropped a client: " << e.what() << std::endl;
        socket->close(error);
    }
}

void VCGServer::AddFrame(std::shared_ptr<VCGServerFrame> frame)
{
    {
        boost::lock_guard<boost::mutex> lock(m_FramesMutex);
        // Before any Start the capacity is 0: one frame is still kept.
        const std::size_t capacity = std::max<uint32_t>(m_MaxBufferedFrames, 1);
        while (m_Frames.size() >= capacity)
            m_Frames.pop_front();
        m_Frames.emplace_back(++m_FrameNumber, std::move(frame));
    }
    boost::lock_guard<boost::mutex> lock(m_ConnectionsMutex);
    for (const auto& entry : m_Connections)
        if (auto connection = entry.lock())
            connection->OnNewFrame();
    m_Connections.erase(std::remove_if(m_Connections.begin(), m_Connections.end(),
                                       [](const std::weak_ptr<VCGServerStream>& entry) { return entry.expired(); }),
                        m_Connections.end());
}

bool VCGServer::GetFrame(uint64_t& lastFrameNumber, bool latestOnly, std::shared_ptr<VCGServerFrame>& frame)
{
    boost::lock_guard<boost::mutex> lock(m_FramesMutex);
    if (m_Frames.empty())
        return false;
    if (latestOnly)
    {
        if (m_Frames.back().first <= lastFrameNumber)
            return false;
        lastFrameNumber = m_Frames.back().first;
        frame = m_Frames.back().second;
        return true;
    }
    // Numbers rise by one through the buffer, so the first newer frame sits at a known place.
    const uint64_t oldest = m_Frames.front().first;
    const uint64_t next = std::max(lastFrameNumber + 1, oldest);
    if (next > m_Frames.back().first)
        return false;
    const auto& entry = m_Frames[std::size_t(next - oldest)];
    lastFrameNumber = entry.first;
    frame = entry.second;
    return true;
}

void VCGServer::ClearFrames()
{
    boost::lock_guard<boost::mutex> lock(m_FramesMutex);
    m_Frames.clear();
}

void VCGServer::OnClientObjectsChanged(const std::string&, const BrantixCGStream::VObjectEnums&)
{
    {
        boost::lock_guard<boost::mutex> lock(m_ObjectsMutex);
        m_bRequestedObjectsDirty = true;
    }
    m_ObjectsChanged.Notify();
}

bool VCGServer::NotifyHapticsChanged()
{
    return m_HapticsChanged.Notify();
}

int VCGServer::GetNumberOfConnections()
{
    boost::lock_guard<boost::mutex> lock(m_ConnectionsMutex);
    return int(m_Connections.size());
}

void VCGServer::GetClientAddresses(std::vector<std::string>& addresses)
{
    addresses.clear();
    boost::lock_guard<boost::mutex> lock(m_ConnectionsMutex);
    for (const auto& entry : m_Connections)
    {
        auto connection = entry.lock();
        std::string address;
        if (connection && connection->GetRemoteAddress(address))
            addresses.push_back(address);
    }
}

void VCGServer::GetRequestedObjects(BrantixCGStream::VObjectEnums& objects)
{
    // The connection list before the union, as everywhere else (Stop closes connections,
    // which mark the union dirty, while it holds the list).
    boost::lock_guard<boost::mutex> connectionsLock(m_ConnectionsMutex);
    boost::lock_guard<boost::mutex> objectsLock(m_ObjectsMutex);
    if (m_bRequestedObjectsDirty)
    {
        m_RequestedObjects.Types.clear();
        for (const auto& entry : m_Connections)
            if (auto connection = entry.lock())
            {
                const auto requested = connection->GetRequestedObjects();
                m_RequestedObjects.Types.insert(requested.Types.begin(), requested.Types.end());
            }
        m_bRequestedObjectsDirty = false;
    }
    objects.Types = m_RequestedObjects.Types;
}

void VCGServer::GetHaptics(std::set<uint32_t>& haptics)
{
    boost::lock_guard<boost::mutex> lock(m_ConnectionsMutex);
    for (const auto& entry : m_Connections)
        if (auto connection = entry.lock())
            connection->GetHaptics(haptics);
}

tcp::endpoint VCGServer::GetLocalEndpoint()
{
    boost::lock_guard<boost::mutex> lock(m_ConnectionsMutex);
    boost::system::error_code error;
    if (!m_pAcceptor)
        return tcp::endpoint();
    const tcp::endpoint local = m_pAcceptor->local_endpoint(error);
    return error ? tcp::endpoint() : local;
}

} // namespace BrantixCGStreamUtils
