// Bounded waits for threaded tests: a hang becomes a failure, never a stuck test run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace TestSupport
{

// Long enough for a loaded sanitizer build; reached only when something is broken.
constexpr std::chrono::seconds kGenerousWait{60};

template <typename T>
bool Ready(const std::future<T>& future)
{
    return future.wait_for(kGenerousWait) == std::future_status::ready;
}

// Counts arrivals; waiters are released once the expected number has arrived.
class Latch
{
public:
    explicit Latch(int expected) : m_Left(expected) {}

    void Arrive()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Left > 0 && --m_Left == 0)
            m_Changed.notify_all();
    }

    // False when the count was not reached in time.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kGenerousWait, [this] { return m_Left == 0; });
    }

    bool ArriveAndWait()
    {
        Arrive();
        return Wait();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Left;
};

// For conditions nothing signals (a thread's end seen through a weak pointer).
inline bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace TestSupport
