// Named pool of threads that run one Boost.Asio io_service.
#include "VAsioServiceWrapper.h"

#include "Crashwatch.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>

#include <iostream>

namespace UtilsThreading
{

// Everything a pool thread touches after it has entered Run.
struct VAsioServiceWrapper::State
{
    boost::mutex m_StateMutex;
    boost::condition_variable m_AllParkedCondition;
    boost::condition_variable m_AllResumedCondition;
    // Signalled whenever a thread enters Run or ends.
    boost::condition_variable m_ThreadsChangedCondition;
    bool m_bAllParked = false;
    bool m_bAllResumed = false;
    bool m_bPauseRequested = false;
    unsigned int m_ThreadsStarted = 0;
    unsigned int m_ThreadsRunning = 0;
    // Threads created and not yet ended, detached ones of earlier starts included.
    unsigned int m_ThreadsAlive = 0;
    // Threads created that have not yet copied what they need out of the wrapper.
    unsigned int m_ThreadsEntering = 0;
    // Bumped by Stop; a detached thread of an earlier start never joins a later one.
    unsigned long m_Generation = 0;
    std::shared_ptr<boost::asio::io_service> m_pIOService = std::make_shared<boost::asio::io_service>();
    std::shared_ptr<boost::asio::io_service::work> m_pWork;

    bool Ended(unsigned long generation) const { return !m_pWork || generation != m_Generation; }
    void RunLoop(unsigned long generation);
    void WaitForDetachedThreads(boost::unique_lock<boost::mutex>& lock);
};

namespace
{

// The pool state whose Run the calling thread is in, if any.
thread_local const void* t_pOwnPool = nullptr;
// Whether the calling pool thread has been counted as entered.
thread_local bool t_bEntered = false;

} // namespace

void VAsioServiceWrapper::State::RunLoop(unsigned long generation)
{
    for (;;)
    {
        try
        {
            m_pIOService->run();
        }
        catch (const std::exception& e)
        {
            // Last resort: handlers catch their own faults. The thread keeps serving.
            std::cerr << e.what() << std::endl;
            continue;
        }
        catch (...)
        {
            std::cerr << "Unknown exception in an io-service handler" << std::endl;
            continue;
        }

        boost::unique_lock<boost::mutex> lock(m_StateMutex);
        if (Ended(generation))
            return;
        if (--m_ThreadsRunning == 0)
        {
            m_bAllParked = true;
            m_AllParkedCondition.notify_all();
        }
        while (m_bPauseRequested && !Ended(generation))
            m_AllResumedCondition.wait(lock);
        if (Ended(generation))
            return;
        if (++m_ThreadsRunning == m_ThreadsStarted)
        {
            m_bAllResumed = true;
            m_AllResumedCondition.notify_all();
        }
    }
}

void VAsioServiceWrapper::State::WaitForDetachedThreads(boost::unique_lock<boost::mutex>& lock)
{
    // Threads detached by a stop from inside the pool may still be in the io service, which must
    // not be restarted under them.
    while (m_ThreadsAlive > 0 && !m_pWork)
        m_ThreadsChangedCondition.wait(lock);
}

VAsioServiceWrapper::VAsioServiceWrapper(const std::string& name)
    : m_Name(name)
    , m_pState(std::make_shared<State>())
{
}

VAsioServiceWrapper::~VAsioServiceWrapper()
{
    Stop();
    // A sibling thread released by a handler's stop may not yet hold its own copy of the state.
    boost::unique_lock<boost::mutex> lock(m_pState->m_StateMutex);
    while (m_pState->m_ThreadsEntering > 0)
        m_pState->m_ThreadsChangedCondition.wait(lock);
}

bool VAsioServiceWrapper::IsOwnThread() const
{
    return t_pOwnPool == m_pState.get();
}

std::shared_ptr<boost::thread> VAsioServiceWrapper::CreateThread(const boost::function<void()>& body)
{
    return std::make_shared<boost::thread>(body);
}

void VAsioServiceWrapper::Run()
{
    // Nothing of the wrapper is touched after this block: a handler may release it.
    const std::shared_ptr<State> state = m_pState;
    const std::string name = m_Name;
    unsigned long generation;
    {
        boost::lock_guard<boost::mutex> lock(state->m_StateMutex);
        generation = state->m_Generation;
        --state->m_ThreadsEntering;
        t_bEntered = true;
        state->m_ThreadsChangedCondition.notify_all();
    }

    Crashwatch::SetThreadName(name);
    t_pOwnPool = state.get();
    state->RunLoop(generation);
    t_pOwnPool = nullptr;
}

bool VAsioServiceWrapper::Start(unsigned int threadCount)
{
    if (threadCount == 0)
        return false;
    State& state = *m_pState;
    const bool ownThread = IsOwnThread();
    if (!ownThread)
    {
        // Waited for before the control lock, so that those threads' handlers may still use it.
        boost::unique_lock<boost::mutex> lock(state.m_StateMutex);
        state.WaitForDetachedThreads(lock);
    }

    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::unique_lock<boost::mutex> lock(state.m_StateMutex);
    if (state.m_pWork)
        return false;
    if (!ownThread)
    {
        state.WaitForDetachedThreads(lock);
        if (state.m_pIOService->stopped())
            state.m_pIOService->restart();
    }
    // A pool thread that restarts its own pool keeps the io service from stopping while its
    // handler runs, so no restart is needed then.

    state.m_bAllParked = false;
    state.m_bAllResumed = false;
    state.m_bPauseRequested = false;
    state.m_ThreadsStarted = 0;
    state.m_ThreadsRunning = threadCount;
    const std::shared_ptr<State> shared = m_pState;
    try
    {
        state.m_pWork = std::make_shared<boost::asio::io_service::work>(*state.m_pIOService);
        m_Threads.assign(threadCount, nullptr);
        for (unsigned int i = 0; i < threadCount; ++i)
        {
            // The body holds the state, so the thread can end after the wrapper is gone.
            m_Threads[i] = CreateThread([this, shared] {
                Run();
                boost::lock_guard<boost::mutex> ended(shared->m_StateMutex);
                if (!t_bEntered)
                    --shared->m_ThreadsEntering;
                t_bEntered = false;
                --shared->m_ThreadsAlive;
                shared->m_ThreadsChangedCondition.notify_all();
                shared->m_AllParkedCondition.notify_all();
            });
            ++state.m_ThreadsStarted;
            ++state.m_ThreadsAlive;
            ++state.m_ThreadsEntering;
        }
    }
    catch (...)
    {
        std::cout << "Failed to start threads in Service" << std::endl;
        // The threads made so far run on; count only them, or a pause would wait for ever.
        m_Threads.resize(state.m_ThreadsStarted);
        state.m_ThreadsRunning = state.m_ThreadsStarted;
        return false;
    }
    return true;
}

bool VAsioServiceWrapper::Stop()
{
    Resume();

    State& state = *m_pState;
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    {
        boost::lock_guard<boost::mutex> lock(state.m_StateMutex);
        if (!state.m_pWork)
            return false;
        state.m_pWork.reset();
        ++state.m_Generation;
        state.m_bPauseRequested = false;
        state.m_AllResumedCondition.notify_all();
    }

    // From a handler, no thread of the pool can leave the io service before that handler
    // returns, so none is joined: they end on their own once the work runs out.
    const bool ownThread = IsOwnThread();
    for (const auto& thread : m_Threads)
    {
        if (ownThread)
            thread->detach();
        else
            thread->join();
    }
    m_Threads.clear();

    boost::lock_guard<boost::mutex> lock(state.m_StateMutex);
    if (state.m_ThreadsAlive == 0)
        state.m_pIOService->restart();
    return true;
}

bool VAsioServiceWrapper::IsRunning()
{
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::lock_guard<boost::mutex> lock(m_pState->m_StateMutex);
    return m_pState->m_pWork != nullptr;
}

bool VAsioServiceWrapper::Pause()
{
    if (IsOwnThread())
        return false;
    State& state = *m_pState;
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::unique_lock<boost::mutex> lock(state.m_StateMutex);
    if (!state.m_pWork || state.m_bPauseRequested)
        return false;
    state.m_bAllParked = state.m_ThreadsRunning == 0;
    state.m_bPauseRequested = true;
    state.m_pIOService->stop();
    // Detached threads of an earlier start leave too, so the io service can be restarted.
    while (!state.m_bAllParked || state.m_ThreadsAlive != state.m_ThreadsStarted)
        state.m_AllParkedCondition.wait(lock);
    return true;
}

bool VAsioServiceWrapper::Resume()
{
    State& state = *m_pState;
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::unique_lock<boost::mutex> lock(state.m_StateMutex);
    if (!state.m_pWork || !state.m_bPauseRequested)
        return false;
    state.m_pIOService->restart();
    state.m_bAllResumed = state.m_ThreadsStarted == 0;
    state.m_bPauseRequested = false;
    state.m_AllResumedCondition.notify_all();
    while (!state.m_bAllResumed)
        state.m_AllResumedCondition.wait(lock);
    return true;
}

bool VAsioServiceWrapper::RunOnCaller()
{
    if (IsOwnThread())
        return false;
    State& state = *m_pState;
    {
        boost::unique_lock<boost::mutex> lock(state.m_StateMutex);
        state.WaitForDetachedThreads(lock);
    }
    boost::lock_guard<boost::mutex> control(m_ControlMutex);
    boost::unique_lock<boost::mutex> lock(state.m_StateMutex);
    if (state.m_pWork)
        return false;
    state.WaitForDetachedThreads(lock);
    if (state.m_pIOService->stopped())
        state.m_pIOService->restart();
    state.m_pIOService->run();
    state.m_pIOService->restart();
    return true;
}

boost::asio::io_service* VAsioServiceWrapper::GetIOService()
{
    return m_pState->m_pIOService.get();
}

std::shared_ptr<boost::asio::io_service> VAsioServiceWrapper::GetIOServicePtr()
{
    return m_pState->m_pIOService;
}

} // namespace UtilsThreading
