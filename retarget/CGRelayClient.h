// The relay client: receives the data server's own stream items and keeps the newest frame for
// the output frame builder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "VCGClient.h"
#include "VCGData.h"
#include "VItem.h"

// Connects at once, streaming, and keeps the connection up until Stop: a connection that drops,
// fails or stalls is made again on a thread of its own, paced as the client SDK's reconnect (no
// attempt sooner than the SDK's failed-connect pause after the one before, none waited for
// longer than its connect timeout). Standard error gets one line when a connection that brought
// frames drops and one when a new connection brings its first. A new connection starts clean:
// nothing of the old one is carried into its frames, and a frame of the old one not yet taken
// is dropped.
class CGRelayClient
{
public:
    CGRelayClient(const std::string& host, uint16_t port);
    ~CGRelayClient();
    CGRelayClient(const CGRelayClient&) = delete;
    CGRelayClient& operator=(const CGRelayClient&) = delete;

    // Replaces the connection by a new one; only the constructor and the reconnect thread call it.
    void Connect(const std::string& host, uint16_t port);
    // Ends the reconnects and the connection; returns at once whatever the connection does.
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
    // The same, with the time the frame was received.
    std::shared_ptr<BrantixCGStreamUtils::VCGData> TakeLatestFrame(std::chrono::steady_clock::time_point& received);
    // The frame taken last, or null when its connection has been lost since the take: a pass
    // that waited through an outage must not send the data of before it as new.
    std::shared_ptr<BrantixCGStreamUtils::VCGData> StillCurrent(std::shared_ptr<BrantixCGStreamUtils::VCGData> taken);

private:
    enum class Link
    {
        Connecting,
        Connected,
        Lost,
    };

    // On the client's io thread; callbacks of an older connection are ignored.
    void OnConnection(uint64_t generation, bool connected);
    // On the client's io thread, before the first frame of a connection is stored.
    void OnFirstFrame(uint64_t generation);
    // Under m_LinkMutex: the connection is gone; says so once per outage.
    void MarkLost();
    void RunReconnects();
    std::string Address() const;

    const std::string m_Host;
    const uint16_t m_Port;
    // The connection's client; after construction only the reconnect thread replaces it, and
    // Stop uses it only after that thread has ended.
    std::shared_ptr<BrantixCGStreamUtils::VCGClient> m_pClient;
    // Guards m_pLatest and its time only; held just to exchange them.
    std::mutex m_Mutex;
    std::shared_ptr<BrantixCGStreamUtils::VCGData> m_pLatest;
    std::chrono::steady_clock::time_point m_LatestReceived;
    // Connections lost so far, and their count at the last take (the taker's own).
    std::atomic<uint64_t> m_Losses{0};
    uint64_t m_LossesAtTake = 0;

    // Guards the connection state below; taken before m_Mutex where both are held.
    std::mutex m_LinkMutex;
    std::condition_variable m_LinkChanged;
    // Written under m_LinkMutex; the frame callback reads it without.
    std::atomic<uint64_t> m_Generation{0};
    Link m_Link = Link::Connecting;
    std::chrono::steady_clock::time_point m_AttemptStart;
    // The connection has brought a frame since it was made.
    bool m_bDelivering = false;
    // The loss has been reported and no connection has brought a frame since.
    bool m_bOutageReported = false;
    bool m_bStopping = false;
    std::thread m_Reconnector;
};
