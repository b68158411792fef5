// A host-name resolver whose lookups of one name hang until the test lets them answer.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ManualClock.h"
#include "Sync.h"
#include "Threads.h"
#include "VHostLookup.h"

namespace TestSupport
{

// While it lives, every lookup of name blocks until Release (or ReleaseFrom) and then answers
// the address answer, or fails when answer is empty; other names go to the system's resolver.
// The lookups age on LookupClock, which only the test moves. Its end releases what still waits
// and restores the system's resolver and clock.
class BlockingResolver
{
public:
    explicit BlockingResolver(std::string name, std::string answer = "127.0.0.1") : m_pGate(std::make_shared<Gate>())
    {
        BrantixCGStreamUtils::VHostLookup::SetResolver(
            [gate = m_pGate, name = std::move(name), answer = std::move(answer)](
                const std::string& host, boost::system::error_code& error) -> std::vector<boost::asio::ip::address> {
                if (host != name)
                    return BrantixCGStreamUtils::SystemHostResolver(host, error);
                {
                    std::unique_lock<std::mutex> lock(gate->mutex);
                    const int call = ++gate->started;
                    gate->changed.notify_all();
                    gate->changed.wait(lock, [&] { return gate->released || call >= gate->releasedFrom; });
                    ++gate->answered;
                }
                if (answer.empty())
                {
                    error = boost::asio::error::host_not_found;
                    return {};
                }
                return {boost::asio::ip::make_address(answer)};
            });
        BrantixCGStreamUtils::VHostLookup::SetClock(m_Clock.Function());
    }
    ~BlockingResolver()
    {
        Release();
        BrantixCGStreamUtils::VHostLookup::SetResolver(nullptr);
        BrantixCGStreamUtils::VHostLookup::SetClock(nullptr);
    }
    BlockingResolver(const BlockingResolver&) = delete;
    BlockingResolver& operator=(const BlockingResolver&) = delete;

    // False when fewer lookups of the name began within a generous wait.
    bool WaitStarted(int count)
    {
        std::unique_lock<std::mutex> lock(m_pGate->mutex);
        return m_pGate->changed.wait_for(lock, kGenerousWait, [&] { return m_pGate->started >= count; });
    }
    int Started() { return Read(&Gate::started); }
    // Lookups of the name that have come back from the resolver.
    int Answered() { return Read(&Gate::answered); }

    void Release()
    {
        std::lock_guard<std::mutex> lock(m_pGate->mutex);
        m_pGate->released = true;
        m_pGate->changed.notify_all();
    }
    // Lets the call-th lookup of the name (from 1) and every later one answer; the earlier ones
    // go on hanging, as lookups begun while a name server did not answer.
    void ReleaseFrom(int call)
    {
        std::lock_guard<std::mutex> lock(m_pGate->mutex);
        m_pGate->releasedFrom = call;
        m_pGate->changed.notify_all();
    }

    ManualClock& LookupClock() { return m_Clock; }

    // Every lookup thread has ended, its answer delivered or dropped.
    static bool LookupsEnded()
    {
        return Eventually([] { return CountThreadsNamed("CG Lookup") == 0; });
    }

private:
    // Shared with the lookup threads, which may end after the resolver.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int releasedFrom = std::numeric_limits<int>::max();
        int started = 0;
        int answered = 0;
    };

    int Read(int Gate::*field)
    {
        std::lock_guard<std::mutex> lock(m_pGate->mutex);
        return (*m_pGate).*field;
    }

    std::shared_ptr<Gate> m_pGate;
    ManualClock m_Clock;
};

} // namespace TestSupport
