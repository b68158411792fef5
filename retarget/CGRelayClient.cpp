// The relay client: one streaming connection to the data server at a time, made again whenever
// it is lost, and the newest frame kept under a mutex.
#include "CGRelayClient.h"

#include <iostream>
#include <set>

#include "NetworkBackend.h"
#include "VControlItems.h"
#include "VItems.h"

namespace
{

// Streaming: the server pushes every frame.
constexpr int kStreamingMode = 2;

// The client SDK's reconnect pacing, so that the relay and the solved stream come back together.
using Pacing = BrantixFlowlaneSDK::CPP::NetworkBackend;

std::set<uint32_t> RelayedTypes()
{
    BrantixCGStream::VObjectEnums types;
    types.Types = {1, 2, 5, 8, 9, 28, 39};
    for (uint32_t type = 0; type <= 39; ++type)
        types.Types.insert(type);
    return types.Types;
}

} // namespace

CGRelayClient::CGRelayClient(const std::string& host, uint16_t port) : m_Host(host), m_Port(port)
{
    Connect(host, port);
    try
    {
        m_Reconnector = std::thread([this] { RunReconnects(); });
    }
    catch (...)
    {
        // The client's thread calls back into members that are about to go.
        m_pClient->Disconnect();
        throw;
    }
}

CGRelayClient::~CGRelayClient()
{
    // Waits for the io thread, so no frame callback reaches this object afterwards.
    Stop();
    m_pLatest.reset();
    m_pClient.reset();
}

void CGRelayClient::Connect(const std::string& host, uint16_t port)
{
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_LinkMutex);
        generation = ++m_Generation;
        m_Link = Link::Connecting;
        m_AttemptStart = std::chrono::steady_clock::now();
    }
    // The old client's thread ends here, so none of its callbacks comes later; its carried-over
    // items go with it.
    if (m_pClient)
        m_pClient->Disconnect();
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    m_pClient = std::make_shared<BrantixCGStreamUtils::VCGClient>(
        [this, generation](bool connected) { OnConnection(generation, connected); }, &CGRelayClient::CreateItem,
        [this, generation, delivered](const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame) {
            if (generation != m_Generation)
                return;
            if (!delivered->exchange(true))
                OnFirstFrame(generation);
            OnFrame(frame);
        });
    m_pClient->SetFilter(RelayedTypes());
    m_pClient->SetStallTimeout(Pacing::StallTimeout());
    m_pClient->Connect(host, port, kStreamingMode);
}

void CGRelayClient::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_LinkMutex);
        m_bStopping = true;
    }
    m_LinkChanged.notify_all();
    if (m_Reconnector.joinable())
        m_Reconnector.join();
    if (m_pClient)
        m_pClient->Disconnect();
}

std::shared_ptr<BrantixCGStream::VItem> CGRelayClient::CreateItem(uint32_t typeId)
{
    // The item maker covers exactly the relayed table.
    return BrantixCGStream::MakeItem(typeId);
}

void CGRelayClient::OnFrame(const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame) { SetLatestFrame(frame); }

void CGRelayClient::SetLatestFrame(const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame)
{
    const auto received = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pLatest = frame;
    m_LatestReceived = received;
}

std::shared_ptr<BrantixCGStreamUtils::VCGData> CGRelayClient::TakeLatestFrame()
{
    std::chrono::steady_clock::time_point received;
    return TakeLatestFrame(received);
}

std::shared_ptr<BrantixCGStreamUtils::VCGData> CGRelayClient::TakeLatestFrame(
    std::chrono::steady_clock::time_point& received)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A loss is counted together with the drop of its connection's untaken frame.
    m_LossesAtTake = m_Losses;
    received = m_LatestReceived;
    return std::move(m_pLatest);
}

std::shared_ptr<BrantixCGStreamUtils::VCGData> CGRelayClient::StillCurrent(
    std::shared_ptr<BrantixCGStreamUtils::VCGData> taken)
{
    return m_Losses == m_LossesAtTake ? std::move(taken) : nullptr;
}

std::string CGRelayClient::Address() const { return m_Host + ":" + std::to_string(m_Port); }

void CGRelayClient::OnConnection(uint64_t generation, bool connected)
{
    std::lock_guard<std::mutex> lock(m_LinkMutex);
    if (generation != m_Generation || m_bStopping)
        return;
    if (connected && m_Link == Link::Connecting)
        m_Link = Link::Connected;
    else if (!connected && m_Link != Link::Lost)
        MarkLost();
    m_LinkChanged.notify_all();
}

void CGRelayClient::OnFirstFrame(uint64_t generation)
{
    std::lock_guard<std::mutex> lock(m_LinkMutex);
    if (generation != m_Generation || m_bStopping || m_Link != Link::Connected)
        return;
    m_bDelivering = true;
    if (m_bOutageReported)
        std::cerr << "Relay connection to the data server at " << Address() << " is back" << std::endl;
    m_bOutageReported = false;
}

void CGRelayClient::MarkLost()
{
    const bool wasDelivering = m_bDelivering;
    if (m_Link == Link::Connected)
    {
        // Nothing received before the loss goes out after it.
        std::lock_guard<std::mutex> latest(m_Mutex);
        ++m_Losses;
        m_pLatest.reset();
    }
    m_Link = Link::Lost;
    m_bDelivering = false;
    // Failed attempts say nothing more: the drop was reported, or the first connection was
    // never made, which the run goes on without as before. A connection that brought nothing
    // is no return, so a server that accepts and closes at once gives no flood of lines.
    if (wasDelivering && !m_bOutageReported)
    {
        std::cerr << "Relay connection to the data server at " << Address() << " lost; reconnecting" << std::endl;
        m_bOutageReported = true;
    }
}

void CGRelayClient::RunReconnects()
{
    std::unique_lock<std::mutex> lock(m_LinkMutex);
    for (;;)
    {
        if (m_bStopping)
            return;
        if (m_Link == Link::Connected)
        {
            m_LinkChanged.wait(lock, [&] { return m_bStopping || m_Link != Link::Connected; });
            continue;
        }
        if (m_Link == Link::Connecting)
        {
            // A connect that the network does not answer is given up, as the SDK gives it up.
            if (!m_LinkChanged.wait_until(lock, m_AttemptStart + Pacing::kConnectTimeout,
                                          [&] { return m_bStopping || m_Link != Link::Connecting; }))
                MarkLost();
            continue;
        }
        // Lost: against a server that refuses at once, attempts still come no faster than the
        // SDK's.
        if (m_LinkChanged.wait_until(lock, m_AttemptStart + Pacing::kFailedConnectPause, [&] { return m_bStopping; }))
            return;
        lock.unlock();
        Connect(m_Host, m_Port);
        lock.lock();
    }
}
