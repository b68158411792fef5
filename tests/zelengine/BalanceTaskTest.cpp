// The balance task in its solver: layout of its rows, figure weight, moments, its Jacobian against
// finite differences, support forces and the zero moment point, removal.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "BalanceTask.h"
#include "HumanoidFixture.h"
#include "PositionTask.h"
#include "SolverTestUtil.h"

namespace
{

using namespace Zel;
using ZelTest::Bone;
using ZelTest::Near4;

// A figure standing on two legs, centimetres, z up.
const std::vector<Bone> kFigure = {
    {"hips", nullptr, 0, 0, 95},     {"spine", "hips", 0, 0, 20},   {"head", "spine", 2, 0, 35},
    {"thighL", "hips", 0, 10, -5},   {"shinL", "thighL", 0, 0, -42}, {"footL", "shinL", 5, 0, -43},
    {"toeL", "footL", 12, 0, -5},    {"thighR", "hips", 0, -10, -5}, {"shinR", "thighR", 0, 0, -42},
    {"footR", "shinR", 5, 0, -43},   {"toeR", "footR", 12, 0, -5},
};

Segment* segment(IKSolver& solver, const char* name) { return static_cast<Segment*>(solver.getSegment(name)); }

// Turns every segment by a few tenths of a radian about random axes.
void pose(IKSolver& solver, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> angle(-0.4f, 0.4f);
    for (uint32_t i = 0; i < solver.numSegments(); ++i)
    {
        const Vec4 q = quatMul(axisAngle(0, angle(rng)), quatMul(axisAngle(1, angle(rng)), axisAngle(2, angle(rng))));
        solver.getSegmentByIndex(i)->setLocalOrientation(getX(q), getY(q), getZ(q), getW(q));
    }
}

float momentRowWeight(const Solver& s, float mass, float momentsWeight)
{
    const float size = 45.2f / (3.366f * s.skeletonSize());
    const float relative = 80.0f / mass;
    return 2e-9f * (size * size) * (relative * relative) * momentsWeight;
}

TEST(BalanceTask, AddingLaysOutItsRowsAndASecondAddReconfigures)
{
    IKSolver solver;
    ZelTest::setupBones(solver, kFigure);
    solver.addPositionTask("head", 0);
    Solver& s = *solver.solver();

    IKBalanceTask* balance = solver.addBalanceTask(1, true, false, 7);
    ASSERT_NE(balance, nullptr);
    EXPECT_EQ(solver.getBalanceTask(), balance);
    EXPECT_TRUE(balance->isMomentsActive());
    EXPECT_FALSE(balance->isBalanceActive());
    EXPECT_FALSE(balance->isBalanceTask());
    EXPECT_EQ(balance->getDimension(), 0u);
    EXPECT_TRUE(balance->isActive());
    EXPECT_EQ(balance->getPriority(), 7u);
    EXPECT_EQ(balance->getBalanceCount(), 0u);
    EXPECT_TRUE(Near4(*balance->getGravityDirection(), vec4(0, 1, 0), 0.0f));
    EXPECT_EQ(static_cast<BalanceTask*>(balance)->getSegment(), solver.getSegmentByIndex(0));
    EXPECT_EQ(solver.getNumTasks(), 1u);
    // Its target is the figure's centre of mass as it stands.
    EXPECT_TRUE(Near4(*balance->getBalanceTarget(), *solver.getCentreOfMass(), 0.0f));
    EXPECT_GT(getZ(*balance->getBalanceTarget()), 50.0f);

    ASSERT_TRUE(solver.rebuild());
    s.buildSparsity();
    // The head's three rows, then the three moment rows.
    ASSERT_EQ(s.rowCount(), 6u);
    EXPECT_EQ(balance->getFirstRow(), -1);
    EXPECT_EQ(balance->getRowBlock(), 0x55555555u);
    for (uint32_t r = 3; r < 6; ++r)
    {
        EXPECT_FLOAT_EQ(s.rowWeights()[r], momentRowWeight(s, solver.getTotalFigureMass(), 1.0f));
        EXPECT_EQ(s.rowDamping()[r], s.momentsDamping());
        EXPECT_EQ(s.rowBlockCounts()[r], (s.dofCount() + 3) / 4) << "every column moves the moments";
    }

    // Reconfigured, not replaced: axis, parts; the priority stays the one given first.
    EXPECT_EQ(solver.addBalanceTask(2, true, true, 3), balance);
    EXPECT_EQ(solver.getNumTasks(), 1u);
    EXPECT_EQ(balance->getPriority(), 7u);
    EXPECT_TRUE(balance->isBalanceActive());
    EXPECT_TRUE(balance->isBalanceTask());
    EXPECT_EQ(balance->getDimension(), 3u);
    EXPECT_TRUE(Near4(*balance->getGravityDirection(), vec4(0, 0, 1), 0.0f));
    EXPECT_TRUE(s.needsRebuild());
    ASSERT_TRUE(solver.rebuild());
    ASSERT_EQ(s.rowCount(), 9u);
    EXPECT_EQ(balance->getFirstRow(), 3);
    EXPECT_EQ(balance->getRowBlock(), 1u);
    for (uint32_t k = 0; k < 3; ++k)
    {
        // Weighted like a position row; damped by the task precision.
        EXPECT_EQ(s.rowWeights()[3 + k], s.rowWeights()[k]);
        EXPECT_EQ(s.rowDamping()[3 + k], s.taskPrecisionNumerator());
        EXPECT_EQ(s.rowDamping()[6 + k], s.momentsDamping());
    }

    // Moments off: the balance rows stay, the moment rows go.
    solver.addBalanceTask(2, false, true, 0);
    ASSERT_TRUE(solver.rebuild());
    EXPECT_EQ(s.rowCount(), 6u);
    EXPECT_EQ(balance->getFirstRow(), 3);
}

TEST(BalanceTask, WeightGravityAndMomentSettings)
{
    IKSolver solver;
    ZelTest::setupBones(solver, kFigure);
    solver.addPositionTask("head", 0);
    auto* balance = static_cast<BalanceTask*>(solver.addBalanceTask(2, true, true, 0));
    Solver& s = *solver.solver();
    ASSERT_TRUE(solver.rebuild());
    EXPECT_FLOAT_EQ(balance->figureWeight(), solver.getTotalFigureMass() * 9.81f);

    // Before the next rebuild the mass waits for it, the weight with it.
    solver.setNeedsRebuild(true);
    solver.setTotalFigureMass(50.0f);
    EXPECT_FLOAT_EQ(balance->figureWeight(), 80.0f * 9.81f);
    ASSERT_TRUE(solver.rebuild());
    EXPECT_NEAR(balance->figureWeight(), 50.0f * 9.81f, 1e-3f);

    solver.setTotalFigureMass(60.0f);
    EXPECT_NEAR(balance->figureWeight(), 588.6f, 1e-3f);
    EXPECT_TRUE(Near4(balance->gravityForce(), vec4(0, 0, -588.6f), 1e-3f));
    const uint32_t last = s.rowCount() - 1;
    EXPECT_FLOAT_EQ(s.rowWeights()[last], momentRowWeight(s, solver.getTotalFigureMass(), 1.0f));
    solver.setMomentsWeight(4.0f);
    EXPECT_FLOAT_EQ(s.rowWeights()[last], momentRowWeight(s, solver.getTotalFigureMass(), 4.0f));
    solver.setMomentsPrecision(0.5f);
    EXPECT_EQ(s.rowDamping()[last], s.taskPrecisionNumerator() / 0.5f);
    EXPECT_EQ(s.rowDamping()[last - 3], s.taskPrecisionNumerator()) << "a balance row keeps its damping";

    balance->setGravityDirection(0, 3, 4);
    EXPECT_TRUE(Near4(*balance->getGravityDirection(), vec4(0, 0.6f, 0.8f), 1e-6f));
    EXPECT_TRUE(Near4(balance->gravityForce(), scaled(vec4(0, 0.6f, 0.8f), -balance->figureWeight()), 1e-3f));
    balance->setGravityDirection(0, 0, 0); // no direction: ignored
    balance->setGravityAxis(5);
    EXPECT_TRUE(Near4(*balance->getGravityDirection(), vec4(0, 0.6f, 0.8f), 1e-6f));
}

// The figure with a balance task, a force task on the left foot and, optionally, an inactive
// axis, disabled DOFs, an inactive segment and a translating root; laid out and filled once.
struct BalanceRig
{
    IKSolver solver;
    Solver* s = nullptr;
    BalanceTask* balance = nullptr;
    IKPositionTask* force = nullptr;

    explicit BalanceRig(uint32_t seed, bool rootRelative = false)
    {
        ZelTest::setupBones(solver, kFigure);
        s = solver.solver();
        solver.addPositionTask("head", 0);
        force = solver.addPositionTask("footL", 0);
        force->setForceTask(true, false);
        force->setForce(10.0f, -4.0f, -200.0f);
        force->setTipOffset(3.0f, 1.0f, -2.0f);
        solver.addOrientationTask("spine", 0);
        balance = static_cast<BalanceTask*>(solver.addBalanceTask(2, true, true, 0));
        balance->setRootRelative(rootRelative);
        balance->setBalanceTarget(4.0f, -3.0f, 90.0f);
        balance->setActiveAxes(true, true, false);
        solver.setZMP(3.0f, -2.0f, 0.0f);
        solver.setTranslateRoot(true);
        segment(solver, "spine")->setActiveDOFs(true, false, true, true);
        segment(solver, "toeR")->setActive(false, false);
        pose(solver, seed);
        solver.getRootSegment()->translate(1.5f, -2.0f, 0.5f);
        EXPECT_TRUE(solver.rebuild());
        s->buildSparsity();
        s->fillTaskRows();
    }

    float J(uint32_t row, uint32_t column) const { return s->jacobian()[row * s->paddedCols() + column]; }
    // The balance rows, the moment rows, then the two position tasks' rows (the orientation
    // task's error is not an angle: it has no finite-difference identity).
    std::vector<uint32_t> rows() const
    {
        const uint32_t first = static_cast<uint32_t>(balance->getFirstRow());
        const uint32_t n = s->rowCount();
        return {first, first + 1, first + 2, n - 3, n - 2, n - 1, 0, 1, 2, 3, 4, 5};
    }
    std::vector<float> errors() const
    {
        std::vector<float> e;
        for (uint32_t r : rows())
            e.push_back(s->taskErrors()[r]);
        return e;
    }
};

TEST(BalanceTask, ErrorsAreTheCentreOfMassAndMomentsOfThePose)
{
    BalanceRig rig(11);
    ASSERT_TRUE(static_cast<PositionTask*>(rig.force)->hasForceMoments());
    // The world centre of mass and the moments from the segments' own centres and masses.
    double mass = 0.0, c[3] = {0, 0, 0};
    for (uint32_t i = 0; i < rig.solver.numSegments(); ++i)
    {
        const Segment* seg = rig.s->getSegmentByIndex(i);
        const auto g = ZelTest::lanes(seg->globalCentreOfMass());
        mass += seg->getMass();
        for (int k = 0; k < 3; ++k)
            c[k] += double(seg->getMass()) * g[k];
    }
    for (double& v : c)
        v /= mass;
    const auto f = ZelTest::lanes(rig.balance->gravityForce());
    const auto p = ZelTest::lanes(rig.s->getSegment("footL")->jointPosition());
    const auto t = ZelTest::lanes(*rig.force->getForce());
    const double expected[3] = {
        (c[1] * f[2] - c[2] * f[1]) - (t[1] * p[2] - t[2] * p[1]),
        (c[2] * f[0] - c[0] * f[2]) - (t[2] * p[0] - t[0] * p[2]),
        (c[0] * f[1] - c[1] * f[0]) - (t[0] * p[1] - t[1] * p[0]),
    };

    const std::vector<float> e = rig.errors();
    // Solve coordinates are shifted by the zero moment point (3, -2, 0).
    EXPECT_NEAR(e[0], 4.0f - (c[0] + 3.0), 1e-3);
    EXPECT_NEAR(e[1], -3.0f - (c[1] - 2.0), 1e-3);
    EXPECT_EQ(e[2], 0.0f) << "inactive axis";
    Vec4 moment;
    rig.balance->getBalanceMoment(&moment);
    const auto m = ZelTest::lanes(moment);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(m[k], expected[k], 1e-5 * std::fabs(expected[k]) + 1.0);
        EXPECT_EQ(m[k], -e[3 + k]) << "the negated moment error of the fill";
    }
}

TEST(BalanceTask, ColumnsAreTheNegatedMotionOfItsErrors)
{
    for (bool rootRelative : {false, true})
    {
        SCOPED_TRACE(rootRelative ? "root relative" : "world");
        BalanceRig rig(21, rootRelative);
        const uint32_t first = static_cast<uint32_t>(rig.balance->getFirstRow());
        const std::vector<uint32_t> rows = rig.rows();
        for (uint32_t i = 0; i < rig.solver.numSegments(); ++i)
        {
            Segment* seg = rig.s->getSegmentByIndex(i);
            if (!seg->isActive())
                continue; // the solver never moves it; its columns stay empty
            uint32_t column = seg->getDOFOffset();
            for (uint32_t dof = 0; dof < 6; ++dof)
            {
                if (!seg->isDOFActive(dof))
                    continue;
                SCOPED_TRACE(::testing::Message() << seg->getName() << " DOF " << dof);
                // The moments are linear in a translation: a longer step only lowers the rounding.
                const float eps = dof < 3 ? 1e-2f : 0.1f;
                std::vector<float> side[2];
                const Vec4 q = seg->localOrientation();
                const Vec4 t = *seg->getLocalTranslation();
                for (int k = 0; k < 2; ++k)
                {
                    const float step = k == 0 ? eps : -eps;
                    if (dof < 3)
                    {
                        const Vec4 turned = quatMul(q, axisAngle(dof, step));
                        seg->setLocalOrientation(getX(turned), getY(turned), getZ(turned), getW(turned));
                    }
                    else
                    {
                        // A free translation moves along the segment's own axes.
                        const Vec4 moved = add(t, rotate(q, scaled(unitAxis(dof - 3), step)));
                        seg->setLocalTranslation(getX(moved), getY(moved), getZ(moved));
                    }
                    rig.s->fillTaskRows();
                    side[k] = rig.errors();
                    seg->setLocalOrientation(getX(q), getY(q), getZ(q), getW(q));
                    seg->setLocalTranslation(getX(t), getY(t), getZ(t));
                }
                rig.s->fillTaskRows();
                for (size_t r = 0; r < rows.size(); ++r)
                {
                    // Rows come in threes of one kind; their size sets the truncation error.
                    float scale = 0.0f;
                    for (size_t k = r - r % 3; k < r - r % 3 + 3; ++k)
                        scale = std::fmax(scale, std::fabs(rig.J(rows[k], column)));
                    const float expected = -(side[0][r] - side[1][r]) / (2.0f * eps);
                    // Differences of errors of up to 1e5 lose a few units in their last place.
                    const float rounding = 1e-6f * std::fabs(side[0][r]) / eps;
                    EXPECT_NEAR(rig.J(rows[r], column), expected, 2e-3f * scale + rounding + 1e-3f) << "row " << r;
                }
                EXPECT_EQ(rig.J(first + 2, column), 0.0f) << "inactive axis";
                ++column;
            }
        }
    }
}

TEST(BalanceTask, SupportForcesAndTheZeroMomentPoint)
{
    IKSolver solver;
    ZelTest::setupBones(solver, kFigure);
    IKPositionTask* left = solver.addPositionTask("footL", 0);
    IKPositionTask* right = solver.addPositionTask("footR", 0);
    IKPositionTask* push = solver.addPositionTask("head", 0);
    left->setForceTask(false, true);
    right->setForceTask(false, true);
    left->setSupportRatio(0.5f);
    right->setSupportRatio(0.5f);
    left->setActiveAxes(true, true, false); // not a full support: the right foot gives the ZMP
    push->setForceTask(true, false);
    push->setForce(30.0f, 0.0f, 0.0f);
    right->setTarget(5.0f, -10.0f, 1.0f);
    auto* balance = static_cast<BalanceTask*>(solver.addBalanceTask(2, true, false, 0));
    Solver& s = *solver.solver();

    ASSERT_TRUE(solver.solve(0));
    const Vec4 half = scaled(negate(add(balance->gravityForce(), vec4(30.0f, 0, 0))), 0.5f);
    EXPECT_TRUE(Near4(*left->getForce(), xyz(half), 1e-3f));
    EXPECT_TRUE(Near4(*right->getForce(), xyz(half), 1e-3f));
    EXPECT_EQ(s.supportTask(), right);
    EXPECT_TRUE(Near4(solver.getZMP(), vec4(5.0f, -10.0f, 1.0f), 0.0f));
    EXPECT_TRUE(Near4(s.baseFrame().position, vec4(-5.0f, 10.0f, -1.0f), 0.0f));

    // Without a full support task the zero moment point and the base frame go back to the origin.
    right->setActiveAxes(true, false, true);
    right->setSupportRatio(0.5f); // the forces are distributed again
    ASSERT_TRUE(solver.solve(0));
    EXPECT_EQ(s.supportTask(), nullptr);
    EXPECT_TRUE(Near4(solver.getZMP(), zero4(), 0.0f));
    EXPECT_TRUE(Near4(s.baseFrame().position, zero4(), 0.0f));

    // A zero moment point of the caller's is kept.
    right->setActiveAxes(true, true, true);
    solver.setZMP(1.0f, 2.0f, 0.0f);
    right->setSupportRatio(0.5f);
    ASSERT_TRUE(solver.solve(0));
    EXPECT_EQ(s.supportTask(), nullptr);
    EXPECT_TRUE(Near4(solver.getZMP(), vec4(1.0f, 2.0f, 0.0f), 0.0f));
}

TEST(BalanceTask, SolvingMovesTheCentreOfMassTowardItsTarget)
{
    IKSolver solver;
    ZelTest::setupBones(solver, kFigure);
    solver.setShadowPose(false);
    solver.setSolutionTolerance(0.0f);
    solver.setPCoefficient(2.0f);
    solver.addPositionTask("footL", 0);
    solver.addPositionTask("footR", 0);
    IKBalanceTask* balance = solver.addBalanceTask(2, false, true, 0);
    balance->setPrecision(2.0f);
    balance->setWeight(4.0f);
    const Vec4 start = *solver.getCentreOfMass();
    const Vec4 target = add(start, vec4(3.0f, -2.0f, 0.0f));
    balance->setBalanceTarget(getX(target), getY(target), getZ(target));
    ASSERT_TRUE(solver.solve(200));
    EXPECT_FALSE(solver.solver()->taskAt(0)->isSimplifiedJacobian()) << "full rows with a balance task";
    // The feet hold and the limits pull toward the rest pose: most of the way, not all of it.
    const Vec4 left = sub(target, *solver.getCentreOfMass());
    EXPECT_LT(std::fabs(getX(left)), 0.4f * 3.0f);
    EXPECT_LT(std::fabs(getY(left)), 0.4f * 2.0f);
}

TEST(BalanceTask, RemovingItClearsForceFlagsAndRows)
{
    IKSolver solver;
    ZelTest::setupBones(solver, kFigure);
    IKPositionTask* force = solver.addPositionTask("footL", 0);
    force->setForceTask(true, false);
    solver.addBalanceTask(2, true, true, 0);
    ASSERT_TRUE(solver.rebuild());
    ASSERT_TRUE(static_cast<PositionTask*>(force)->hasForceMoments());

    // A task added since the last rebuild leaves the balance task without its list.
    solver.addPositionTask("head", 0);
    solver.removeBalanceTask();
    EXPECT_EQ(solver.getBalanceTask(), nullptr);
    EXPECT_FALSE(static_cast<PositionTask*>(force)->hasForceMoments());
    EXPECT_EQ(solver.getNumTasks(), 2u);
    ASSERT_TRUE(solver.solve(3));
    EXPECT_EQ(solver.solver()->rowCount(), 6u);
    solver.removeBalanceTask(); // none: nothing happens

    // Setup deletes a balance task with everything else.
    solver.addBalanceTask(0, true, false, 0);
    ZelTest::setupBones(solver, kFigure);
    EXPECT_EQ(solver.getBalanceTask(), nullptr);
}

TEST(BalanceTask, ActivityFollowsItsPartsAndReachesPositionTasks)
{
    IKSolver solver;
    ZelTest::setupBones(solver, kFigure);
    IKPositionTask* force = solver.addPositionTask("footL", 0);
    force->setForceTask(true, false);
    IKBalanceTask* balance = solver.addBalanceTask(2, true, false, 0);
    ASSERT_TRUE(solver.rebuild());
    auto* position = static_cast<PositionTask*>(force);
    EXPECT_TRUE(position->hasForceMoments());

    balance->setActive(false, true);
    EXPECT_FALSE(balance->isActive());
    EXPECT_FALSE(position->hasForceMoments());
    balance->setActive(true, true);
    EXPECT_TRUE(balance->isActive());
    EXPECT_TRUE(position->hasForceMoments());

    // With neither part on it cannot be active.
    balance->setMomentsActive(false);
    EXPECT_FALSE(balance->isActive());
    EXPECT_FALSE(position->hasForceMoments());
    balance->setActive(true, true);
    EXPECT_FALSE(balance->isActive());

    // Slot 19 sets the balance target; the offset joins it when the target is reset.
    const float target[3] = {1.0f, 2.0f, 3.0f};
    static_cast<IKTask*>(balance)->setTarget(target);
    EXPECT_TRUE(Near4(*balance->getBalanceTarget(), vec4(1, 2, 3), 0.0f));
    balance->setBalanceOffset(0.0f, 0.0f, 10.0f);
    auto* task = static_cast<BalanceTask*>(balance);
    task->resetTarget();
    const Segment* root = solver.solver()->getRootSegment();
    const Vec4 reset = xyz(add(add(*root->getLocalTranslation(), *root->getSubtreeCentreOfMass()), vec4(0, 0, 10)));
    EXPECT_TRUE(Near4(*balance->getBalanceTarget(), reset, 0.0f));
    EXPECT_GT(getZ(reset), 60.0f);
    solver.scale(2.0f);
    EXPECT_TRUE(Near4(*balance->getBalanceTarget(), scaled(reset, 2.0f), 0.0f));
}

} // namespace
