// Task base, position and orientation tasks: settings, errors of each mode, structure, release.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <vector>

#include "EngineMemory.h"
#include "OrientationTask.h"
#include "PositionTask.h"
#include "TaskHarness.h"

namespace
{

using namespace Zel;
using ZelTest::Near4;
using ZelTest::TaskHarness;

// Writes a quaternion as a segment's local orientation.
void SetLocal(Segment& s, Vec4 q) { s.setLocalOrientation(getX(q), getY(q), getZ(q), getW(q)); }

// root -> upper -> lower -> end, one unit apart along y.
struct Chain
{
    // Before any pose is set, the joints sit at y = 0, 1, 2 and 3.
    std::deque<Segment> s;
    Chain()
    {
        for (int i = 0; i < 4; ++i)
        {
            s.emplace_back(3, false);
            if (i > 0)
            {
                s[i].setParent(&s[i - 1]);
                s[i].setRestTranslation(0, 1, 0);
            }
        }
    }
    std::vector<Segment*> all() { return {&s[0], &s[1], &s[2], &s[3]}; }
};

TEST(Task, CommonSettings)
{
    Chain c;
    PositionTask a(true, 4, &c.s[2]);
    PositionTask b(true, 0, &c.s[2]);
    // Each construction takes the next serial, but a copy keeps the serial of its source.
    EXPECT_EQ(b.serial(), a.serial() + 1);
    PositionTask copy(a);
    EXPECT_EQ(copy.serial(), a.serial());

    // Before layout, the first row is -1 and the depth is the -1 default.
    EXPECT_EQ(a.getFirstRow(), -1);
    EXPECT_EQ(a.getDimension(), 3u);
    EXPECT_EQ(a.getDepth(), -1);
    EXPECT_EQ(a.getPriority(), 4u);
    // The test expects that neither call changes the constructor's priority of 4, and that axis 1
    // reads 0.
    a.setPriority(9);
    a.setPriority(1, 9);
    EXPECT_EQ(a.getPriority(), 4u);
    EXPECT_EQ(a.getPriority(1), 0u);

    // The precision is clamped to [0.001, 2]: 5 gives 2, 0 gives 0.001, 7 gives 2 and -1 gives
    // 0.001, while axis 3 is out of range and reads 0.
    a.setPrecision(5.0f);
    EXPECT_EQ(a.getPrecision(0), 2.0f);
    EXPECT_EQ(a.precision(), 2.0f);
    a.setPrecision(0.0f);
    EXPECT_EQ(a.getPrecision(2), 0.001f);
    a.setPrecision(1, 7.0f);
    EXPECT_EQ(a.getPrecision(1), 2.0f);
    a.setPrecision(1, -1.0f);
    EXPECT_EQ(a.getPrecision(1), 0.001f);
    a.setPrecision(3, 0.5f); // no such axis
    EXPECT_EQ(a.getPrecision(3), 0.0f);

    // The setting for all axes comes first, then axis 1 is overridden; getWeight() reports axis
    // 0's value.
    a.setWeight(2.0f);
    a.setWeight(1, 3.0f);
    EXPECT_EQ(a.getWeight(), 2.0f);
    EXPECT_EQ(a.getWeight(0), 2.0f);
    EXPECT_EQ(a.getWeight(1), 3.0f);

    // A task with no active axis counts as inactive; turning one axis back on makes it active
    // again.
    a.setActiveAxes(false, false, false);
    EXPECT_FALSE(a.isActive());
    EXPECT_EQ(a.getActiveAxisCount(), 0u);
    a.setActiveAxes(false, true, false);
    EXPECT_TRUE(a.isActive());
    EXPECT_TRUE(a.isAxisActive(1));
    EXPECT_FALSE(a.isAxisActive(0));
    EXPECT_FALSE(a.isAxisActive(3));
    a.setActive(true, true);
    EXPECT_EQ(a.getActiveAxisCount(), 3u);

    a.setUserData(77);
    EXPECT_EQ(a.getUserData(), 77u);
    EXPECT_EQ(a.getSegment(), &c.s[2]);
}

TEST(Task, TellsItsSolverAndMarksTheLayout)
{
    Chain c;
    PositionTask t(true, 0, &c.s[3]);
    // Before the task is bound to a solver, a setting change has no harness to notify.
    t.setWeight(2.0f); // unbound: nothing to tell
    TaskHarness h;
    h.layout(c.all(), {&t});
    EXPECT_EQ(t.getSolver(), &h);
    h.layoutDirty = 0;
    // Once bound, each weight or precision change counts one update, and none of them marks the
    // layout.
    t.setWeight(2.0f);
    t.setWeight(0, 1.0f);
    t.setPrecision(0.5f);
    t.setPrecision(2, 0.5f);
    EXPECT_EQ(h.rowWeightUpdates, 2);
    EXPECT_EQ(h.rowDampingUpdates, 2);
    EXPECT_EQ(h.layoutDirty, 0);

    // A change in depth changes which columns are walked, so it marks the layout.
    t.setDepth(2);
    EXPECT_EQ(h.layoutDirty, 1);
    h.layoutDirty = 0;
    // Setting the same active state or the same axis set again leaves layoutDirty at zero, while a
    // different axis set marks it.
    t.setActive(true, false); // unchanged
    t.setActiveAxes(true, true, true);
    EXPECT_EQ(h.layoutDirty, 0);
    t.setActiveAxes(true, false, true);
    EXPECT_EQ(h.layoutDirty, 1);
    h.layoutDirty = 0;
    t.setPositionTask(true); // unchanged: no layout, still a moment notice
    EXPECT_EQ(h.layoutDirty, 0);
    t.setPositionTask(false);
    EXPECT_EQ(h.layoutDirty, 1);
    EXPECT_FALSE(t.isPositionTask());

    // The force, force-task and support-ratio calls each send one support notice.
    const int before = h.supportNotices;
    t.setForce(0, -10, 0);
    t.setForceTask(true, true);
    t.setSupportRatio(0.5f);
    EXPECT_EQ(h.supportNotices, before + 3);
    EXPECT_TRUE(t.isForceTask());
    EXPECT_TRUE(t.isSupportTask());
    EXPECT_FALSE(t.hasForceMoments());
    // Force moments need both the force-task flag and balance moments; clearing the force task
    // drops them, while the balance flag itself stays set.
    t.setBalanceMomentsActive(true);
    EXPECT_TRUE(t.hasForceMoments());
    t.setForceTask(false, false);
    EXPECT_FALSE(t.hasForceMoments());
    EXPECT_TRUE(t.isBalanceMomentsActive());
}

TEST(Task, RetargetingTaskSwitchesSegmentsTowardTheRoot)
{
    struct Case
    {
        int32_t count;
        int switched; // segments from the task's segment upward
    };
    // Each case pairs a count with the number of segments switched, walking upward from s[2]: 2
    // switches s[2] and s[1], 10 is capped at the three segments up to the root, and 0 or -1
    // switch none.
    for (const Case& k : {Case{2, 2}, Case{10, 3}, Case{0, 0}, Case{-1, 0}})
    {
        SCOPED_TRACE(k.count);
        Chain c;
        for (Segment& s : c.s)
            s.enableLimits(true); // retargeting off, shadow pose on
        PositionTask t(true, 0, &c.s[2]);
        t.setRetargetingTask(true, k.count);
        EXPECT_TRUE(t.isRetargetingTask());
        for (int i = 0; i < 4; ++i)
        {
            // Index i lies 2 - i segments above the task's segment, so it switches when that
            // distance is less than the number switched.
            const bool expected = i <= 2 && 2 - i < k.switched;
            EXPECT_EQ(c.s[i].retargetingFlag(), expected) << i;
            EXPECT_EQ(c.s[i].isShadowPose(), !expected) << i;
        }
        // Turning retargeting off clears the flag on every segment, whatever the count.
        t.setRetargetingTask(false, k.count);
        EXPECT_FALSE(t.isRetargetingTask());
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(c.s[i].retargetingFlag()) << i;
    }
}

TEST(Task, StructurePassMarksTheColumnsOfTheWalk)
{
    Chain c;
    // The upper segment gets one translation column after its three rotations, so the chain has 13
    // columns even though the lower segment is inactive.
    c.s[1].setActiveDOFs(false, true, false, false); // upper stretches along y: one more column
    c.s[2].setActive(false, false);
    PositionTask position(true, 0, &c.s[3]);
    OrientationTask orientation(true, 0, &c.s[3]);
    PositionTask shallow(true, 0, &c.s[3]);
    shallow.setDepth(1);
    shallow.setActiveAxes(true, false, true);
    PositionTask noGoal(true, 0, &c.s[3]);
    noGoal.setPositionTask(false);
    TaskHarness h;
    h.layout(c.all(), {&position, &orientation, &shallow, &noGoal});
    h.registerColumns();
    // Columns: root 0-2, upper 3-6 (three rotations, translation y), lower 7-9, end 10-12.
    auto marked = [&](uint32_t row, uint32_t column) { return h.J(row, column) == 1.0f; };
    for (uint32_t col = 0; col < 13; ++col)
    {
        const bool lower = col >= 7 && col <= 9;
        const bool end = col >= 10;
        for (uint32_t i = 0; i < 3; ++i)
        {
            // The position task walks the whole chain but leaves the inactive lower segment
            // unmarked; the orientation task also skips column 6, the upper segment's translation.
            EXPECT_EQ(marked(i, col), !lower) << "position, column " << col;
            EXPECT_EQ(marked(3 + i, col), !lower && col != 6) << "orientation, column " << col;
            // Depth 1 limits the shallow task to the end's columns, and its inactive y axis leaves
            // row 7 unmarked.
            EXPECT_EQ(marked(6 + i, col), end && i != 1) << "shallow, column " << col;
            // A task with no position goal marks nothing.
            EXPECT_FALSE(marked(9 + i, col)) << "no position goal, column " << col;
        }
    }
}

// The worked examples: one pose and task set-up each, the error the fill must write.
struct ErrorCase
{
    const char* what;
    std::function<void(Chain&, PositionTask&, OrientationTask&)> setup;
    bool orientationTask;
    Vec4 error;
};

TEST(Task, ErrorsOfEachModeAgreeInBothFills)
{
    const ErrorCase cases[] = {
        {"tip offset under a quarter turn",
         [](Chain& c, PositionTask& p, OrientationTask&) {
             // With the upper and lower joints also at the origin, the task's joint is at the
             // origin; a quarter turn about z maps the tip (0,1,0) to (-1,0,0), so the error is
             // target minus point, (1,0,0).
             c.s[1].setLocalTranslation(0, 0, 0); // the task's joint at the origin
             c.s[2].setLocalTranslation(0, 0, 0);
             SetLocal(c.s[0], axisAngle(2, 1.5707964f));
             p.setTipOffset(0, 1, 0);
             p.setTarget(0, 0, 0);
         },
         false, vec4(1, 0, 0)},
        {"half space only, below the plane",
         [](Chain& c, PositionTask& p, OrientationTask&) {
             // The root at y = -2.2 plus the two unit offsets puts the joint at y = -0.2, and the
             // expected error lifts it back to y = 0.
             c.s[0].setLocalTranslation(0.5f, -2.2f, 0); // the task's joint at y = -0.2
             p.setHalfSpaceOnly(true);
         },
         false, vec4(0, 0.2f, 0)},
        {"half space only, above the plane",
         [](Chain& c, PositionTask& p, OrientationTask&) {
             c.s[0].setLocalTranslation(0.5f, -1.8f, 0);
             p.setHalfSpaceOnly(true);
         },
         false, zero4()},
        {"half space with a tilted, unnormalised normal",
         [](Chain& c, PositionTask& p, OrientationTask&) {
             // The joint sits at (0,-1,0); the normal (0,2,2) normalises to (0,1,1)/√2, the point
             // lies 1/√2 below the plane, and moving it back along the normal gives (0,0.5,0.5).
             c.s[0].setLocalTranslation(0, -3, 0);
             p.setHalfSpaceOnly(true);
             p.setHalfSpaceNormal(0, 2, 2);
         },
         false, vec4(0, 0.5f, 0.5f)},
        {"target clamped onto the plane",
         [](Chain& c, PositionTask& p, OrientationTask&) {
             c.s[1].setLocalTranslation(0, 0, 0);
             c.s[2].setLocalTranslation(0, 0, 0);
             p.setClampTargetToHalfSpace(true);
             // The target (1,-1,0) clamps to (1,0,0), and the joint is at the origin, so the error
             // equals the clamped target.
             p.setTarget(1, -1, 0);
         },
         false, vec4(1, 0, 0)},
        {"pole vector, straight limb",
         [](Chain&, PositionTask& p, OrientationTask&) {
             p.setPoleVector(true);
             // A straight limb spans no plane, so the expected error is zero whatever the target.
             p.setTarget(3, 1, 0);
         },
         false, zero4()},
        {"pole vector, limb bent at a right angle",
         [](Chain& c, PositionTask& p, OrientationTask&) {
             // upper joint (0,1,0), lower joint (0,2,0), end joint (1,2,0): normal (0,0,-1).
             SetLocal(c.s[2], axisAngle(2, -1.5707964f));
             p.setPoleVector(true);
             // Only the target's offset along the plane's normal is expected, here z = 3.
             p.setTarget(2, 5, 3);
         },
         false, vec4(0, 0, 3)},
        {"pole vector, bent by 45 degrees",
         [](Chain& c, PositionTask& p, OrientationTask&) {
             SetLocal(c.s[2], axisAngle(2, -0.78539819f));
             p.setPoleVector(true);
             p.setTarget(0, 2, 2);
         },
         false, vec4(0, 0, 1)},
        {"orientation, half a radian about z",
         [](Chain&, PositionTask&, OrientationTask& o) { o.setTarget(0, 0, std::sin(0.25f), std::cos(0.25f)); },
         true, vec4(0, 0, std::sin(0.5f))},
        {"orientation, current a quarter turn past the target",
         [](Chain& c, PositionTask&, OrientationTask& o) {
             // The pose is a quarter turn past an identity target, so the error is -sin(π/2) = -1
             // about z.
             SetLocal(c.s[2], axisAngle(2, 1.5707964f));
             o.setTarget(0, 0, 0, 1);
         },
         true, vec4(0, 0, -1)},
        {"orientation, target equal to the pose",
         [](Chain& c, PositionTask&, OrientationTask& o) {
             SetLocal(c.s[1], vec4(0.1f, 0.2f, 0.3f, 0.9f));
             Frame base;
             // The global frames are computed first so that s[2]'s orientation is current when it
             // is copied as the target.
             c.s[0].updateGlobalTransforms(&base, false);
             o.setTarget(&c.s[2].frame().orientation);
         },
         true, zero4()},
        {"orientation, target the negated pose",
         [](Chain& c, PositionTask&, OrientationTask& o) {
             const Vec4 q = normalise4(vec4(0.1f, 0.2f, 0.3f, 0.9f));
             SetLocal(c.s[2], q);
             // q and -q describe the same rotation, so the error must be zero.
             o.setTarget(-getX(q), -getY(q), -getZ(q), -getW(q));
         },
         true, zero4()},
    };
    for (bool simplified : {false, true})
    {
        for (const ErrorCase& k : cases)
        {
            SCOPED_TRACE(::testing::Message() << k.what << (simplified ? ", simplified" : ", full"));
            Chain c;
            PositionTask p(true, 0, &c.s[2]);
            OrientationTask o(true, 0, &c.s[2]);
            k.setup(c, p, o);
            TaskHarness harness;
            harness.layout(c.all(), {&p, &o});
            harness.setSimplified(simplified);
            harness.updateKinematics();
            harness.fill();
            // The position task takes rows 0 to 2, and the orientation task rows 3 to 5.
            const uint32_t row = k.orientationTask ? 3 : 0;
            EXPECT_TRUE(Near4(vec4(harness.E(row), harness.E(row + 1), harness.E(row + 2)), k.error, 2e-6f));
            if (!k.orientationTask)
            {
                EXPECT_TRUE(Near4(*p.getPositionError(), k.error, 2e-6f));
            }
        }
    }
}

TEST(Task, InactiveAxesWriteZeroRowsInBothFillsAndComputeErrorLeavesThem)
{
    for (bool simplified : {false, true})
    {
        SCOPED_TRACE(simplified ? "simplified" : "full");
        Chain c;
        SetLocal(c.s[1], axisAngle(0, 0.4f));
        PositionTask p(true, 0, &c.s[3]);
        p.setTarget(1, 2, 3);
        p.setActiveAxes(true, false, true);
        OrientationTask o(true, 0, &c.s[3]);
        o.setTarget(0.3f, 0.1f, 0.2f, 0.9f);
        o.setActiveAxes(false, true, true);
        TaskHarness h;
        h.layout(c.all(), {&p, &o});
        h.setSimplified(simplified);
        h.updateKinematics();
        for (uint32_t col = 0; col < h.columnCount(); ++col)
            h.J(1, col) = h.J(3, col) = 9.0f; // what an earlier layout may have left
        h.E(1) = h.E(3) = 9.0f;
        h.fill();
        float activeRows = 0.0f;
        for (uint32_t col = 0; col < h.columnCount(); ++col)
        {
            EXPECT_EQ(h.J(1, col), 0.0f) << col;
            EXPECT_EQ(h.J(3, col), 0.0f) << col;
            activeRows += std::fabs(h.J(0, col)) + std::fabs(h.J(4, col));
        }
        EXPECT_GT(activeRows, 1.0f);
        EXPECT_EQ(h.E(1), 0.0f);
        EXPECT_EQ(h.E(3), 0.0f);
        EXPECT_NE(h.E(0), 0.0f);
        EXPECT_NE(h.E(4), 0.0f);

        // computeError leaves the rows of inactive axes as they are, so these values survive it.
        h.E(1) = h.E(3) = 5.0f;
        p.computeError();
        o.computeError();
        EXPECT_EQ(h.E(1), 5.0f);
        EXPECT_EQ(h.E(3), 5.0f);
    }
}

TEST(Task, ComputeErrorResetTargetAndReach)
{
    Chain c;
    PositionTask p(true, 0, &c.s[3]);
    // computeError after a layout uses the joint, not the tip: the joint at (0,3,0) against the
    // target (1,1,1) gives (1,-2,1).
    p.setTipOffset(0, 5, 0); // the error after a layout ignores the tip
    p.setTarget(1, 1, 1);
    OrientationTask o(true, 0, &c.s[3]);
    o.setTarget(0, 0, std::sin(0.25f), std::cos(0.25f));
    TaskHarness h;
    h.layout(c.all(), {&p, &o});
    h.updateKinematics();
    p.computeError();
    o.computeError();
    EXPECT_TRUE(Near4(vec4(h.E(0), h.E(1), h.E(2)), vec4(1, -2, 1), 1e-6f));
    // Row 5 is the orientation task's z axis: a 0.5 radian turn about z gives sin(0.5).
    EXPECT_NEAR(h.E(5), std::sin(0.5f), 1e-6f);

    p.setActive(false, false);
    o.setActive(false, false);
    // Inactive tasks write zero errors into all six rows.
    p.computeError();
    o.computeError();
    for (uint32_t r = 0; r < 6; ++r)
        EXPECT_EQ(h.E(r), 0.0f);

    // Reach: the chain distance plus the tip offset's length.
    c.s[0].setBoneVector(vec4(0, 1, 0));
    c.s[1].setBoneVector(vec4(0, 1, 0));
    c.s[2].setBoneVector(vec4(0, 1, 0));
    h.updateKinematics();
    p.setActive(true, false);
    h.fill();
    EXPECT_FLOAT_EQ(h.maxReach, 3.0f + 5.0f);
    p.setPositionTask(false);
    h.fill();
    EXPECT_FLOAT_EQ(h.maxReach, 3.0f);

    h.balanceActive = true;
    h.zmp = vec4(0.5f, 0, -0.5f);
    // With balance active, the reset target takes x and z from the zero moment point and y from
    // the joint, giving (0.5, 3, -0.5).
    p.resetTarget();
    EXPECT_TRUE(Near4(*p.getTarget(), vec4(0.5f, 3, -0.5f), 0.0f));
    SetLocal(c.s[1], axisAngle(1, 0.3f));
    h.updateKinematics();
    // An orientation reset copies the segment's current global orientation.
    o.resetTarget();
    EXPECT_TRUE(Near4(*o.getTarget(), c.s[3].frame().orientation, 0.0f));
}

TEST(Task, ZeroMomentPointShiftsThePointWhileABalanceTaskIsActive)
{
    Chain c;
    PositionTask p(true, 0, &c.s[3]);
    p.setTarget(0, 0, 0);
    TaskHarness h;
    h.layout(c.all(), {&p});
    h.updateKinematics();
    h.balanceActive = true;
    h.zmp = vec4(1, 0, 0);
    h.fill();
    // The joint at (0,3,0), shifted by the zero moment point (1,0,0), against the target at the
    // origin gives (-1,-3,0).
    EXPECT_TRUE(Near4(vec4(h.E(0), h.E(1), h.E(2)), vec4(-1, -3, 0), 1e-6f));
}

TEST(Task, DeferredOrientationTaskStaysSilentUntilTheHalfSpaceReleasesIt)
{
    Chain c;
    SetLocal(c.s[1], axisAngle(0, 0.3f));
    c.s[0].setLocalTranslation(0, -1, 0); // the end joint at y = 2 - 1
    PositionTask foot(true, 0, &c.s[3]);
    foot.setHalfSpaceOnly(true);
    foot.setHalfSpacePoint(0, 3, 0); // the end lies below the plane y = 3
    OrientationTask aim(true, 0, &c.s[3]);
    aim.setAimMode(true);
    aim.setAimAxis(0, 0, 2);
    aim.setTarget(0.5f, 0.5f, 0.5f, 0.5f);
    // What the solver's task dependency does.
    aim.setDeferred(true);
    aim.setSourceTask(&foot);
    foot.setDependentTask(&aim);
    TaskHarness h;
    // The aim task is listed first, so it owns rows 0 to 2 and the foot owns rows 3 to 5.
    h.layout(c.all(), {&aim, &foot});
    h.updateKinematics();

    // Not released yet: zero rows and errors.
    for (uint32_t col = 0; col < h.columnCount(); ++col)
        h.J(0, col) = 7.0f;
    h.E(0) = 7.0f;
    // Filling before release overwrites the sentinel 7s with zeros in both the rows and the error.
    aim.fillJacobian(h.columnCount(), h.rowCount());
    for (uint32_t col = 0; col < h.columnCount(); ++col)
        EXPECT_EQ(h.J(0, col), 0.0f);
    EXPECT_EQ(h.E(0), 0.0f);

    // The source fills first and releases it: the aim axis turns toward the plane's normal.
    h.fill();
    EXPECT_TRUE(aim.isReleased());
    EXPECT_TRUE(Near4(*aim.getAimDirection(), vec4(0, 1, 0), 1e-6f));
    EXPECT_TRUE(Near4(rotate(*aim.getTarget(), vec4(0, 0, 1)), vec4(0, 1, 0), 1e-5f));
    EXPECT_NE(h.J(0, 0), 0.0f);

    // A dependent that is not an orientation task is released without aiming.
    PositionTask other(true, 0, &c.s[2]);
    // The new dependent is never listed in the harness, so it can only be released through the
    // foot's fill.
    foot.setDependentTask(&other);
    other.setDeferred(true);
    h.fill();
    EXPECT_TRUE(other.isReleased());
}

TEST(Task, OrientationTargetsAndAimMode)
{
    Chain c;
    SetLocal(c.s[0], axisAngle(1, 0.7f));
    TaskHarness h;
    OrientationTask o(true, 0, &c.s[2]);
    h.layout(c.all(), {&o});
    h.updateKinematics();

    const Vec4 q = normalise4(vec4(0.1f, 0.2f, 0.3f, 0.4f));
    o.setTarget(&q);
    EXPECT_TRUE(Near4(*o.getTarget(), q, 0.0f));
    o.setAimMode(true);
    const Vec4 other = identityQuat();
    // In aim mode the pointer form of setTarget leaves the target alone, but the four-float form
    // writes it.
    o.setTarget(&other); // ignored in aim mode
    EXPECT_TRUE(Near4(*o.getTarget(), q, 0.0f));
    o.setTarget(0, 0, 0, 2); // the four-float form still writes, unnormalised
    EXPECT_TRUE(Near4(*o.getTarget(), vec4(0, 0, 0, 2), 0.0f));

    o.setAimAxis(0, 0, 2);
    EXPECT_TRUE(Near4(*o.getAimAxis(), vec4(0, 0, 1), 1e-7f));
    // A zero aim direction resets the target to the segment's current orientation.
    o.setAimDirection(0, 0, 0);
    EXPECT_TRUE(Near4(*o.getTarget(), c.s[2].frame().orientation, 0.0f));
    // A non-zero direction is normalised, and the target turns the aim axis onto it.
    o.setAimDirection(3, 0, 0);
    EXPECT_TRUE(Near4(*o.getAimDirection(), vec4(1, 0, 0), 1e-7f));
    EXPECT_TRUE(Near4(rotate(*o.getTarget(), vec4(0, 0, 1)), vec4(1, 0, 0), 1e-5f));
    // A zero aim axis is stored as zero rather than normalised.
    o.setAimAxis(0, 0, 0);
    EXPECT_TRUE(Near4(*o.getAimAxis(), zero4(), 0.0f));

    o.setAimMode(false);
    o.setAimDirection(0, 5, 0); // outside aim mode: stored as given
    EXPECT_TRUE(Near4(*o.getAimDirection(), vec4(0, 5, 0), 0.0f));

    const Vec4 before = *o.getTarget();
    const float m[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Setting a matrix stores it without changing the quaternion target.
    o.setTargetMatrix(m);
    EXPECT_TRUE(Near4(*o.getTarget(), before, 0.0f)); // the target stays
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(o.targetMatrix()[i], m[i], 1e-6f) << i;
    EXPECT_EQ(o.targetMatrix()[15], 0.0f);

    const float p[3] = {1, 2, 3};
    // The three-float form from the common interface and scaleTarget change nothing on an
    // orientation task.
    o.setTarget(p); // the common slot does nothing here
    o.scaleTarget(2.0f);
    EXPECT_TRUE(Near4(*o.getTarget(), before, 0.0f));
    EXPECT_TRUE(o.isOrientationTask());
    EXPECT_FALSE(o.isPositionTask() || o.isForceTask() || o.isSupportTask() || o.isBalanceTask());
}

TEST(Task, PositionTargetsAndMoment)
{
    Chain c;
    PositionTask p(true, 0, &c.s[1]);
    const Vec4 full = vec4(1, 2, 3, 4);
    p.setTarget(&full);
    // The three-float form keeps the w written by the pointer form.
    p.setTarget(5, 6, 7); // w unchanged
    EXPECT_TRUE(Near4(*p.getTarget(), vec4(5, 6, 7, 4), 0.0f));
    const float f[3] = {8, 9, 10};
    IKTask* common = &p;
    common->setTarget(f);
    // Scaling halves all four components, w included: (8,9,10,4) becomes (4,4.5,5,2).
    common->scaleTarget(0.5f);
    EXPECT_TRUE(Near4(*p.getTarget(), vec4(4, 4.5f, 5, 2), 0.0f));

    Frame base;
    c.s[0].updateGlobalTransforms(&base, false);
    p.setForce(0, 0, 2);
    Vec4 m;
    // getMoment returns the pointer it is given; the moment is the force crossed with the joint
    // position (0,1,0).
    EXPECT_EQ(p.getMoment(&m), &m);
    EXPECT_TRUE(Near4(m, cross(vec4(0, 0, 2), vec4(0, 1, 0)), 0.0f));
}

TEST(Task, InterfacePointersReachTheTaskAndItsBlock)
{
    Chain c;
    // makeTask returns a copy in a block aligned to 128 bytes.
    PositionTask* made = makeTask(PositionTask(true, 3, &c.s[2]));
    OrientationTask* aimed = makeTask(OrientationTask(true, 1, &c.s[2]));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(made) % 128, 0u);

    IKPositionTask* handed = made;
    IKTask* common = handed;
    // taskOf maps an interface pointer back to its Task, through either the position or the
    // orientation interface.
    EXPECT_EQ(taskOf(common), static_cast<Task*>(made));
    EXPECT_EQ(taskOf(static_cast<IKTask*>(static_cast<IKOrientationTask*>(aimed))), static_cast<Task*>(aimed));
    EXPECT_EQ(common->getPriority(), 3u);
    handed->setTarget(1, 2, 3);
    common->setWeight(0.5f);
    EXPECT_EQ(made->getWeight(), 0.5f);
    EXPECT_TRUE(common->isPositionTask());

    // Each made task is destroyed through its Task pointer.
    destroyTask(taskOf(common));
    destroyTask(taskOf(static_cast<IKOrientationTask*>(aimed)));
}

} // namespace
