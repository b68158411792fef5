// Base of the VRPN devices, with VRPN 07.32's signatures: the device's sender, its base message
// types and ping/pong liveness.
#pragma once

#include "vrpn_Connection.h"

// What every device has once, whatever classes it derives from.
class vrpn_BaseClassUnique
{
public:
    vrpn_BaseClassUnique();
    virtual ~vrpn_BaseClassUnique();
    vrpn_BaseClassUnique(const vrpn_BaseClassUnique&) = delete;
    vrpn_BaseClassUnique& operator=(const vrpn_BaseClassUnique&) = delete;

    vrpn_Connection* connectionPtr() { return d_connection; }

protected:
    // Answers the pings that arrived since the last call; servers call it in their mainloop.
    void server_mainloop();

    vrpn_Connection* d_connection = nullptr;
    char* d_servicename = nullptr;
    vrpn_int32 d_sender_id = -1;
    vrpn_int32 d_text_message_id = -1;
    vrpn_int32 d_ping_message_id = -1;
    vrpn_int32 d_pong_message_id = -1;

private:
    static int VRPN_CALLBACK handle_ping(void* userdata, vrpn_HANDLERPARAM p);

    // Pings since the last server_mainloop; capped, so that a flood of pings is not multiplied
    // into pongs to every peer.
    int d_unanswered_pings = 0;
    bool d_ping_handler_registered = false;

    friend class vrpn_BaseClass;
};

class vrpn_BaseClass : virtual public vrpn_BaseClassUnique
{
public:
    // The device's name; the connection is not owned and must outlive the device.
    vrpn_BaseClass(const char* name, vrpn_Connection* c = NULL);
    ~vrpn_BaseClass() override;

    virtual void mainloop() = 0;

protected:
    // Registers sender, types and the ping handler; 0 on success. Derived constructors call it.
    virtual int init();
    virtual int register_senders();
    virtual int register_types() = 0;
};
