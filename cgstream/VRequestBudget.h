// What a client's requests may cost its io thread: a budget of work that refills with time.
#pragma once

#include <chrono>
#include <cstdint>

namespace BrantixCGStreamUtils
{

// Counted in units of about one set element applied, or some bytes read. A connection starts
// with the whole capacity (kCapacity unless another is given), enough for the largest set-up (a
// request, a filter and a haptics set of the largest packets, and copies), and gets its refill
// (kUnitsPerSecond unless another is given) back each second up to the capacity. A charge
// always goes through, even into debt: the connection's next read, or next change, then waits
// until the debt is paid, so that what a client sends costs its io thread no more than the
// capacity once and the refill from then on. But for one burst: a client whose end arrives
// while its reads wait has all it queued before the end read at once, charged but not waited
// for, and is then closed. That is at most a receive buffer (512 KB; up to 470 KB seen), in
// packets of 8 bytes up to some 60,000 reads: 3.5 to 3.7 times the read capacity and 0.2 s of
// an io thread, once. Sixteen such clients whose ends came together, some 350 KB each, kept
// one io thread busy for about 2 s, and a client streaming on that thread lost no frame.
class VRequestBudget
{
public:
    typedef std::chrono::steady_clock Clock;

    static constexpr uint64_t kCapacity = 131072;
    // About one change of a 15,000-id filter a second, or a few of some thousand ids; or 1 MB
    // read at a unit per 64 bytes.
    static constexpr uint64_t kUnitsPerSecond = 16384;

    // Whole at now.
    explicit VRequestBudget(Clock::time_point now, uint64_t capacity = kCapacity,
                            uint64_t unitsPerSecond = kUnitsPerSecond)
        : m_UnitsPerSecond(unitsPerSecond), m_Full(TimeFor(capacity)), m_Whole(now)
    {
    }

    // Takes cost units at now; returns Wait(now).
    Clock::duration Charge(uint64_t cost, Clock::time_point now);
    // How long the next read waits from now: zero unless the budget is in debt.
    Clock::duration Wait(Clock::time_point now) const;

private:
    Clock::duration TimeFor(uint64_t units) const;

    const uint64_t m_UnitsPerSecond;
    // The time the capacity takes to refill.
    const Clock::duration m_Full;
    // When the budget is whole again: a charge moves it on by the time its cost takes to refill.
    Clock::time_point m_Whole;
};

} // namespace BrantixCGStreamUtils
