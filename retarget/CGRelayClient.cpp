// The relay client: one streaming connection to the data server, newest frame kept under a mutex.
#include "CGRelayClient.h"

#include <set>

#include "VControlItems.h"
#include "VItems.h"

namespace
{

// Streaming: the server pushes every frame.
constexpr int kStreamingMode = 2;

std::set<uint32_t> RelayedTypes()
{
    BrantixCGStream::VObjectEnums types;
    types.Types = {1, 2, 5, 8, 9, 28, 39};
    for (uint32_t type = 0; type <= 39; ++type)
        types.Types.insert(type);
    return types.Types;
}

} // namespace

CGRelayClient::CGRelayClient(const std::string& host, uint16_t port) { Connect(host, port); }

CGRelayClient::~CGRelayClient()
{
    // Waits for the io thread, so no frame callback reaches this object afterwards.
    if (m_pClient)
        m_pClient->Disconnect();
    m_pLatest.reset();
    m_pClient.reset();
}

void CGRelayClient::Connect(const std::string& host, uint16_t port)
{
    m_pClient = std::make_shared<BrantixCGStreamUtils::VCGClient>(
        [](bool) {}, &CGRelayClient::CreateItem,
        [this](const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame) { OnFrame(frame); });
    m_pClient->SetFilter(RelayedTypes());
    m_pClient->Connect(host, port, kStreamingMode);
}

void CGRelayClient::Stop()
{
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
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pLatest = frame;
}

std::shared_ptr<BrantixCGStreamUtils::VCGData> CGRelayClient::TakeLatestFrame()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::move(m_pLatest);
}
