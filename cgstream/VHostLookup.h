// Host-name lookups that a closing connection does not wait for.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/noncopyable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace BrantixCGStreamUtils
{

// Blocks until the host's addresses for TCP are known, in the resolver's order, asking only for
// the address families configured on this machine; sets error when there are none.
typedef std::function<std::vector<boost::asio::ip::address>(const std::string& host, boost::system::error_code& error)>
    VHostResolver;

// The operating system's resolver.
std::vector<boost::asio::ip::address> SystemHostResolver(const std::string& host, boost::system::error_code& error);

// One caller's wait for a host's addresses. The resolver runs on a detached thread named
// "CG Lookup", which holds nothing of the caller's: a resolver that does not answer (a name
// server that has stopped answering) holds that thread until it gives up, and no caller.
// A lookup of a host joins the newest one running for it while that is younger than kJoinAge,
// and starts one of its own otherwise: attempts repeated during an outage share few threads, and
// once the name server answers again the next attempt asks it anew instead of waiting for the
// lookup begun in the outage to give up. A resolver that gives up after T so runs at most
// T / kJoinAge + 1 threads per host.
class VHostLookup : public std::enable_shared_from_this<VHostLookup>, boost::noncopyable
{
public:
    typedef std::function<void(const std::vector<boost::asio::ip::address>&, const boost::system::error_code&)> Handler;
    typedef std::chrono::steady_clock Clock;
    typedef std::function<Clock::time_point()> Now;
    typedef std::function<void(std::function<void()> body)> ThreadStarter;

    // Below the connect timeouts of the callers that retry (3 s), so that each retry during an
    // outage asks the name server again.
    static constexpr std::chrono::seconds kJoinAge{2};

    explicit VHostLookup(Handler handler);

    // The handler runs once with the answer, on the lookup thread (on the caller's for an address
    // literal, or with an error when no thread can be started), unless Cancel came first. Held by a
    // shared pointer.
    void Start(const std::string& host);
    // Afterwards the handler neither runs nor is running, and it has been released; waits only
    // for a handler that is running.
    void Cancel();

    // Process-wide: the resolver of the lookups started from now on. Empty restores
    // SystemHostResolver.
    static void SetResolver(VHostResolver resolver);
    // Process-wide: the clock that ages the running lookups; empty restores Clock. For tests.
    static void SetClock(Now now);
    // Process-wide: starts each lookup's thread, detached, to run body; empty restores std::thread.
    // For tests, which make it throw.
    static void SetThreadStarter(ThreadStarter start);

private:
    void Deliver(const std::vector<boost::asio::ip::address>& addresses, const boost::system::error_code& error);
    static void Finish(const std::string& host, uint64_t id, const std::vector<boost::asio::ip::address>& addresses,
                       const boost::system::error_code& error);

    std::mutex m_Mutex;
    Handler m_Handler;  // m_Mutex; empty once run or cancelled
};

} // namespace BrantixCGStreamUtils
