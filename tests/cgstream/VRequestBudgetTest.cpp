// The work budget of a client's requests: whole at first, in debt after more than it holds,
// refilled with time up to its capacity.
#include "VRequestBudget.h"

#include <gtest/gtest.h>

using BrantixCGStreamUtils::VRequestBudget;
using std::chrono::milliseconds;

namespace
{

constexpr uint64_t kCapacity = VRequestBudget::kCapacity;
constexpr uint64_t kPerSecond = VRequestBudget::kUnitsPerSecond;

TEST(VRequestBudget, AChargeBeyondWhatIsLeftWaitsForTheRefill)
{
    struct Step
    {
        int atMs;
        uint64_t cost;
        int waitMs; // the wait returned, rounded to the millisecond
    };
    const Step steps[] = {
        // Whole at first: a set-up of the whole capacity goes through.
        {0, kCapacity, 0},
        // Then a second's refill is owed.
        {0, kPerSecond, 1000},
        {500, 0, 500},
        {1000, 0, 0},
        // Paid, and half a second more refilled.
        {1500, kPerSecond / 2, 0},
        {1500, kPerSecond / 2, 500},
        // Idle for an hour: never more than the capacity.
        {3601500, kCapacity + 2 * kPerSecond, 2000},
        // A charge in debt adds to it.
        {3602500, kPerSecond, 2000},
    };
    const VRequestBudget::Clock::time_point start(std::chrono::hours(100));
    VRequestBudget budget(start);
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.atMs);
        const auto now = start + milliseconds(step.atMs);
        const auto wait = budget.Charge(step.cost, now);
        EXPECT_EQ(std::chrono::round<milliseconds>(wait).count(), step.waitMs);
        EXPECT_EQ(budget.Wait(now), wait);
    }
}

TEST(VRequestBudget, ADebtIsNeverClearedEarly)
{
    // The default capacity, and a smaller one given.
    for (const uint64_t capacity : {kCapacity, kPerSecond / 3})
    {
        SCOPED_TRACE(capacity);
        const VRequestBudget::Clock::time_point start(std::chrono::hours(100));
        VRequestBudget budget(start, capacity);
        EXPECT_EQ(budget.Charge(capacity, start), VRequestBudget::Clock::duration::zero());
        const auto wait = budget.Charge(1, start);
        EXPECT_GT(wait, VRequestBudget::Clock::duration::zero());
        EXPECT_GT(budget.Wait(start + wait - std::chrono::nanoseconds(1)), VRequestBudget::Clock::duration::zero());
        EXPECT_EQ(budget.Wait(start + wait), VRequestBudget::Clock::duration::zero());
    }
}

} // namespace
