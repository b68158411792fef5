// The streaming loop's solver pool.
#include "SolverPool.h"

#include <chrono>
#include <utility>

SolverPool::SolverPool(std::size_t slots, std::chrono::microseconds finishSpin)
    : m_Slots(slots), m_FinishSpin(finishSpin)
{
    // Slot count 3 gives workers 0 and 1, while the driver runs slot 2 in finish(); 0 or 1 slots
    // make no worker and no thread.
    const std::size_t workers = slots > 0 ? slots - 1 : 0;
    m_Workers.reserve(workers);
    try
    {
        for (std::size_t i = 0; i < workers; ++i)
        {
            // The worker is stored before its thread exists, so that if std::thread throws,
            // stopWorkers() still finds the worker and skips it as not joinable.
            m_Workers.push_back(std::make_unique<Worker>());
            Worker* worker = m_Workers.back().get();
            worker->thread = std::thread([this, worker, i] { work(*worker, i); });
        }
    }
    catch (...)
    {
        // A running thread must not be destroyed unjoined: that would end the process.
        stopWorkers();
        throw;
    }
}

SolverPool::~SolverPool() { stopWorkers(); }

void SolverPool::stopWorkers()
{
    for (const std::unique_ptr<Worker>& worker : m_Workers)
    {
        {
            std::lock_guard<std::mutex> lock(worker->mutex);
            worker->stopping = true;
        }
        worker->wake.notify_one();
    }
    for (const std::unique_ptr<Worker>& worker : m_Workers)
        if (worker->thread.joinable())
            worker->thread.join();
}

void SolverPool::start(Task task, void* context)
{
    m_Task = task;
    m_Context = context;
    // Each pass gets a new number; a worker runs when its pass differs from the last one it ran,
    // so one wake-up runs the pass once.
    ++m_Pass;
    // Set before any worker is woken, so no worker can bring the count to 0 while others have not
    // yet started.
    m_Running.store(m_Workers.size(), std::memory_order_relaxed);
    for (const std::unique_ptr<Worker>& worker : m_Workers)
    {
        {
            std::lock_guard<std::mutex> lock(worker->mutex);
            worker->pass = m_Pass;
        }
        worker->wake.notify_one();
    }
}

void SolverPool::finish()
{
    // The driver's own slot is not counted in m_Running.
    if (m_Slots > 0)
        run(m_Slots - 1);
    if (m_Running.load(std::memory_order_acquire) != 0)
    {
        if (m_FinishSpin.count() > 0)
        {
            const auto until = std::chrono::steady_clock::now() + m_FinishSpin;
            while (m_Running.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < until)
            {
            }
        }
        std::unique_lock<std::mutex> lock(m_DoneMutex);
        m_Done.wait(lock, [this] { return m_Running.load(std::memory_order_acquire) == 0; });
    }
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(m_ErrorMutex);
        // Swapping with an empty pointer clears the error, so the next pass starts with none.
        std::swap(error, m_Error);
    }
    if (error)
        std::rethrow_exception(error);
}

void SolverPool::run(std::size_t index) noexcept
{
    try
    {
        m_Task(m_Context, index);
    }
    catch (...)
    {
        std::lock_guard<std::mutex> lock(m_ErrorMutex);
        // Later failures of the same pass are dropped.
        if (!m_Error)
            m_Error = std::current_exception();
    }
}

void SolverPool::work(Worker& self, std::size_t index)
{
    std::uint64_t done = 0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(self.mutex);
            // With stopping set but a pass still pending, the pass runs first; the thread returns
            // only once nothing is left to run.
            self.wake.wait(lock, [&] { return self.stopping || self.pass != done; });
            if (self.pass == done)
                return;
            done = self.pass;
        }
        run(index);
        // fetch_sub returns the previous count, so 1 means this worker was the last.
        if (m_Running.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            // Under the mutex, so a driver between its check and its sleep cannot miss it.
            {
                std::lock_guard<std::mutex> lock(m_DoneMutex);
            }
            m_Done.notify_one();
        }
    }
}
