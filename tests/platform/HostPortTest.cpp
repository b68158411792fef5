// The data server address parser shared by the client SDK and the relay client.
#include <gtest/gtest.h>

#include "HostPort.h"

using BrantixFlowlaneSDK::CPP::ParseHostPort;

TEST(HostPort, ParsesOrRejectsEachForm)
{
    // One case: the input text, whether it parses, and the host and port expected when it does.
    struct Case
    {
        const char* text;
        bool ok;
        const char* host;
        unsigned port;
    };
    // A missing or empty port gives 801, as in "data-server:"; brackets around an IPv6 host are
    // stripped, and an unbracketed text with several colons such as "fe80::1" is taken whole as
    // the host. A port must be plain digits from 1 to 65535; leading zeros pass ("h:00802" gives
    // 802), but signs, spaces, letters and overflow are refused, and so are spaces or newlines in
    // the host.
    const Case cases[] = {
        {"127.0.0.1:801", true, "127.0.0.1", 801},
        {"localhost:802", true, "localhost", 802},
        {"data-server", true, "data-server", 801},
        {"data-server:", true, "data-server", 801},
        {"h:1", true, "h", 1},
        {"h:65535", true, "h", 65535},
        {"h:00802", true, "h", 802},
        {"[::1]:802", true, "::1", 802},
        {"[::1]", true, "::1", 801},
        {"fe80::1", true, "fe80::1", 801},
        {"", false, "", 0},
        {":", false, "", 0},
        {":801", false, "", 0},
        {"h:0", false, "", 0},
        {"h:65536", false, "", 0},
        {"h:184467440737095516170", false, "", 0},
        {"h:80a", false, "", 0},
        {"h:-1", false, "", 0},
        {"h:+80", false, "", 0},
        {"h: 80", false, "", 0},
        {"da ta:801", false, "", 0},
        {"h\n:801", false, "", 0},
        {"[::1", false, "", 0},
        {"[]:801", false, "", 0},
        {"[::1]801", false, "", 0},
        {"[::1]:", true, "::1", 801},
    };
    for (const Case& c : cases)
    {
        const auto parsed = ParseHostPort(c.text);
        // ASSERT stops at the first wrong verdict, so parsed is never dereferenced when it is
        // empty.
        ASSERT_EQ(parsed.has_value(), c.ok) << '"' << c.text << '"';
        if (c.ok)
        {
            EXPECT_EQ(parsed->Host, c.host) << c.text;
            EXPECT_EQ(parsed->Port, c.port) << c.text;
        }
    }
}
