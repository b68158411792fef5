// The streaming loop's solver pool.
#include "SolverPool.h"

#include <utility>

SolverPool::SolverPool(std::size_t workers)
{
    if (workers == 0)
        workers = 1;
    m_Workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
        m_Workers.emplace_back([this] { work(); });
}

SolverPool::~SolverPool()
{
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Idle.wait(lock, [this] { return m_Tasks.empty() && m_Active == 0; });
        m_Stopping = true;
    }
    m_TaskReady.notify_all();
    for (std::thread& worker : m_Workers)
        worker.join();
}

void SolverPool::schedule(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Tasks.push_back(std::move(task));
    }
    m_TaskReady.notify_one();
}

void SolverPool::wait()
{
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Idle.wait(lock, [this] { return m_Tasks.empty() && m_Active == 0; });
        std::swap(error, m_Error);
    }
    if (error)
        std::rethrow_exception(error);
}

void SolverPool::work()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        m_TaskReady.wait(lock, [this] { return m_Stopping || !m_Tasks.empty(); });
        if (m_Tasks.empty())
            return;
        std::function<void()> task = std::move(m_Tasks.front());
        m_Tasks.pop_front();
        ++m_Active;
        lock.unlock();
        std::exception_ptr error;
        try
        {
            task();
        }
        catch (...)
        {
            error = std::current_exception();
        }
        // The task's captures go before the waiter learns that it is done.
        task = nullptr;
        lock.lock();
        if (error && !m_Error)
            m_Error = error;
        if (--m_Active == 0 && m_Tasks.empty())
            m_Idle.notify_all();
    }
}
