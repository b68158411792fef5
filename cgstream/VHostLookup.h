// Host-name lookups that a closing connection does not wait for.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/noncopyable.hpp>
#include <boost/system/error_code.hpp>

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
// Lookups of one host that overlap share one thread and one answer, so attempts repeated
// during an outage add no threads.
class VHostLookup : public std::enable_shared_from_this<VHostLookup>, boost::noncopyable
{
public:
    typedef std::function<void(const std::vector<boost::asio::ip::address>&, const boost::system::error_code&)> Handler;

    explicit VHostLookup(Handler handler);

    // The handler runs once with the answer, on the lookup thread (on the caller's for an address
    // literal, or when no thread can be started), unless Cancel came first. Held by a shared
    // pointer.
    void Start(const std::string& host);
    // Afterwards the handler neither runs nor is running, and it has been released; waits only
    // for a handler that is running.
    void Cancel();

    // Process-wide: the resolver of the lookups started from now on. Empty restores
    // SystemHostResolver.
    static void SetResolver(VHostResolver resolver);

private:
    void Deliver(const std::vector<boost::asio::ip::address>& addresses, const boost::system::error_code& error);
    static void Finish(const std::string& host, const std::vector<boost::asio::ip::address>& addresses,
                       const boost::system::error_code& error);

    std::mutex m_Mutex;
    Handler m_Handler;  // m_Mutex; empty once run or cancelled
};

} // namespace BrantixCGStreamUtils
