// Server side of a VRPN connection: names, handlers, message packing, and its TCP/UDP endpoints.
#pragma once

#include <sys/time.h>

#include <memory>
#include <string>
#include <vector>

#include "vrpn_Shared.h"

#define VRPN_CALLBACK

const unsigned short vrpn_DEFAULT_LISTEN_PORT_NO = 3883;

// Classes of service; this connection sends every class over TCP.
const vrpn_uint32 vrpn_CONNECTION_RELIABLE = 1u << 0;
const vrpn_uint32 vrpn_CONNECTION_FIXED_LATENCY = 1u << 1;
const vrpn_uint32 vrpn_CONNECTION_LOW_LATENCY = 1u << 2;

const vrpn_int32 vrpn_ANY_SENDER = -1;
const vrpn_int32 vrpn_ANY_TYPE = -1;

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
    vrpn_Connection(const vrpn_Connection&) = delete;
    vrpn_Connection& operator=(const vrpn_Connection&) = delete;

    // False once the connection cannot serve (its sockets could not be opened).
    virtual vrpn_bool doing_okay() const { return d_okay; }
    // True while at least one peer has finished its handshake.
    virtual vrpn_bool connected() const = 0;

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
    virtual int mainloop(const struct timeval* timeout = nullptr) = 0;

protected:
    vrpn_Connection() = default;

    // Queues one framed message for every peer past its handshake.
    virtual void deliver(const struct timeval& time, vrpn_int32 sender, vrpn_int32 type,
                         const char* payload, vrpn_uint32 length, bool reliable) = 0;
    // Runs the handlers of a message whose ids are already local.
    void do_callbacks(vrpn_int32 type, vrpn_int32 sender, const struct timeval& time,
                      const char* payload, vrpn_uint32 length);
    // The local id of a name, or -1.
    vrpn_int32 find_sender(const std::string& name) const;
    vrpn_int32 find_type(const std::string& name) const;

    std::vector<std::string> d_senders;
    std::vector<std::string> d_types;
    bool d_okay = true;

private:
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
};

// Listens on a TCP port and a UDP port of the same number. Peers connect directly over TCP,
// or ask over UDP to be connected back to. Single-threaded: every call from one thread.
class vrpn_Connection_IP : public vrpn_Connection
{
public:
    // Port 0 picks a free port (see listen_port_no). Log files are not offered: a name makes the
    // connection fail. NIC_IPaddress null listens on every interface.
    explicit vrpn_Connection_IP(unsigned short listen_port_no = vrpn_DEFAULT_LISTEN_PORT_NO,
                                const char* local_in_logfile_name = nullptr,
                                const char* local_out_logfile_name = nullptr,
                                const char* NIC_IPaddress = nullptr);
    ~vrpn_Connection_IP() override;

    vrpn_bool connected() const override;
    int mainloop(const struct timeval* timeout = nullptr) override;

    // The port both sockets are bound to, 0 when they could not be opened.
    unsigned short listen_port_no() const { return d_port; }

protected:
    void deliver(const struct timeval& time, vrpn_int32 sender, vrpn_int32 type,
                 const char* payload, vrpn_uint32 length, bool reliable) override;

private:
    bool open_sockets(unsigned short port, const char* address);
    void accept_peers();
    void read_connect_back_requests();
    void serve(VrpnEndpoint& endpoint, short revents);
    void handle_message(VrpnEndpoint& endpoint);
    void describe_everything(VrpnEndpoint& endpoint);

    int d_listen_fd = -1;
    int d_udp_fd = -1;
    unsigned short d_port = 0;
    std::vector<std::unique_ptr<VrpnEndpoint>> d_endpoints;
    // mainloop's poll set, kept so that a loop allocates nothing.
    std::vector<pollfd> d_pollfds;
};
