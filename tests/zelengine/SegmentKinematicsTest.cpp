// Segment motion: forward kinematics, increments under the velocity clamp, pulls, stretch, mass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "SegmentO.h"
#include "ZelTestUtil.h"

namespace
{

using namespace Zel;
using ZelTest::Near4;
using ZelTest::SameRotation;

// Tests Segment's per-frame motion: building global frames down a parent chain, turning solver
// increments into local rotation and translation, writing retargeting and limit pulls into the
// solver's velocity array, and summing mass, centre of mass and stretch over a subtree.
// IntegrationRig binds a middle segment to shared increment and velocity arrays at DOF offset 2,
// so its entries start at index 2 and the indices around them show what was left alone. Each
// expected value is worked out by hand from the quaternion helpers. The setters must come before
// the updateGlobalTransforms, integrateDOFs or applyLimits call whose result is checked.
void SetLocal(Segment& s, Vec4 q) { s.setLocalOrientation(getX(q), getY(q), getZ(q), getW(q)); }
void SetTarget(Segment& s, Vec4 q) { s.setTargetOrientation(getX(q), getY(q), getZ(q), getW(q)); }

TEST(SegmentKinematics, ForwardKinematicsOfAChainMatchesHandComputedPoses)
{
    // Three segments in a chain, so each child's pose is built on its parent's global frame.
    Segment root(3, false), child(3, false), tip(3, false);
    child.setParent(&root);
    tip.setParent(&child);
    root.setLocalTranslation(1, 0, 0);
    SetLocal(root, axisAngle(2, 0.7f));
    child.setLocalTranslation(0, 2, 0);
    SetLocal(child, axisAngle(0, 0.4f));
    tip.setLocalTranslation(0, 0, 1);
    root.setBoneVector(vec4(0, 2, 0)); // length 2, centre of mass offset (0, 1, 0)
    child.setBoneVector(vec4(0, 0, 1));

    Frame base;
    // With false the pass uses the local orientations; the second pass below uses true and the
    // target orientations.
    root.updateGlobalTransforms(&base, false);

    // A turn about z by 0.7 carries x to (cos 0.7, sin 0.7, 0) and y to (-sin 0.7, cos 0.7, 0).
    const float c7 = std::cos(0.7f), s7 = std::sin(0.7f), c4 = std::cos(0.4f), s4 = std::sin(0.4f);
    EXPECT_TRUE(Near4(root.jointPosition(), vec4(1, 0, 0), 1e-6f));
    EXPECT_TRUE(Near4(root.frame().axes[0], vec4(c7, s7, 0), 1e-6f));
    EXPECT_TRUE(Near4(root.frame().axes[1], vec4(-s7, c7, 0), 1e-6f));
    EXPECT_TRUE(Near4(root.frame().axes[2], vec4(0, 0, 1), 1e-6f));
    EXPECT_TRUE(Near4(root.frame().position, root.jointPosition(), 0.0f));
    // Joint (1, 0, 0) plus the offset (0, 1, 0) turned by 0.7 about z, which is (-s7, c7, 0).
    EXPECT_TRUE(Near4(root.globalCentreOfMass(), vec4(1 - s7, c7, 0), 1e-6f));

    // The child's translation (0, 2, 0) turned by the root's rotation and added to the root joint.
    const Vec4 childJoint = vec4(1 - 2 * s7, 2 * c7, 0);
    EXPECT_TRUE(Near4(child.jointPosition(), childJoint, 1e-6f));
    EXPECT_TRUE(SameRotation(child.frame().orientation, quatMul(axisAngle(2, 0.7f), axisAngle(0, 0.4f)), 1e-6f));
    // The tip offset (0, 0, 1) turned by 0.4 about x gives (0, -s4, c4); turning that by 0.7 about
    // z gives (s7·s4, -c7·s4, c4).
    EXPECT_TRUE(Near4(tip.jointPosition(), add(childJoint, vec4(s7 * s4, -c7 * s4, c4)), 1e-6f));

    // The root's bone length 2, with the tip adding the child's length 1 to make 3.
    EXPECT_FLOAT_EQ(child.chainDistance(), 2.0f); // the root's length and stretch
    EXPECT_FLOAT_EQ(tip.chainDistance(), 3.0f);
    // A completed update clears the dirty flags along the whole chain.
    EXPECT_FALSE(root.isDirtyFlagSet());
    EXPECT_FALSE(tip.isDirtyFlagSet());

    // The target pose, under a moved and turned base frame.
    SetTarget(root, axisAngle(1, 0.3f));
    SetTarget(child, identityQuat());
    SetTarget(tip, identityQuat());
    base.orientation = axisAngle(2, 0.5f);
    base.position = vec4(0, 0, 5);
    // The child and tip targets are identity, so the tip's global orientation is the base turn
    // times the root's target turn.
    root.updateGlobalTransforms(&base, true);
    // The root translation (1, 0, 0) turned 0.5 about z by the base, then moved up by the base
    // position (0, 0, 5).
    EXPECT_TRUE(Near4(root.jointPosition(), vec4(std::cos(0.5f), std::sin(0.5f), 5), 1e-6f));
    const Vec4 g = quatMul(axisAngle(2, 0.5f), axisAngle(1, 0.3f));
    EXPECT_TRUE(SameRotation(tip.frame().orientation, g, 1e-6f));
    // Neither child nor tip adds a turn, so the two translations (0, 2, 0) and (0, 0, 1) add to
    // (0, 2, 1) and are turned by g as one vector.
    EXPECT_TRUE(Near4(tip.jointPosition(), add(root.jointPosition(), rotate(g, vec4(0, 2, 1))), 1e-5f));
}

// A parent and a child around s, so s is a middle segment and counts as having a child when the
// stretch cases need one.
struct IntegrationRig
{
    Segment parent{3, false}, s{3, false}, child{3, false};
    // Eight entries cover the offset of 2 plus up to six DOFs; the entries outside s's range stay
    // at their start values.
    float increments[8] = {};
    float velocities[8] = {};
    IntegrationRig()
    {
        s.setParent(&parent);
        child.setParent(&s);
        // No solver and no layout flag are bound; only the two arrays are, so integrateDOFs reads
        // increments and the pull methods write velocities.
        s.bindToSolver(nullptr, nullptr, increments, velocities);
        s.setDOFOffset(2);
    }
};

TEST(SegmentKinematics, IncrementsAreClampedPerAxisAndTurnAboutTheSegmentsOwnAxes)
{
    IntegrationRig rig;
    const Vec4 start = axisAngle(2, 0.9f);
    SetLocal(rig.s, start);
    // Both entries exceed the default maximum velocity of 0.03, so each is clamped to ±0.03 on its
    // own axis before the turn is built.
    rig.increments[2] = 0.1f;
    rig.increments[3] = -0.1f;
    rig.s.integrateDOFs();
    // The clamped rotation vector is (0.03, -0.03, 0), whose length is 0.03·√2 and whose direction
    // is (1, -1, 0) normalised.
    const float angle = std::sqrt(2.0f) * 0.03f; // 0.0424 rad about (1, -1, 0)/sqrt 2
    const Vec4 axis = normalise3(vec4(1, -1, 0));
    const Vec4 step = withLane(scaled(axis, std::sin(angle / 2)), 3, std::cos(angle / 2));
    // The step is multiplied on the right, so it turns about the segment's own local axes and not
    // the parent's.
    EXPECT_TRUE(SameRotation(rig.s.localOrientation(), quatMul(start, step), 1e-6f));
    EXPECT_TRUE(rig.s.isDirtyFlagSet());

    // An inactive DOF reads no entry: x and z take the two entries at the offset.
    IntegrationRig rig2;
    // With y off, the entries at 2 and 3 go to x and z; both lie under the 0.03 clamp, so the turn
    // is exactly (0.01, 0, -0.02).
    rig2.s.setActiveDOFs(true, false, true, true);
    rig2.increments[2] = 0.01f;
    rig2.increments[3] = -0.02f;
    rig2.s.integrateDOFs();
    const Vec4 r = vec4(0.01f, 0, -0.02f);
    const float a = length3(r);
    EXPECT_TRUE(SameRotation(rig2.s.localOrientation(),
                             withLane(scaled(normalise3(r), std::sin(a / 2)), 3, std::cos(a / 2)), 1e-6f));

    // Below 1e-9 nothing turns.
    IntegrationRig rig3;
    rig3.increments[2] = 1e-10f;
    Frame base;
    // The update clears the dirty flag first, so the check below shows that the tiny increment did
    // not set it again.
    rig3.s.updateGlobalTransforms(&base, false);
    rig3.s.integrateDOFs();
    EXPECT_TRUE(Near4(rig3.s.localOrientation(), identityQuat(), 0.0f));
    EXPECT_FALSE(rig3.s.isDirtyFlagSet());
}

TEST(SegmentKinematics, TranslationIncrementsStretchOrMoveTheJoint)
{
    // The gate is the sum of the three increments: (0.5, -0.5, 0) changes nothing.
    IntegrationRig gate;
    // Free translation; the rotational DOFs sit at 2 to 4, so the translation increments start at
    // index 5.
    gate.s.setTranslational(true, true);
    gate.s.setRestTranslation(1, 0, 0);
    gate.increments[5] = 0.5f;
    gate.increments[6] = -0.5f;
    gate.s.integrateDOFs();
    EXPECT_TRUE(Near4(*gate.s.getLocalTranslation(), vec4(1, 0, 0), 0.0f));

    // Free translation moves the joint along the turned local axes and measures the stretch.
    IntegrationRig free;
    free.s.setTranslational(true, true);
    free.s.setRestTranslation(1, 0, 0);
    // A quarter turn about z, so local x points along the parent's y and local y along the
    // parent's -x.
    SetLocal(free.s, axisAngle(2, 1.5707964f));
    free.increments[5] = 0.5f;
    free.increments[6] = 0.25f;
    free.s.integrateDOFs();
    // The increment (0.5, 0.25, 0) turned a quarter turn about z is (-0.25, 0.5, 0); added to the
    // rest (1, 0, 0) it gives (0.75, 0.5, 0).
    EXPECT_TRUE(Near4(*free.s.getLocalTranslation(), vec4(0.75f, 0.5f, 0), 1e-6f));
    // The stretch is the distance from the rest translation, here the length of (-0.25, 0.5, 0).
    EXPECT_NEAR(free.s.stretch(), std::sqrt(0.25f * 0.25f + 0.25f), 1e-6f);

    // Otherwise the bone stretches: the children move, the bone and its centre of mass follow.
    IntegrationRig bone;
    bone.s.setBoneVector(vec4(0, 2, 0));
    bone.child.setRestTranslation(0, 2, 0);
    bone.s.setActiveDOFs(false, true, false, false); // has a child: may stretch
    ASSERT_TRUE(bone.s.isTranslational());
    bone.increments[5] = 0.5f;
    bone.s.integrateDOFs();
    // The 0.5 increment lengthens the bone along its own direction, so the child's translation
    // grows from 2 to 2.5 along y.
    EXPECT_TRUE(Near4(*bone.child.getLocalTranslation(), vec4(0, 2.5f, 0), 0.0f));
    EXPECT_TRUE(Near4(bone.s.boneVector(), vec4(0, 2.5f, 0), 0.0f));
    EXPECT_FLOAT_EQ(bone.s.getLength(), 2.5f);
    // The centre of mass offset stays halfway along the lengthened bone: 2.5 / 2 = 1.25.
    EXPECT_TRUE(Near4(*bone.s.getCentreOfMassOffset(), vec4(0, 1.25f, 0), 0.0f));
    // Moving the child's translation marks the child dirty so its global pose gets rebuilt.
    EXPECT_TRUE(bone.child.isDirtyFlagSet());

    // A translational segment resets its own translation; the bone vector stays as it is.
    bone.s.resetTranslation(true);
    EXPECT_TRUE(Near4(*bone.child.getLocalTranslation(), vec4(0, 2, 0), 0.0f));
    EXPECT_FLOAT_EQ(bone.s.getLength(), 2.5f);
    // The reset also drops the translation DOFs, leaving the three rotations and a segment that is
    // no longer translational.
    EXPECT_EQ(bone.s.getDOFCount(), 3u);
    EXPECT_FALSE(bone.s.isTranslational());
}

TEST(SegmentKinematics, RetargetingPullIsHalfTheSineAlongTheAxis)
{
    IntegrationRig rig;
    const float theta = 0.8f;
    const Vec4 u = normalise3(vec4(1, 2, -2));
    SetLocal(rig.s, axisAngle(0, 0.3f));
    // A turn of theta about u, taken relative to the local pose on the next line, so the remaining
    // error is exactly this quaternion.
    const Vec4 rel = withLane(scaled(u, std::sin(theta / 2)), 3, std::cos(theta / 2));
    SetTarget(rig.s, quatMul(rig.s.localOrientation(), rel));
    rig.s.setRetargetingGain(0.5f);
    // Per-axis gain for the z column only; the x column keeps its default per-axis gain of 1.
    rig.s.setRetargetingGain(2, 3.0f);
    rig.s.setActiveDOFs(true, false, true, true);
    // The 99 is overwritten, which shows that retargeting assigns the velocity and does not add to
    // it.
    rig.velocities[2] = 99.0f; // set, not added
    rig.s.applyRetargeting(0.2f);
    // The vector part u·sin(θ/2) times w = cos(θ/2) equals u·½·sin θ; times dt 0.2 and gain 0.5
    // that gives 0.2·0.5·0.5·sin θ per unit of axis.
    const float pull = 0.2f * 0.5f * 0.5f * std::sin(theta);
    EXPECT_NEAR(rig.velocities[2], pull * getX(u), 1e-6f);
    EXPECT_NEAR(rig.velocities[3], 3.0f * pull * getZ(u), 1e-6f);
    // Only x and z are active, so the two written entries are 2 and 3 and entry 4 is untouched.
    EXPECT_EQ(rig.velocities[4], 0.0f);
}

// A segment with projection axis z; the limit pass adds to velocities at offset 2.
struct LimitCase
{
    const char* what;
    std::function<void(Segment&)> configure;
    // The local orientation applied just before the limit pass.
    Vec4 local;
    bool swing, roll;
    Vec4 limitTarget; // expected afterwards
    // Whether a pull toward limitTarget is added to the velocities.
    bool pulls;
};

TEST(SegmentKinematics, LimitPassDetectsSwingAndRollAndPullsTowardTheLimitTarget)
{
    // Degrees to radians; the roll limits are given in degrees and the swing limits as axis
    // components.
    const float deg = 0.017453292f;
    const LimitCase cases[] = {
        {"swing inside", [](Segment& s) { s.setLimits(0, -0.5f, 0.5f); }, axisAngle(1, 20 * deg), false, false,
         identityQuat(), false},
        {"swing beyond, not enforced: pull to the old target", [](Segment& s) { s.setLimits(0, -0.5f, 0.5f); },
         axisAngle(1, 60 * deg), true, false, identityQuat(), true},
        {"swing beyond, enforced: target at the clamped direction",
         [](Segment& s) {
             s.setLimits(0, -0.5f, 0.5f);
             s.enforceLimits(true);
         },
         axisAngle(1, 60 * deg), true, false, axisAngle(1, 45 * deg), true},
        {"swing below the min", [](Segment& s) { s.setLimits(1, 0.1f, 1.0f); s.enforceLimits(true); },
         axisAngle(0, 30 * deg), true, false, axisAngle(0, -std::atan2(0.1f, std::cos(30 * deg))), true},
        {"roll inside", [](Segment& s) { s.setLimits(3, -30, 30); }, axisAngle(2, 25 * deg), false, false,
         identityQuat(), false},
        {"roll beyond: target keeps the swing with the rest twist", [](Segment& s) { s.setLimits(3, -30, 30); },
         quatMul(axisAngle(0, 10 * deg), axisAngle(2, 50 * deg)), false, true, axisAngle(0, 10 * deg), true},
        {"roll about a custom axis",
         [](Segment& s) {
             s.setLimits(3, -30, 30);
             s.setProjectionAxis(0);
             const float x[3] = {1, 0, 0};
             s.setRotationAxis(3, x);
         },
         axisAngle(0, -50 * deg), false, true, identityQuat(), true},
        {"no limited axis: pull to rest", [](Segment&) {}, axisAngle(1, 5 * deg), false, false, identityQuat(), true},
    };
    for (const LimitCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        IntegrationRig rig;
        // An identity rest, so "pull to rest" and the unenforced case both expect an identity
        // target.
        rig.s.setRestOrientation(0, 0, 0, 1);
        rig.s.setProjectionAxis(2);
        c.configure(rig.s);
        rig.s.enableLimits(true);
        SetLocal(rig.s, c.local);
        rig.velocities[2] = 0.25f; // the pull adds to what retargeting wrote
        // The first argument acts as the gain: the expected pull below is the error's vector part
        // times w times 0.5.
        rig.s.applyLimits(0.5f, 0.0f, nullptr);
        EXPECT_EQ(rig.s.swingViolated(), c.swing);
        EXPECT_EQ(rig.s.rollViolated(), c.roll);
        EXPECT_TRUE(SameRotation(rig.s.limitTarget(), c.limitTarget, 1e-5f));
        // The remaining turn from the current local pose to the limit target, taken in local axes.
        const Vec4 rel = quatMul(conj(rig.s.localOrientation()), rig.s.limitTarget());
        const float s = getW(rel) * 0.5f;
        // Entry 2 keeps its 0.25 start value and adds the pull; entries 3 and 4 start at zero, so
        // they hold the pull alone.
        const float expected[3] = {c.pulls ? 0.25f + getX(rel) * s : 0.25f, c.pulls ? getY(rel) * s : 0.0f,
                                   c.pulls ? getZ(rel) * s : 0.0f};
        EXPECT_TRUE(TestSupport::FloatsNear(rig.velocities + 2, expected, 3, 1e-6f));
    }
}

TEST(SegmentKinematics, StretchRowsDriveTheBoneBackAndWeightTheColumns)
{
    IntegrationRig rig;
    rig.s.setBoneVector(vec4(0, 2, 0));
    rig.s.setActiveDOFs(true, true, false, false);
    // The second call replaces the first; with a bone to stretch, the columns from offset 2 are
    // rx, rz, tx, ty.
    rig.s.setActiveDOFs(true, false, true, true); // columns: rx, rz, tx, ty from offset 2
    rig.s.setStretchLimits(0, -1.0f, 1.0f);
    rig.s.setStretchLimits(1, 0.0f, 0.5f);
    // The translation gain scales the drive back: -stretch·2·dt, that is -0.5·0.2 for tx.
    rig.s.setTranslationGain(2.0f);
    // Index 4 is the tx column; its weight multiplies the cosine weight of the matching stretch
    // row.
    rig.s.setWeight(4, 3.0f);
    rig.s.enableStretchLimits(true);
    rig.s.enforceStretchLimits(true);
    rig.increments[4] = 0.5f; // tx
    rig.increments[5] = 0.25f; // ty
    // Integrating the translation increments stretches the bone by 0.5 along x and 0.25 along y,
    // which the stretch rows then see.
    rig.s.integrateDOFs();
    float weights[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    rig.s.applyLimits(0.0f, 0.1f, weights); // limits off: the stretch rows alone
    EXPECT_NEAR(rig.velocities[4], -0.5f * 0.2f, 1e-7f);
    EXPECT_NEAR(rig.velocities[5], -0.25f * 0.2f, 1e-7f);
    const float pi = 3.1415927f;
    // The expected weights are a cosine of the stretch scaled by π over the range width, times the
    // column weight, with a floor of 0.01.
    EXPECT_NEAR(weights[4], std::max(std::cos(0.0f + 0.5f * pi / 2), 0.01f), 1e-6f);
    EXPECT_NEAR(weights[5], std::max(std::cos(-0.25f + 0.25f * pi / 0.5f) * 3.0f, 0.01f), 1e-6f);
    // Rotational columns keep the weight passed in.
    EXPECT_EQ(weights[2], 1.0f);

    // Equal bounds on axis 2 store zeros at entries 4 and 5.
    rig.s.setStretchLimits(2, 1.0f, 1.0f); // empty range: all zero
    EXPECT_EQ(rig.s.getStretchLimits()[4], 0.0f);
    EXPECT_EQ(rig.s.getStretchLimits()[2], 0.0f);
    // Axis 1's stored range at entries 2 and 3 keeps its 0 and 0.5 from before.
    EXPECT_EQ(rig.s.getStretchLimits()[3], 0.5f);

    Segment root(3, false);
    root.enableStretchLimits(true); // no parent: ignored
    EXPECT_FALSE(root.isStretchLimitsEnabled());
}

TEST(SegmentKinematics, MassCentreOfMassChainLengthAndStretchRatios)
{
    Segment root(3, false), a(3, false), b(3, false), c(3, false);
    a.setParent(&root);
    b.setParent(&a);
    c.setParent(&root);
    a.setRestTranslation(0, 10, 0);
    b.setRestTranslation(0, 20, 0);
    c.setRestTranslation(5, 0, 0);
    root.setBoneVector(vec4(0, 10, 0));
    a.setBoneVector(vec4(0, 20, 0));
    // b has mass 0 and c's mass counts under root, so root's subtree is 2 + 3 + 0 + 5 = 10.
    root.setMass(2);
    a.setMass(3);
    b.setMass(0);
    c.setMass(5);
    Frame base;
    base.orientation = axisAngle(0, 0.3f);
    root.updateGlobalTransforms(&base, false);

    root.computeSubtreeMass(20.0f);
    a.computeSubtreeMass(20.0f);
    EXPECT_FLOAT_EQ(root.subtreeMass(), 10.0f);
    // Subtree mass over the total: 10 / 20.
    EXPECT_FLOAT_EQ(root.getMassRatio(), 0.5f);
    EXPECT_FLOAT_EQ(a.subtreeMass(), 3.0f);
    b.computeSubtreeMass(0.0f);
    // A total of zero gives a ratio of 0 and no division by zero.
    EXPECT_EQ(b.getMassRatio(), 0.0f);

    root.computeSubtreeCentreOfMass();
    const Vec4 sum = add(add(scaled(root.globalCentreOfMass(), 2), scaled(a.globalCentreOfMass(), 3)),
                         scaled(c.globalCentreOfMass(), 5));
    // The mass-weighted global centres divided by 10, stored relative to the root's joint
    // position.
    EXPECT_TRUE(Near4(*root.getSubtreeCentreOfMass(), sub(scaled(sum, 0.1f), root.jointPosition()), 1e-5f));
    b.computeSubtreeCentreOfMass();
    // A subtree with no mass gets a zero offset.
    EXPECT_TRUE(Near4(*b.getSubtreeCentreOfMass(), zero4(), 0.0f));

    float length = 1.0f;
    // The lengths are added into the value passed in, which starts at 1 here.
    b.sumChainLength(&length);
    EXPECT_FLOAT_EQ(length, 31.0f); // b 0, a 20, root 10

    b.setLocalTranslation(0, 25, 0); // a's first child stretched by a quarter
    root.updateStretchRatios(2.0f);
    // b's translation is now 25 against a bone of 20, giving (25 - 20) / 20 = 0.25.
    EXPECT_FLOAT_EQ(a.getStretchRatio(), 0.25f / 1.0f);
    EXPECT_FLOAT_EQ(a.getAccumulatedStretch(), 1.0f * 0.25f); // factor: root's ratio 1
    // b has no child to measure against, so its ratio stays at the default 1 and its accumulated
    // stretch is a's 0.25.
    EXPECT_FLOAT_EQ(b.getStretchRatio(), 1.0f);
    EXPECT_FLOAT_EQ(b.getAccumulatedStretch(), 0.25f);
    // The argument becomes the root's accumulated stretch.
    EXPECT_FLOAT_EQ(root.getAccumulatedStretch(), 2.0f);
}

TEST(SegmentKinematics, AimTurnsTheAxisOntoTheDirectionTheShortestWay)
{
    // A fixed seed keeps the 50 random poses the same on every run.
    std::mt19937 rng(9);
    for (int i = 0; i < 50; ++i)
    {
        Segment s(3, false);
        SetLocal(s, ZelTest::randomRotation(rng));
        Frame base;
        s.updateGlobalTransforms(&base, false);
        const Vec4 axis = vec4(0, 0, 2); // need not be unit
        // x turned by a random rotation gives a random unit direction.
        const Vec4 direction = rotate(ZelTest::randomRotation(rng), vec4(1, 0, 0));
        Vec4 out;
        s.aimOrientation(&out, &axis, &direction);
        // The result carries the unit z axis onto the direction, which shows that the length-2
        // axis is normalised.
        EXPECT_TRUE(Near4(rotate(out, vec4(0, 0, 1)), direction, 1e-4f));
        const Vec4 before = rotate(s.frame().orientation, vec4(0, 0, 1));
        // The turn is about before x direction only.
        const Vec4 turn = quatMul(out, conj(s.frame().orientation));
        // When the axis is nearly parallel or antiparallel to the direction, the turn axis has no
        // single right value, so those cases are skipped.
        if (std::fabs(dot3(before, direction)) < 0.99f)
        {
            // The turn's vector part is perpendicular to the old axis: the turn is about before ×
            // direction, the shortest arc.
            EXPECT_NEAR(dot3(turn, before), 0.0f, 1e-4f);
        }
    }
}

} // namespace
