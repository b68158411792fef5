// The segment's defaults, the interplay of retargeting, limits and shadow pose, DOF set and links.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SegmentArray.h"
#include "SegmentO.h"
#include "ZelTestUtil.h"

namespace
{

using namespace Zel;
using ZelTest::Near4;
using ZelTest::RecordingSolver;

// Tests Segment's defaults and the switches that interact: retargeting, shadow pose, limits and
// pull to rest. It also covers the DOF set with its layout mark, solver notifications and tree
// links with dirty inheritance. Other cases cover the single result slot behind the orientation
// getters, copies of names and SegmentArray's slot reuse. A RecordingSolver counts the calls a
// bound segment makes, and a shared byte flag shows layout changes. Several cases depend on call
// order, since enabling limits, retargeting or shadow pose each changes the other switches.
TEST(Segment, DefaultsOfTheSolversPrototype)
{
    Segment s(3, false);
    EXPECT_EQ(s.getDOFCount(), 3u);
    EXPECT_TRUE(s.isActive());
    EXPECT_FALSE(s.isTranslational());
    EXPECT_FALSE(s.isFreeTranslation());
    for (uint32_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(s.getWeight(i), 1.0f);
        EXPECT_EQ(s.isDOFActive(i), i < 3);
    }
    // The per-axis velocity clamp used when increments are integrated.
    EXPECT_FLOAT_EQ(s.getMaxVelocity(), 0.03f);
    EXPECT_TRUE(s.retargetingFlag());
    EXPECT_TRUE(s.isShadowPose());
    EXPECT_FLOAT_EQ(s.getRetargetingGain(), 0.1f);
    EXPECT_TRUE(s.isPullToRest());
    EXPECT_FALSE(s.isLimitsEnabled());
    const float limits[8] = {-1, 1, -1, 1, -1, 1, -3.1415927f, 3.1415927f};
    // The default box of ±1 per component and ±π for roll restricts nothing.
    EXPECT_TRUE(TestSupport::FloatsNear(s.getLimits(), limits, 8, 0.0f));
    EXPECT_EQ(s.rollLimitDegrees()[0], -180.0f);
    EXPECT_EQ(s.rollLimitDegrees()[1], 180.0f);
    EXPECT_EQ(s.projectionAxis(), 2u);
    EXPECT_EQ(s.rotationAxis(), 2u);
    EXPECT_EQ(s.getLimitsGain(), 1.0f);
    EXPECT_EQ(s.getTranslationGain(), 1.0f);
    EXPECT_EQ(s.getStretchRatio(), 1.0f);
    // A new segment starts dirty, so the first transform update builds its global pose.
    EXPECT_TRUE(s.isDirtyFlagSet());
    EXPECT_STREQ(s.getName(), "");
    EXPECT_EQ(s.getDepth(), 1u);

    // The second constructor argument gives a freely translating segment with six DOFs.
    Segment free(3, true);
    EXPECT_EQ(free.getDOFCount(), 6u);
    EXPECT_TRUE(free.isTranslational());
    EXPECT_TRUE(free.isFreeTranslation());
}

// One row: what happens to a fresh segment, and the switches afterwards.
struct InterplayCase
{
    const char* what;
    // Applied before the steps, since it changes what enabling limits does to retargeting.
    bool allowLimitsWithRetargeting;
    std::function<void(Segment&)> steps;
    // In every row isRetargeting is true exactly when the retargeting flag or the shadow pose is
    // on.
    bool retargeting, shadow, isRetargeting, limits;
    // In every row the gain is 0.1 while the shadow pose is on and 1.0 otherwise.
    float gain;
    // Which pose the limit target is expected to equal after the steps.
    enum Target
    {
        Identity,
        Rest,
        TargetPose
    } limitTarget;
};

// Normalised so both are valid unit rotations, distinct from each other and from identity.
const Vec4 kRest = normalise4(vec4(0.1f, 0.2f, 0.3f, 0.9f));
const Vec4 kTarget = normalise4(vec4(-0.3f, 0.1f, 0.0f, 0.95f));

void SetRest(Segment& s) { s.setRestOrientation(getX(kRest), getY(kRest), getZ(kRest), getW(kRest)); }
void SetTarget(Segment& s) { s.setTargetOrientation(getX(kTarget), getY(kTarget), getZ(kTarget), getW(kTarget)); }
// What the solver's setup does to every segment.
void SolverSetup(Segment& s)
{
    SetRest(s);
    // Unless limits with retargeting are allowed, this clears the retargeting flag while the
    // shadow pose stays on.
    s.enableLimits(true);
}

TEST(Segment, RetargetingLimitsAndShadowPoseInterplay)
{
    using T = InterplayCase;
    const InterplayCase cases[] = {
        {"new", false, [](Segment&) {}, true, true, true, false, 0.1f, T::Identity},
        {"after setup", false, SolverSetup, false, true, true, true, 0.1f, T::Rest},
        {"setup, shadow pose off", false, [](Segment& s) { SolverSetup(s); s.setShadowPose(false); },
         false, false, false, true, 1.0f, T::Rest},
        {"setup, shadow pose on again", false,
         [](Segment& s) { SolverSetup(s); s.setShadowPose(false); s.setShadowPose(true); },
         true, true, true, true, 0.1f, T::Rest},
        {"enableRetargeting(true) clears the shadow pose", false,
         [](Segment& s) { SolverSetup(s); s.enableRetargeting(true, true); }, true, false, true, true, 1.0f, T::Rest},
        {"target while retargeting moves the limit target", false,
         [](Segment& s) { SolverSetup(s); s.enableRetargeting(true, true); SetTarget(s); },
         true, false, true, true, 1.0f, T::TargetPose},
        {"target while not retargeting keeps it", false,
         [](Segment& s) { SolverSetup(s); s.setShadowPose(false); SetTarget(s); },
         false, false, false, true, 1.0f, T::Rest},
        {"enableRetargeting(false, true) switches limits on", false,
         [](Segment& s) { SetRest(s); s.enableRetargeting(false, true); }, false, false, false, true, 1.0f, T::Rest},
        {"enableRetargeting(false, false) leaves limits off", false,
         [](Segment& s) { SetRest(s); s.enableRetargeting(false, false); }, false, false, false, false, 1.0f, T::Rest},
        {"allowed with retargeting: no switch to limits", true,
         [](Segment& s) { SetRest(s); s.enableRetargeting(false, true); }, false, false, false, false, 1.0f, T::Rest},
        {"allowed with retargeting: limits keep retargeting", true, SolverSetup, true, true, true, true, 0.1f, T::Rest},
        {"limits off", false, [](Segment& s) { SolverSetup(s); s.enableLimits(false); }, false, true, true, false, 0.1f, T::Rest},
        {"pull to rest switches limits on", false,
         [](Segment& s) { SolverSetup(s); s.enableLimits(false); s.setPullToRest(true); }, false, true, true, true, 0.1f, T::Rest},
        {"limits of a limited segment leave the limit target", false,
         [](Segment& s) {
             SetRest(s);
             s.setLimits(0, -0.5f, 0.5f);
             s.enableRetargeting(true, false);
             SetTarget(s);
             s.enableLimits(true);
         },
         false, false, false, true, 1.0f, T::TargetPose},
        {"reset restores the rest pose as limit target", false,
         [](Segment& s) { SetRest(s); s.enableRetargeting(true, false); SetTarget(s); s.reset(); },
         true, false, true, false, 1.0f, T::Rest},
    };
    // Each row starts from a fresh segment.
    for (const InterplayCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Segment s(3, false);
        s.setAllowLimitsWithRetargeting(c.allowLimitsWithRetargeting);
        c.steps(s);
        EXPECT_EQ(s.retargetingFlag(), c.retargeting);
        EXPECT_EQ(s.isShadowPose(), c.shadow);
        EXPECT_EQ(s.isRetargeting(), c.isRetargeting);
        EXPECT_EQ(s.isRetargetingEnabled(), c.isRetargeting);
        EXPECT_EQ(s.isLimitsEnabled(), c.limits);
        EXPECT_FLOAT_EQ(s.getRetargetingGain(), c.gain);
        const Vec4 expected = c.limitTarget == T::Identity ? identityQuat() : c.limitTarget == T::Rest ? kRest : kTarget;
        // The limit target is compared with a tolerance because the rest and target were
        // normalised on the way in.
        EXPECT_TRUE(Near4(s.limitTarget(), expected, 1e-6f));
    }
}

TEST(Segment, DOFSetKeepsItsInvariantAndMarksTheLayout)
{
    RecordingSolver solver;
    uint8_t layoutDirty = 0;
    // One array serves as both increments and velocities; this test reads neither.
    float unused[8] = {};
    Segment parent(3, false), leaf(3, false);
    parent.bindToSolver(&solver, &layoutDirty, unused, unused);
    leaf.bindToSolver(&solver, &layoutDirty, unused, unused);
    // Bound after the parent, so the parent has a child when its DOFs are set.
    Segment child(3, false);
    child.setParent(&parent);

    leaf.setActiveDOFs(true, false, true, false); // a leaf that does not translate freely
    // Any change to the DOF set writes 1 into the shared layout flag.
    EXPECT_EQ(layoutDirty, 1);
    EXPECT_EQ(leaf.getDOFCount(), 3u);
    EXPECT_FALSE(leaf.isTranslational());
    for (uint32_t i = 3; i < 6; ++i)
        EXPECT_FALSE(leaf.isDOFActive(i));

    parent.setActiveDOFs(true, false, true, false); // has a child: it may stretch
    // A stretch DOF is added for the bone at index 3, bringing the count to 5.
    EXPECT_EQ(parent.getDOFCount(), 5u);
    EXPECT_TRUE(parent.isTranslational());
    EXPECT_TRUE(parent.isDOFActive(3));
    EXPECT_FALSE(parent.isDOFActive(4));

    const int requests = solver.rebuildRequests;
    parent.setActiveDOFs(true, false, true, false); // unchanged: no mark
    EXPECT_EQ(solver.rebuildRequests, requests);

    parent.setActiveDOFs(false, false, false, true);
    parent.setActiveDOFs(false, false, false, false);
    // With every DOF off the count is 0 and the segment reports itself inactive.
    EXPECT_EQ(parent.getDOFCount(), 0u);
    EXPECT_FALSE(parent.isActive()); // no DOF left

    leaf.setTranslational(true, true); // free translation: even a leaf translates
    EXPECT_EQ(leaf.getDOFCount(), 6u);
    EXPECT_TRUE(leaf.isTranslational());

    Segment s(3, false);
    s.bindToSolver(&solver, &layoutDirty, unused, unused);
    layoutDirty = 0;
    const int before = solver.rebuildRequests;
    s.setActive(false, false);
    s.setActive(false, false);
    // The second identical call changes nothing, so only one rebuild request is made.
    EXPECT_EQ(solver.rebuildRequests, before + 1);
    EXPECT_EQ(layoutDirty, 1);
    // Deactivating keeps the DOF set, so the segment still reports 3 DOFs and DOF 0 active.
    EXPECT_EQ(s.getDOFCount(), 3u);
    EXPECT_TRUE(s.isDOFActive(0));
    // The second argument turns on free translation, giving six DOFs.
    s.setActive(true, true);
    EXPECT_EQ(s.getDOFCount(), 6u);
}

TEST(Segment, NotifiesItsSolver)
{
    RecordingSolver solver;
    uint8_t layoutDirty = 0;
    float unused[8] = {};
    Segment s(3, false);
    s.setWeight(0, 2.0f); // unbound: nothing to tell
    EXPECT_EQ(solver.columnWeightUpdates, 0);
    s.bindToSolver(&solver, &layoutDirty, unused, unused);
    EXPECT_EQ(s.getSolver(), &solver);
    s.setWeight(4, 3.0f);
    s.setWeight(6, 9.0f); // out of range: ignored
    EXPECT_EQ(solver.columnWeightUpdates, 1);
    EXPECT_EQ(s.getWeight(4), 3.0f);
    // An out-of-range index reads back as weight 0 and an inactive DOF.
    EXPECT_EQ(s.getWeight(6), 0.0f);
    EXPECT_FALSE(s.isDOFActive(6));
    s.setMass(2.5f);
    // Setting the mass asks the bound solver to renormalise masses.
    EXPECT_EQ(solver.massNormalisations, 1);
    EXPECT_EQ(s.getMass(), 2.5f);
    s.scale(2.0f);
    // Scaling invalidates the bound solver's state.
    EXPECT_EQ(solver.invalidations, 1);
}

TEST(Segment, TreeLinksDepthAndDirtyInheritance)
{
    Segment root(3, false), a(3, false), b(3, false), c(3, false);
    a.setParent(&root);
    b.setParent(&root);
    c.setParent(&a);
    EXPECT_EQ(root.getFirstChild(), &b); // new children go to the head
    EXPECT_EQ(b.getNextSibling(), &a);
    // Depth counts the segment itself, so a root is 1.
    EXPECT_EQ(c.getDepth(), 3u);
    EXPECT_EQ(root.getDepth(), 1u);

    c.setParent(&a); // same parent: nothing changes
    EXPECT_EQ(a.getFirstChild(), &c);
    EXPECT_EQ(c.getNextSibling(), nullptr);

    a.setParent(&b); // re-parenting leaves the old list
    EXPECT_EQ(root.getFirstChild(), &b);
    EXPECT_EQ(b.getNextSibling(), nullptr);
    EXPECT_EQ(b.getFirstChild(), &a);
    EXPECT_EQ(a.getParent(), &b);
    // c's depth follows its parent's new place: root, b, a, c.
    EXPECT_EQ(c.getDepth(), 4u);

    a.setParent(nullptr);
    EXPECT_EQ(b.getFirstChild(), nullptr);
    EXPECT_EQ(a.getParent(), nullptr);
    // Reattached so c sits at depth 4 under root for the dirty check.
    a.setParent(&b);

    Frame base;
    root.updateGlobalTransforms(&base, false);
    EXPECT_FALSE(c.isDirty());
    b.setLocalTranslation(1, 0, 0);
    EXPECT_TRUE(c.isDirty()); // inherited through a and b
    EXPECT_TRUE(c.isDirtyFlagSet());
    // Dirtiness passes down to descendants only, so the root is unaffected.
    EXPECT_FALSE(root.isDirty());
}

TEST(Segment, ResultSlotAndGetters)
{
    Segment s(3, false);
    s.setLocalOrientation(0, 0, 2, 0); // normalised on the way in
    Frame base;
    base.orientation = axisAngle(0, 0.5f);
    s.updateGlobalTransforms(&base, false);
    const Vec4* local = s.getLocalOrientation();
    EXPECT_TRUE(Near4(*local, vec4(0, 0, 1, 0), 1e-6f));
    const Vec4* global = s.getGlobalOrientation();
    EXPECT_EQ(local, global); // one result slot
    // After the global getter, the same slot holds base times local, so the value read through the
    // earlier local pointer has changed too; copy it before calling the other getter.
    EXPECT_TRUE(Near4(*global, quatMul(axisAngle(0, 0.5f), vec4(0, 0, 1, 0)), 1e-6f));

    s.setRestOrientation(0, 0, 0, 1);
    s.setLocalOrientation(getX(axisAngle(1, 0.3f)), getY(axisAngle(1, 0.3f)), getZ(axisAngle(1, 0.3f)),
                          getW(axisAngle(1, 0.3f)));
    // With an identity rest, the orientation from rest equals the local orientation.
    EXPECT_TRUE(Near4(*s.getOrientationFromRest(), axisAngle(1, 0.3f), 1e-6f));

    // Index 3 is not a rotation axis, so -1 is returned.
    EXPECT_EQ(s.getRetargetingGain(3), -1.0f);
    s.setRetargetingGain(5, 7.0f);
    s.setRetargetingGain(1, 0.5f);
    // Per-axis gains default to 1.
    EXPECT_EQ(s.getRetargetingGain(0), 1.0f);
    EXPECT_EQ(s.getRetargetingGain(1), 0.5f);

    Vec4 out;
    EXPECT_EQ(s.getGlobalAxis(&out, 7), &out); // any other value is z
    EXPECT_TRUE(Near4(out, rotate(*s.getGlobalOrientation(), vec4(0, 0, 1)), 1e-6f));

    // A 16-float matrix whose entries 3 and 12 to 15 are all zero, so it carries no translation
    // and no homogeneous 1.
    const float* m = s.getGlobalRotationMatrix();
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(m[i], 0.0f);
    EXPECT_EQ(m[3], 0.0f);
}

TEST(Segment, CopiesOwnTheirNameAndTheArrayReusesSlots)
{
    Segment proto(3, false);
    proto.setName("Spine");
    // The copy makes its own copy of the name, as the pointer check shows.
    Segment copy(proto);
    EXPECT_STREQ(copy.getName(), "Spine");
    EXPECT_NE(copy.getName(), proto.getName());
    // A null name reads back as an empty string and leaves the original untouched.
    copy.setName(nullptr);
    EXPECT_STREQ(copy.getName(), "");
    EXPECT_STREQ(proto.getName(), "Spine");

    SegmentArray array;
    // Each new slot is filled from the prototype.
    array.resize(3, proto);
    EXPECT_EQ(array.count(), 3u);
    EXPECT_STREQ(array[2].getName(), "Spine");
    Segment* first = &array[0];
    array.resize(2, proto); // shrinking keeps the storage
    EXPECT_EQ(array.count(), 2u);
    EXPECT_EQ(&array[0], first);
    array.resize(3, Segment(3, false)); // within capacity: same addresses
    EXPECT_EQ(&array[0], first);
    // Slot 2 was filled again from the new prototype, so it holds its empty name.
    EXPECT_STREQ(array[2].getName(), "");
    array[0].setName("Hips");
    array.resize(10, proto); // beyond capacity: new storage, contents carried over
    // Growing allocates exactly the requested count.
    EXPECT_EQ(array.capacity(), 10u);
    EXPECT_STREQ(array[0].getName(), "Hips");
    EXPECT_STREQ(array[9].getName(), "Spine");
    array.clear();
    // clear empties the array.
    EXPECT_EQ(array.count(), 0u);
}

} // namespace
