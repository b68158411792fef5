// Host-name lookups on detached threads, shared by the callers of a host that come while the
// newest lookup of it is young.
#include "VHostLookup.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <map>
#include <thread>

#include "Crashwatch.h"

namespace BrantixCGStreamUtils
{

using boost::asio::ip::address;

namespace
{

struct Running
{
    uint64_t id;
    VHostLookup::Clock::time_point started;
    // Weak: a caller that has been released is owed nothing.
    std::vector<std::weak_ptr<VHostLookup>> waiters;
};

// Never destroyed: a lookup thread may still be answered while the process exits.
struct Lookups
{
    std::mutex mutex;
    VHostResolver resolver;
    VHostLookup::Now now;
    VHostLookup::ThreadStarter startThread;
    uint64_t lastId = 0;
    // The running lookups of each host, oldest first; a host with none has no entry.
    std::map<std::string, std::vector<Running>> running;
};

Lookups& lookups()
{
    static Lookups* const instance = new Lookups;
    return *instance;
}

} // namespace

std::vector<address> SystemHostResolver(const std::string& host, boost::system::error_code& error)
{
    using boost::asio::ip::tcp;
    boost::asio::io_context context;
    tcp::resolver resolver(context);
    const tcp::resolver::results_type results = resolver.resolve(host, "", tcp::resolver::address_configured, error);
    std::vector<address> addresses;
    if (!error)
        for (const auto& entry : results)
            addresses.push_back(entry.endpoint().address());
    return addresses;
}

constexpr std::chrono::seconds VHostLookup::kJoinAge;

VHostLookup::VHostLookup(Handler handler) : m_Handler(std::move(handler)) {}

void VHostLookup::SetResolver(VHostResolver resolver)
{
    Lookups& all = lookups();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.resolver = std::move(resolver);
}

void VHostLookup::SetClock(Now now)
{
    Lookups& all = lookups();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.now = std::move(now);
}

void VHostLookup::SetThreadStarter(ThreadStarter start)
{
    Lookups& all = lookups();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.startThread = std::move(start);
}

void VHostLookup::Start(const std::string& host)
{
    boost::system::error_code notLiteral;
    const address literal = boost::asio::ip::make_address(host, notLiteral);
    if (!notLiteral)
        return Deliver({literal}, notLiteral);

    Lookups& all = lookups();
    VHostResolver resolver;
    ThreadStarter startThread;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        const Clock::time_point now = all.now ? all.now() : Clock::now();
        std::vector<Running>& ofHost = all.running[host];
        if (!ofHost.empty() && now - ofHost.back().started < kJoinAge)
        {
            std::vector<std::weak_ptr<VHostLookup>>& waiters = ofHost.back().waiters;
            waiters.erase(std::remove_if(waiters.begin(), waiters.end(),
                                         [](const std::weak_ptr<VHostLookup>& waiter) { return waiter.expired(); }),
                          waiters.end());
            waiters.push_back(shared_from_this());
            return;
        }
        resolver = all.resolver ? all.resolver : VHostResolver(&SystemHostResolver);
        startThread = all.startThread;
        // Registered last: from here only the thread or the failure to start it finishes the entry.
        id = ++all.lastId;
        ofHost.push_back(Running{id, now, {shared_from_this()}});
    }
    try
    {
        auto body = [host, id, resolver] {
            Crashwatch::SetThreadName("CG Lookup");
            boost::system::error_code error;
            std::vector<address> addresses;
            try
            {
                addresses = resolver(host, error);
            }
            catch (const std::exception&)
            {
                error = boost::asio::error::host_not_found_try_again;
            }
            if (!error && addresses.empty())
                error = boost::asio::error::host_not_found;
            Finish(host, id, addresses, error);
        };
        if (startThread)
            startThread(body);
        else
            std::thread(std::move(body)).detach();
    }
    catch (...)
    {
        // No thread (none left, or no memory for its state or the captures): an entry left running
        // would hold every caller that joins it.
        Finish(host, id, {},
               boost::system::errc::make_error_code(boost::system::errc::resource_unavailable_try_again));
    }
}

void VHostLookup::Finish(const std::string& host, uint64_t id, const std::vector<address>& addresses,
                         const boost::system::error_code& error)
{
    std::vector<std::weak_ptr<VHostLookup>> waiters;
    {
        Lookups& all = lookups();
        std::lock_guard<std::mutex> lock(all.mutex);
        auto ofHost = all.running.find(host);
        if (ofHost != all.running.end())
        {
            std::vector<Running>& lookupsOfHost = ofHost->second;
            auto running = std::find_if(lookupsOfHost.begin(), lookupsOfHost.end(),
                                        [id](const Running& lookup) { return lookup.id == id; });
            if (running != lookupsOfHost.end())
            {
                waiters.swap(running->waiters);
                lookupsOfHost.erase(running);
            }
            if (lookupsOfHost.empty())
                all.running.erase(ofHost);
        }
    }
    for (const std::weak_ptr<VHostLookup>& weak : waiters)
        if (std::shared_ptr<VHostLookup> waiter = weak.lock())
            waiter->Deliver(addresses, error);
}

void VHostLookup::Deliver(const std::vector<address>& addresses, const boost::system::error_code& error)
{
    // Held while the handler runs, so that Cancel waits for it; the caller holds this object, so
    // whatever the handler releases cannot release it.
    std::lock_guard<std::mutex> lock(m_Mutex);
    Handler handler;
    handler.swap(m_Handler);
    if (handler)
        handler(addresses, error);
}

void VHostLookup::Cancel()
{
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        handler.swap(m_Handler);
    }
    // Released outside the lock: it may hold the last reference to whoever holds this lookup.
}

} // namespace BrantixCGStreamUtils
