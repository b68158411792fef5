// The streaming loop's solver pool: a fixed set of workers taking tasks first in, first out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Tasks start in the order scheduled. One thread schedules and waits; the workers only run tasks.
class SolverPool
{
public:
    // A pool of 0 workers is made with 1, so that a wait cannot block for ever.
    explicit SolverPool(std::size_t workers);
    // Waits for every scheduled task, then ends the workers.
    ~SolverPool();

    SolverPool(const SolverPool&) = delete;
    SolverPool& operator=(const SolverPool&) = delete;

    void schedule(std::function<void()> task);

    // Blocks until every scheduled task has finished. Rethrows the first exception that a task
    // raised since the previous wait; the others of that round are dropped.
    void wait();

    std::size_t size() const { return m_Workers.size(); }

private:
    void work();

    std::mutex m_Mutex;
    std::condition_variable m_TaskReady;
    std::condition_variable m_Idle;
    std::deque<std::function<void()>> m_Tasks; // guarded by m_Mutex
    std::size_t m_Active = 0;                   // tasks taken and not finished; guarded
    bool m_Stopping = false;                    // guarded
    std::exception_ptr m_Error;                 // guarded
    std::vector<std::thread> m_Workers;
};
