// A steady clock that only the test moves, readable from any thread: code that measures time
// against it sees a second pass when the test says so, however slow the machine.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace TestSupport
{

class ManualClock
{
public:
    using Clock = std::chrono::steady_clock;

    Clock::time_point Now() const { return Clock::time_point(Clock::duration(m_pTicks->load())); }
    void Advance(Clock::duration by) { *m_pTicks += by.count(); }

    // For the code under test; it shares the time with this clock and may outlive it.
    std::function<Clock::time_point()> Function() const
    {
        return [ticks = m_pTicks] { return Clock::time_point(Clock::duration(ticks->load())); };
    }

private:
    // Starts well after the epoch: code that takes the epoch for "never" sees time passed.
    std::shared_ptr<std::atomic<Clock::rep>> m_pTicks =
        std::make_shared<std::atomic<Clock::rep>>(Clock::duration(std::chrono::hours(1)).count());
};

} // namespace TestSupport
