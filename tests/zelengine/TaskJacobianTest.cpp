// Every Jacobian column of every task kind, full and simplified, against finite differences of
// the forward kinematics on random poses of a humanoid-like skeleton.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "OrientationTask.h"
#include "PositionTask.h"
#include "TaskHarness.h"

namespace
{

using namespace Zel;
using ZelTest::TaskHarness;

// Each entry gives the parent's index (-1 for the root) and the rest offset from that parent;
// every parent comes before its children because Rig looks parents up while it builds the list.
struct Bone
{
    const char* name;
    int parent;
    float x, y, z;
};

// Hips, spine to head, one arm, one leg; lengths in metres.
const Bone kBones[] = {
    {"Hips", -1, 0.0f, 0.95f, 0.0f},    {"Spine", 0, 0.0f, 0.1f, 0.0f},       {"Chest", 1, 0.0f, 0.15f, 0.0f},
    {"Neck", 2, 0.0f, 0.2f, 0.0f},      {"Head", 3, 0.0f, 0.1f, 0.02f},       {"Shoulder", 2, 0.05f, 0.15f, 0.0f},
    {"UpperArm", 5, 0.12f, 0.0f, 0.0f}, {"Forearm", 6, 0.28f, 0.0f, 0.0f},    {"Hand", 7, 0.25f, 0.0f, 0.0f},
    {"UpperLeg", 0, 0.09f, -0.05f, 0.0f}, {"LowerLeg", 9, 0.0f, -0.42f, 0.01f}, {"Foot", 10, 0.0f, -0.41f, -0.02f},
    {"Toe", 11, 0.0f, -0.05f, 0.12f},
};
// The enumerators follow the order of kBones, so they index both kBones and Rig::segments.
enum
{
    Hips,
    Spine,
    Chest,
    Neck,
    Head,
    Shoulder,
    UpperArm,
    Forearm,
    Hand,
    UpperLeg,
    LowerLeg,
    Foot,
    Toe,
    BoneCount
};

// The skeleton with one task of each kind and mode; varied: DOFs switched off, a stretching
// forearm and an inactive neck, which only the full fill handles.
struct Rig
{
    // Deques keep element addresses stable under emplace_back, which matters because parents,
    // tasks and the harness all hold pointers into these containers.
    std::deque<Segment> segments;
    std::deque<PositionTask> positions;
    std::deque<OrientationTask> orientations;
    std::vector<Task*> tasks;
    TaskHarness harness;

    Rig(bool varied, uint32_t seed)
    {
        for (const Bone& b : kBones)
        {
            // Segments are appended in kBones order, so segments[b.parent] already exists when the
            // child links to it.
            segments.emplace_back(3, false);
            Segment& s = segments.back();
            s.setName(b.name);
            s.setRestTranslation(b.x, b.y, b.z);
            if (b.parent >= 0)
                s.setParent(&segments[b.parent]);
        }
        segments[Hips].setTranslational(true, true);
        for (Segment& s : segments)
            if (Segment* c = s.getFirstChild())
                s.setBoneVector(*c->getLocalTranslation());

        if (varied)
        {
            segments[Chest].setActiveDOFs(true, false, true, true);
            segments[Hips].setActiveDOFs(true, false, true, false);
            segments[Forearm].setActiveDOFs(true, false, true, false); // stretches toward the hand
            segments[Neck].setActive(false, false);
        }

        // Seeding makes each test case reproducible; every segment gets x, y and z turns of up to
        // 0.8 radians each, composed as x·(y·z).
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> angle(-0.8f, 0.8f);
        for (Segment& s : segments)
        {
            const Vec4 q = quatMul(axisAngle(0, angle(rng)), quatMul(axisAngle(1, angle(rng)), axisAngle(2, angle(rng))));
            s.setLocalOrientation(getX(q), getY(q), getZ(q), getW(q));
        }
        segments[Hips].translate(0.1f, -0.05f, 0.2f);

        positions.emplace_back(true, 0, &segments[Hand]);
        positions.back().setTipOffset(0.08f, 0.01f, -0.02f);
        positions.emplace_back(true, 0, &segments[Head]);
        positions.back().setTipOffset(0.0f, 0.12f, 0.03f);
        positions.back().setDepth(3);
        positions.emplace_back(true, 0, &segments[LowerLeg]);
        positions.back().setPoleVector(true);
        positions.emplace_back(true, 0, &segments[Toe]);
        positions.back().setHalfSpaceOnly(true);
        positions.back().setHalfSpacePoint(0.0f, 5.0f, 0.0f); // below the plane: a non-zero error
        positions.emplace_back(true, 0, &segments[Hips]);
        orientations.emplace_back(true, 0, &segments[Hand]);
        orientations.emplace_back(true, 0, &segments[Head]);
        orientations.emplace_back(true, 0, &segments[Foot]);
        orientations.back().setDepth(2);
        // Positions are pushed before orientations, so layout gives the five position tasks rows 0
        // to 14 and the three orientation tasks rows 15 to 23.
        for (PositionTask& t : positions)
            tasks.push_back(&t);
        for (OrientationTask& t : orientations)
            tasks.push_back(&t);
        for (OrientationTask& t : orientations)
            t.setTarget(0.1f, 0.2f, 0.3f, 0.9f);
        for (PositionTask& t : positions)
            t.setTarget(0.3f, 1.0f, 0.2f);

        std::vector<Segment*> pointers;
        for (Segment& s : segments)
            pointers.push_back(&s);
        // Layout must come first so that registerColumns has rows to mark; kinematics then gives
        // every segment a global frame before any fill or measurement.
        harness.layout(pointers, tasks);
        harness.registerColumns();
        harness.updateKinematics();
    }

    // The constrained point of a position task, or the global orientation of an orientation task.
    Vec4 measure(const Task* task) const
    {
        // A pole-vector task constrains the joint itself, while any other position task constrains
        // the joint plus the tip offset turned by the segment's global orientation.
        const Segment* s = task->segment();
        if (auto* p = dynamic_cast<const PositionTask*>(task))
            return p->isPoleVector() ? s->jointPosition()
                                     : add(s->jointPosition(), rotate(s->frame().orientation, *p->getTipOffset()));
        return s->frame().orientation;
    }
};

// A Vec4 in a standard container (the vector type's alignment attribute does not carry over).
struct Motion
{
    Vec4 v;
};

struct Column
{
    // The dof counts over all six axes, active or not, whereas the column passed next to it counts
    // only active DOFs.
    uint32_t segment, dof; // dof 0 to 5: rotation x, y, z, translation x, y, z
};

// Finite-difference motion of each task's quantity per unit of one DOF (central differences).
std::vector<Motion> Differences(Rig& rig, const Column& c, uint32_t column, float eps)
{
    Segment& s = rig.segments[c.segment];
    // The whole skeleton is copied so that each perturbed pose can be undone exactly before the
    // other side is measured.
    const std::deque<Segment> saved = rig.segments;
    std::vector<Motion> plus, minus;
    for (float sign : {1.0f, -1.0f})
    {
        // Only the chosen column is non-zero, so integrateDOFs moves that one DOF by plus or minus
        // eps; the same buffer serves as both bound arrays.
        std::vector<float> increments(rig.harness.columnCount() + 4, 0.0f);
        increments[column] = sign * eps;
        s.bindToSolver(&rig.harness, &rig.harness.layoutDirty, increments.data(), increments.data());
        s.integrateDOFs();
        rig.harness.updateKinematics();
        for (const Task* t : rig.tasks)
            (sign > 0 ? plus : minus).push_back({rig.measure(t)});
        rig.segments = saved;
    }
    // After the last restore, this pass recomputes global frames for the unperturbed pose so later
    // fills and measurements see it.
    rig.harness.updateKinematics();
    std::vector<Motion> d;
    for (size_t i = 0; i < rig.tasks.size(); ++i)
    {
        if (rig.tasks[i]->isOrientationTask())
        {
            // World angular velocity: 2 vec(g+ conj g-) / (2 eps).
            d.push_back({xyz(scaled(quatMul(plus[i].v, conj(minus[i].v)), 1.0f / eps))});
        }
        else
        {
            // Central difference: (f(+eps) - f(-eps)) / (2 eps); with eps = 1e-3 the scale is 500.
            d.push_back({scaled(sub(plus[i].v, minus[i].v), 0.5f / eps)});
        }
    }
    return d;
}

// True when the task's fill walks through segment index.
bool InChain(const Task* t, uint32_t index)
{
    // The default depth of -1 becomes 4294967295 here, so such a task walks all the way to the
    // root.
    uint32_t remaining = static_cast<uint32_t>(t->getDepth());
    for (const Segment* s = t->segment(); s && remaining; s = s->getParent(), --remaining)
        if (s->getIndex() == index)
            return true;
    return false;
}

void CheckAgainstDifferences(Rig& rig)
{
    // One fill gives the matrix under test; Differences restores the pose, so this matrix still
    // describes every later perturbation.
    rig.harness.fill();
    const float eps = 1e-3f;
    for (uint32_t i = 0; i < BoneCount; ++i)
    {
        Segment& s = rig.segments[i];
        // Columns are numbered consecutively over the active DOFs only, starting at the segment's
        // offset, so column advances only when a DOF is tested.
        uint32_t column = s.getDOFOffset();
        for (uint32_t dof = 0; dof < 6; ++dof)
        {
            if (!s.isDOFActive(dof))
                continue;
            const std::vector<Motion> d = Differences(rig, {i, dof}, column, eps);
            for (size_t k = 0; k < rig.tasks.size(); ++k)
            {
                const Task* t = rig.tasks[k];
                SCOPED_TRACE(::testing::Message() << "task " << k << " on " << t->segment()->getName() << ", DOF " << dof
                                                  << " of " << s.getName());
                // Every task here has three rows, and the test compares all three for each column.
                const uint32_t row = static_cast<uint32_t>(t->getFirstRow());
                // Only the DOFs a fill walks own entries; an inactive segment owns none, and an
                // orientation task has no translation columns.
                const bool owned = s.isActive() && InChain(t, i) && !(t->isOrientationTask() && dof >= 3);
                const Vec4 expected = owned ? d[k].v : zero4();
                // When owned is false, the expected value is zero, which also checks that the fill
                // writes zeros where it owns nothing.
                const Vec4 got = vec4(rig.harness.J(row, column), rig.harness.J(row + 1, column), rig.harness.J(row + 2, column));
                EXPECT_TRUE(ZelTest::Near4(got, expected, 5e-4f));
            }
            ++column;
        }
    }
}

TEST(TaskJacobian, FullFillColumnsAreTheMotionOfTheConstrainedQuantity)
{
    for (uint32_t seed : {1u, 2u, 3u})
    {
        SCOPED_TRACE(seed);
        // Only the full fill is run on the varied rig, with its switched-off DOFs, stretching
        // forearm and inactive neck.
        Rig rig(true, seed);
        CheckAgainstDifferences(rig);
    }
}

TEST(TaskJacobian, SimplifiedFillColumnsAreTheMotionOfTheConstrainedQuantity)
{
    for (uint32_t seed : {4u, 5u})
    {
        SCOPED_TRACE(seed);
        Rig rig(false, seed);
        // The simplified fill is run on the plain rig only.
        rig.harness.setSimplified(true);
        CheckAgainstDifferences(rig);
    }
}

TEST(TaskJacobian, SimplifiedFillEqualsFullFill)
{
    for (uint32_t seed : {6u, 7u, 8u})
    {
        Rig rig(false, seed);
        rig.harness.fill();
        std::vector<float> full, errors;
        for (uint32_t r = 0; r < rig.harness.rowCount(); ++r)
        {
            errors.push_back(rig.harness.E(r));
            for (uint32_t c = 0; c < rig.harness.columnCount(); ++c)
                full.push_back(rig.harness.J(r, c));
        }
        // Zeroing J and E between the fills keeps stale entries from the full fill from hiding
        // anything the simplified fill leaves unwritten.
        rig.harness.registerColumns();
        rig.harness.setSimplified(true);
        rig.harness.fill();
        size_t i = 0;
        for (uint32_t r = 0; r < rig.harness.rowCount(); ++r)
        {
            EXPECT_NEAR(rig.harness.E(r), errors[r], 1e-6f) << "row " << r;
            for (uint32_t c = 0; c < rig.harness.columnCount(); ++c, ++i)
                EXPECT_NEAR(rig.harness.J(r, c), full[i], 1e-6f) << "row " << r << " column " << c;
        }
    }
}

TEST(TaskJacobian, SimplifiedFillWritesOnlyTheRootsActiveTranslationColumns)
{
    Rig rig(false, 9);
    // With three rotations plus translation x and z, the hips own columns 0 to 4, so columns 3 and
    // 4 are the two translations and the Spine starts at 5.
    rig.segments[Hips].setActiveDOFs(true, false, true, false); // translation x and z only
    PositionTask onRoot(true, 0, &rig.segments[Hips]);
    std::vector<Segment*> pointers;
    for (Segment& s : rig.segments)
        pointers.push_back(&s);
    TaskHarness harness;
    harness.layout(pointers, {&onRoot});
    harness.updateKinematics();
    harness.setSimplified(true);
    const uint32_t next = rig.segments[Spine].getDOFOffset();
    ASSERT_EQ(next, 5u);
    // This sentinel in the Spine's first column must survive the fill, which shows the root task
    // writes nothing past the root's own columns.
    for (uint32_t r = 0; r < 3; ++r)
        harness.J(r, next) = 42.0f; // the next segment's column
    harness.fill();
    const Frame& f = rig.segments[Hips].frame();
    // A zero tolerance requires each translation column to be exactly the matching axis of the
    // hips' global frame.
    EXPECT_TRUE(ZelTest::Near4(vec4(harness.J(0, 3), harness.J(1, 3), harness.J(2, 3)), f.axes[0], 0.0f));
    EXPECT_TRUE(ZelTest::Near4(vec4(harness.J(0, 4), harness.J(1, 4), harness.J(2, 4)), f.axes[2], 0.0f));
    for (uint32_t r = 0; r < 3; ++r)
        EXPECT_EQ(harness.J(r, next), 42.0f);
}

TEST(TaskJacobian, ForceMomentColumnsAreTheNegatedMotionOfTheMoment)
{
    Rig rig(false, 10);
    PositionTask foot(true, 0, &rig.segments[Foot]); // zero tip: the moment's point is the joint
    foot.setForce(3.0f, -20.0f, 5.0f);
    foot.setForceTask(true, false);
    EXPECT_FALSE(foot.hasForceMoments());
    foot.setBalanceMomentsActive(true);
    ASSERT_TRUE(foot.hasForceMoments());
    foot.setActiveAxes(true, false, true); // the moment rows are not masked
    std::vector<Segment*> pointers;
    for (Segment& s : rig.segments)
        pointers.push_back(&s);
    TaskHarness harness;
    // One three-row task plus the moment rows gives six rows, so momentRow is 3.
    harness.layout(pointers, {&foot}, true);
    harness.updateKinematics();
    harness.fill();
    const uint32_t momentRow = harness.rowCount() - 3;
    const float eps = 1e-3f;
    // Only the rotation DOFs of the foot and the three segments above it are perturbed.
    for (uint32_t i : {uint32_t(Foot), uint32_t(LowerLeg), uint32_t(UpperLeg), uint32_t(Hips)})
    {
        Segment& s = rig.segments[i];
        for (uint32_t dof = 0; dof < 3; ++dof)
        {
            const uint32_t column = s.getDOFOffset() + dof;
            const std::deque<Segment> saved = rig.segments;
            Vec4 moment[2];
            for (int side = 0; side < 2; ++side)
            {
                std::vector<float> increments(harness.columnCount() + 4, 0.0f);
                increments[column] = side == 0 ? eps : -eps;
                s.bindToSolver(&harness, &harness.layoutDirty, increments.data(), increments.data());
                s.integrateDOFs();
                harness.updateKinematics();
                foot.getMoment(&moment[side]);
                rig.segments = saved;
            }
            harness.updateKinematics();
            // moment[1] comes from -eps, so this is the negated central difference of the moment.
            const Vec4 expected = scaled(sub(moment[1], moment[0]), 0.5f / eps);
            const Vec4 got = vec4(harness.J(momentRow, column), harness.J(momentRow + 1, column),
                                  harness.J(momentRow + 2, column));
            EXPECT_TRUE(ZelTest::Near4(got, expected, 1e-2f)) << s.getName() << " DOF " << dof;
            if (i != Foot) // turning the foot does not move its own joint
            {
                EXPECT_GT(length3(got), 1e-3f);
            }
            EXPECT_EQ(harness.J(1, column), 0.0f); // the inactive y row
        }
    }
}

} // namespace
