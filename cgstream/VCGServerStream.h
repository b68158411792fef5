// The server side of one CG stream client: greeting, requests, frame deltas, keep-alive and
// UDP copies of the frames.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/mutex.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "VCGServerFrame.h"
#include "VControlItems.h"
#include "VFrameDelta.h"
#include "VItemBuffer.h"

namespace BrantixCGStream
{
class VPacketReader;
}

namespace BrantixCGStreamUtils
{

class VCGServer;

// Whether frame copies may be sent to destination:port for a client at clientAddress
// (unspecified when unknown): a multicast group, the limited broadcast address or the client's
// own address, never port 0. Anything else would let a client aim the stream at a third party.
bool IsAllowedCopyDestination(const boost::asio::ip::address_v4& destination, uint16_t port,
                              const boost::asio::ip::address_v4& clientAddress);

// Lives as long as one of its operations, timer waits or posted calls holds it; the server
// holds it weakly. Lock order: the server's connection list, m_ConnectionMutex, then
// m_PublishedMutex or the server's frame buffer. Close is never called with
// m_ConnectionMutex held.
class VCGServerStream : public std::enable_shared_from_this<VCGServerStream>
{
public:
    // Each requested type costs work on the adding thread every frame; real clients ask for
    // fewer than 50.
    static constexpr std::size_t kMaxRequestedTypes = 1024;
    // Largest UDP payload over IPv4.
    static constexpr std::size_t kMaxDatagram = 65507;

    VCGServerStream(std::shared_ptr<VCGServer> server, std::shared_ptr<boost::asio::ip::tcp::socket> socket,
                    const BrantixCGStream::VObjectEnums& offered);
    ~VCGServerStream();
    VCGServerStream(const VCGServerStream&) = delete;
    VCGServerStream& operator=(const VCGServerStream&) = delete;

    // Sends the greeting; reading begins once it is written.
    void Start();
    // On the adding thread: sends the next frame if the client waits for one.
    void OnNewFrame();
    // Ends the connection and tells the server; may run more than once.
    void Close();

    BrantixCGStream::VObjectEnums GetRequestedObjects();
    // False once the socket is shut; throws boost::system::system_error when the address
    // cannot be read.
    bool GetRemoteAddress(std::string& address);
    // Adds the client's haptics ids.
    void GetHaptics(std::set<uint32_t>& haptics);

private:
    typedef boost::asio::ip::tcp tcp;
    typedef boost::asio::ip::udp udp;

    void OnGreetingWritten(bool ok);
    void StartRead();
    void OnPacket(bool ok);
    // The packet's current item; the fault that ends the connection, or empty.
    std::string HandleItem(BrantixCGStream::VPacketReader& reader, bool& sendNow);
    std::string UpdateRequest(BrantixCGStream::VPacketReader& reader);
    void StartMulticastSender(const BrantixCGStream::VStartMulticastSender& request);

    // Under m_ConnectionMutex from here on.
    void TrySendFrame();
    void BuildFrameDelta(std::shared_ptr<VCGServerFrame> frame);
    void ComposeFramePacket();
    void ArmKeepAlive();
    void SendKeepAlive();
    void ShutSocket();
    std::string AddressText();
    boost::asio::ip::address_v4 ClientAddress();

    void OnFrameWritten(bool ok);
    void OnCopySent(bool ok, const std::shared_ptr<udp::socket>& socket);
    void OnKeepAliveTimer(const boost::system::error_code& error);
    void OnKeepAliveWritten(bool ok);

    boost::mutex m_ConnectionMutex;
    boost::mutex m_PublishedMutex;
    const std::shared_ptr<VCGServer> m_pServer;
    const std::shared_ptr<tcp::socket> m_pSocket;
    udp::endpoint m_MulticastEndpoint;
    std::shared_ptr<udp::socket> m_pMulticastSocket;
    BrantixCGStream::VObjectEnums m_OfferedObjects;
    BrantixCGStream::VObjectEnums m_PublishedObjects;
    BrantixCGStream::VFilter m_Filter;
    std::shared_ptr<VCGServerFrame> m_pLastFrame;
    boost::asio::steady_timer m_KeepAliveTimer;
    uint64_t m_LastFrameNumber = 0;
    bool m_bStreaming = false;
    bool m_bRequestPending = false;
    bool m_bKeepAlive = false;
    bool m_bWriteInProgress = false;
    BrantixCGStream::VItemBuffer m_WriteBuffer;
    BrantixCGStream::VItemBuffer m_ReadBuffer;
    BrantixCGStream::VObjectEnums m_RequestedObjects;
    std::set<uint32_t> m_AddedObjects;
    BrantixCGStream::VContents m_Contents;
    VItemGroups m_CurrentItems;
    VItemGroups m_PreviousItems;
    uint64_t m_PendingWrites = 0;
    std::set<uint32_t> m_Haptics;

    const std::chrono::milliseconds m_KeepAliveInterval;
    // The socket is shut down rather than closed, so that operations still in flight on other
    // threads never meet a closed descriptor; it closes when the connection ends.
    bool m_bSocketShut = false;
    // Close has run: nothing more is sent.
    bool m_bClosed = false;
};

} // namespace BrantixCGStreamUtils
