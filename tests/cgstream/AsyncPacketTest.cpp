// Asynchronous packet reads, writes and datagram sends on loopback sockets.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include <atomic>
#include <cstring>
#include <future>

#include "AsyncPacket.h"
#include "Packet.h"
#include "Sync.h"
#include "VAsioServiceWrapper.h"
#include "VControlItems.h"
#include "WireBytes.h"

using namespace BrantixCGStream;
using boost::asio::ip::tcp;
using boost::asio::ip::udp;
using CGTest::Concat;
using CGTest::Hex;
using TestSupport::Ready;

namespace
{

// Four bytes of value in host byte order, which is how this test builds packet headers.
std::vector<char> U32(uint32_t value)
{
    std::vector<char> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// The header is the marker and the body length, followed by the body; Packet({}) is the eight
// header bytes alone.
std::vector<char> Packet(const std::vector<char>& body)
{
    return Concat({U32(kPacketMarker), U32(uint32_t(body.size())), body});
}

std::vector<char> Pattern(size_t size)
{
    std::vector<char> bytes(size);
    // Deterministic bytes. The i / 251 term shifts the 7-step sequence so that it does not repeat
    // every 256 bytes; byte 256 is 1 where byte 0 is 0.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

// A pool thread serves the receiving side; the test thread plays the peer with blocking calls.
class AsyncPacket : public ::testing::Test
{
protected:
    // Port 0 lets the system pick a free loopback port. The blocking connect queues the
    // connection, so the blocking accept returns at once.
    void SetUp() override
    {
        ASSERT_TRUE(m_Pool.Start(1));
        tcp::acceptor acceptor(*m_Pool.GetIOService(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        m_Peer.connect(acceptor.local_endpoint());
        // Turns off Nagle's algorithm so that one-byte sends leave as separate segments instead of
        // being merged.
        m_Peer.set_option(tcp::no_delay(true));
        acceptor.accept(m_Socket);
    }

    void TearDown() override
    {
        // Closed on the pool's thread, which owns the socket's operations.
        std::promise<void> closed;
        // The test thread waits on the promise, so the socket is closed before the pool stops and
        // before the members are destroyed.
        m_Pool.GetIOService()->post([&] {
            boost::system::error_code ignored;
            m_Socket.close(ignored);
            closed.set_value();
        });
        EXPECT_TRUE(Ready(closed.get_future()));
        EXPECT_TRUE(m_Pool.Stop());
        // Every operation completed exactly once.
        EXPECT_EQ(m_Completions.load(), m_Started);
    }

    std::future<bool> StartRead(uint32_t maxLength)
    {
        // The promise lives in a shared_ptr because the copyable completion handler must still
        // reach it after StartRead returns.
        auto done = std::make_shared<std::promise<bool>>();
        ++m_Started;
        // Every test keeps at most one operation outstanding, since reads and writes all share
        // m_Buffer.
        AsyncReadPacket(m_Socket, m_Buffer, [this, done](bool ok) { Complete(done, ok); }, maxLength);
        return done->get_future();
    }

    std::future<bool> StartWrite()
    {
        auto done = std::make_shared<std::promise<bool>>();
        ++m_Started;
        AsyncWritePacket(m_Socket, m_Buffer, [this, done](bool ok) { Complete(done, ok); });
        return done->get_future();
    }

    // False when the read does not complete.
    bool Read(uint32_t maxLength, bool& ok)
    {
        auto result = StartRead(maxLength);
        if (!Ready(result))
            return false;
        ok = result.get();
        return true;
    }

    void Send(const std::vector<char>& bytes) { boost::asio::write(m_Peer, boost::asio::buffer(bytes)); }

    void Complete(const std::shared_ptr<std::promise<bool>>& done, bool ok)
    {
        // Runs on the pool thread; m_Completions is atomic because TearDown reads it from the test
        // thread.
        m_HandlerThread = boost::this_thread::get_id();
        ++m_Completions;
        done->set_value(ok);
    }

    // Declared before m_Socket, which is built on its io_service; members are constructed in
    // declaration order.
    UtilsThreading::VAsioServiceWrapper m_Pool{"AsyncPacket"};
    tcp::socket m_Socket{*m_Pool.GetIOService()};
    // Never run: the peer socket only makes blocking calls, which need the service just to exist.
    boost::asio::io_service m_PeerService;
    tcp::socket m_Peer{m_PeerService};
    VItemBuffer m_Buffer;
    int m_Started = 0;
    std::atomic<int> m_Completions{0};
    boost::thread::id m_HandlerThread;
};

} // namespace

TEST_F(AsyncPacket, PacketInOneByteWritesArrivesWholeOnThePoolThread)
{
    // An 11-byte body of two 32-bit words and three bytes, which makes 19 bytes with the header.
    const std::vector<char> packet = Packet(Concat({U32(5), U32(3), Hex("41 42 43")}));
    auto read = StartRead(kMaxClientPacketLength);
    for (char byte : packet)
        Send({byte});
    ASSERT_TRUE(Ready(read));
    EXPECT_TRUE(read.get());
    EXPECT_EQ(m_Buffer.Bytes(), packet);
    // Position 0 after completion leaves the buffer ready to be read from its start.
    EXPECT_EQ(m_Buffer.Position(), 0u);
    EXPECT_NE(m_HandlerThread, boost::this_thread::get_id());
}

TEST_F(AsyncPacket, BackToBackPacketsOfEverySizeClass)
{
    // Empty, small, and larger than one body chunk so that the buffer grows as bytes arrive.
    const std::vector<std::vector<char>> packets = {Packet({}), Packet(Pattern(13)), Packet(Pattern(300000)),
                                                    Packet(Pattern(65536)), Packet({})};
    std::vector<char> all;
    for (const auto& packet : packets)
        all.insert(all.end(), packet.begin(), packet.end());
    // Sent from another thread because one blocking write of 365605 bytes could fill the socket
    // buffers before any read has started.
    std::thread peer([&] { Send(all); });
    for (const auto& packet : packets)
    {
        bool ok = false;
        // Each read starts only after the previous one finished, and each packet comes back
        // exactly, so no read takes bytes of the next packet.
        ASSERT_TRUE(Read(kDefaultMaxServerPacketLength, ok));
        EXPECT_TRUE(ok);
        EXPECT_EQ(m_Buffer.Bytes(), packet);
        EXPECT_EQ(m_Buffer.Position(), 0u);
    }
    peer.join();
}

TEST_F(AsyncPacket, PeerClosingInsideTheBodyFailsOnce)
{
    auto read = StartRead(kMaxClientPacketLength);
    // The header promises 100 body bytes, but the peer closes after 10, so the read fails;
    // TearDown checks that it completed once.
    Send(Concat({U32(kPacketMarker), U32(100), Pattern(10)}));
    m_Peer.close();
    ASSERT_TRUE(Ready(read));
    EXPECT_FALSE(read.get());
}

TEST_F(AsyncPacket, LengthOverTheCapIsRefusedOnTheHeaderAlone)
{
    testing::internal::CaptureStderr();
    auto over = StartRead(1024);
    Send(Concat({U32(kPacketMarker), U32(1025), Pattern(100)}));
    ASSERT_TRUE(Ready(over));
    EXPECT_FALSE(over.get());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("1025"), std::string::npos) << said;
    EXPECT_NE(said.find("1024"), std::string::npos) << said;
    // Exactly one line on stderr, naming both the length received and the cap.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // A capacity within the header size shows that no body was allocated for the refused length.
    EXPECT_LE(m_Buffer.Capacity(), kPacketHeaderSize);
}

TEST_F(AsyncPacket, FalseLengthUnderTheCapCostsAboutWhatWasSent)
{
    auto read = StartRead(kDefaultMaxServerPacketLength);
    Send(Concat({U32(kPacketMarker), U32(kDefaultMaxServerPacketLength), Pattern(100)}));
    m_Peer.close();
    ASSERT_TRUE(Ready(read));
    EXPECT_FALSE(read.get());
    // The claimed length is the whole cap, but only 100 bytes arrive. The buffer stays within 128
    // KiB, so it grows with the bytes received rather than with the length in the header.
    EXPECT_LE(m_Buffer.Capacity(), 128u * 1024);
}

TEST_F(AsyncPacket, WrongMarkerDeliversTheHeaderAlone)
{
    // A plain HTTP request: "GET / HT" read as marker and length.
    auto read = StartRead(kDefaultMaxServerPacketLength);
    Send(Hex("47 45 54 20 2F 20 48 54 54 50 2F 31 2E 31 0D 0A 0D 0A"));
    ASSERT_TRUE(Ready(read));
    // The read still succeeds, with only the 8 header bytes; rejecting the marker is left to
    // VPacketReader.
    EXPECT_TRUE(read.get());
    EXPECT_EQ(m_Buffer.Bytes(), Hex("47 45 54 20 2F 20 48 54"));
    EXPECT_EQ(m_Buffer.Position(), 0u);
    EXPECT_FALSE(VPacketReader(m_Buffer).MarkerValid());
}

TEST_F(AsyncPacket, WriteSendsTheWholeVectorWhateverThePosition)
{
    VObjectEnums request;
    for (uint32_t type = 0; type < 40; ++type)
        request.Types.insert(type);
    {
        VPacketWriter writer(m_Buffer);
        writer.WriteItem(request);
        writer.WriteItem(VKeepAlive());
    }
    const std::vector<char> packet = m_Buffer.Bytes();
    // A position in the middle must not shorten the write: every byte from offset 0 goes out.
    m_Buffer.SetPosition(3);
    auto written = StartWrite();
    std::vector<char> received(packet.size());
    boost::asio::read(m_Peer, boost::asio::buffer(received));
    ASSERT_TRUE(Ready(written));
    EXPECT_TRUE(written.get());
    EXPECT_EQ(received, packet);
}

TEST_F(AsyncPacket, WriteToAClosedPeerFails)
{
    m_Buffer.Assign(Packet(Pattern(1 << 20)));
    m_Peer.close();
    // Large enough to outlast the socket buffers, so the reset is seen.
    bool failed = false;
    // Writes repeat, up to 64 times, and stop at the first failure, because a single success does
    // not show the peer is gone.
    for (int i = 0; i < 64 && !failed; ++i)
    {
        auto written = StartWrite();
        ASSERT_TRUE(Ready(written));
        failed = !written.get();
    }
    EXPECT_TRUE(failed);
}

TEST(AsyncPacketDatagram, SendAndSendToDeliverTheWholeVectorAndHoldTheSocket)
{
    UtilsThreading::VAsioServiceWrapper pool("Datagram");
    ASSERT_TRUE(pool.Start(1));
    boost::asio::io_service receiverService;
    udp::socket receiver(receiverService, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));

    VItemBuffer buffer;
    buffer.Assign(Packet(Pattern(1000)));
    // Position 17 must not shorten the datagram either: all 1008 bytes are expected.
    buffer.SetPosition(17);
    for (bool connected : {false, true})
    {
        SCOPED_TRACE(connected);
        auto socket = std::make_shared<udp::socket>(*pool.GetIOService(),
                                                    udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        // A weak_ptr watches the socket after it is moved into the operation. The handler requires
        // it to be alive, so the operation holds the socket until completion.
        std::weak_ptr<udp::socket> held = socket;
        auto done = std::make_shared<std::promise<bool>>();
        auto handler = [done, held](bool ok) { done->set_value(ok && !held.expired()); };
        if (connected)
        {
            socket->connect(receiver.local_endpoint());
            AsyncSendPacket(std::move(socket), buffer, handler);
        }
        else
        {
            AsyncSendPacketTo(std::move(socket), buffer, receiver.local_endpoint(), handler);
        }
        auto sent = done->get_future();
        ASSERT_TRUE(Ready(sent));
        EXPECT_TRUE(sent.get());

        pollfd ready{receiver.native_handle(), POLLIN, 0};
        // Waits up to 60 seconds for the datagram before the blocking receive.
        ASSERT_EQ(::poll(&ready, 1, 60000), 1);
        std::vector<char> datagram(65536);
        // receive returns the datagram's size, which trims the 65536-byte buffer to fit it.
        datagram.resize(receiver.receive(boost::asio::buffer(datagram)));
        EXPECT_EQ(datagram, buffer.Bytes());
        // Released by the operation once it completed.
        EXPECT_TRUE(TestSupport::Eventually([&] { return held.expired(); }));
    }
    EXPECT_TRUE(pool.Stop());
}
