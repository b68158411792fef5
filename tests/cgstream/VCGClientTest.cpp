// The CG stream client against a server socket that the test thread plays step by step.
#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "BlockingResolver.h"
#include "CGPacket.h"
#include "ClientRecorder.h"
#include "Packet.h"
#include "Sync.h"
#include "Threads.h"
#include "VCGClient.h"
#include "VItems.h"
#include "WireBytes.h"

using namespace BrantixCGStream;
using BrantixCGStreamUtils::VCGClient;
using BrantixCGStreamUtils::VCGData;
using boost::asio::ip::tcp;
using CGTest::Concat;
using CGTest::Hex;
using CGTest::ItemsOf;
using CGTest::ToHex;
using TestSupport::CountThreadsNamed;
using TestSupport::Eventually;
using TestSupport::PacketOf;

namespace
{

// Waits for the descriptor to become readable and is true only when poll reports it ready; a
// timeout (0) or a poll error (-1) both give false. A listening socket is readable when a
// connection is waiting, and a connected one also becomes readable at end of stream or on a reset.
bool Readable(int fd, std::chrono::milliseconds wait = TestSupport::kGenerousWait)
{
    pollfd ready{fd, POLLIN, 0};
    const int ms = int(wait.count());
    return ::poll(&ready, 1, ms) == 1;
}

// The server end of one connection, with blocking calls that give up after a generous wait.
class ScriptedServer
{
public:
    // The acceptor is bound to port 0 on loopback, so the system picks the port; tests read it
    // here and pass it to the client.
    uint16_t Port() const { return m_Acceptor.local_endpoint().port(); }

    bool Accept(std::chrono::milliseconds wait = TestSupport::kGenerousWait)
    {
        // Waiting for readability first keeps accept from blocking the test thread forever when
        // the client never connects.
        if (!Readable(m_Acceptor.native_handle(), wait))
            return false;
        // Only one connection is kept: a second Accept would reuse m_Socket.
        m_Acceptor.accept(m_Socket);
        return true;
    }

    // One whole packet from the client; empty when none came.
    std::vector<char> ReadPacket()
    {
        // The header is read first so its length field can size the rest; the marker is not
        // checked here but stays in the returned bytes, so tests compare it through the hex.
        std::vector<char> packet(kPacketHeaderSize);
        if (!ReadExactly(packet.data(), kPacketHeaderSize))
            return {};
        uint32_t length = 0;
        // memcpy reads the length in host order, which matches the little-endian wire form on the
        // hosts these tests run on: bytes 0C 00 00 00 give 12.
        std::memcpy(&length, packet.data() + 4, 4);
        // An oversized length returns empty before the resize, so a bad header cannot make the
        // buffer grow to gigabytes.
        if (length > kMaxClientPacketLength)
            return {};
        packet.resize(kPacketHeaderSize + length);
        if (!ReadExactly(packet.data() + kPacketHeaderSize, length))
            return {};
        return packet;
    }

    // Reads until the client has closed its end; false when it does not.
    bool ClosedByClient()
    {
        // Each byte read is thrown away; only the error that ends the loop matters, and an orderly
        // close (eof) or a reset both count as closed.
        char byte;
        boost::system::error_code error;
        while (!error && Readable(m_Socket.native_handle()))
            m_Socket.read_some(boost::asio::buffer(&byte, 1), error);
        // When the client sends nothing and keeps the socket open for the whole wait, error stays
        // clear and the result is false.
        return bool(error);
    }

    // boost::asio::write blocks until every byte is written and throws on failure, so a failed
    // send ends the test with an exception.
    void Send(const std::vector<char>& bytes) { boost::asio::write(m_Socket, boost::asio::buffer(bytes)); }
    void Close() { m_Socket.close(); }

private:
    // read_some may return fewer bytes than asked, so the loop keeps reading; each piece gets its
    // own generous wait, and a timeout, an error or end of stream gives false.
    bool ReadExactly(char* out, size_t size)
    {
        while (size > 0)
        {
            boost::system::error_code error;
            if (!Readable(m_Socket.native_handle()))
                return false;
            const size_t count = m_Socket.read_some(boost::asio::buffer(out, size), error);
            if (error)
                return false;
            out += count;
            size -= count;
        }
        return true;
    }

    // Declared first so it is built before, and destroyed after, the acceptor and socket that use
    // it.
    boost::asio::io_service m_Service;
    tcp::acceptor m_Acceptor{m_Service, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
    tcp::socket m_Socket{m_Service};
};

// Unlike PacketOf, this takes an already-encoded body, so tests can wrap item bytes no item class
// would write. For a 24-byte body the header is 01 00 2B 1A 18 00 00 00.
std::vector<char> RawPacket(const std::vector<char>& body)
{
    const uint32_t length = uint32_t(body.size());
    std::vector<char> header = Hex("01 00 2B 1A");
    header.resize(8);
    std::memcpy(header.data() + 4, &length, 4);
    return Concat({header, body});
}

// Requests as the client must write them, for the filter {2, 5}.
const std::vector<char> kRequestTypes25 = Hex("A1 86 01 00 10 00 00 00  03 00 00 00 02 00 00 00 05 00 00 00 A4 86 01 00");
// A frame request whose one-byte block is 0, whereas the stream request of mode 2 reads back with
// Stream set to 1.
const std::vector<char> kRequestOneFrame = Hex("A2 86 01 00 01 00 00 00  00");

// Offers more types than the filter {2, 5}; the whole type set still reaches the first frame, as
// the test of unchanged types checks for 100004.
std::vector<char> Greeting()
{
    VObjectEnums offered;
    offered.Types = {1, 2, 5, 100003, 100004, 100007};
    return PacketOf({&offered});
}

// The client runs its work on threads named "CG Client"; a count of zero means every one of them
// has ended.
bool NoClientThreadLeft()
{
    return Eventually([] { return CountThreadsNamed("CG Client") == 0; });
}

class CGClient : public ::testing::Test
{
protected:
    // The client is released before the check, so its destruction must be what ends its threads.
    void TearDown() override
    {
        m_Client.reset();
        EXPECT_TRUE(NoClientThreadLeft());
    }

    // The filter is set before Connect because the client's first packet carries it.
    void Connect(int mode, const std::set<uint32_t>& filter = {2, 5})
    {
        m_Client->SetFilter(filter);
        m_Client->Connect("127.0.0.1", m_Server.Port(), mode);
        ASSERT_TRUE(m_Server.Accept());
    }

    ScriptedServer m_Server;
    std::shared_ptr<CGTest::ClientRecorder> m_Recorder = std::make_shared<CGTest::ClientRecorder>();
    std::shared_ptr<VCGClient> m_Client = CGTest::MakeRecordedClient(m_Recorder);
};

} // namespace

TEST_F(CGClient, ModeZeroRequestsAFrameAfterEveryPacket)
{
    Connect(0);
    EXPECT_EQ(ToHex(m_Server.ReadPacket()), ToHex(RawPacket(Concat({kRequestTypes25, kRequestOneFrame}))));
    // The greeting and a keep-alive count as packets too.
    m_Server.Send(Greeting());
    // Mode 0 answers each received packet with exactly one frame request and nothing else.
    EXPECT_EQ(ToHex(m_Server.ReadPacket()), ToHex(RawPacket(kRequestOneFrame)));
    // An empty body is a packet with no items, and it still triggers a request.
    m_Server.Send(RawPacket({}));
    EXPECT_EQ(ToHex(m_Server.ReadPacket()), ToHex(RawPacket(kRequestOneFrame)));
    // Both the greeting and the empty packet become frames, hence two.
    ASSERT_TRUE(m_Recorder->WaitFrames(2));
    EXPECT_EQ(m_Recorder->Connections(), std::vector<bool>{true});
}

TEST_F(CGClient, ModeOneRequestsAFrameOnlyWhenAsked)
{
    Connect(1);
    EXPECT_EQ(ToHex(m_Server.ReadPacket()), ToHex(RawPacket(kRequestTypes25)));
    m_Server.Send(Greeting());
    ASSERT_TRUE(m_Recorder->WaitFrames(1));
    // Had the packet caused a request, it would come before this one. The filter held was
    // handed over when sent, so the same set goes out again.
    m_Client->SetFilter({2, 5});
    EXPECT_EQ(ToHex(m_Server.ReadPacket()), ToHex(RawPacket(kRequestTypes25)));
    // The frame request goes out only now, on this explicit call.
    m_Client->RequestFrame();
    EXPECT_EQ(ToHex(m_Server.ReadPacket()), ToHex(RawPacket(kRequestOneFrame)));
}

TEST_F(CGClient, ModeTwoRequestsEveryTypeAndTheStream)
{
    std::set<uint32_t> all;
    // Types 0 to 39, forty in all, ask for more than the greeting offers; the client still sends
    // every one.
    for (uint32_t type = 0; type <= 39; ++type)
        all.insert(type);
    Connect(2, all);
    VItemBuffer request(m_Server.ReadPacket());
    VPacketReader packet(request);
    ASSERT_TRUE(packet.Next());
    ASSERT_EQ(packet.TypeID(), VObjectEnums::kTypeID);
    VObjectEnums types;
    ASSERT_TRUE(types.Read(request));
    // The client adds the contents type itself, so the request holds the given set plus that one
    // type.
    all.insert(VContents::kTypeID);
    EXPECT_EQ(types.Types, all);
    ASSERT_TRUE(packet.Next());
    ASSERT_EQ(packet.TypeID(), VRequestFrame::kTypeID);
    VRequestFrame stream;
    ASSERT_TRUE(stream.Read(request));
    EXPECT_EQ(stream.Stream, 1);
    // Exactly two items, in this order, make up the request packet.
    EXPECT_FALSE(packet.Next());
    EXPECT_FALSE(packet.Malformed());
}

TEST_F(CGClient, UnchangedTypesAreTheSameObjectsAndStayBounded)
{
    Connect(2);
    ASSERT_FALSE(m_Server.ReadPacket().empty());

    VSubjectInfo subject;
    subject.SubjectID = 7;
    auto frameInfo = [](uint32_t value) {
        VFrameInfo info;
        info.Value = value;
        return info;
    };
    VContents full;
    full.Counts = {{2, 1}, {5, 1}};
    // Type 9 is named unchanged but the frame before has none: it adds nothing.
    VContents delta;
    delta.Counts = {{5, 1}};
    delta.Unchanged = {2, 9};
    VKeepAlive keepAlive;
    const VFrameInfo one = frameInfo(1), two = frameInfo(2), three = frameInfo(3), four = frameInfo(4);
    VSubjectInfo intruder;
    intruder.SubjectID = 8;
    // Lists type 2 twice; a set written by a sender of ours never could.
    const std::vector<char> repeatingContents =
        Hex("A4 86 01 00 10 00 00 00  00 00 00 00  02 00 00 00 02 00 00 00 02 00 00 00");
    // The writer's braces end before sending, so the header's length is filled in and covers the
    // raw contents bytes written between its items.
    VItemBuffer last;
    {
        VPacketWriter packet(last);
        // A subject with another id appears before and after the contents; the checks below expect
        // it in no frame.
        packet.WriteItem(intruder);
        last.WriteBytes(repeatingContents.data(), repeatingContents.size());
        packet.WriteItem(delta);
        packet.WriteItem(intruder);
        packet.WriteItem(four);
    }

    m_Server.Send(Greeting());
    m_Server.Send(PacketOf({&full, &subject, &one}));
    m_Server.Send(PacketOf({&delta, &two}));
    m_Server.Send(PacketOf({&keepAlive}));
    m_Server.Send(PacketOf({&delta, &three}));
    m_Server.Send(last.Bytes());
    // Six frames: greeting, full, first delta, keep-alive, second delta, and the hand-built
    // packet.
    ASSERT_TRUE(m_Recorder->WaitFrames(6));
    const auto frames = m_Recorder->Frames();

    ASSERT_EQ(frames[0]->m_Items.size(), 1u);
    EXPECT_EQ(static_cast<VObjectEnums&>(*frames[0]->m_Items.begin()->second).Types.count(100004), 1u);
    const auto subjects = ItemsOf(*frames[1], 2);
    ASSERT_EQ(subjects.size(), 1u);
    EXPECT_EQ(static_cast<VSubjectInfo&>(*subjects[0]).SubjectID, 7u);
    // The keep-alive holds nothing this factory builds; the frame after it still carries over.
    EXPECT_TRUE(frames[3]->m_Items.empty());
    // Frames 2, 4 and 5 each carry the subject from frame 1 as the same object, and hold just that
    // subject and their own frame info, two items, however many deltas or duplicate entries came
    // before.
    for (size_t i : {2, 4, 5})
    {
        EXPECT_EQ(ItemsOf(*frames[i], 2), subjects) << "frame " << i;
        const auto info = ItemsOf(*frames[i], 5);
        ASSERT_EQ(info.size(), 1u);
        // Frame 2 carries info 2; frame 3 is the keep-alive, so from frame 4 on the info value is
        // one less than the index: 4 gives 3 and 5 gives 4.
        EXPECT_EQ(static_cast<VFrameInfo&>(*info[0]).Value, i == 2 ? 2u : i - 1);
        EXPECT_EQ(frames[i]->m_Items.size(), 2u) << "frame " << i;
    }
}

namespace
{

struct Malformed
{
    const char* name;
    std::vector<char> packet;
};

// Lets gtest print a parameter by its name instead of by its bytes.
void PrintTo(const Malformed& malformed, std::ostream* out)
{
    *out << malformed.name;
}

class CGClientMalformed : public CGClient, public ::testing::WithParamInterface<Malformed>
{
};

} // namespace

TEST_P(CGClientMalformed, EndsTheConnectionWithOneLineAndNoFrame)
{
    // Mode 2 is used so the greeting yields a frame before the bad packet arrives.
    Connect(2);
    ASSERT_FALSE(m_Server.ReadPacket().empty());
    m_Server.Send(Greeting());
    ASSERT_TRUE(m_Recorder->WaitFrames(1));
    ::testing::internal::CaptureStderr();
    m_Server.Send(GetParam().packet);
    // The client must close its end; the scripted server never closes this connection.
    EXPECT_TRUE(m_Server.ClosedByClient());
    ASSERT_TRUE(m_Recorder->WaitConnections(2));
    const std::string text = ::testing::internal::GetCapturedStderr();
    // Exactly one newline: the fault is reported once, as a single line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("closing the connection"), std::string::npos) << text;
    // The client has ended for good: nothing else is reported, and Disconnect adds nothing.
    ASSERT_TRUE(NoClientThreadLeft());
    m_Client->Disconnect();
    EXPECT_EQ(m_Recorder->Frames().size(), 1u);
    // The bad packet produces no frame, and the connection goes up once and down once.
    EXPECT_EQ(m_Recorder->Connections(), (std::vector<bool>{true, false}));
}

INSTANTIATE_TEST_SUITE_P(
    Packets, CGClientMalformed,
    ::testing::Values(
        Malformed{"WrongMarker", Hex("02 00 2B 1A 00 00 00 00")},
        // A whole frame-info item, then one too short for its type: nothing of it is handed on.
        Malformed{"UnreadableItem", RawPacket(Hex("05 00 00 00 04 00 00 00 01 00 00 00  05 00 00 00 02 00 00 00 01 02"))},
        // The frame info takes two bytes of the empty item after it.
        Malformed{"ItemReadPastItsBlock", RawPacket(Hex("05 00 00 00 02 00 00 00 01 02  63 00 00 00 00 00 00 00"))},
        Malformed{"ItemPastThePacketsEnd", RawPacket(Hex("05 00 00 00 64 00 00 00 01 02 03 04"))},
        Malformed{"UnreadableContents", RawPacket(Hex("A4 86 01 00 04 00 00 00 05 00 00 00"))},
        Malformed{"LengthOverTheCap", Hex("01 00 2B 1A 00 00 00 80")}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST_F(CGClient, ServerThatClosesGivesExactlyOneFalse)
{
    Connect(2);
    ASSERT_FALSE(m_Server.ReadPacket().empty());
    // No greeting is sent, so the close arrives while no frame has been delivered.
    m_Server.Close();
    ASSERT_TRUE(m_Recorder->WaitConnections(2));
    ASSERT_TRUE(NoClientThreadLeft());
    m_Client->Disconnect();
    EXPECT_EQ(m_Recorder->Connections(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(m_Recorder->Frames().empty());
}

TEST_F(CGClient, HostWithoutAUsableIPv4AddressFailsAtOnce)
{
    // "::1" resolves to IPv6 alone (or to nothing where IPv6 is not configured).
    uint16_t closedPort = 0;
    {
        // The acceptor closes at the end of this scope, leaving a port number that no acceptor in
        // this test listens on.
        ScriptedServer gone;
        closedPort = gone.Port();
    }
    for (const auto& target : {std::make_pair(std::string("::1"), m_Server.Port()),
                               std::make_pair(std::string("127.0.0.1"), closedPort)})
    {
        auto recorder = std::make_shared<CGTest::ClientRecorder>();
        auto client = CGTest::MakeRecordedClient(recorder);
        // Both targets must end in a single false report, and the client's thread must stop by
        // itself without Disconnect.
        client->Connect(target.first, target.second, 2);
        ASSERT_TRUE(recorder->WaitConnections(1)) << target.first;
        ASSERT_TRUE(NoClientThreadLeft());
        client->Disconnect();
        EXPECT_EQ(recorder->Connections(), std::vector<bool>{false}) << target.first;
    }
}

TEST_F(CGClient, DisconnectFromInsideTheFrameCallback)
{
    // A weak_ptr keeps the callback from holding the client alive; lock fails once the client has
    // been released.
    std::weak_ptr<VCGClient> client = m_Client;
    m_Recorder->m_OnFrame = [client](const std::shared_ptr<VCGData>&) {
        if (auto live = client.lock())
            live->Disconnect();
    };
    Connect(2);
    ASSERT_FALSE(m_Server.ReadPacket().empty());
    m_Server.Send(Greeting());
    EXPECT_TRUE(m_Server.ClosedByClient());
    ASSERT_TRUE(m_Recorder->WaitConnections(2));
    ASSERT_TRUE(NoClientThreadLeft());
    const auto connections = m_Recorder->Connections();
    // Whether a false follows the first true is not fixed here; only that the connection came up
    // exactly once.
    EXPECT_TRUE(connections[0]);
    EXPECT_EQ(std::count(connections.begin(), connections.end(), true), 1);
    EXPECT_EQ(m_Recorder->Frames().size(), 1u);
}

TEST_F(CGClient, ServerCloseReleasesTheClientOnItsOwnThread)
{
    // The connection callback drops the last reference to the client on the client's thread.
    auto holder = std::make_shared<std::pair<std::mutex, std::shared_ptr<VCGClient>>>();
    // From here on, the only strong reference to the client is in holder, guarded by its mutex.
    holder->second = std::move(m_Client);
    std::weak_ptr<VCGClient> client = holder->second;
    m_Recorder->m_OnConnection = [holder](bool up) {
        if (up)
            return;
        // last is declared before the lock, so it is destroyed after the lock is released: the
        // client's destructor runs on its own thread with the mutex already free.
        std::shared_ptr<VCGClient> last;
        std::lock_guard<std::mutex> lock(holder->first);
        last.swap(holder->second);
    };
    {
        // Holding the mutex across Connect keeps the callback from swapping the client out while
        // Connect is still using it.
        std::lock_guard<std::mutex> lock(holder->first);
        holder->second->SetFilter({2, 5});
        holder->second->Connect("127.0.0.1", m_Server.Port(), 2);
    }
    ASSERT_TRUE(m_Server.Accept());
    ASSERT_FALSE(m_Server.ReadPacket().empty());
    m_Server.Send(Greeting());
    ASSERT_TRUE(m_Recorder->WaitFrames(1));
    m_Server.Close();
    ASSERT_TRUE(m_Recorder->WaitConnections(2));
    // The client is freed by the callback, not by the test.
    EXPECT_TRUE(Eventually([&] { return client.expired(); }));
    ASSERT_TRUE(NoClientThreadLeft());
    EXPECT_TRUE(m_Recorder->Connections()[0]);
}

namespace
{

struct Stall
{
    const char* name;
    // What the server sends of its next packet before it falls silent.
    std::vector<char> begun;
};

void PrintTo(const Stall& stall, std::ostream* out)
{
    *out << stall.name;
}

class CGClientStall : public CGClient, public ::testing::WithParamInterface<Stall>
{
};

// Short enough that the stall shows up well inside the generous waits, and long enough to keep the
// split-packet test below under its limit.
constexpr std::chrono::milliseconds kShortStallTimeout{200};

} // namespace

TEST_P(CGClientStall, APacketBegunAndNotFinishedEndsTheConnectionWithOneLine)
{
    m_Client->SetStallTimeout(kShortStallTimeout);
    Connect(2);
    ASSERT_FALSE(m_Server.ReadPacket().empty());
    m_Server.Send(Greeting());
    ASSERT_TRUE(m_Recorder->WaitFrames(1));
    ::testing::internal::CaptureStderr();
    // Only part of a packet is sent, and the socket stays open.
    m_Server.Send(GetParam().begun);
    // The server holds its end open: only the client can end it.
    EXPECT_TRUE(m_Server.ClosedByClient());
    ASSERT_TRUE(m_Recorder->WaitConnections(2));
    ASSERT_TRUE(NoClientThreadLeft());
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("stalled"), std::string::npos) << text;
    // The cut packet produces no frame; only the greeting's frame exists.
    EXPECT_EQ(m_Recorder->Frames().size(), 1u);
    const auto connections = m_Recorder->Connections();
    EXPECT_EQ(std::count(connections.begin(), connections.end(), true), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, CGClientStall,
    ::testing::Values(Stall{"InsideTheHeader", Hex("01 00 2B 1A")},
                      Stall{"InsideTheBody", Hex("01 00 2B 1A 0C 00 00 00  05 00 00 00")}),
    [](const ::testing::TestParamInfo<Stall>& info) { return std::string(info.param.name); });

// The stall clock runs only while a packet is on its way: silence between packets, however long,
// ends nothing, and a packet that arrives in pieces is delivered.
TEST_F(CGClient, StallTimeoutLetsAServerBeSilentBetweenPackets)
{
    m_Client->SetStallTimeout(kShortStallTimeout);
    Connect(2);
    ASSERT_FALSE(m_Server.ReadPacket().empty());
    m_Server.Send(Greeting());
    ASSERT_TRUE(m_Recorder->WaitFrames(1));
    VFrameInfo info;
    info.Value = 1;
    const std::vector<char> packet = PacketOf({&info});
    for (size_t frames = 2; frames <= 3; ++frames)
    {
        // Three stall timeouts of silence between packets must end nothing.
        std::this_thread::sleep_for(3 * kShortStallTimeout);
        // The split falls after the 8-byte header and two bytes of the item, so the packet arrives
        // in pieces.
        m_Server.Send(std::vector<char>(packet.begin(), packet.begin() + 10));
        m_Server.Send(std::vector<char>(packet.begin() + 10, packet.end()));
        ASSERT_TRUE(m_Recorder->WaitFrames(frames));
    }
    EXPECT_EQ(m_Recorder->Connections(), std::vector<bool>{true});
}

namespace
{

constexpr const char* kSlowName = "data-server.test";

} // namespace

// A name server that does not answer holds no Disconnect: it returns while the lookup still
// hangs, and the answer that comes later reaches nobody.
TEST_F(CGClient, DisconnectDoesNotWaitForAHangingLookup)
{
    // The resolver holds lookups of this name until Release, so the lookup is still hanging when
    // Disconnect is called.
    TestSupport::BlockingResolver resolver(kSlowName);
    m_Client->SetFilter({2, 5});
    m_Client->Connect(kSlowName, m_Server.Port(), 2);
    ASSERT_TRUE(resolver.WaitStarted(1));

    // Disconnect runs on another thread so the test can see whether it returns while the lookup
    // still hangs.
    auto disconnected = std::async(std::launch::async, [&] { m_Client->Disconnect(); });
    EXPECT_TRUE(TestSupport::Ready(disconnected));
    // Zero answers means Disconnect returned before the lookup was released.
    EXPECT_EQ(resolver.Answered(), 0) << "Disconnect waited for the lookup";
    EXPECT_TRUE(NoClientThreadLeft());

    resolver.Release();
    ASSERT_TRUE(TestSupport::BlockingResolver::LookupsEnded());
    // The late answer must produce no connection report and no connect attempt.
    EXPECT_TRUE(m_Recorder->Connections().empty());
    EXPECT_FALSE(m_Server.Accept(std::chrono::milliseconds(0)));
}

// A slow lookup that does answer connects as a quick one does; one that fails reports false.
TEST(CGClientLookup, TheLateAnswerOfASlowLookupIsUsed)
{
    for (const bool resolves : {true, false})
    {
        SCOPED_TRACE(resolves ? "resolves" : "fails");
        ScriptedServer server;
        // Only the resolving pass gives the resolver the loopback address; the other pass expects
        // a failed lookup.
        TestSupport::BlockingResolver resolver(kSlowName, resolves ? "127.0.0.1" : "");
        auto recorder = std::make_shared<CGTest::ClientRecorder>();
        auto client = CGTest::MakeRecordedClient(recorder);
        client->Connect(kSlowName, server.Port(), 2);
        ASSERT_TRUE(resolver.WaitStarted(1));
        resolver.Release();
        ASSERT_TRUE(recorder->WaitConnections(1));
        EXPECT_EQ(recorder->Connections(), std::vector<bool>{resolves});
        if (resolves)
        {
            // A resolved lookup must lead to a real connection to this server.
            EXPECT_TRUE(server.Accept());
        }
        // Releasing the client must end its threads and any lookup it started.
        client.reset();
        EXPECT_TRUE(NoClientThreadLeft());
        EXPECT_TRUE(TestSupport::BlockingResolver::LookupsEnded());
    }
}
