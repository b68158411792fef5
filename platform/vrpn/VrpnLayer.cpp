// What the VRPN layer offers beyond VRPN's own API.
#include "VrpnLayer.h"

#include "vrpn_Connection.h"

unsigned short VrpnLayer::listenPort(const vrpn_Connection_IP& connection)
{
    return connection.d_port;
}

void VrpnLayer::setPeerTimeouts(vrpn_Connection_IP& connection, std::chrono::milliseconds handshake,
                                std::chrono::milliseconds firstMessage)
{
    connection.d_handshake_timeout = handshake;
    connection.d_first_message_timeout = firstMessage;
}
