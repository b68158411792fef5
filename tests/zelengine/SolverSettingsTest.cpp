// Solver settings: defaults, stored and reported values, clamps, side effects; the P search.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "HumanoidFixture.h"
#include "SolverTestUtil.h"

namespace
{

using namespace Zel;

TEST(SolverSettings, Defaults)
{
    IKSolver solver;
    // The internal Solver exposes the stored forms that the IKSolver getters convert back to user
    // units.
    const Solver& s = *solver.solver();
    EXPECT_FLOAT_EQ(solver.getSolutionTolerance(), 0.001f);
    EXPECT_FALSE(solver.isTranslateRoot());
    EXPECT_EQ(solver.getRootTranslationWeight(), 1.0f);
    EXPECT_FALSE(solver.isRootTargetTranslationEnabled());
    EXPECT_TRUE(ZelTest::Near4(*solver.getRootTargetTranslation(), zero4(), 0.0f));
    EXPECT_EQ(solver.getMomentsWeight(), 1.0f);
    EXPECT_EQ(solver.getTotalFigureMass(), 80.0f);
    EXPECT_TRUE(solver.isDefaultZMP());
    EXPECT_TRUE(ZelTest::Near4(solver.getZMP(), zero4(), 0.0f));
    EXPECT_FALSE(solver.isRescaleTasks());
    // The stored limits gain is 0.05 per reported unit, so 0.05 reads back as 1.0. The same factor
    // holds for the retargeting gain below.
    EXPECT_FLOAT_EQ(s.storedLimitsGain(), 0.05f);
    EXPECT_FLOAT_EQ(solver.getLimitsGain(), 1.0f);
    EXPECT_FLOAT_EQ(s.storedRetargetingGain(), 0.05f);
    EXPECT_FLOAT_EQ(solver.getRetargetingGain(), 1.0f);
    // Task precision is stored as a numerator of 0.082 times the precision, so -2 gives -0.164.
    EXPECT_FLOAT_EQ(s.taskPrecisionNumerator(), -0.164f);
    EXPECT_FLOAT_EQ(solver.getTaskPrecision(), -2.0f);
    // The secondary weight is stored at 0.15 per unit. Secondary precision is stored inverted, as
    // 0.2 divided by it, so 0.2 reads back as 1.0.
    EXPECT_FLOAT_EQ(s.storedSecondaryTaskWeight(), 0.15f);
    EXPECT_FLOAT_EQ(solver.getSecondaryTaskWeight(), 1.0f);
    EXPECT_FLOAT_EQ(s.storedSecondaryTaskPrecision(), 0.2f);
    EXPECT_FLOAT_EQ(solver.getSecondaryTaskPrecision(), 1.0f);
    EXPECT_EQ(solver.getPCoefficient(), 1.0f);
    // Moments damping is -0.164 divided by the moments precision, which is 1 here.
    EXPECT_FLOAT_EQ(s.momentsDamping(), -0.164f);
    EXPECT_FLOAT_EQ(solver.getMomentsPrecision(), 1.0f);
    EXPECT_FALSE(solver.isLimitsWithRetargetingAllowed());
    EXPECT_EQ(solver.getTotalBoneLength(), 1.0f);
    EXPECT_EQ(solver.getUserData(), 0u);
    // A new solver starts out needing a rebuild and without valid forward kinematics.
    EXPECT_TRUE(s.needsRebuild());
    EXPECT_FALSE(solver.isForwardKinematicsValid());
}

// Each case sets one option on a freshly built three-bone solver with one position task. It then
// checks the stored form, the reported value and any side effect on segments, layout or base
// frame.
TEST(SolverSettings, StoredFormsClampsAndSideEffects)
{
    struct Case
    {
        const char* what;
        std::function<void(IKSolver&)> set;
        std::function<void(IKSolver&, const Solver&)> check;
    };
    const std::vector<Case> cases = {
        {"limits gain", [](IKSolver& v) { v.setLimitsGain(2); },
         [](IKSolver& v, const Solver& s) {
             // A gain of 2 is stored as 2 times 0.05.
             EXPECT_FLOAT_EQ(s.storedLimitsGain(), 0.1f);
             EXPECT_FLOAT_EQ(v.getLimitsGain(), 2.0f);
         }},
        {"retargeting gain", [](IKSolver& v) { v.setRetargetingGain(3); },
         [](IKSolver& v, const Solver& s) {
             // A retargeting gain of 3 is stored as 3 times 0.05.
             EXPECT_FLOAT_EQ(s.storedRetargetingGain(), 0.15f);
             EXPECT_FLOAT_EQ(v.getRetargetingGain(), 3.0f);
         }},
        {"task precision", [](IKSolver& v) { v.setTaskPrecision(1); },
         [](IKSolver& v, const Solver& s) {
             EXPECT_FLOAT_EQ(s.taskPrecisionNumerator(), 0.082f);
             EXPECT_FLOAT_EQ(v.getTaskPrecision(), 1.0f);
             // Changing the task precision marks the solver for a rebuild.
             EXPECT_TRUE(s.needsRebuild());
         }},
        {"secondary task weight", [](IKSolver& v) { v.setSecondaryTaskWeight(2); },
         [](IKSolver& v, const Solver& s) {
             EXPECT_FLOAT_EQ(s.storedSecondaryTaskWeight(), 0.3f);
             EXPECT_FLOAT_EQ(v.getSecondaryTaskWeight(), 2.0f);
         }},
        {"secondary task precision below the range", [](IKSolver& v) { v.setSecondaryTaskPrecision(0.1f); },
         [](IKSolver& v, const Solver& s) {
             // 0.1 lies below the range and is clamped up to 0.2, then stored as 0.2 / 0.2 = 1.
             EXPECT_FLOAT_EQ(s.storedSecondaryTaskPrecision(), 1.0f);
             EXPECT_FLOAT_EQ(v.getSecondaryTaskPrecision(), 0.2f);
         }},
        {"secondary task precision above the range", [](IKSolver& v) { v.setSecondaryTaskPrecision(3.0f); },
         [](IKSolver& v, const Solver& s) {
             // 3 is clamped down to 1.5 and stored as 0.2 / 1.5.
             EXPECT_FLOAT_EQ(s.storedSecondaryTaskPrecision(), 0.2f / 1.5f);
             EXPECT_FLOAT_EQ(v.getSecondaryTaskPrecision(), 1.5f);
         }},
        {"moments precision below the range", [](IKSolver& v) { v.setMomentsPrecision(0.0f); },
         [](IKSolver& v, const Solver& s) {
             // 0 is clamped up to 0.001, giving a damping of -0.164 / 0.001 = -164.
             EXPECT_FLOAT_EQ(s.momentsDamping(), -0.164f / 0.001f);
             EXPECT_FLOAT_EQ(v.getMomentsPrecision(), 0.001f);
         }},
        {"moments precision above the range", [](IKSolver& v) { v.setMomentsPrecision(5.0f); },
         [](IKSolver& v, const Solver& s) {
             // 5 is clamped down to 2, giving -0.164 / 2 = -0.082.
             EXPECT_FLOAT_EQ(s.momentsDamping(), -0.082f);
             EXPECT_FLOAT_EQ(v.getMomentsPrecision(), 2.0f);
         }},
        {"P coefficient", [](IKSolver& v) { v.setPCoefficient(3); },
         [](IKSolver& v, const Solver& s) {
             EXPECT_EQ(v.getPCoefficient(), 3.0f);
             // Changing P also marks the solver for a rebuild.
             EXPECT_TRUE(s.needsRebuild());
         }},
        {"zero moment point", [](IKSolver& v) { v.setZMP(1, 2, 3); },
         [](IKSolver& v, const Solver& s) {
             EXPECT_FALSE(v.isDefaultZMP());
             EXPECT_TRUE(ZelTest::Near4(v.getZMP(), vec4(1, 2, 3), 0.0f));
             // The base frame sits at the negated point, so (1, 2, 3) gives (-1, -2, -3). Forward
             // kinematics stays invalid until it runs again and carries the root to that position.
             EXPECT_TRUE(ZelTest::Near4(s.baseFrame().position, vec4(-1, -2, -3), 0.0f));
             EXPECT_FALSE(v.isForwardKinematicsValid());
             v.updateForwardKinematics();
             EXPECT_TRUE(ZelTest::Near4(*v.getRootSegment()->getGlobalPosition(), vec4(-1, -2, -3), 0.0f));
             // Switching the default back on also resets the point and the base frame to the
             // origin.
             v.useDefaultZMP(true);
             EXPECT_TRUE(v.isDefaultZMP());
             EXPECT_TRUE(ZelTest::Near4(v.getZMP(), zero4(), 0.0f));
             EXPECT_TRUE(ZelTest::Near4(s.baseFrame().position, zero4(), 0.0f));
             v.setZMP(4, 5, 6);
             v.useDefaultZMP(false); // only stored: the point stays
             EXPECT_TRUE(ZelTest::Near4(v.getZMP(), vec4(4, 5, 6), 0.0f));
         }},
        {"root translation weight", [](IKSolver& v) { v.setRootTranslationWeight(5); },
         [](IKSolver& v, const Solver&) {
             // The getter still reports 1 after setting 5. The value shows up instead in the
             // root's DOF weights 3 to 5.
             EXPECT_EQ(v.getRootTranslationWeight(), 1.0f);
             for (uint32_t k = 3; k < 6; ++k)
                 EXPECT_EQ(v.getRootSegment()->getWeight(k), 5.0f);
         }},
        {"translate root", [](IKSolver& v) { v.setTranslateRoot(true); },
         [](IKSolver& v, const Solver& s) {
             EXPECT_TRUE(v.isTranslateRoot());
             // Enabling root translation marks the layout dirty and gives the root six DOFs with
             // free translation. After the rebuild the solver counts 12 DOF columns.
             EXPECT_TRUE(s.layoutDirty());
             EXPECT_TRUE(v.getRootSegment()->isTranslational());
             EXPECT_TRUE(v.getRootSegment()->isFreeTranslation());
             EXPECT_EQ(v.getRootSegment()->getDOFCount(), 6u);
             ASSERT_TRUE(v.rebuild());
             EXPECT_EQ(s.dofCount(), 12u);
             // The rebuild reads the flag back from the root.
             v.getRootSegment()->setActiveDOFs(false, false, false, false);
             ASSERT_TRUE(v.rebuild());
             EXPECT_FALSE(v.isTranslateRoot());
         }},
        {"shadow pose", [](IKSolver& v) { v.setShadowPose(false); },
         [](IKSolver& v, const Solver&) {
             // Turning the shadow pose off leaves no segment retargeting. Turning it back on sets
             // the shadow pose on every segment.
             for (uint32_t i = 0; i < v.numSegments(); ++i)
                 EXPECT_FALSE(v.getSegmentByIndex(i)->isRetargeting());
             v.setShadowPose(true);
             for (uint32_t i = 0; i < v.numSegments(); ++i)
                 EXPECT_TRUE(v.getSegmentByIndex(i)->isShadowPose());
         }},
        {"limits with retargeting", [](IKSolver& v) { v.allowLimitsWithRetargeting(true); },
         [](IKSolver& v, const Solver&) {
             // The setting is copied onto every existing segment, and setupBones passes it on to
             // segments it creates.
             EXPECT_TRUE(v.isLimitsWithRetargetingAllowed());
             for (uint32_t i = 0; i < v.numSegments(); ++i)
                 EXPECT_TRUE(static_cast<Segment*>(v.getSegmentByIndex(i))->allowsLimitsWithRetargeting());
             ZelTest::setupBones(v, ZelTest::chain(2, 1.0f)); // setup hands it on
             EXPECT_TRUE(static_cast<Segment*>(v.getSegmentByIndex(1))->allowsLimitsWithRetargeting());
         }},
        {"total bone length", [](IKSolver& v) { v.setTotalBoneLength(5); },
         [](IKSolver& v, const Solver&) {
             EXPECT_EQ(v.getTotalBoneLength(), 5.0f);
             // computeSkeletonSize replaces the set value with the summed bone offsets: 4 along x
             // for b plus 4 along y for c, giving 8.
             v.computeSkeletonSize();
             EXPECT_FLOAT_EQ(v.getTotalBoneLength(), 8.0f);
         }},
        {"total figure mass on a laid-out solver", [](IKSolver& v) { v.setTotalFigureMass(60); },
         [](IKSolver& v, const Solver&) {
             // On a laid-out solver the figure mass takes effect at once: segment 0 gets a mass of
             // 30. The mass ratios are normalised so that the root's is 1 and the second segment's
             // is 0.5.
             EXPECT_FLOAT_EQ(v.getTotalFigureMass(), 60.0f);
             EXPECT_FLOAT_EQ(v.getSegmentByIndex(0)->getMass(), 30.0f);
             EXPECT_FLOAT_EQ(v.getRootSegment()->getMassRatio(), 1.0f);
             EXPECT_FLOAT_EQ(v.getSegmentByIndex(1)->getMassRatio(), 0.5f);
         }},
        {"stored only",
         [](IKSolver& v) {
             // These setters only store their values, and the check reads each one back unchanged.
             v.setRootTargetTranslation(1, 2, 3);
             v.enableRootTargetTranslation(true);
             v.setRescaleTasks(true);
             v.setMomentsWeight(7);
             v.setSolutionTolerance(0.5f);
             v.setUserData(99);
             v.setNeedsRebuild(true);
         },
         [](IKSolver& v, const Solver& s) {
             EXPECT_TRUE(ZelTest::Near4(*v.getRootTargetTranslation(), vec4(1, 2, 3), 0.0f));
             EXPECT_TRUE(v.isRootTargetTranslationEnabled());
             EXPECT_TRUE(v.isRescaleTasks());
             EXPECT_EQ(v.getMomentsWeight(), 7.0f);
             EXPECT_EQ(v.getSolutionTolerance(), 0.5f);
             EXPECT_EQ(v.getUserData(), 99u);
             EXPECT_TRUE(s.needsRebuild());
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new solver per case keeps one case's side effects, such as a changed layout or base
        // frame, from reaching the next case.
        IKSolver solver;
        ZelTest::setupBones(solver, {{"a", "", 0, 0, 0}, {"b", "a", 4, 0, 0}, {"c", "b", 0, 4, 0}});
        solver.addPositionTask("c", 0);
        ASSERT_TRUE(solver.rebuild());
        c.set(solver);
        c.check(solver, *solver.solver());
    }
}

// Before the first rebuild the mass reaches the segments, but the ratios stay at 0. The rebuild
// normalises them and makes the root's ratio 1.
TEST(SolverSettings, FigureMassBeforeTheFirstRebuildWaitsForIt)
{
    IKSolver solver;
    ZelTest::setupBones(solver, {{"a", "", 0, 0, 0}, {"b", "a", 4, 0, 0}, {"c", "b", 0, 4, 0}});
    solver.setTotalFigureMass(60);
    EXPECT_FLOAT_EQ(solver.getSegmentByIndex(0)->getMass(), 30.0f);
    EXPECT_EQ(solver.getRootSegment()->getMassRatio(), 0.0f); // not normalised yet
    ASSERT_TRUE(solver.rebuild());
    EXPECT_FLOAT_EQ(solver.getRootSegment()->getMassRatio(), 1.0f);
}

// tunePCoefficient reports through status: 0 when the starting P is already stable, 1 when a
// stable lower value is found, and 2 when none is found and P is restored.
TEST(SolverSettings, TunePCoefficientStatuses)
{
    using TestSupport::Humanoid;
    TestSupport::HumanoidWalk walk;
    walk.pose(30);
    // Starting the status at 7 shows that each call below writes it.
    uint32_t status = 7;

    // Stable already: nothing tuned.
    Humanoid stable;
    walk.applyTargets(stable);
    // Nothing is tuned: the call returns false and P stays at the fixture's value.
    EXPECT_FALSE(stable.solver.tunePCoefficient(30, &status));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(stable.solver.getPCoefficient(), TestSupport::kHumanoidSettings.pCoefficient);

    // Far above the limit: a stable value below it is found.
    Humanoid wild;
    walk.applyTargets(wild);
    wild.solver.setPCoefficient(40.0f);
    // From 40 the search returns true with P strictly between 0.01 and 40.
    EXPECT_TRUE(wild.solver.tunePCoefficient(30, &status));
    EXPECT_EQ(status, 1u);
    EXPECT_GT(wild.solver.getPCoefficient(), 0.01f);
    EXPECT_LT(wild.solver.getPCoefficient(), 40.0f);

    // Every solve fails whatever P (a vanishing divergence scale): back to the start, status 2.
    IKSolver hopeless;
    ZelTest::setupBones(hopeless, {{"a", "", 0, 0, 0}, {"b", "a", 1e-6f, 0, 0}});
    hopeless.addPositionTask("b", 0)->setTarget(0, 1, 0);
    hopeless.setPCoefficient(2.0f);
    EXPECT_FALSE(hopeless.tunePCoefficient(5, &status));
    EXPECT_EQ(status, 2u);
    EXPECT_EQ(hopeless.getPCoefficient(), 2.0f);
}

} // namespace
