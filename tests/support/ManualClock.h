// A steady clock that only the test moves: code that takes its clock (timeouts, rate limits,
// budgets) then runs on the test's time, however fast the machine is.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace TestSupport
{

class ManualClock
{
public:
    typedef std::chrono::steady_clock Clock;

    // Any thread may read it while the test moves it.
    Clock::time_point Now() const { return Clock::time_point(Clock::duration(m_Ticks.load())); }
    void Advance(Clock::duration by) { m_Ticks += by.count(); }
    // For code that takes its clock as a function; the clock must outlive that code.
    std::function<Clock::time_point()> Function() const
    {
        return [this] { return Now(); };
    }

private:
    // Far from the epoch, so that nothing meets a default time point by chance.
    std::atomic<Clock::rep> m_Ticks{std::chrono::duration_cast<Clock::duration>(std::chrono::hours(1000)).count()};
};

} // namespace TestSupport
