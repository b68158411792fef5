// The server connection against our wire-format client on loopback: both ways of connecting,
// cookies, descriptions, pings and pose reports, and misbehaving peers dropped alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "VrpnLayer.h"
#include "VrpnTestClient.h"
#include "vrpn_Connection.h"
#include "vrpn_Tracker.h"

using TestSupport::PumpUntil;
using TestSupport::VrpnPoseReport;
using TestSupport::VrpnTestClient;

namespace
{

// A tracker that reports what a test hands it.
class TestTracker : public vrpn_Tracker
{
public:
    // The default name, Tracker0, is the one the fixture's tracker registers and most clients ask
    // for.
    explicit TestTracker(vrpn_Connection* c, const char* name = "Tracker0") : vrpn_Tracker(name, c) {}

    void mainloop() override { server_mainloop(); }

    // Copies one pose into the base tracker's fields, encodes them into a local buffer and queues
    // the message as low-latency. It returns pack_message's result, which the tests expect to be 0
    // when the message is queued; a refused pack gives -1.
    int report(int32_t sensor, const double (&p)[3], const double (&q)[4], const timeval& time)
    {
        d_sensor = sensor;
        for (int i = 0; i < 3; ++i)
            pos[i] = p[i];
        for (int i = 0; i < 4; ++i)
            d_quat[i] = q[i];
        timestamp = time;
        char buffer[1000];
        // encode_to returns how many bytes of the 1000-byte buffer it filled, and exactly that
        // many are packed.
        const int length = encode_to(buffer);
        return d_connection->pack_message(vrpn_uint32(length), timestamp, position_m_id, d_sender_id, buffer,
                                          vrpn_CONNECTION_LOW_LATENCY);
    }
};

class VrpnConnection : public testing::Test
{
protected:
    VrpnConnection() : connection(0, nullptr, nullptr, "127.0.0.1"), tracker(&connection) {}

    // Runs one turn of both sides: the tracker services its sender, the connection waits at most 1
    // ms for socket activity, and the client reads whatever is pending. PumpUntil repeats this
    // until its condition holds.
    void Step(VrpnTestClient& client)
    {
        tracker.mainloop();
        const timeval wait{0, 1000};
        connection.mainloop(&wait);
        client.Poll(1);
    }

    // Connects a client the given way and waits until it knows the device.
    bool Connect(VrpnTestClient& client, bool direct)
    {
        const uint16_t port = VrpnLayer::listenPort(connection);
        // A direct client opens TCP to the port. Otherwise the client asks the server to connect
        // back to it, sending the request to the same port number.
        const bool started = direct ? client.ConnectDirect(port) : client.StartConnectBack(port);
        return started && PumpUntil([&] { Step(client); }, [&] { return client.KnowsDevice(); });
    }

    // Sends one report and waits until the client has it.
    bool RoundTrip(VrpnTestClient& client, int32_t sensor)
    {
        // The count is taken before sending, so only a report that arrives after this send ends
        // the wait. The last report must carry the sensor that was sent, and callers use the
        // sensor as a sequence tag.
        const size_t before = client.Reports().size();
        // The microseconds are set to the sensor number, so each round trip gets a distinct time.
        const timeval t{1000, sensor};
        if (tracker.report(sensor, {1, 2, 3}, {0, 0, 0, 1}, t) != 0)
            return false;
        return PumpUntil([&] { Step(client); }, [&] { return client.Reports().size() > before; }) &&
               client.Reports().back().sensor == sensor;
    }

    // The connection is declared before the tracker because members are built in declaration order
    // and the tracker registers on the connection.
    vrpn_Connection_IP connection;
    TestTracker tracker;
};

// Runs each test twice: with a true parameter the client connects directly, with false it asks for
// a connect-back.
class VrpnConnectionBothWays : public VrpnConnection, public testing::WithParamInterface<bool>
{
};

TEST_P(VrpnConnectionBothWays, ClientGetsCookieDescriptionsPongsAndReports)
{
    ASSERT_TRUE(connection.doing_okay());
    ASSERT_NE(VrpnLayer::listenPort(connection), 0);
    VrpnTestClient client("Tracker0");
    ASSERT_TRUE(Connect(client, GetParam()));
    EXPECT_TRUE(connection.connected());
    // The server's cookie must equal the one the client itself builds.
    EXPECT_EQ(client.ServerCookie(), VrpnTestClient::Cookie());
    // The description must include the three base message types and the tracker's pose type, each
    // exactly once.
    for (const char* type : {"vrpn_Base ping_message", "vrpn_Base pong_message", "vrpn_Base text_message",
                             "vrpn_Tracker Pos_Quat"})
        EXPECT_EQ(client.ServerTypes().count(type), 1u) << type;

    // The client pinged on connecting; every ping gets its pong.
    ASSERT_TRUE(PumpUntil([&] { Step(client); }, [&] { return client.Pongs() == 1; }));
    client.SendPing();
    client.SendPing();
    // Two more pings on top of the one sent when connecting bring the count to 3.
    ASSERT_TRUE(PumpUntil([&] { Step(client); }, [&] { return client.Pongs() == 3; }));

    const double p[3] = {1.5, -2.25, 1e-3};
    const double q[4] = {0.5, -0.5, 0.5, 0.5};
    const timeval t{1700000000, 654321};
    // Sensors 0, 7 and -3 check that a negative sensor id survives the wire, and that the reports
    // arrive in the order they were sent.
    for (int32_t sensor : {0, 7, -3})
        ASSERT_EQ(tracker.report(sensor, p, q, t), 0);
    ASSERT_TRUE(PumpUntil([&] { Step(client); }, [&] { return client.Reports().size() == 3; }));
    const int32_t sensors[] = {0, 7, -3};
    for (size_t i = 0; i < 3; ++i)
    {
        const VrpnPoseReport& r = client.Reports()[i];
        EXPECT_EQ(r.sensor, sensors[i]);
        EXPECT_EQ(r.padding, sensors[i]);
        // The sender id must be the one the server announced for Tracker0 in its descriptions.
        EXPECT_EQ(r.sender, client.ServerSenders().at("Tracker0"));
        EXPECT_EQ(r.seconds, 1700000000);
        EXPECT_EQ(r.microseconds, 654321);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(r.position[k], p[k]);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(r.quaternion[k], q[k]);
    }
    EXPECT_TRUE(client.Errors().empty()) << client.Errors().front();
}

INSTANTIATE_TEST_SUITE_P(DirectAndConnectBack, VrpnConnectionBothWays, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Names the two instances Direct and ConnectBack in the test output.
                             return info.param ? "Direct" : "ConnectBack";
                         });

TEST_F(VrpnConnection, DeviceRegisteredLaterIsDescribedAndServed)
{
    // The client names a device that the server does not have yet.
    VrpnTestClient client("Tracker1");
    ASSERT_TRUE(client.ConnectDirect(VrpnLayer::listenPort(connection)));
    // The server announces Tracker0 while the client waits for Tracker1, so the connection is up
    // but KnowsDevice stays false.
    ASSERT_TRUE(PumpUntil([&] { Step(client); },
                          [&] { return client.ServerSenders().count("Tracker0") == 1 && connection.connected(); }));
    EXPECT_FALSE(client.KnowsDevice());

    // Registering a second tracker on a live connection must describe it to the already connected
    // client, so its report is attributed to the id announced for Tracker1.
    TestTracker late(&connection, "Tracker1");
    const timeval t{5, 6};
    ASSERT_EQ(late.report(4, {1, 1, 1}, {0, 0, 0, 1}, t), 0);
    ASSERT_TRUE(PumpUntil([&] { Step(client); }, [&] { return client.Reports().size() == 1; }));
    EXPECT_EQ(client.Reports()[0].sensor, 4);
    EXPECT_EQ(client.Reports()[0].sender, client.ServerSenders().at("Tracker1"));
    // Its pings, described before the device existed, are answered now.
    client.SendPing();
    // Both trackers are serviced while waiting for the pong.
    ASSERT_TRUE(PumpUntil([&] { Step(client); late.mainloop(); }, [&] { return client.Pongs() == 1; }));
    EXPECT_TRUE(client.Errors().empty()) << client.Errors().front();
}

// Each refused pack returns -1. The cases are an unknown type 99, an unknown sender 99, a negative
// type, a 70000-byte payload above the message limit, and a length of 8 with no buffer. A
// 96-character sender name and a null type name are refused at registration.
TEST_F(VrpnConnection, PackRefusesUnknownIdsAndOverlongPayloads)
{
    const timeval t{0, 0};
    const std::string big(70000, 'x');
    EXPECT_EQ(connection.pack_message(0, t, 99, 0, nullptr, vrpn_CONNECTION_RELIABLE), -1);
    EXPECT_EQ(connection.pack_message(0, t, 0, 99, nullptr, vrpn_CONNECTION_RELIABLE), -1);
    EXPECT_EQ(connection.pack_message(0, t, -1, 0, nullptr, vrpn_CONNECTION_RELIABLE), -1);
    EXPECT_EQ(connection.pack_message(uint32_t(big.size()), t, 0, 0, big.data(), vrpn_CONNECTION_RELIABLE), -1);
    EXPECT_EQ(connection.pack_message(8, t, 0, 0, nullptr, vrpn_CONNECTION_RELIABLE), -1);
    EXPECT_EQ(connection.register_sender(std::string(96, 'n').c_str()), -1);
    EXPECT_EQ(connection.register_message_type(nullptr), -1);
    // Registering a name again gives its id.
    EXPECT_EQ(connection.register_sender("Tracker0"), 0);
}

// The failure shows in doing_okay alone; its owner prints what it makes of it.
TEST_F(VrpnConnection, PortInUseMakesTheConnectionFailSilently)
{
    // Stderr is captured to show that none of the three failures below prints anything.
    testing::internal::CaptureStderr();
    // Binding a port that the fixture's connection already holds must fail: doing_okay becomes
    // false and mainloop returns -1. The same quiet failure is expected when asking for the log
    // file "in.vrpn" and for an interface text that is not an address.
    vrpn_Connection_IP second(VrpnLayer::listenPort(connection), nullptr, nullptr, "127.0.0.1");
    EXPECT_FALSE(second.doing_okay());
    EXPECT_EQ(second.mainloop(), -1);
    vrpn_Connection_IP logging(0, "in.vrpn", nullptr, "127.0.0.1");
    EXPECT_FALSE(logging.doing_okay());
    vrpn_Connection_IP badInterface(0, nullptr, nullptr, "not an address");
    EXPECT_FALSE(badInterface.doing_okay());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// What a misbehaving peer sends after connecting over TCP.
struct Hostile
{
    // The case name that PrintTo prints and that names the instance.
    const char* what;
    std::string bytes;
};

// Makes gtest print a parameter by its name instead of by its raw bytes.
void PrintTo(const Hostile& hostile, std::ostream* os)
{
    *os << hostile.what;
}

// Prefixes a valid cookie so that the bytes after it reach the message reader.
std::string afterCookie(const std::string& bytes)
{
    return VrpnTestClient::Cookie() + bytes;
}

// Builds an empty message and overwrites its first four bytes, the big-endian length field, so the
// header claims any length. For example, 0x7fffffff becomes the bytes 7f ff ff ff.
std::string withLength(uint32_t length)
{
    std::string m = VrpnTestClient::Message(0, 0, "");
    m[0] = char(length >> 24);
    m[1] = char(length >> 16);
    m[2] = char(length >> 8);
    m[3] = char(length);
    return m;
}

class VrpnHostilePeer : public VrpnConnection, public testing::WithParamInterface<Hostile>
{
};

// A good client first shows the path works. A raw socket then sends the case's bytes, and the
// server must close that socket alone while the good client keeps getting reports and pongs.
TEST_P(VrpnHostilePeer, IsDroppedWhileAGoodClientKeepsReceiving)
{
    VrpnTestClient good("Tracker0");
    ASSERT_TRUE(Connect(good, true));
    ASSERT_TRUE(RoundTrip(good, 1));

    const int hostile = TestSupport::ConnectLoopback(VrpnLayer::listenPort(connection));
    ASSERT_GE(hostile, 0);
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    ASSERT_EQ(send(hostile, GetParam().bytes.data(), GetParam().bytes.size(), MSG_NOSIGNAL),
              ssize_t(GetParam().bytes.size()));
    bool closed = false;
    // PeerClosed with a timeout of 0 checks without blocking. closed latches, so once the close
    // has been seen it counts even if a later check would not show it again.
    EXPECT_TRUE(PumpUntil([&] { Step(good); closed = closed || TestSupport::PeerClosed(hostile, 0); },
                          [&] { return closed; }));
    close(hostile);

    EXPECT_TRUE(RoundTrip(good, 2));
    good.SendPing();
    // At least two pongs are expected: one for the ping sent when connecting and one for this
    // ping.
    EXPECT_TRUE(PumpUntil([&] { Step(good); }, [&] { return good.Pongs() >= 2; }));
    EXPECT_FALSE(good.Closed());
    EXPECT_TRUE(good.Errors().empty()) << good.Errors().front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VrpnHostilePeer,
    testing::Values(Hostile{"BadCookie", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
                    Hostile{"OtherMajorVersion", VrpnTestClient::Cookie("vrpn: ver. 06.32")},
                    Hostile{"LogModeOutOfRange", VrpnTestClient::Cookie("vrpn: ver. 07.32", '7')},
                    Hostile{"ZerosAfterCookie", afterCookie(std::string(64, '\0'))},
                    Hostile{"GarbageAfterCookie", afterCookie("\x13\x37garbage that is no header at all")},
                    Hostile{"HugeLength", afterCookie(withLength(0x7fffffffu))},
                    Hostile{"AllOnesLength", afterCookie(withLength(0xffffffffu))},
                    Hostile{"LengthJustBeyondTheLimit", afterCookie(withLength(64 * 1024 + 1))},
                    Hostile{"DescriptionWithoutNul",
                            afterCookie(VrpnTestClient::Message(0, -1, std::string("\0\0\0\x04" "abcd", 8)))},
                    Hostile{"DescriptionCountBeyondPayload",
                            afterCookie(VrpnTestClient::Message(0, -2, std::string("\x7f\xff\xff\xff" "a\0", 6)))},
                    Hostile{"DescriptionOfANegativeId",
                            afterCookie(VrpnTestClient::Description(-7, true, "Tracker0"))},
                    Hostile{"DescriptionOfAHugeId",
                            afterCookie(VrpnTestClient::Description(1 << 30, false, "vrpn_Base ping_message"))},
                    Hostile{"OverlongName", afterCookie(VrpnTestClient::Description(0, true, std::string(200, 'n')))}),
    [](const testing::TestParamInfo<Hostile>& info) { return info.param.what; });

TEST_F(VrpnConnection, UndescribedAndUnknownMessagesAreIgnored)
{
    VrpnTestClient good("Tracker0");
    ASSERT_TRUE(Connect(good, true));
    ASSERT_TRUE(PumpUntil([&] { Step(good); }, [&] { return good.Pongs() == 1; }));
    // A second peer that pings without describing, then pings under names we do not have, and
    // sends UDP, log and disconnect messages: nothing of it is answered, and it stays connected.
    const int quiet = TestSupport::ConnectLoopback(VrpnLayer::listenPort(connection));
    ASSERT_GE(quiet, 0);
    // All of these bytes go out in one send, so the server has to split them itself and reach the
    // end without closing the peer.
    const std::string bytes = VrpnTestClient::Cookie() + VrpnTestClient::Message(0, 0, "") +
                              VrpnTestClient::Description(0, true, "NoSuchDevice") +
                              VrpnTestClient::Description(0, false, "vrpn_Base ping_message") +
                              VrpnTestClient::Message(0, 0, "") +
                              VrpnTestClient::Message(4500, -3, std::string("127.0.0.2") + '\0') +
                              VrpnTestClient::Message(0, -4, "log") + VrpnTestClient::Message(0, -5, "");
    ASSERT_EQ(send(quiet, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    // Two full round trips give the server turns to read all of the quiet peer's bytes before the
    // checks below.
    ASSERT_TRUE(RoundTrip(good, 3));
    ASSERT_TRUE(RoundTrip(good, 4));
    EXPECT_FALSE(TestSupport::PeerClosed(quiet, 0));
    // Pongs go to every peer; the good client's own ping on connecting is the only one.
    EXPECT_EQ(good.Pongs(), 1);
    close(quiet);
}

// Peers that send their cookie and then no whole message take every slot beside a good client
// and lock a new client out, until the time for a first message runs out and they are let go.
TEST_F(VrpnConnection, PeersSilentAfterTheirCookieFreeTheirSlots)
{
    const uint16_t port = VrpnLayer::listenPort(connection);
    VrpnTestClient good("Tracker0");
    ASSERT_TRUE(Connect(good, true));
    ASSERT_TRUE(RoundTrip(good, 1));

    // 63 more peers fill the 64 slots; every other one starts a header and never finishes it.
    std::vector<int> silent;
    // The peers are connected one at a time, with a Step after each so the server accepts them in
    // turn.
    for (int i = 0; i < 63; ++i)
    {
        const int fd = TestSupport::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
        // Odd peers add the first 20 bytes of a 24-byte header after their cookie, so none of them
        // ever completes a message.
        const std::string bytes = VrpnTestClient::Cookie() + (i % 2 ? VrpnTestClient::Message(0, 0, "").substr(0, 20) : "");
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        Step(good);
    }
    VrpnTestClient lockedOut("Tracker0");
    ASSERT_TRUE(lockedOut.ConnectDirect(port));
    // With all 64 slots taken, the server must close the new client's connection. Poll(0) reads
    // without waiting.
    EXPECT_TRUE(PumpUntil([&] { Step(good); lockedOut.Poll(0); }, [&] { return lockedOut.Closed(); }));

    // Their time runs out; the good client has spoken and stays.
    VrpnLayer::setPeerTimeouts(connection, std::chrono::seconds(10), std::chrono::milliseconds(1));
    std::vector<bool> closed(silent.size(), false);
    // Each socket's closed flag latches, and the wait ends only when every flag is set.
    auto allClosed = [&] {
        for (size_t i = 0; i < silent.size(); ++i)
            closed[i] = closed[i] || TestSupport::PeerClosed(silent[i], 0);
        return std::find(closed.begin(), closed.end(), false) == closed.end();
    };
    EXPECT_TRUE(PumpUntil([&] { Step(good); }, allClosed));
    for (int fd : silent)
        close(fd);
    VrpnLayer::setPeerTimeouts(connection, std::chrono::seconds(10), std::chrono::seconds(10));

    VrpnTestClient newcomer("Tracker0");
    ASSERT_TRUE(Connect(newcomer, true));
    ASSERT_TRUE(RoundTrip(newcomer, 2));
    ASSERT_TRUE(RoundTrip(good, 3));
    // The good client received every report, in order, and was never dropped.
    ASSERT_EQ(good.Reports().size(), 3u);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(good.Reports()[size_t(i)].sensor, i + 1);
    EXPECT_FALSE(good.Closed());
    EXPECT_TRUE(good.Errors().empty()) << good.Errors().front();
    EXPECT_TRUE(newcomer.Errors().empty()) << newcomer.Errors().front();
}

TEST_F(VrpnConnection, ConnectBackRequestsNamingAnotherAddressAreIgnored)
{
    VrpnTestClient good("Tracker0");
    ASSERT_TRUE(Connect(good, false));

    // Listeners that must not be called: one on 127.0.0.2 and one on 127.0.0.1.
    auto listenOn = [](const char* address, uint16_t& port) {
        // Opens a non-blocking listener on the given address with port 0, reads back the port the
        // system chose, and returns -1 if any step fails.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t length = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return -1;
        port = ntohs(a.sin_port);
        return fd;
    };
    uint16_t otherPort = 0, ownPort = 0;
    const int other = listenOn("127.0.0.2", otherPort);
    const int own = listenOn("127.0.0.1", ownPort);
    ASSERT_GE(other, 0);
    ASSERT_GE(own, 0);
    // Connect-back requests go to the same port number the TCP clients use.
    const uint16_t udp = VrpnLayer::listenPort(connection);
    // From 127.0.0.1 naming 127.0.0.2, and from 127.0.0.2 naming 127.0.0.1; then a low port and junk.
    ASSERT_TRUE(TestSupport::SendDatagram("127.0.0.1", udp, "127.0.0.2 " + std::to_string(otherPort) + '\0'));
    ASSERT_TRUE(TestSupport::SendDatagram("127.0.0.2", udp, "127.0.0.1 " + std::to_string(ownPort) + '\0'));
    ASSERT_TRUE(TestSupport::SendDatagram("127.0.0.1", udp, std::string("127.0.0.1 80") + '\0'));
    // 1400 bytes of 0xff contain no NUL, so they cannot form a request.
    ASSERT_TRUE(TestSupport::SendDatagram("127.0.0.1", udp, std::string(1400, '\xff')));

    // The datagrams are read before the reports of these round trips are sent.
    ASSERT_TRUE(RoundTrip(good, 5));
    ASSERT_TRUE(RoundTrip(good, 6));
    // A pending connection would make a listener readable, so a zero-timeout poll returning 0
    // means no connect-back was attempted.
    pollfd p[2] = {{other, POLLIN, 0}, {own, POLLIN, 0}};
    EXPECT_EQ(poll(p, 2, 0), 0) << "the server connected back to an address it was not asked from";
    close(other);
    close(own);
    EXPECT_TRUE(good.Errors().empty()) << good.Errors().front();
}

} // namespace
