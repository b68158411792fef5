// One connection of the CG stream client: its socket, its thread and its request state.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VAsioServiceWrapper.h"
#include "VCGClient.h"
#include "VCGData.h"
#include "VHostLookup.h"
#include "VItemBuffer.h"

namespace BrantixCGStreamUtils
{

// Lives as long as a posted call or an asynchronous operation holds it; the client holds it
// only weakly. Everything but Start, SetFilter, RequestFrame and Stop runs on its own thread.
class VCGClientImpl : public std::enable_shared_from_this<VCGClientImpl>, boost::noncopyable
{
public:
    VCGClientImpl(VCGClient::ConnectionCallback connectionCallback, VCGClient::ItemFactory itemFactory,
                  VCGClient::FrameCallback frameCallback, const std::string& host, uint16_t port, int mode,
                  std::chrono::milliseconds stallTimeout = std::chrono::milliseconds(0));
    ~VCGClientImpl();

    void Start(const std::set<uint32_t>& filter);
    void SetFilter(const std::set<uint32_t>& filter);
    void RequestFrame();
    // Closes the connection and waits for the thread, unless called on it. A host-name lookup
    // under way is not waited for: its answer is dropped.
    void Stop();

    // Builds the frame of one whole packet. Types that the packet's first VContents names
    // unchanged take the very items of previous (which may be null), once, and items of those
    // types in the packet itself are dropped, so no type outgrows what one packet can hold.
    // Returns why the packet cannot be used, or an empty text. carriesContents: it held a
    // VContents.
    static std::string ReadFrame(BrantixCGStream::VItemBuffer& packet, const VCGData* previous,
                                 const VCGClient::ItemFactory& itemFactory, VCGData& frame, bool& carriesContents);

private:
    void ConnectImpl(const std::string& host, uint16_t port);
    void OnResolved(const std::vector<boost::asio::ip::address>& addresses, const boost::system::error_code& error,
                    uint16_t port);
    void OnConnect(const boost::system::error_code& error);
    // With a stall timeout, the read starts once the packet's first byte is there, and the
    // stall timer with it.
    void ReadPacket();
    void OnPacketBegun(const boost::system::error_code& error);
    void ReadWholePacket();
    void OnStallTimer(const boost::system::error_code& error, uint64_t serial);
    void OnPacket(bool ok);
    void SendRequest();
    void OnSendComplete(bool ok);
    void CloseSocket();
    // Runs one step on the connection's thread; a throwing callback or item ends the connection.
    template <typename Step>
    void Guarded(Step step);

    const VCGClient::ConnectionCallback m_ConnectionCallback;
    const VCGClient::ItemFactory m_ItemFactory;
    const VCGClient::FrameCallback m_FrameCallback;
    const std::string m_Host;
    const uint16_t m_Port;
    const int m_Mode;
    const std::chrono::milliseconds m_StallTimeout;
    UtilsThreading::VAsioServiceWrapper m_Service;
    boost::mutex m_Mutex;
    std::shared_ptr<boost::asio::ip::tcp::socket> m_pSocket;
    // The members below up to m_Filter are the connection thread's, except those m_Mutex guards.
    bool m_bConnected = false;
    bool m_bWriteInProgress = false;
    bool m_bRequestPending;  // m_Mutex
    bool m_bFilterChanged = false;  // m_Mutex
    std::set<uint32_t> m_Filter;  // m_Mutex; emptied when sent
    // m_Mutex; once set, nothing more is posted: the thread may already have left the io
    // service, and a call queued there would hold this object for ever.
    bool m_bStopped = false;
    std::shared_ptr<VHostLookup> m_pLookup;  // m_Mutex
    BrantixCGStream::VItemBuffer m_ReadBuffer;
    BrantixCGStream::VItemBuffer m_WriteBuffer;
    std::shared_ptr<VCGData> m_pPreviousData;
    boost::asio::steady_timer m_StallTimer;
    // Moves on when a packet begins and when it completes, so that a stall timer whose expiry
    // was already queued when its packet completed does nothing.
    uint64_t m_StallSerial = 0;
};

} // namespace BrantixCGStreamUtils
