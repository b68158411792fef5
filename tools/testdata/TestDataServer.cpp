// The test data server's sending thread and its CG stream server.
#include "TestDataServer.h"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>

#include "VCGServer.h"

namespace TestData
{

// m_Content is built from the same options as m_Options, so the frames it makes follow the
// rate-independent settings while this class handles timing.
Server::Server(const Options& options) : m_Options(options), m_Content(options) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string& error)
{
    if (m_pServer)
    {
        error = "the test data server runs already";
        return false;
    }
    boost::system::error_code invalid;
    // Only dotted IPv4 text parses here; a host name such as "localhost" fails with the error
    // below.
    const auto address = boost::asio::ip::make_address_v4(m_Options.BindAddress, invalid);
    if (invalid)
    {
        error = "not an IPv4 address: " + m_Options.BindAddress;
        return false;
    }
    BrantixCGStream::VObjectEnums offered;
    // Each object type number from 0 through 39 is offered to connecting clients.
    for (uint32_t type = 0; type <= 39; ++type)
        offered.Types.insert(type);
    auto server = BrantixCGStreamUtils::VCGServer::Create();
    if (!server->Start(offered, {address, m_Options.Port}, kBufferedFrames, 1))
    {
        error = "cannot listen on " + m_Options.BindAddress + ":" + std::to_string(m_Options.Port);
        return false;
    }
    // With Port 0 the system picks the port, and the local endpoint reports it, so Port() is right
    // as soon as Start returns.
    m_Port = server->GetLocalEndpoint().port();
    m_pServer = server;
    // The thread is started only after m_pServer is set, because Run calls it without a check.
    m_Sender = std::thread([this] { Run(); });
    return true;
}

void Server::Stop()
{
    {
        // The flag is set under the mutex so that a Run or WaitUntilDone blocked on m_Changed
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStopping = true;
        m_Changed.notify_all();
    }
    // The sender is joined before the stream server stops, so no AddFrame reaches a stopped
    // server.
    if (m_Sender.joinable())
        m_Sender.join();
    if (m_pServer)
        m_pServer->Stop();
}

bool Server::WaitUntilDone()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_bDone || m_bStopping; });
    // True only when the sender ended at the frame limit; a Stop first, or a limit of 0 (where the
    // loop ends only at UINT32_MAX), gives false.
    return m_bDone && m_Options.FrameLimit != 0 && m_FramesSent.load() >= m_Options.FrameLimit;
}

void Server::Run()
{
    using Clock = std::chrono::steady_clock;
    // At Rate 120 the period is 1/120 s, about 8.33 ms, converted to steady-clock ticks.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_Options.Rate));
    auto due = Clock::now();
    for (uint32_t n = 1;; ++n)
    {
        std::shared_ptr<BrantixCGStreamUtils::VCGServerFrame> frame = m_Content.MakeFrame(n);
        if (m_SendObserver)
            m_SendObserver(n);
        m_pServer->AddFrame(std::move(frame));
        m_FramesSent.store(n);
        // A FrameLimit of 0 never equals n, which starts at 1, so only Stop or reaching UINT32_MAX
        // ends the loop; the second case also keeps n from wrapping.
        if (n == m_Options.FrameLimit || n == UINT32_MAX)
            break;
        // A late frame moves the schedule instead of being made up with a burst.
        due = std::max(due + period, Clock::now() - period);
        std::unique_lock<std::mutex> lock(m_Mutex);
        // True means Stop was called; a timeout returns false and the lock is released at the end
        // of the iteration, before the next frame is made.
        if (m_Changed.wait_until(lock, due, [this] { return m_bStopping; }))
            break;
    }
    // m_bDone is set whichever way the loop ended, waking WaitUntilDone.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bDone = true;
    m_Changed.notify_all();
}

void Server::Describe(std::ostream& out) const
{
    // m_Port is 0 until Start succeeds.
    out << "Test data server on " << m_Options.BindAddress << ":" << m_Port << ", " << m_Options.Rate
        << " frames per second, " << (m_Options.YUp ? "y-up flag set" : "y-up flag clear") << '\n';
    if (m_Options.FrameLimit != 0)
        out << "Stops after " << m_Options.FrameLimit << " frames\n";
    m_Content.Describe(out);
}

} // namespace TestData
