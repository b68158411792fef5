// The relay client: receives the data server's own stream items and keeps the newest frame for
// the output frame builder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "VCGClient.h"
#include "VCGData.h"
#include "VItem.h"

class CGRelayClient
{
public:
    // Connects at once, streaming; the connection is never retried.
    CGRelayClient(const std::string& host, uint16_t port);
    ~CGRelayClient();
    CGRelayClient(const CGRelayClient&) = delete;
    CGRelayClient& operator=(const CGRelayClient&) = delete;

    void Connect(const std::string& host, uint16_t port);
    void Stop();

    // A new empty item for the data types 1 to 41 (but 21) and 65001 and the control types
    // 100001 and 100004; null for every other id, which the client then skips.
    static std::shared_ptr<BrantixCGStream::VItem> CreateItem(uint32_t typeId);

    // On the client's io thread.
    void OnFrame(const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame);
    // Replaces a frame not yet taken, which is dropped.
    void SetLatestFrame(const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame);
    // The newest frame received since the previous take, or null.
    std::shared_ptr<BrantixCGStreamUtils::VCGData> TakeLatestFrame();

private:
    std::shared_ptr<BrantixCGStreamUtils::VCGClient> m_pClient;
    // Guards m_pLatest only; held just to exchange the pointer.
    std::mutex m_Mutex;
    std::shared_ptr<BrantixCGStreamUtils::VCGData> m_pLatest;
};
