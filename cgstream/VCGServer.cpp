// The CG stream server: accept loop, frame buffer and the union of requested types.
#include "VCGServer.h"

#include <boost/asio/post.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "Crashwatch.h"
#include "VCGServerStream.h"

namespace BrantixCGStreamUtils
{

using boost::asio::ip::tcp;

namespace
{

using BrantixCGStream::VMessageKind;

const VMessageKind kDroppedClient{"client dropped", "clients dropped"};
const VMessageKind kNoThread{"io thread that cannot start", "io threads that cannot start"};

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
constexpr std::chrono::milliseconds VCGServer::kDefaultStallTimeout;
constexpr std::chrono::milliseconds VCGServer::kAcceptRetryDelay;
constexpr int VCGServer::kSendBufferSize;
constexpr int VCGServer::kReceiveBufferSize;

struct VCGServer::FanOutCall
{
    void operator()() const
    {
        if (const auto owner = server.lock())
            owner->FanOut(*lane);
    }

    // Weak: a call left queued in a stopped io service must not keep the server alive.
    std::weak_ptr<VCGServer> server;
    Lane* lane;
};

struct VCGServer::Lane
{
    // Made under m_ConnectionsMutex before the lane first runs, and kept until the server ends.
    std::unique_ptr<UtilsThreading::VAsioServiceWrapper> service;
    // Set after the service started, cleared by Stop: the fan-out thread posts only to running
    // lanes.
    std::atomic<bool> running{false};
    // Under m_ConnectionsMutex.
    std::vector<std::weak_ptr<VCGServerStream>> connections;
    // On the lane's thread only.
    std::vector<std::shared_ptr<VCGServerStream>> targets;
    // Set while a fan-out call is posted and has not begun.
    std::atomic<bool> pending{false};
};

std::shared_ptr<VCGServer> VCGServer::Create(Now now)
{
    return std::shared_ptr<VCGServer>(new VCGServer(std::move(now)));
}

VCGServer::VCGServer(Now now)
    : m_Endpoint(boost::asio::ip::address_v4::any(), 0), m_Service("CGStreamServer"),
      m_MaxLanes(std::max(1u, std::thread::hardware_concurrency() / 2)), m_Lanes(new Lane[m_MaxLanes]), m_Frames(1),
      m_ObjectsChanged(nullptr), m_HapticsChanged(nullptr), m_AcceptRetryTimer(*m_Service.GetIOService()),
      m_Now(std::move(now)), m_PeerMessages("CG stream server", m_Now)
{
    ::sem_init(&m_FanOutSignal, 0, 0);
}

VCGServer::~VCGServer()
{
    Stop();
    ::sem_destroy(&m_FanOutSignal);
}

void VCGServer::RunFanOut()
{
    Crashwatch::SetThreadName("CGStreamServer");
    for (;;)
    {
        while (::sem_wait(&m_FanOutSignal) != 0 && errno == EINTR)
        {
        }
        if (m_bFanOutStop)
            return;
        // A frame added from here on signals again.
        m_bFanOutPending = false;
        for (unsigned int i = 0; i < m_MaxLanes; ++i)
        {
            Lane& lane = m_Lanes[i];
            if (lane.running.load(std::memory_order_acquire) && !lane.pending.exchange(true))
                boost::asio::post(*lane.service->GetIOService(), FanOutCall{weak_from_this(), &lane});
        }
        m_RetiredCaches.Empty();
        m_PeerMessages.Poll();
    }
}

void VCGServer::StopFanOut()
{
    if (!m_FanOutThread.joinable())
        return;
    m_bFanOutStop = true;
    ::sem_post(&m_FanOutSignal);
    m_FanOutThread.join();
    // The count the thread left unconsumed.
    while (::sem_trywait(&m_FanOutSignal) == 0)
    {
    }
    m_bFanOutPending = false;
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
        SetBufferCapacity(maxBufferedFrames);
        // A frame dropped by each AddFrame, for a few buffers' worth of frames, before the
        // fan-out thread empties them.
        m_RetiredCaches.Reserve(4 * m_Frames.size() + 16);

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
        try
        {
            m_bFanOutStop = false;
            m_FanOutThread = std::thread([this] { RunFanOut(); });
        }
        catch (const std::system_error& e)
        {
            error = boost::system::error_code(e.code().value(), boost::system::system_category());
            boost::system::error_code ignored;
            acceptor->close(ignored);
            m_pAcceptor.reset();
            m_Service.Stop();
            return false;
        }
        m_bRunning = true;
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
        m_bRunning = false;
        boost::system::error_code ignored;
        if (m_pAcceptor)
            m_pAcceptor->close(ignored);
        m_pAcceptor.reset();
        m_AcceptRetryTimer.cancel();
        for (const auto& entry : m_Connections)
            if (auto connection = entry.lock())
                connection->Close();
        m_Connections.clear();
        for (unsigned int i = 0; i < m_MaxLanes; ++i)
        {
            m_Lanes[i].running = false;
            m_Lanes[i].connections.clear();
        }
        m_NextLane = 0;
    }
    // Waits for every handler, timer and posted call of the server and its connections: no
    // accept can add a connection any more, so the lanes are stopped after the pool, and after
    // the thread that posts to them. Every lane whose pool says it runs is stopped, a lane whose
    // start failed half-way included.
    StopFanOut();
    // What the fan-out thread had not let go of yet.
    m_RetiredCaches.Empty();
    m_Service.Stop();
    for (unsigned int i = 0; i < m_MaxLanes; ++i)
    {
        Lane& lane = m_Lanes[i];
        if (lane.service && lane.service->IsRunning())
            lane.service->Stop();
        lane.targets.clear();
    }
    m_PeerMessages.Flush();
    boost::lock_guard<boost::mutex> lock(m_FramesMutex);
    DropFrames();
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
    // Accepted on the pool; the lane is chosen once the client is there.
    auto socket = std::make_shared<tcp::socket>(*m_Service.GetIOService());
    auto self = shared_from_this();
    auto acceptor = m_pAcceptor;
    acceptor->async_accept(*socket, [self, socket, acceptor](const boost::system::error_code& error) {
        self->HandleAccept(error, socket, acceptor);
    });
}

std::unique_ptr<UtilsThreading::VAsioServiceWrapper> VCGServer::CreateLaneService()
{
    return std::make_unique<UtilsThreading::VAsioServiceWrapper>("CGStreamServer");
}

void VCGServer::BindCopySocket(boost::asio::ip::udp::socket& socket, const boost::asio::ip::udp::endpoint& source,
                               boost::system::error_code& error)
{
    socket.bind(source, error);
}

bool VCGServer::StartLane(Lane& lane)
{
    if (!lane.service)
        lane.service = CreateLaneService();
    if (lane.service->Start(1))
        return true;
    // A start that failed half-way leaves the pool running without a thread: end it, so that
    // the lane can start later.
    lane.service->Stop();
    return false;
}

VCGServer::Lane* VCGServer::FirstRunningLane()
{
    for (unsigned int i = 0; i < m_MaxLanes; ++i)
        if (m_Lanes[i].running.load(std::memory_order_relaxed))
            return &m_Lanes[i];
    return nullptr;
}

VCGServer::Lane* VCGServer::ChooseLane()
{
    for (unsigned int tried = 0; tried < m_MaxLanes; ++tried)
    {
        const unsigned int index = (m_NextLane + tried) % m_MaxLanes;
        Lane& lane = m_Lanes[index];
        auto& connections = lane.connections;
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const std::weak_ptr<VCGServerStream>& entry) { return entry.expired(); }),
                          connections.end());
        if (!lane.running)
        {
            if (!StartLane(lane))
            {
                m_PeerMessages.Report(kNoThread, "CG stream server: cannot start another io thread");
                continue;
            }
            // Published after the start: the fan-out thread posts only to running lanes.
            lane.running.store(true, std::memory_order_release);
        }
        m_NextLane = (index + 1) % m_MaxLanes;
        return &lane;
    }
    return nullptr;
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
        if (Lane* lane = ChooseLane())
            AddConnection(socket, *lane);
        else
        {
            m_PeerMessages.Report(kDroppedClient,
                                  "CG stream server: dropped a client: no io thread runs to serve it");
            boost::system::error_code ignored;
            socket->close(ignored);
        }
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

void VCGServer::AddConnection(const std::shared_ptr<tcp::socket>& accepted, Lane& lane)
{
    // The socket's executor is its lane: the connection's handlers run there.
    boost::system::error_code error;
    const tcp protocol = accepted->local_endpoint(error).protocol();
    const tcp::socket::native_handle_type handle = error ? -1 : accepted->release(error);
    if (error)
    {
        m_PeerMessages.Report(kDroppedClient,
                              "CG stream server: dropped a client whose socket cannot be moved (" + error.message() + ")");
        accepted->close(error);
        return;
    }
    auto socket = std::make_shared<tcp::socket>(*lane.service->GetIOService());
    socket->assign(protocol, handle, error);
    if (error)
    {
        ::close(handle);
        m_PeerMessages.Report(kDroppedClient,
                              "CG stream server: dropped a client whose socket cannot be moved (" + error.message() + ")");
        return;
    }
    socket->set_option(tcp::no_delay(true), error);
    if (!error)
        socket->set_option(boost::asio::socket_base::send_buffer_size(kSendBufferSize), error);
    if (!error)
        socket->set_option(boost::asio::socket_base::receive_buffer_size(kReceiveBufferSize), error);
    if (error)
    {
        m_PeerMessages.Report(kDroppedClient, "CG stream server: dropped a client whose socket options cannot be set (" +
                                                  error.message() + ")");
        socket->close(error);
        return;
    }
    try
    {
        auto connection = std::make_shared<VCGServerStream>(shared_from_this(), socket, m_OfferedObjects);
        m_Connections.push_back(connection);
        lane.connections.push_back(connection);
        connection->Start();
    }
    catch (const std::exception& e)
    {
        m_PeerMessages.Report(kDroppedClient, std::string("CG stream server: dropped a client: ") + e.what());
        socket->close(error);
    }
}

void VCGServer::SetBufferCapacity(std::size_t capacity)
{
    capacity = std::max<std::size_t>(capacity, 1);
    if (capacity == m_Frames.size())
        return;
    // The newest frames stay.
    std::vector<std::shared_ptr<VBufferedFrame>> frames(capacity);
    const std::size_t kept = std::min(capacity, m_FramesCount);
    for (std::size_t i = 0; i < kept; ++i)
        frames[i] = std::move(m_Frames[(m_FramesHead + m_FramesCount - kept + i) % m_Frames.size()]);
    DropFrames();
    m_Frames.swap(frames);
    m_FramesCount = kept;
}

void VCGServer::DropFrames()
{
    for (auto& entry : m_Frames)
        if (entry)
        {
            entry->Retire();
            entry.reset();
        }
    m_FramesHead = 0;
    m_FramesCount = 0;
}

void VCGServer::AddFrame(std::shared_ptr<VCGServerFrame> frame)
{
    std::shared_ptr<VBufferedFrame> entry = m_FramePool.Acquire();
    entry->Reset(std::move(frame));
    std::shared_ptr<VBufferedFrame> dropped;
    {
        boost::lock_guard<boost::mutex> lock(m_FramesMutex);
        entry->SetNumber(++m_FrameNumber);
        const std::size_t capacity = m_Frames.size();
        if (m_FramesCount == capacity)
        {
            dropped = std::move(m_Frames[m_FramesHead]);
            m_FramesHead = (m_FramesHead + 1) % capacity;
            --m_FramesCount;
        }
        m_Frames[(m_FramesHead + m_FramesCount) % capacity] = std::move(entry);
        ++m_FramesCount;
    }
    if (dropped)
        dropped->Retire(m_bRunning ? &m_RetiredCaches : nullptr);
    // A lock-free post: the fan-out thread takes it from here.
    if (m_bRunning && !m_bFanOutPending.exchange(true))
        ::sem_post(&m_FanOutSignal);
}

void VCGServer::FanOut(Lane& lane)
{
    // A frame added from here on posts a call of its own.
    lane.pending = false;
    const auto expired = [](const std::weak_ptr<VCGServerStream>& entry) { return entry.expired(); };
    {
        boost::lock_guard<boost::mutex> lock(m_ConnectionsMutex);
        lane.targets.clear();
        for (const auto& entry : lane.connections)
            if (auto connection = entry.lock())
                lane.targets.push_back(std::move(connection));
        lane.connections.erase(std::remove_if(lane.connections.begin(), lane.connections.end(), expired),
                               lane.connections.end());
        // The server's list once per frame, by the first lane that runs, under the lock it holds.
        if (&lane == FirstRunningLane())
            m_Connections.erase(std::remove_if(m_Connections.begin(), m_Connections.end(), expired),
                                m_Connections.end());
    }
    // On this lane's thread the connections start their writes in place.
    for (const auto& connection : lane.targets)
        connection->OnNewFrame();
    lane.targets.clear();
}

std::shared_ptr<VBufferedFrame> VCGServer::GetBufferedFrame(uint64_t& lastFrameNumber, bool latestOnly)
{
    boost::lock_guard<boost::mutex> lock(m_FramesMutex);
    if (m_FramesCount == 0)
        return nullptr;
    const std::size_t capacity = m_Frames.size();
    const auto& newest = m_Frames[(m_FramesHead + m_FramesCount - 1) % capacity];
    if (latestOnly)
    {
        if (newest->Number() <= lastFrameNumber)
            return nullptr;
        lastFrameNumber = newest->Number();
        return newest;
    }
    // Numbers rise by one through the buffer, so the first newer frame sits at a known place.
    const uint64_t oldest = m_Frames[m_FramesHead]->Number();
    const uint64_t next = std::max(lastFrameNumber + 1, oldest);
    if (next > newest->Number())
        return nullptr;
    const auto& entry = m_Frames[(m_FramesHead + std::size_t(next - oldest)) % capacity];
    lastFrameNumber = entry->Number();
    return entry;
}

uint64_t VCGServer::NewestFrameNumber()
{
    boost::lock_guard<boost::mutex> lock(m_FramesMutex);
    return m_FrameNumber;
}

bool VCGServer::GetFrame(uint64_t& lastFrameNumber, bool latestOnly, std::shared_ptr<VCGServerFrame>& frame)
{
    const std::shared_ptr<VBufferedFrame> entry = GetBufferedFrame(lastFrameNumber, latestOnly);
    if (!entry)
        return false;
    frame = entry->Frame();
    return true;
}

void VCGServer::ClearFrames()
{
    boost::lock_guard<boost::mutex> lock(m_FramesMutex);
    DropFrames();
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
