// The test data server: a CG stream server fed with synthetic frames at a fixed rate.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "TestDataContent.h"
#include "TestDataOptions.h"

namespace BrantixCGStreamUtils
{
class VCGServer;
} // namespace BrantixCGStreamUtils

namespace TestData
{

// Tests start it in-process on a free port; test_data_server runs it from the command line.
class Server
{
public:
    // The frames a connecting streaming client receives first.
    static constexpr uint32_t kBufferedFrames = 10;

    explicit Server(const Options& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Called on the sending thread right before frame n goes to the CG stream server; set it
    // before Start. Benchmarks take the send time of each frame here.
    void SetSendObserver(std::function<void(uint32_t n)> observer) { m_SendObserver = std::move(observer); }

    // Listens and starts sending; false, with the reason, when it cannot listen. Once only.
    bool Start(std::string& error);
    // Stops sending and closes every connection; also ends a wait. Safe to call more than once.
    void Stop();

    // The port listened on (the chosen one after a start on port 0).
    uint16_t Port() const { return m_Port; }
    uint32_t FramesSent() const { return m_FramesSent.load(); }
    // Waits until the frame limit has been sent or Stop was called; true in the first case.
    bool WaitUntilDone();

    // The address, the rate, the flags and the content.
    void Describe(std::ostream& out) const;

private:
    void Run();

    const Options m_Options;
    Content m_Content;
    std::shared_ptr<BrantixCGStreamUtils::VCGServer> m_pServer;
    uint16_t m_Port = 0;
    std::atomic<uint32_t> m_FramesSent{0};
    std::function<void(uint32_t n)> m_SendObserver;

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bStopping = false;  // m_Mutex
    bool m_bDone = false;      // m_Mutex: the sender has ended
    std::thread m_Sender;
};

} // namespace TestData
