// Server side of a VRPN connection with VRPN 07.32's signatures: names, handlers, message
// packing, and the listening connection on its TCP and UDP port.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vrpn_Shared.h"

#ifndef VRPN_CALLBACK
#define VRPN_CALLBACK
#endif

#define vrpn_DEFAULT_LISTEN_PORT_NO (3883)

// Classes of service; this connection sends every class over TCP.
const vrpn_uint32 vrpn_CONNECTION_RELIABLE = (1 << 0);
const vrpn_uint32 vrpn_CONNECTION_FIXED_LATENCY = (1 << 1);
const vrpn_uint32 vrpn_CONNECTION_LOW_LATENCY = (1 << 2);

#define vrpn_ANY_SENDER (-1)
#define vrpn_ANY_TYPE (-1)

struct vrpn_HANDLERPARAM
{
    vrpn_int32 type;
    vrpn_int32 sender;
    struct timeval msg_time;
    vrpn_int32 payload_len;
    const char* buffer;
};

typedef int(VRPN_CALLBACK* vrpn_MESSAGEHANDLER)(void* userdata, vrpn_HANDLERPARAM p);

class VrpnEndpoint;
struct pollfd;

class vrpn_Connection
{
public:
    virtual ~vrpn_Connection();

    // False once the connection cannot serve (its sockets could not be opened).
    virtual vrpn_bool doing_okay() const;
    // True while at least one peer has finished its handshake.
    virtual vrpn_bool connected() const;

    // The id of a name, registering it (and describing it to connected peers) when new;
    // -1 for a null or too long name.
    virtual vrpn_int32 register_sender(const char* name);
    virtual vrpn_int32 register_message_type(const char* name);

    // Handlers run inside mainloop for matching messages from peers; 0 on success, -1 otherwise.
    virtual int register_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                                 vrpn_int32 sender = vrpn_ANY_SENDER);
    virtual int unregister_handler(vrpn_int32 type, vrpn_MESSAGEHANDLER handler, void* userdata,
                                   vrpn_int32 sender = vrpn_ANY_SENDER);

    // Queues a message for every connected peer; the next mainloop sends it. 0 on success,
    // -1 for an unknown type or sender or a payload too long.
    virtual int pack_message(vrpn_uint32 len, struct timeval time, vrpn_int32 type,
                             vrpn_int32 sender, const char* buffer, vrpn_uint32 class_of_service);

    // Serves peers without blocking; with a timeout it first waits up to that long for activity.
    virtual int mainloop(const struct timeval* timeout = NULL) = 0;

private:
    // Only the listening connection below derives from this one.
    friend class vrpn_Connection_IP;
    vrpn_Connection();
    vrpn_Connection(const vrpn_Connection&) = delete;
    vrpn_Connection& operator=(const vrpn_Connection&) = delete;

    // Queues one framed message for every peer past its handshake.
    virtual void deliver(const struct timeval& time, vrpn_int32 sender, vrpn_int32 type,
                         const char* payload, vrpn_uint32 length, bool reliable) = 0;
    // Runs the handlers of a message whose ids are already local.
    void do_callbacks(vrpn_int32 type, vrpn_int32 sender, const struct timeval& time,
                      const char* payload, vrpn_uint32 length);
    // The local id of a name, or -1.
    vrpn_int32 find_sender(const std::string& name) const;
    vrpn_int32 find_type(const std::string& name) const;
    // The id of a sender or type name, added and described to connected peers when new.
    vrpn_int32 register_name(std::vector<std::string>& names, const char* name, vrpn_int32 description_type);

    struct Handler
    {
        vrpn_int32 type;
        vrpn_int32 sender;
        vrpn_MESSAGEHANDLER handler;
        void* userdata;
    };
    std::vector<Handler> d_handlers;
    std::vector<std::string> d_senders;
    std::vector<std::string> d_types;
    bool d_okay = true;
};

// Listens on a TCP port and a UDP port of the same number. Peers connect directly over TCP,
// or ask over UDP to be connected back to. Single-threaded: every call from one thread.
class vrpn_Connection_IP : public vrpn_Connection
{
public:
    // Log files are not offered: a name makes the connection fail. NIC_IPaddress null listens
    // on every interface. A failure shows in doing_okay; nothing is printed.
    vrpn_Connection_IP(unsigned short listen_port_no = vrpn_DEFAULT_LISTEN_PORT_NO,
                       const char* local_in_logfile_name = NULL, const char* local_out_logfile_name = NULL,
                       const char* NIC_IPaddress = NULL);
    ~vrpn_Connection_IP() override;

    vrpn_bool connected() const override;
    int mainloop(const struct timeval* timeout = NULL) override;

private:
    // The layer's own settings and views, for its tests (port 0, timeouts).
    friend class VrpnLayer;

    void deliver(const struct timeval& time, vrpn_int32 sender, vrpn_int32 type, const char* payload,
                 vrpn_uint32 length, bool reliable) override;
    bool open_sockets(unsigned short port, const char* address);
    void accept_peers();
    void read_connect_back_requests();
    void serve(VrpnEndpoint& endpoint, short revents);
    void handle_message(VrpnEndpoint& endpoint);
    void describe_everything(VrpnEndpoint& endpoint);
    void drop_stalled_peers();

    int d_listen_fd = -1;
    int d_udp_fd = -1;
    unsigned short d_port = 0;
    // A peer must send its cookie within the first, and a whole message within the second after
    // its cookie; a stock client does both at once. Otherwise it holds a slot for nothing.
    std::chrono::milliseconds d_handshake_timeout{10000};
    std::chrono::milliseconds d_first_message_timeout{10000};
    std::vector<std::unique_ptr<VrpnEndpoint>> d_endpoints;
    // mainloop's poll set, kept so that a loop allocates nothing.
    std::vector<pollfd> d_pollfds;
};
