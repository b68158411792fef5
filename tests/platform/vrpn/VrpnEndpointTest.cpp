// The bounded output of one peer: reports are left out for a peer that does not read, and a
// reliable message that no longer fits tells the connection to drop it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "VrpnEndpoint.h"

namespace
{

TEST(VrpnEndpoint, BacklogOfAPeerThatDoesNotReadStaysBounded)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    VrpnEndpoint endpoint(fds[0], VrpnEndpoint::State::Connected, sockaddr_in{}, VrpnEndpoint::Clock::now());
    const std::string cookie = vrpn_wire::makeCookie();
    EXPECT_EQ(endpoint.backlog(), cookie.size());

    const timeval t{1, 2};
    const char report[64] = {};
    // Without a flush nothing leaves: queue far more reports than the limit.
    for (int i = 0; i < 40000; ++i)
        ASSERT_TRUE(endpoint.queue(t, 0, 1, report, sizeof report, false));
    EXPECT_LE(endpoint.backlog(), VrpnEndpoint::kLowLatencyLimit);
    EXPECT_GT(endpoint.backlog(), VrpnEndpoint::kLowLatencyLimit - 88);

    // Reliable messages still fit up to the higher limit, then refuse.
    const std::string big(60000, 'x');
    int accepted = 0;
    while (endpoint.queue(t, 0, 2, big.data(), uint32_t(big.size()), true))
        ++accepted;
    EXPECT_GT(accepted, 0);
    EXPECT_LE(endpoint.backlog(), VrpnEndpoint::kReliableLimit);

    // What was queued leaves in order once the other side reads: the cookie first.
    ASSERT_TRUE(endpoint.flush());
    char first[24];
    ASSERT_EQ(read(fds[1], first, sizeof first), ssize_t(sizeof first));
    EXPECT_EQ(std::string(first, sizeof first), cookie);
    close(fds[1]);
}

} // namespace
