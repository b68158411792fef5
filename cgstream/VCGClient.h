// The CG stream client: connects to a server, requests item types and hands on every frame.
#pragma once

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "VCGData.h"
#include "VItem.h"

namespace BrantixCGStreamUtils
{

class VCGClientImpl;

// Every callback runs on the connection's own thread "CG Client", with no client lock held.
// None of them may be empty.
//
// Disconnect (and so Connect and the destructor) closes the connection and waits for that
// thread, which meanwhile runs the false connection callback: a caller must not hold a lock
// that its callbacks take. Called from inside a callback, Disconnect returns without waiting,
// and the client may also be released there. Nor does it wait for a host-name lookup under way
// (VHostLookup): a name server that does not answer holds no Disconnect. The client never
// reconnects by itself, and Connect has no timeout of its own: a connect that the network never
// answers ends only with Disconnect. A server may stay silent between packets for any time;
// only a packet that it begins and does not finish within the stall timeout, when one is set,
// ends the connection.
class VCGClient : boost::noncopyable
{
public:
    // True once the TCP connection stands; false when it fails, ends or is closed. False may
    // come more than once for one connection.
    typedef boost::function<void(bool)> ConnectionCallback;
    // A new empty item for a received type id; null skips the item. Not asked for 100004.
    typedef boost::function<std::shared_ptr<BrantixCGStream::VItem>(uint32_t)> ItemFactory;
    // Once per packet read completely. Every packet counts, so the server's greeting and its
    // keep-alives arrive too, as frames that hold no data items: ignore what you do not need.
    typedef boost::function<void(const std::shared_ptr<VCGData>&)> FrameCallback;

    VCGClient(ConnectionCallback connectionCallback, ItemFactory itemFactory, FrameCallback frameCallback);
    ~VCGClient();

    // The item types to request; kept for every later Connect, and sent at once when connected.
    void SetFilter(const std::set<uint32_t>& types);
    // Mode 0: a frame after each packet received; 1: a frame per RequestFrame; 2: streaming.
    // A live connection is ended first. Only IPv4 addresses of the host are tried.
    void Connect(const std::string& host, uint16_t port, int mode);
    // Asks for one frame; only in mode 1.
    void RequestFrame();
    // A connection whose packet has been incomplete this long since its first byte arrived is
    // ended (one line on standard error, then the false connection callback). Zero, the
    // default, waits for ever. Taken by every later Connect.
    void SetStallTimeout(std::chrono::milliseconds timeout);
    void Disconnect();

private:
    const ConnectionCallback m_ConnectionCallback;
    const ItemFactory m_ItemFactory;
    const FrameCallback m_FrameCallback;
    // Guards the two below, so that a callback may disconnect while the user's thread calls in.
    boost::mutex m_Mutex;
    std::weak_ptr<VCGClientImpl> m_pImpl;
    std::set<uint32_t> m_Filter;
    std::chrono::milliseconds m_StallTimeout{0};
};

} // namespace BrantixCGStreamUtils
