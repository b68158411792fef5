// What the VRPN layer offers beyond VRPN's own API, for its tests and its users' tests: the port
// a connection opened (a connection made on port 0 gets a free one) and its peer timeouts.
#pragma once

#include <chrono>

class vrpn_Connection_IP;

class VrpnLayer
{
public:
    // The port of both sockets, 0 when they could not be opened.
    static unsigned short listenPort(const vrpn_Connection_IP& connection);

    // How long a new peer may take to send its cookie, and then its first whole message
    // (10 s each unless set).
    static void setPeerTimeouts(vrpn_Connection_IP& connection, std::chrono::milliseconds handshake,
                                std::chrono::milliseconds firstMessage);
};
