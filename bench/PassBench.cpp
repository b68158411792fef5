// Cost of handing one pass's solves to threads: N slots of fixed work once per frame period, with
// the solver pool as the streaming loop drives it (the last slot on the driving thread, each other
// on its own worker), with and without a short spin before the driver sleeps, and with the pool the
// loop had before (one first-in-first-out queue that every worker takes tasks from). Each case
// measures in the same run its floor, the same work done one slot after the other on one thread,
// and reports CPU time per pass (every thread of the process), the floor and their ratio, and the
// wall time from the start of a pass to its end.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "SolverPool.h"

namespace
{

// About 50 us of arithmetic on this kind of machine, the order of one character's solve.
constexpr int kWorkSteps = 25000;
// The frame period: workers sleep between passes, as they do in the loop.
constexpr std::chrono::microseconds kPeriod{1000};

void work()
{
    double x = 1.0;
    for (int i = 0; i < kWorkSteps; ++i)
        x = x * 0.999999 + 1e-7;
    benchmark::DoNotOptimize(x);
}

int64_t processCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The pool the loop had before: tasks in one queue, every worker takes from it.
class QueuePool
{
public:
    explicit QueuePool(std::size_t workers)
    {
        for (std::size_t i = 0; i < workers; ++i)
            m_Workers.emplace_back([this] { run(); });
    }
    ~QueuePool()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stopping = true;
        }
        m_TaskReady.notify_all();
        for (std::thread& worker : m_Workers)
            worker.join();
    }
    void schedule(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Tasks.push_back(std::move(task));
        }
        m_TaskReady.notify_one();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Idle.wait(lock, [this] { return m_Tasks.empty() && m_Active == 0; });
    }

private:
    void run()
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
            task();
            task = nullptr;
            lock.lock();
            if (--m_Active == 0 && m_Tasks.empty())
                m_Idle.notify_all();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_TaskReady;
    std::condition_variable m_Idle;
    std::deque<std::function<void()>> m_Tasks;
    std::size_t m_Active = 0;
    bool m_Stopping = false;
    std::vector<std::thread> m_Workers;
};

void slotWork(void*, std::size_t) { work(); }

// Reports per pass the process CPU time (the sleeps between passes included), the floor's and
// their ratio, and (as the benchmark's time) the wall time of a pass.
template <typename Pass>
void runPasses(benchmark::State& state, std::size_t slots, Pass pass)
{
    // The floor: the same slots one after the other on this thread, in the same loop.
    double floorUs = 0.0;
    {
        const int passes = 200;
        auto next = std::chrono::steady_clock::now();
        const int64_t cpuStart = processCpuNs();
        for (int p = 0; p < passes; ++p)
        {
            next += kPeriod;
            std::this_thread::sleep_until(next);
            for (std::size_t i = 0; i < slots; ++i)
                work();
        }
        floorUs = (processCpuNs() - cpuStart) / 1e3 / passes;
    }
    auto next = std::chrono::steady_clock::now();
    const int64_t cpuStart = processCpuNs();
    for (auto _ : state)
    {
        next += kPeriod;
        std::this_thread::sleep_until(next);
        const auto start = std::chrono::steady_clock::now();
        pass();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double cpuUs = (processCpuNs() - cpuStart) / 1e3 / static_cast<double>(state.iterations());
    state.counters["cpu_us"] = cpuUs;
    state.counters["floor_us"] = floorUs;
    state.counters["x_floor"] = cpuUs / floorUs;
}

void BM_Pass(benchmark::State& state)
{
    const std::size_t slots = static_cast<std::size_t>(state.range(0));
    SolverPool pool(slots, std::chrono::microseconds(state.range(1)));
    runPasses(state, slots, [&] {
        pool.start(&slotWork, nullptr);
        pool.finish();
    });
}

void BM_QueuePool(benchmark::State& state)
{
    const std::size_t slots = static_cast<std::size_t>(state.range(0));
    QueuePool pool(slots);
    runPasses(state, slots, [&] {
        for (std::size_t i = 0; i < slots; ++i)
            pool.schedule([] { work(); });
        pool.wait();
    });
}

} // namespace

// Arguments: slots, the driver's spin in microseconds.
BENCHMARK(BM_Pass)->ArgsProduct({{1, 4, 8, 16}, {0, 50}})->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_QueuePool)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
