// The solve loop and its sweep: a dense double-precision reference, the stop and divergence tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "HumanoidFixture.h"
#include "SolverTestUtil.h"
#include "Task.h"

namespace
{

using namespace Zel;
using TestSupport::Humanoid;
using TestSupport::HumanoidWalk;
using TestSupport::kHumanoidSettings;

double largest(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v)
        m = std::fmax(m, std::fabs(x));
    return m;
}

TEST(SolverIteration, OneSweepMatchesADenseDoubleReference)
{
    Humanoid humanoid;
    HumanoidWalk walk;
    Solver& s = *humanoid.solver.solver();
    // Pull every free bone to its rest pose too, so that the secondary motion is not zero.
    for (uint32_t i = 0; i < humanoid.solver.numSegments(); ++i)
        humanoid.solver.getSegmentByIndex(i)->enableLimits(true);
    for (uint32_t frame = 0; frame < 12; ++frame)
    {
        walk.pose(frame);
        walk.applyTargets(humanoid);
        ASSERT_TRUE(humanoid.solve());
    }
    walk.pose(40); // a jump: large errors
    walk.applyTargets(humanoid);
    ASSERT_TRUE(s.solve(0));
    s.fillTaskRows();

    const uint32_t rows = s.rowCount(), cols = s.dofCount(), stride = s.paddedCols();
    std::vector<double> J(size_t(rows) * cols), b(rows), lambda(rows), mu(rows), W(rows), rho(rows);
    std::vector<double> D(cols), q(cols);
    for (uint32_t r = 0; r < rows; ++r)
    {
        for (uint32_t c = 0; c < cols; ++c)
            J[size_t(r) * cols + c] = s.jacobian()[r * stride + c];
        b[r] = s.taskErrors()[r];
        lambda[r] = s.multipliers()[r];
        mu[r] = s.nullMultipliers()[r];
        W[r] = s.rowWeights()[r];
        rho[r] = s.rowDamping()[r];
    }
    for (uint32_t c = 0; c < cols; ++c)
    {
        D[c] = s.columnWeights()[c];
        q[c] = s.secondaryMotion()[c];
    }
    ASSERT_GT(largest(q), 0.0);
    ASSERT_GT(largest(mu), 0.0);

    s.iterate();

    auto times = [&](const std::vector<double>& x) {
        std::vector<double> y(rows, 0.0);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < cols; ++c)
                y[r] += J[size_t(r) * cols + c] * x[c];
        return y;
    };
    auto timesTransposed = [&](const std::vector<double>& y) {
        std::vector<double> x(cols, 0.0);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < cols; ++c)
                x[c] += J[size_t(r) * cols + c] * y[r];
        return x;
    };
    std::vector<double> a(rows), e(rows);
    for (uint32_t r = 0; r < rows; ++r)
    {
        a[r] = lambda[r] * W[r];
        e[r] = mu[r] * W[r];
    }
    const std::vector<double> z = times(q), g = timesTransposed(a), h = timesTransposed(e);
    std::vector<double> u(cols), v(cols), step(cols);
    for (uint32_t c = 0; c < cols; ++c)
    {
        u[c] = D[c] * g[c];
        v[c] = D[c] * h[c];
        step[c] = q[c] + u[c] - v[c];
    }
    const std::vector<double> su = times(u), tv = times(v);

    const double stepScale = largest(step);
    ASSERT_GT(stepScale, 0.0);
    for (uint32_t c = 0; c < cols; ++c)
        EXPECT_NEAR(s.increments()[c], step[c], 1e-4 * stepScale) << "column " << c;
    EXPECT_NEAR(s.achievedError(), stepScale, 1e-4 * stepScale);

    const double lambdaScale = largest(lambda) + largest(b) + largest(su);
    const double muScale = largest(mu) + largest(z) + largest(tv);
    for (uint32_t r = 0; r < rows; ++r)
    {
        EXPECT_NEAR(s.multipliers()[r], lambda[r] + (b[r] - su[r]) + rho[r] * lambda[r], 1e-5 * lambdaScale)
            << "row " << r;
        EXPECT_NEAR(s.nullMultipliers()[r], mu[r] + (z[r] - tv[r]) + rho[r] * mu[r], 1e-5 * muScale) << "row " << r;
    }
}

// A chain bent at a right angle: its tip at (10, 10, 0) can move along x and y. No pull to the
// rest pose competes with the tasks.
void bentChain(IKSolver& solver)
{
    ZelTest::setupBones(solver, {{"s0", "", 0, 0, 0}, {"s1", "s0", 10, 0, 0}, {"s2", "s1", 0, 10, 0}});
    solver.setShadowPose(false);
    solver.setLimitsGain(0.0f);
}

TEST(SolverIteration, StopRules)
{
    // One iteration never stops early: the per-segment pass runs once.
    IKSolver one;
    bentChain(one);
    IKPositionTask* task = one.addPositionTask("s2", 0);
    task->setTarget(12, 11, 0);
    one.setSolutionTolerance(1e30f);
    EXPECT_TRUE(one.solve(1));
    EXPECT_EQ(one.solver()->iterationCount(), 1u);
    EXPECT_FALSE(one.isForwardKinematicsValid());
    // The global poses are those before the last integration until forward kinematics runs.
    const Vec4 before = *one.getSegment("s2")->getGlobalPosition();
    one.updateForwardKinematics();
    const Vec4 after = *one.getSegment("s2")->getGlobalPosition();
    EXPECT_GT(length3(sub(after, before)), 0.0f);

    // A tolerance above every increment: the second iteration stops, only the root moves in it.
    EXPECT_TRUE(one.solve(10));
    EXPECT_EQ(one.solver()->iterationCount(), 1u);

    // Nothing to do: no error, no multipliers, no secondary motion.
    IKSolver still;
    bentChain(still);
    still.addPositionTask("s2", 0);
    still.addOrientationTask("s1", 0);
    EXPECT_TRUE(still.solve(3));
    for (uint32_t c = 0; c < still.solver()->dofCount(); ++c)
        EXPECT_EQ(still.solver()->increments()[c], 0.0f);
    EXPECT_EQ(still.solver()->achievedError(), 0.0f);
    EXPECT_EQ(still.solver()->iterationCount(), 1u); // stopped by the default tolerance
}

TEST(SolverIteration, AnInactiveAxisDoesNotPull)
{
    for (bool simplified : {true, false})
    {
        SCOPED_TRACE(simplified ? "simplified rows" : "full rows");
        auto solveTo = [&](float xOffset, bool allAxes) {
            IKSolver solver;
            bentChain(solver);
            if (!simplified) // the tip's own twist moves nothing, but the rows become the full ones
                solver.getSegment("s2")->setActiveDOFs(true, true, false, true);
            IKPositionTask* task = solver.addPositionTask("s2", 0);
            if (!allAxes)
                task->setActiveAxes(false, true, false);
            task->setTarget(10 + xOffset, 12, 0);
            solver.setSolutionTolerance(0.0f);
            EXPECT_TRUE(solver.solve(300));
            EXPECT_EQ(taskOf(task)->isSimplifiedJacobian(), simplified);
            solver.updateForwardKinematics();
            return *solver.getSegment("s2")->getGlobalPosition();
        };
        const Vec4 yOnly = solveTo(0.0f, false);
        EXPECT_NEAR(getY(yOnly), 12.0f, 0.05f);
        // The same pose, bit for bit, whatever the offset along the inactive axis.
        EXPECT_TRUE(ZelTest::Near4(solveTo(4.0f, false), yOnly, 0.0f));
        // With every axis active the same offset is followed.
        EXPECT_NEAR(getX(solveTo(4.0f, true)), 14.0f, 0.05f);
    }
}

TEST(SolverIteration, SimplifiedRowsOnlyForFullJointsWithoutBalance)
{
    Humanoid humanoid;
    ASSERT_TRUE(humanoid.solve());
    Solver& s = *humanoid.solver.solver();
    for (uint32_t i = 0; i < humanoid.solver.getNumTasks(); ++i)
        EXPECT_TRUE(s.taskAt(i)->isSimplifiedJacobian());
    humanoid.solver.getSegment("LeftLeg")->setActiveDOFs(true, true, false, true);
    ASSERT_TRUE(humanoid.solve());
    for (uint32_t i = 0; i < humanoid.solver.getNumTasks(); ++i)
        EXPECT_FALSE(s.taskAt(i)->isSimplifiedJacobian());
}

TEST(SolverIteration, APWellAboveTheStabilityLimitReportsDivergence)
{
    // The walk stays stable up to P of about 4.5; from about 15 one solve of 30 iterations
    // already reports it.
    Humanoid humanoid;
    HumanoidWalk walk;
    walk.pose(30);
    walk.applyTargets(humanoid);
    humanoid.solver.setPCoefficient(40.0f);
    EXPECT_FALSE(humanoid.solve());
    // The state overflowed: later solves report it too and never mistake it for success.
    for (uint32_t frame = 31; frame < 40; ++frame)
    {
        walk.pose(frame);
        walk.applyTargets(humanoid);
        EXPECT_FALSE(humanoid.solve()) << frame;
    }
}

// The local poses of every segment, as raw floats.
std::vector<float> localPoses(IKSolver& solver)
{
    std::vector<float> poses;
    for (uint32_t i = 0; i < solver.numSegments(); ++i)
    {
        float q[4], t[4];
        store4(q, *solver.getSegmentByIndex(i)->getLocalOrientation());
        store4(t, *solver.getSegmentByIndex(i)->getLocalTranslation());
        poses.insert(poses.end(), q, q + 4);
        poses.insert(poses.end(), t, t + 4);
    }
    return poses;
}

// The abort flag only decides whether a further iteration starts: unset, the solves are those of
// a solver without one, bit for bit; set, no iteration starts however many are asked for.
TEST(SolverIteration, AnAbortFlagEndsTheSolveBeforeTheNextIteration)
{
    Humanoid plain, flagged;
    std::atomic<bool> abort{false};
    flagged.solver.setAbortFlag(&abort);
    HumanoidWalk walk;
    for (Humanoid* h : {&plain, &flagged})
        h->solver.setSolutionTolerance(0.0f); // never converged: every iteration runs
    for (uint32_t frame = 0; frame < 5; ++frame)
    {
        walk.pose(frame);
        walk.applyTargets(plain);
        walk.applyTargets(flagged);
        EXPECT_EQ(plain.solve(), flagged.solve());
        EXPECT_EQ(flagged.solver.solver()->iterationCount(), kHumanoidSettings.maxIterations);
        EXPECT_EQ(localPoses(plain.solver), localPoses(flagged.solver)) << frame;
    }

    walk.pose(5);
    walk.applyTargets(flagged);
    const std::vector<float> before = localPoses(flagged.solver);
    abort = true;
    EXPECT_TRUE(flagged.solver.solve(UINT32_MAX));
    EXPECT_EQ(flagged.solver.solver()->iterationCount(), 0u);
    EXPECT_EQ(localPoses(flagged.solver), before);

    abort = false;
    flagged.solver.solve(3);
    EXPECT_EQ(flagged.solver.solver()->iterationCount(), 3u);
}

} // namespace
