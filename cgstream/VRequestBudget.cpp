// The work budget of a client's requests.
#include "VRequestBudget.h"

#include <algorithm>

namespace BrantixCGStreamUtils
{

constexpr uint64_t VRequestBudget::kCapacity;
constexpr uint64_t VRequestBudget::kUnitsPerSecond;

VRequestBudget::Clock::duration VRequestBudget::TimeFor(uint64_t units) const
{
    // Rounded up, so that a debt is never cleared early. Charges stay far below 2^30 units.
    const std::chrono::nanoseconds time((units * 1000000000 + m_UnitsPerSecond - 1) / m_UnitsPerSecond);
    return std::chrono::duration_cast<Clock::duration>(time);
}

VRequestBudget::Clock::duration VRequestBudget::Charge(uint64_t cost, Clock::time_point now)
{
    m_Whole = std::max(m_Whole, now) + TimeFor(cost);
    return Wait(now);
}

VRequestBudget::Clock::duration VRequestBudget::Wait(Clock::time_point now) const
{
    // In debt while more than the capacity is still to refill.
    const Clock::time_point free = m_Whole - m_Full;
    return free > now ? free - now : Clock::duration::zero();
}

} // namespace BrantixCGStreamUtils
