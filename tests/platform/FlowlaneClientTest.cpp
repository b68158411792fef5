// The client SDK's fixed numbering and the client without a network transport.
#include <gtest/gtest.h>

#include "FlowlaneClient.h"

namespace sdk = BrantixFlowlaneSDK::CPP;

TEST(FlowlaneClient, DirectionNumberingMatchesTheAxisMapping)
{
    // The enumerators are compared against unsigned literals, so a renumbering fails here.
    EXPECT_EQ(sdk::Direction::Up, 0u);
    EXPECT_EQ(sdk::Direction::Down, 1u);
    EXPECT_EQ(sdk::Direction::Left, 2u);
    EXPECT_EQ(sdk::Direction::Right, 3u);
    EXPECT_EQ(sdk::Direction::Forward, 4u);
    EXPECT_EQ(sdk::Direction::Backward, 5u);
    EXPECT_EQ(sdk::StreamMode::ServerPush, 2u);
}

TEST(FlowlaneClient, WithoutAServerNothingConnects)
{
    sdk::Client client;
    // An address with no host or port, or a port that is not a number, is answered InvalidHostName
    // rather than ConnectionFailed.
    EXPECT_EQ(client.Connect(":").Result, sdk::Result::InvalidHostName);
    EXPECT_EQ(client.Connect("127.0.0.1:abc").Result, sdk::Result::InvalidHostName);
    EXPECT_FALSE(client.IsConnected().Connected);
    // Without a connection every query answers NotConnected, Disconnect included.
    EXPECT_EQ(client.GetFrame().Result, sdk::Result::NotConnected);
    EXPECT_EQ(client.GetSubjectCount().Result, sdk::Result::NotConnected);
    EXPECT_EQ(client.GetSegmentCount("Actor").Result, sdk::Result::NotConnected);
    EXPECT_EQ(client.Disconnect().Result, sdk::Result::NotConnected);
}
