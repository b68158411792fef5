// The limit setters and the conversion of Euler ranges into the limit box and roll range.
#include <gtest/gtest.h>

#include <cmath>

#include "SegmentO.h"
#include "ZelTestUtil.h"

namespace
{

using namespace Zel;
using ZelTest::Near4;

// Tests how Segment stores joint limits. setLimits takes swing bounds as axis components and roll
// in degrees, and keeps roll in radians shifted by the rest twist. The rotation and projection
// axis setters choose the axes the roll and swing are measured about. setJointLimits turns Euler
// ranges in degrees into a six-entry component box plus a roll range. The cases check which axes
// count as limited and when limits and pull-to-rest switch over. Rest or local orientation must be
// set before the limits, because the stored ranges are derived from that pose.
const float kDeg = 0.017453292f;

void SetRest(Segment& s, Vec4 q) { s.setRestOrientation(getX(q), getY(q), getZ(q), getW(q)); }

TEST(SegmentLimits, SetLimitsMarksLimitedAxesAndStoresRollWithTheRestTwist)
{
    Segment s(3, false);
    // A full ±1 range restricts nothing, so the axis stays unlimited, limits stay off and pull to
    // rest stays on.
    s.setLimits(0, -1, 1);
    EXPECT_FALSE(s.isAxisLimited(0));
    EXPECT_FALSE(s.isLimitsEnabled());
    EXPECT_TRUE(s.isPullToRest());

    // Narrowing either bound marks the axis, switches limits on and turns pull to rest off.
    s.setLimits(0, -0.5f, 1);
    EXPECT_TRUE(s.isAxisLimited(0));
    EXPECT_TRUE(s.isLimitsEnabled());
    EXPECT_FALSE(s.isPullToRest());
    s.setLimits(0, -1, 1); // flags are never cleared
    EXPECT_TRUE(s.isAxisLimited(0));

    // Any bound inside ±1, even 0.99, is enough to mark the axis.
    s.setLimits(1, -1, 0.99f);
    EXPECT_TRUE(s.isAxisLimited(1));

    Segment full(3, false);
    for (uint32_t axis = 0; axis < 3; ++axis)
        full.setLimits(axis, -1, 1);
    // Roll is given in degrees; a full ±180 range marks nothing and is stored as ±π radians at
    // entries 6 and 7.
    full.setLimits(3, -180, 180);
    EXPECT_TRUE(full.isPullToRest());
    EXPECT_FALSE(full.isAxisLimited(3));
    EXPECT_FLOAT_EQ(full.getLimits()[6], -3.1415927f);

    struct RollCase
    {
        const char* what;
        Vec4 rest;
        float offset;
    };
    const RollCase rolls[] = {
        {"no rest twist", identityQuat(), 0.0f},
        {"rest twist about the rotation axis", axisAngle(2, 0.4f), 0.4f},
        {"rest w and axis component both zero", vec4(1, 0, 0, 0), 1.0f},
    };
    for (const RollCase& c : rolls)
    {
        SCOPED_TRACE(c.what);
        Segment r(3, false);
        SetRest(r, c.rest);
        r.setLimits(3, -30, 45);
        EXPECT_TRUE(r.isAxisLimited(3));
        // -30° is -0.5236 rad and 45° is 0.7854 rad, both shifted by the rest twist about the
        // rotation axis; the degree values are stored unshifted.
        EXPECT_NEAR(r.getLimits()[6], -0.5235988f + c.offset, 1e-6f);
        EXPECT_NEAR(r.getLimits()[7], 0.7853982f + c.offset, 1e-6f);
        EXPECT_EQ(r.rollLimitDegrees()[0], -30.0f);
        EXPECT_EQ(r.rollLimitDegrees()[1], 45.0f);
    }

    Segment ignored(3, false);
    ignored.setLimits(4, -0.1f, 0.1f); // no such axis
    // The call has no effect: pull to rest stays on and limits stay off.
    EXPECT_TRUE(ignored.isPullToRest());
    EXPECT_FALSE(ignored.isLimitsEnabled());
}

TEST(SegmentLimits, RotationAndProjectionAxes)
{
    Segment s(3, false);
    SetRest(s, axisAngle(1, 0.3f));
    s.setLimits(3, -30, 45);
    // A null axis with index 1 selects y; the stored roll range is recomputed, now including the
    // rest's 0.3 twist about y.
    s.setRotationAxis(1, nullptr);
    EXPECT_EQ(s.rotationAxis(), 1u);
    EXPECT_TRUE(Near4(s.customAxis(), vec4(0, 1, 0), 0.0f));
    EXPECT_NEAR(s.getLimits()[6], -30 * kDeg + 0.3f, 1e-6f);
    EXPECT_NEAR(s.getLimits()[7], 45 * kDeg + 0.3f, 1e-6f);

    const float custom[3] = {0, 0, 5};
    // The custom axis (0, 0, 5) is normalised to unit z, and the roll range is recomputed against
    // it.
    s.setRotationAxis(3, custom);
    EXPECT_EQ(s.rotationAxis(), 3u);
    EXPECT_TRUE(Near4(s.customAxis(), vec4(0, 0, 1), 1e-6f));
    EXPECT_NEAR(s.getLimits()[6], -30 * kDeg, 1e-6f); // a turn about y is no twist about z

    const float zero[3] = {0, 0, 0};
    s.setRotationAxis(3, zero); // no direction: ignored
    s.setRotationAxis(4, nullptr);
    // Both calls leave the rotation axis at 3.
    EXPECT_EQ(s.rotationAxis(), 3u);

    s.setProjectionAxis(0);
    EXPECT_EQ(s.projectionAxis(), 0u);
    // The rest projection axis is x carried by the rest orientation, and the limit target is reset
    // to the rest pose.
    EXPECT_TRUE(Near4(s.restProjectionAxis(), rotate(axisAngle(1, 0.3f), vec4(1, 0, 0)), 1e-6f));
    EXPECT_TRUE(Near4(s.limitTarget(), axisAngle(1, 0.3f), 1e-6f));
    s.setProjectionAxis(3);
    // 3 is no projection axis, so the value stays 0.
    EXPECT_EQ(s.projectionAxis(), 0u);
}

struct JointCase
{
    const char* what;
    // Degree ranges per Euler axis, then the twist axis index; an index outside 0 to 2 counts as
    // x.
    JointLimits limits;
    Vec4 pose; // rest (fromRest) or local orientation
    bool fromRest;
    // Expected component box: min and max for x, y and z of the projected twist axis.
    float box[6];
    bool limited[3];
    // Expected projection and rotation axes, both equal to the twist axis.
    uint32_t projection, rotation;
};

TEST(SegmentLimits, JointLimitsBecomeTheTwistAxisBox)
{
    // With twist about z, the ±45° range about y bounds the x component by sin 45 and the ±30°
    // about x bounds y by sin 30. z keeps the cos of the larger swing as its lower bound. Turning
    // the pose 90° about z swaps the x and y rows.
    const float h = 0.70710678f, s30 = 0.5f, c30 = 0.8660254f;
    const JointCase cases[] = {
        {"all free", {-180, 180, -180, 180, -180, 180, 1}, identityQuat(), true, {-1, 1, -1, 1, -1, 1},
         {false, false, false}, 1, 1},
        {"two swing ranges", {-30, 30, -45, 45, -180, 180, 2}, identityQuat(), true, {-h, h, -s30, s30, h, 1},
         {true, true, true}, 2, 2},
        {"from the local pose", {-30, 30, -45, 45, -180, 180, 2}, axisAngle(2, 1.5707964f), false,
         {-s30, s30, -h, h, h, 1}, {true, true, true}, 2, 2},
        {"one free swing axis keeps two components open", {-180, 180, -45, 45, -180, 180, 2}, identityQuat(), true,
         {-h, h, -1, 1, -1, 1}, {true, false, false}, 2, 2},
        {"a swing beyond 90 degrees reaches the edge", {-120, 120, -20, 20, -180, 180, 2}, identityQuat(), true,
         {-0.34202014f, 0.34202014f, -c30, 1, -0.5f, 1}, {true, true, true}, 2, 2},
        {"an empty range at zero opens slightly", {-30, 30, 0, 0, -180, 180, 2}, identityQuat(), true,
         {-0.015f, 0.015f, -s30, s30, c30, 1}, {true, true, true}, 2, 2},
        {"a bound exactly at zero moves off it", {0, 40, -30, 30, -180, 180, 2}, identityQuat(), true,
         {-s30, s30, -0.64278761f, 0.0001f, 0.76604444f, 1}, {true, true, true}, 2, 2},
        {"no swing at all", {0, 0, 0, 0, -180, 180, 2}, identityQuat(), true,
         {-0.015f, 0.015f, -0.015f, 0.015f, 0.9998f, 1}, {true, true, true}, 2, 2},
        {"a twist axis out of range counts as x", {-180, 180, -30, 30, -45, 45, 7}, identityQuat(), true,
         {h, 1, -h, h, -s30, s30}, {true, true, true}, 0, 0},
    };
    for (const JointCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Segment s(3, false);
        if (c.fromRest)
            SetRest(s, c.pose);
        else
            s.setLocalOrientation(getX(c.pose), getY(c.pose), getZ(c.pose), getW(c.pose));
        // Limits are switched off first, so the check below shows that setJointLimits switches
        // them on itself.
        s.enableLimits(false);
        // fromRest chooses whether the rest or the local orientation is the pose the ranges are
        // measured from.
        s.setJointLimits(&c.limits, c.fromRest);
        // The tolerance allows for the sines and cosines of the degree values.
        EXPECT_TRUE(TestSupport::FloatsNear(s.getLimits(), c.box, 6, 2e-6f));
        bool any = false;
        for (uint32_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(s.isAxisLimited(k), c.limited[k]) << "axis " << k;
            any = any || c.limited[k];
        }
        EXPECT_FALSE(s.isAxisLimited(3)); // full twist range
        EXPECT_EQ(s.isLimitsEnabled(), any); // switched on by a restricting swing range
        EXPECT_EQ(s.isPullToRest(), !any);
        EXPECT_EQ(s.projectionAxis(), c.projection);
        EXPECT_EQ(s.rotationAxis(), c.rotation);
    }
}

TEST(SegmentLimits, TwistRangeAndPreRotationOfOneSidedRanges)
{
    Segment twist(3, false);
    const JointLimits withTwist = {-30, 30, -45, 45, -30, 45, 2};
    // A twist range narrower than ±180 marks axis 3 and is stored in radians: -30° and 45°.
    twist.setJointLimits(&withTwist, true);
    EXPECT_TRUE(twist.isAxisLimited(3));
    EXPECT_NEAR(twist.getLimits()[6], -0.5235988f, 1e-6f);
    EXPECT_NEAR(twist.getLimits()[7], 0.7853982f, 1e-6f);

    // A one-sided range is treated as starting at zero from a pose turned by its nearer bound.
    struct Pair
    {
        JointLimits shifted, zeroBased;
        float turn;
    };
    const Pair pairs[] = {
        {{20, 60, -30, 30, -180, 180, 2}, {0, 40, -30, 30, -180, 180, 2}, 20},
        {{-60, -20, -30, 30, -180, 180, 2}, {-40, 0, -30, 30, -180, 180, 2}, -20},
        {{-30, 30, 10, 50, -180, 180, 0}, {-30, 30, 0, 40, -180, 180, 0}, 10},
    };
    for (const Pair& p : pairs)
    {
        SCOPED_TRACE(p.turn);
        // The pair differs in the x range or else in the y range; that axis is the one the rest is
        // turned about.
        const uint32_t axis = p.shifted.minX != p.zeroBased.minX ? 0 : 1;
        Segment a(3, false), b(3, false);
        a.setJointLimits(&p.shifted, true);
        // b's rest is turned by the nearer bound so its zero-based ranges describe the same joint
        // as a's shifted ones; all 8 limit entries must agree.
        SetRest(b, axisAngle(axis, p.turn * kDeg));
        b.setJointLimits(&p.zeroBased, true);
        EXPECT_TRUE(TestSupport::FloatsNear(a.getLimits(), b.getLimits(), 8, 2e-6f));
    }
}

} // namespace
