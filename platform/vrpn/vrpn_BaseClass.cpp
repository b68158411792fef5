// Base of the VRPN devices: the device's sender, its base message types and ping/pong liveness.
#include "vrpn_BaseClass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

// Caps the pongs owed between two server_mainloop calls: if 40 pings arrive in that gap, the
// counter stops at 16, so at most 16 pongs go out.
const int kMaxUnansweredPings = 16;

} // namespace

vrpn_BaseClassUnique::vrpn_BaseClassUnique() = default;

vrpn_BaseClassUnique::~vrpn_BaseClassUnique()
{
    // The handler is removed only if init registered it. This uses d_connection, which is not
    // owned, so the connection has to outlive the device.
    if (d_connection && d_ping_handler_registered)
        d_connection->unregister_handler(d_ping_message_id, handle_ping, this, d_sender_id);
    delete[] d_servicename;
}

void vrpn_BaseClassUnique::server_mainloop()
{
    if (!d_connection)
        return;
    timeval now;
    vrpn_gettimeofday(&now, NULL);
    // Each counted ping gets one pong, and all of them carry the same timestamp. The counter still
    // drops to zero when pack_message fails, so a pong that could not be queued is not retried.
    for (; d_unanswered_pings > 0; --d_unanswered_pings)
        if (d_connection->pack_message(0, now, d_pong_message_id, d_sender_id, nullptr, vrpn_CONNECTION_RELIABLE))
            std::fprintf(stderr, "vrpn_BaseClassUnique: cannot answer ping\n");
}

int vrpn_BaseClassUnique::handle_ping(void* userdata, vrpn_HANDLERPARAM)
{
    vrpn_BaseClassUnique* me = static_cast<vrpn_BaseClassUnique*>(userdata);
    me->d_unanswered_pings = std::min(me->d_unanswered_pings + 1, kMaxUnansweredPings);
    return 0;
}

vrpn_BaseClass::vrpn_BaseClass(const char* name, vrpn_Connection* c)
{
    d_connection = c;
    if (name)
    {
        d_servicename = new char[std::strlen(name) + 1];
        std::strcpy(d_servicename, name);
    }
}

vrpn_BaseClass::~vrpn_BaseClass() = default;

int vrpn_BaseClass::init()
{
    if (!d_connection || !d_servicename)
        return -1;
    // Senders are registered before the ping handler, because the handler is filtered by
    // d_sender_id.
    if (register_senders() != 0 || register_types() != 0)
        return -1;
    d_text_message_id = d_connection->register_message_type("vrpn_Base text_message");
    d_ping_message_id = d_connection->register_message_type("vrpn_Base ping_message");
    d_pong_message_id = d_connection->register_message_type("vrpn_Base pong_message");
    if (d_text_message_id < 0 || d_ping_message_id < 0 || d_pong_message_id < 0)
        return -1;
    // userdata is converted to the virtual base explicitly, because handle_ping casts it back to
    // vrpn_BaseClassUnique*. Passing a derived pointer through void* would not point at that base.
    if (d_connection->register_handler(d_ping_message_id, handle_ping, static_cast<vrpn_BaseClassUnique*>(this),
                                       d_sender_id) != 0)
        return -1;
    d_ping_handler_registered = true;
    return 0;
}

int vrpn_BaseClass::register_senders()
{
    d_sender_id = d_connection->register_sender(d_servicename);
    return d_sender_id < 0 ? -1 : 0;
}
