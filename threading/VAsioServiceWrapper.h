// Named pool of threads that run one Boost.Asio io_service.
#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <memory>
#include <string>
#include <vector>

namespace UtilsThreading
{

// States: Stopped (no threads), Running (threads inside the io service), Paused (every thread
// parked outside it). Lock order: m_ControlMutex, then the state mutex; pool threads take only
// the state mutex, between two runs of the io service.
//
// The io service and everything the threads touch live in a shared state that each thread holds
// too, so a handler may stop or release its own pool: the threads are then detached and end
// once the io service runs out of work.
class VAsioServiceWrapper : boost::noncopyable
{
public:
    explicit VAsioServiceWrapper(const std::string& name);
    virtual ~VAsioServiceWrapper();

    bool Start(unsigned int threadCount);
    bool Stop();
    bool IsRunning();
    // Not from a pool thread: both wait for every thread of the pool.
    bool Pause();
    bool Resume();
    // Runs the io service on the caller until it has no work left; only while no pool thread
    // runs, and the handlers it runs must not call the pool's other operations.
    bool RunOnCaller();

    boost::asio::io_service* GetIOService();
    std::shared_ptr<boost::asio::io_service> GetIOServicePtr();

protected:
    // The thread body: names the thread, then runs the io service until the pool stops.
    // An override must call this one, which also keeps the shared state alive.
    virtual void Run();

    // Seam for thread creation; throwing here is a failed start.
    virtual std::shared_ptr<boost::thread> CreateThread(const boost::function<void()>& body);

private:
    struct State;

    bool IsOwnThread() const;

    const std::string m_Name;
    boost::mutex m_ControlMutex;
    const std::shared_ptr<State> m_pState;
    std::vector<std::shared_ptr<boost::thread>> m_Threads;
};

} // namespace UtilsThreading
