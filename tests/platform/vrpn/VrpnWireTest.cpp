// VRPN's wire format as pure functions: cookie, framing, descriptions, connect-back rules and
// the splitting of a peer's byte stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "VrpnTestClient.h"
#include "VrpnWire.h"

using namespace vrpn_wire;
using TestSupport::VrpnTestClient;

namespace
{

TEST(VrpnWire, CookieIsVersionTwoSpacesLogModeAndNulBytes)
{
    // The cookie is 24 bytes: the version text, two spaces, the log-mode digit '0', and five NUL
    // bytes (16 + 2 + 1 + 5).
    EXPECT_EQ(makeCookie(), std::string("vrpn: ver. 07.32  0\0\0\0\0\0", 24));
}

TEST(VrpnWire, CookieOfTheSameMajorVersionWithALogModeUpToThreeIsAccepted)
{
    // A different minor version such as 07.35 and log modes up to '3' are accepted. Log mode '4',
    // a space in the log-mode place, major version 08, an uppercase prefix and all zeros are
    // refused.
    const struct
    {
        std::string cookie;
        bool accepted;
    } cases[] = {
        {VrpnTestClient::Cookie(), true},
        {VrpnTestClient::Cookie("vrpn: ver. 07.35"), true},
        {VrpnTestClient::Cookie("vrpn: ver. 07.32", '3'), true},
        {VrpnTestClient::Cookie("vrpn: ver. 07.32", '4'), false},
        {VrpnTestClient::Cookie("vrpn: ver. 07.32", ' '), false},
        {VrpnTestClient::Cookie("vrpn: ver. 08.01"), false},
        {VrpnTestClient::Cookie("VRPN: ver. 07.32"), false},
        {std::string(24, '\0'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cookieAcceptable(c.cookie.data()), c.accepted) << c.cookie;
}

TEST(VrpnWire, MessageIsBigEndianHeaderPayloadAndZeroPadding)
{
    std::string out;
    const timeval time{0x01020304, 0x050607};
    // The header is six big-endian 32-bit words. Its length field of 29 counts the 24 header bytes
    // plus the 5 payload bytes but not the three zero bytes that pad the output to 32. A type of
    // -2 appears in two's complement as ff ff ff fe.
    appendMessage(out, time, 3, -2, 9, "abcde", 5);
    const std::string expected("\0\0\0\x1d"
                               "\x01\x02\x03\x04"
                               "\0\x05\x06\x07"
                               "\0\0\0\x03"
                               "\xff\xff\xff\xfe"
                               "\0\0\0\x09"
                               "abcde\0\0\0",
                               32);
    EXPECT_EQ(out, expected);
    // readHeader must turn the same bytes back into every field, including the negative type.
    const Header h = readHeader(out.data());
    EXPECT_EQ(h.length, 29u);
    EXPECT_EQ(h.seconds, 0x01020304);
    EXPECT_EQ(h.microseconds, 0x050607);
    EXPECT_EQ(h.sender, 3);
    EXPECT_EQ(h.type, -2);
    EXPECT_EQ(h.sequence, 9u);
}

TEST(VrpnWire, DoublesAreBigEndianIeee)
{
    char bytes[8];
    // 1.0 must appear with its sign and exponent byte first. The loop round-trips zero, a negative
    // value, a fraction and both extremes of magnitude.
    putFloat64(bytes, 1.0);
    EXPECT_EQ(std::string(bytes, 8), std::string("\x3f\xf0\0\0\0\0\0\0", 8));
    for (double v : {0.0, -2.5, 0.70710677, 1e300, -1e-300})
    {
        putFloat64(bytes, v);
        EXPECT_EQ(getFloat64(bytes), v);
    }
}

TEST(VrpnWire, DescriptionParsesBackAndMalformedOnesAreRefused)
{
    std::string name;
    // The 4-byte count includes the trailing NUL, so "Tracker0" has count 9 and takes 13 bytes in
    // all. A 95-character name is the longest accepted; 96 is refused below.
    const std::string good = descriptionPayload("Tracker0");
    EXPECT_EQ(good, std::string("\0\0\0\x09Tracker0\0", 13));
    ASSERT_TRUE(parseDescription(good.data(), good.size(), name));
    EXPECT_EQ(name, "Tracker0");
    const std::string longest = descriptionPayload(std::string(95, 'n'));
    EXPECT_TRUE(parseDescription(longest.data(), longest.size(), name));

    const std::vector<std::string> bad = {
        std::string("\0\0\0", 3),                        // no room for the count
        std::string("\0\0\0\x09Tracker0", 12),           // count beyond the payload
        std::string("\0\0\0\x08Tracker0\0", 13),         // count short of the payload
        std::string("\0\0\0\x09Tracker0X", 13),          // no NUL at the end
        std::string("\0\0\0\x09Trac\0er0\0", 13),        // a NUL inside the name
        std::string("\0\0\0\0", 4),                      // count 0
        std::string("\xff\xff\xff\xff", 4),              // negative count
        descriptionPayload(std::string(96, 'n')),        // too long a name
    };
    for (const std::string& payload : bad)
        EXPECT_FALSE(parseDescription(payload.data(), payload.size(), name)) << testing::PrintToString(payload);
}

// The source port is fixed because only the sender's address is compared with the request.
sockaddr_in from(const char* address)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(40000);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

TEST(VrpnWire, ConnectBackGoesOnlyToTheSenderAndToAPortFrom1024)
{
    // A request is accepted only when it names exactly the sender's address in numeric form, then
    // one space, then decimal digits giving a port from 1024 to 65535, then a NUL. Bytes after the
    // NUL are ignored. 4294971392 must be refused rather than wrap to 4096 in 32 bits.
    const struct
    {
        const char* sender;
        std::string datagram;
        bool accepted;
    } cases[] = {
        {"127.0.0.1", std::string("127.0.0.1 4500\0", 15), true},
        {"127.0.0.1", std::string("127.0.0.1 1024\0", 15), true},
        {"127.0.0.1", std::string("127.0.0.1 65535\0", 16), true},
        {"192.0.2.7", std::string("192.0.2.7 4500\0", 15), true},
        {"127.0.0.1", std::string("127.0.0.1 4500\0junk", 19), true}, // after the NUL: ignored
        {"127.0.0.1", std::string("127.0.0.1 1023\0", 15), false},
        {"127.0.0.1", std::string("127.0.0.1 22\0", 13), false},
        {"127.0.0.1", std::string("127.0.0.1 0\0", 12), false},
        {"127.0.0.1", std::string("127.0.0.1 65536\0", 16), false},
        {"127.0.0.1", std::string("127.0.0.1 4294971392\0", 21), false}, // 2^32 + 4096
        {"127.0.0.1", std::string("127.0.0.2 4500\0", 15), false},
        {"127.0.0.2", std::string("127.0.0.1 4500\0", 15), false},
        {"127.0.0.1", std::string("10.0.0.1 4500\0", 14), false},
        {"127.0.0.1", std::string("127.0.0.1 4500", 14), false},  // no NUL
        {"127.0.0.1", std::string("127.0.0.1\0", 10), false},
        {"127.0.0.1", std::string("127.0.0.1 \0", 11), false},
        {"127.0.0.1", std::string("127.0.0.1 -4500\0", 16), false},
        {"127.0.0.1", std::string("127.0.0.1 +4500\0", 16), false},
        {"127.0.0.1", std::string("127.0.0.1 4500x\0", 16), false},
        {"127.0.0.1", std::string("127.0.0.1  4500\0", 16), false},
        {"127.0.0.1", std::string("localhost 4500\0", 15), false},
        {"127.0.0.1", std::string("\0", 1), false},
        {"127.0.0.1", std::string(), false},
    };
    for (const auto& c : cases)
    {
        sockaddr_in target{};
        const bool accepted = parseConnectBack(c.datagram.data(), c.datagram.size(), from(c.sender), target);
        EXPECT_EQ(accepted, c.accepted) << c.sender << " sent " << testing::PrintToString(c.datagram);
        if (accepted)
        {
            EXPECT_EQ(target.sin_addr.s_addr, from(c.sender).sin_addr.s_addr);
            // std::stoul reads the digits after the space and stops at the NUL, so it yields the
            // expected port.
            EXPECT_EQ(ntohs(target.sin_port), std::stoul(c.datagram.substr(c.datagram.find(' ') + 1)));
        }
    }
}

// Events of a stream fed in pieces of the given size.
std::vector<StreamReader::Event> split(const std::string& bytes, size_t piece, std::vector<std::string>* payloads)
{
    // Feeds the stream piece by piece and drains events after each piece until NeedMore. It stops
    // at the first Error, because nothing after an Error counts.
    StreamReader reader;
    std::vector<StreamReader::Event> events;
    for (size_t at = 0; at < bytes.size(); at += piece)
    {
        // The last piece may be short; for example, 50 bytes in pieces of 24 go in as 24, 24 and
        // 2.
        reader.append(bytes.data() + at, std::min(piece, bytes.size() - at));
        for (StreamReader::Event e = reader.next(); e != StreamReader::Event::NeedMore; e = reader.next())
        {
            events.push_back(e);
            if (e == StreamReader::Event::Message && payloads)
                payloads->emplace_back(reader.payload(), reader.payloadLength());
            if (e == StreamReader::Event::Error)
                return events;
        }
    }
    return events;
}

TEST(VrpnWire, ReaderGivesCookieThenMessagesHoweverTheBytesArrive)
{
    const std::string stream = VrpnTestClient::Cookie() + VrpnTestClient::Description(0, true, "Tracker0") +
                               VrpnTestClient::Message(0, 0, "") + VrpnTestClient::Message(0, 1, "12345678") +
                               VrpnTestClient::Message(0, 1, "123456789");
    using E = StreamReader::Event;
    // The description is reported as a Message event like the others, giving the cookie and then
    // four messages.
    const std::vector<E> expected = {E::Cookie, E::Message, E::Message, E::Message, E::Message};
    // Sizes 1 and 7 split inside the cookie and inside headers, 24 ends exactly at the cookie's
    // end, and the full size delivers everything at once.
    for (size_t piece : {size_t(1), size_t(7), size_t(24), stream.size()})
    {
        std::vector<std::string> payloads;
        EXPECT_EQ(split(stream, piece, &payloads), expected) << "pieces of " << piece;
        ASSERT_EQ(payloads.size(), 4u);
        EXPECT_EQ(payloads[1], "");
        EXPECT_EQ(payloads[2], "12345678");
        EXPECT_EQ(payloads[3], "123456789");
    }
}

TEST(VrpnWire, ReaderRefusesBadCookiesAndLengths)
{
    // Overwrites the length field of an empty message so the header claims any length.
    auto header = [](uint32_t length) {
        std::string h = VrpnTestClient::Message(0, 0, "");
        putInt32(&h[0], int32_t(length));
        return h;
    };
    using E = StreamReader::Event;
    const struct
    {
        std::string bytes;
        std::vector<E> events;
    } cases[] = {
        {VrpnTestClient::Cookie("vrpn: ver. 07.32", '9'), {E::Error}},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", {E::Error}},
        {VrpnTestClient::Cookie() + std::string(24, '\0'), {E::Cookie, E::Error}},
        {VrpnTestClient::Cookie() + header(23), {E::Cookie, E::Error}},
        {VrpnTestClient::Cookie() + header(kMaxMessageLength + 1), {E::Cookie, E::Error}},
        {VrpnTestClient::Cookie() + header(0xffffffffu), {E::Cookie, E::Error}},
        // The longest message waits for its bytes.
        {VrpnTestClient::Cookie() + header(kMaxMessageLength), {E::Cookie}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.bytes, c.bytes.size(), nullptr), c.events) << testing::PrintToString(c.bytes);
}

} // namespace
