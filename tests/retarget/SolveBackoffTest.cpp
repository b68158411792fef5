// The P-coefficient back-off against a fake solver that logs every call.
#include "SolveBackoff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

// One logged call with its name and, for setP and solve, the P involved.
struct Call
{
    std::string name;
    // The argument of setPCoefficient, the P in force for solve; unused otherwise.
    float p;
};

// Logs each call in order; solve's result comes from the given predicate applied to the P in force
// at that moment.
class FakeSolver
{
public:
    FakeSolver(float p, std::function<bool(float p)> succeeds) : m_P(p), m_Succeeds(std::move(succeeds)) {}

    float getPCoefficient() const { return m_P; }
    void setPCoefficient(float p)
    {
        m_P = p;
        log.push_back({"setP", p});
    }
    // Checks that the iteration count given to solveWithBackoff (30 in every test) is passed on
    // unchanged.
    bool solve(uint32_t maxIterations)
    {
        EXPECT_EQ(maxIterations, 30u);
        log.push_back({"solve", m_P});
        return m_Succeeds(m_P);
    }
    void reset() { log.push_back({"reset", 0.0f}); }
    void invalidate() { log.push_back({"invalidate", 0.0f}); }
    // Always succeeds, so only solve's result changes the path the back-off takes.
    bool rebuild()
    {
        log.push_back({"rebuild", 0.0f});
        return true;
    }

    std::vector<Call> log;

private:
    float m_P;
    std::function<bool(float)> m_Succeeds;
};

// The calls of one lowering step to p, then its solve.
void lowered(std::vector<Call>& calls, float p)
{
    // The order of calls each lowering step must follow; expectCalls compares names in order, so
    // any reordering fails.
    calls.insert(calls.end(), {{"reset", 0}, {"invalidate", 0}, {"rebuild", 0}, {"setP", p}, {"solve", p}});
}

// The fallback's calls with the raised p.
void fallback(std::vector<Call>& calls, float p)
{
    calls.insert(calls.end(), {{"setP", p}, {"reset", 0}, {"rebuild", 0}, {"solve", p}});
}

// Sizes are checked first, so a missing or extra call fails before any index goes out of range.
void expectCalls(const std::vector<Call>& actual, const std::vector<Call>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(actual[i].name, expected[i].name);
        // EXPECT_NEAR cannot handle infinity, because inf minus inf is NaN, so infinite expected
        // values are compared exactly.
        if (std::isinf(expected[i].p))
            EXPECT_EQ(actual[i].p, expected[i].p);
        else
            EXPECT_NEAR(actual[i].p, expected[i].p, 1e-6f);
    }
}

// Each value is 0.7 times the one before, starting from 1: the last, 0.0823543, is the first below
// 0.1, so the lowering stops there.
const std::vector<float> kLoweredFromOne = {0.7f, 0.49f, 0.343f, 0.2401f, 0.16807f, 0.117649f, 0.0823543f};

TEST(SolveBackoffTest, AlwaysFailingLowersPSevenTimesThenFallsBack)
{
    FakeSolver solver(1.0f, [](float) { return false; });
    EXPECT_FALSE(solveWithBackoff(solver, 30));

    std::vector<Call> expected = {{"solve", 1.0f}};
    for (float p : kLoweredFromOne)
        lowered(expected, p);
    // The fallback sets five times the last lowered P: 0.0823543 × 5 = 0.4117715.
    fallback(expected, 0.4117715f);
    expectCalls(solver.log, expected);
    EXPECT_NEAR(solver.getPCoefficient(), 0.4117715f, 1e-6f);
}

TEST(SolveBackoffTest, ImmediateSuccessTouchesNothingElse)
{
    FakeSolver solver(1.0f, [](float) { return true; });
    EXPECT_TRUE(solveWithBackoff(solver, 30));
    expectCalls(solver.log, {{"solve", 1.0f}});
    EXPECT_EQ(solver.getPCoefficient(), 1.0f);
}

// 1.0 fails because it is not below 0.8; the first lowering to 0.7 succeeds, so the log ends with
// that solve.
TEST(SolveBackoffTest, SuccessAfterOneFailureKeepsTheLoweredP)
{
    FakeSolver solver(1.0f, [](float p) { return p < 0.8f; });
    EXPECT_TRUE(solveWithBackoff(solver, 30));
    std::vector<Call> expected = {{"solve", 1.0f}};
    lowered(expected, 0.7f);
    expectCalls(solver.log, expected);
    EXPECT_NEAR(solver.getPCoefficient(), 0.7f, 1e-7f);
}

// Succeeding only once P has fallen below 0.1 counts as a failure.
TEST(SolveBackoffTest, SuccessBelowTheMinimumStillFallsBack)
{
    // The predicate is true only at 0.0823543, yet the log and the false result match the case
    // where every solve fails.
    FakeSolver solver(1.0f, [](float p) { return p < 0.1f; });
    EXPECT_FALSE(solveWithBackoff(solver, 30));
    std::vector<Call> expected = {{"solve", 1.0f}};
    for (float p : kLoweredFromOne)
        lowered(expected, p);
    fallback(expected, 0.4117715f);
    expectCalls(solver.log, expected);
}

TEST(SolveBackoffTest, StartAtOrBelowTheMinimumGoesStraightToTheFallback)
{
    const struct
    {
        float start, raised;
    } cases[] = {{0.1f, 0.5f}, {0.05f, 0.25f}, {0.0f, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.start);
        FakeSolver solver(c.start, [](float) { return true; });
        EXPECT_FALSE(solveWithBackoff(solver, 30));
        std::vector<Call> expected;
        fallback(expected, c.raised);
        expectCalls(solver.log, expected);
        EXPECT_NEAR(solver.getPCoefficient(), c.raised, 1e-7f);
    }
}

// An infinite P (a file's 1e39) never falls below the minimum: the back-off gives up at once.
TEST(SolveBackoffTest, InfinitePEndsAfterTheFallback)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Infinity times five stays infinite, so the fallback's setP and solve both carry inf.
    FakeSolver solver(inf, [](float) { return false; });
    EXPECT_FALSE(solveWithBackoff(solver, 30));
    std::vector<Call> expected = {{"solve", inf}};
    fallback(expected, inf);
    expectCalls(solver.log, expected);
}

} // namespace
