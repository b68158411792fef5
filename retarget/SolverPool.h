// The streaming loop's solver pool: one slot per skeleton, the last one solved by the thread that
// drives the pass, so that a single skeleton needs no other thread at all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A pass: start() hands slots 0 to size - 2 to their own workers (slot i always to worker i), in
// slot order, and returns; finish() runs the last slot on the calling thread and returns once
// every slot has finished. One thread drives the passes; nothing in a pass allocates.
class SolverPool
{
public:
    // Runs slot index of the pass; context is what start() was given.
    using Task = void (*)(void* context, std::size_t index);

    // One slot per skeleton; size - 1 worker threads. A pool of 0 slots runs nothing. Throws what
    // making a worker or its thread throws, once the workers made so far have ended. finishSpin:
    // how long finish(), done with its own slot, watches for the workers before it sleeps (the
    // streaming loop uses none: it did not measurably help).
    explicit SolverPool(std::size_t slots, std::chrono::microseconds finishSpin = std::chrono::microseconds(0));
    // Ends the workers; no pass may be running.
    ~SolverPool();

    SolverPool(const SolverPool&) = delete;
    SolverPool& operator=(const SolverPool&) = delete;

    void start(Task task, void* context);

    // Runs the last slot, then waits for the others. Rethrows the first exception that a slot
    // raised in this pass; the others of the pass are dropped.
    void finish();

    std::size_t size() const { return m_Slots; }

private:
    struct Worker
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::uint64_t pass = 0; // guarded: the pass the worker is to run
        bool stopping = false;  // guarded
        std::thread thread;
    };

    // Ends and joins every worker whose thread runs.
    void stopWorkers();
    void work(Worker& self, std::size_t index);
    void run(std::size_t index) noexcept;

    const std::size_t m_Slots;
    const std::chrono::microseconds m_FinishSpin;
    // Written by the driving thread before the workers are woken; the worker's mutex publishes it.
    Task m_Task = nullptr;
    void* m_Context = nullptr;
    std::uint64_t m_Pass = 0;

    // Workers not yet done with the pass; the one that brings it to 0 wakes the driver.
    std::atomic<std::size_t> m_Running{0};
    std::mutex m_DoneMutex;
    std::condition_variable m_Done;

    std::mutex m_ErrorMutex;
    std::exception_ptr m_Error; // guarded by m_ErrorMutex

    std::vector<std::unique_ptr<Worker>> m_Workers;
};
