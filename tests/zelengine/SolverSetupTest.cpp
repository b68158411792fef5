// Solver setup and layout: bone records, parents and root, lookup, tasks, numbering, sparsity, measurement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "HumanoidFixture.h"
#include "IKTask.h"
#include "SolverTestUtil.h"
#include "Task.h"

namespace
{

using namespace Zel;
using ZelTest::Bone;
using ZelTest::CaptureStderr;
using ZelTest::setupBones;

TEST(SolverSetup, BoneRecordIsPackedWithItsDefaults)
{
    const BoneDescriptor d;
    // Packed fields are read by value: a reference to one may be misaligned.
    auto value = [](auto field) { return field; };
    // The size check pins the packed byte layout of the record, so adding, removing, reordering or
    // widening a field fails here before the layout can drift from what callers fill in.
    EXPECT_EQ(sizeof(BoneDescriptor), 105u);
    EXPECT_EQ(value(d.userData), 0u);
    EXPECT_EQ(value(d.projectionAxis), 2u);
    EXPECT_EQ(value(d.rotationAxis), 2u);
    EXPECT_EQ(value(d.enforceLimits), 0);
    const float orientation[4] = {1, 0, 0, 0};
    const float limits[8] = {-1, 1, -1, 1, -1, 1, -180, 180};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(value(d.restOrientation[i]), orientation[i]);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(value(d.limits[i]), limits[i]);
}

TEST(SolverSetup, ParentsRootAndLookup)
{
    IKSolver solver;
    ASSERT_TRUE(solver.isValid());
    EXPECT_EQ(solver.getRootSegment(), nullptr);
    // An empty parent name makes A the only root. The rest translations along x of 1, 2 and 3 are
    // what add up to the rest length sum of 6 checked at the end.
    setupBones(solver, {{"A", "", 0, 0, 0}, {"B", "A", 1, 0, 0}, {"C", "B", 2, 0, 0}, {"D", "A", 3, 0, 0}});
    IKSegment* a = solver.getSegment("A");
    IKSegment* b = solver.getSegment("B");
    IKSegment* c = solver.getSegment("C");
    IKSegment* d = solver.getSegment("D");
    EXPECT_EQ(solver.getRootSegment(), a);
    EXPECT_EQ(solver.numSegments(), 4u);
    // Segment indices follow record order, so index i is always the i-th record passed to setup.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(solver.getSegmentByIndex(i)->getIndex(), i);
    EXPECT_EQ(b, solver.getSegmentByIndex(1));
    // The later child is linked first.
    EXPECT_EQ(a->getFirstChild(), d);
    EXPECT_EQ(d->getNextSibling(), b);
    EXPECT_EQ(b->getFirstChild(), c);
    EXPECT_EQ(c->getParent(), b);
    EXPECT_EQ(solver.getSegment("E"), nullptr);
    // A null name is looked up like any unknown name and gives null rather than a match.
    EXPECT_EQ(solver.getSegment(nullptr), nullptr);
    EXPECT_FLOAT_EQ(solver.solver()->restLengthSum(), 6.0f);
}

TEST(SolverSetup, RootChoiceAndLinkRefusals)
{
    struct Case
    {
        const char* what;
        std::vector<Bone> bones;
        const char* root; // after setup and after rebuild
        // The bone that must end up without a parent: either the earlier of two roots or the bone
        // whose link was refused.
        const char* parentless;
        const char* message; // the start of the one line on standard error, or none
    };
    // In the cycle case, B's link to C is made even though C comes later in the list. Only C's
    // link back to B is refused, so C stays parentless and A stays the root.
    const std::vector<Case> cases = {
        {"two roots: the later one", {{"A", nullptr, 0, 0, 0}, {"B", "", 0, 0, 0}}, "B", "A", nullptr},
        {"unknown parent", {{"A", "", 0, 0, 0}, {"B", "Nowhere", 1, 0, 0}, {"C", "A", 0, 0, 0}}, "A", "B",
         "Bone B: no bone named Nowhere for its parent"},
        {"unknown parent, listed last", {{"A", "", 0, 0, 0}, {"C", "A", 0, 0, 0}, {"B", "Nowhere", 1, 0, 0}}, "A", "B",
         "Bone B: no bone named Nowhere for its parent"},
        {"self parent", {{"A", "", 0, 0, 0}, {"B", "B", 1, 0, 0}}, "A", "B", "Bone B: parent B would close a cycle"},
        {"cycle", {{"A", "", 0, 0, 0}, {"B", "C", 1, 0, 0}, {"C", "B", 1, 0, 0}}, "A", "C",
         "Bone C: parent B would close a cycle"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        IKSolver solver;
        CaptureStderr err;
        setupBones(solver, c.bones);
        if (c.message)
        {
            // rfind with position 0 can only match at the start, so this is a prefix test that
            // leaves the rest of the line free.
            EXPECT_EQ(err.text().rfind(c.message, 0), 0u) << err.text();
            // Exactly one newline means exactly one refusal line, so a bad link is reported once
            // and not once per pass.
            EXPECT_EQ(std::count(err.text().begin(), err.text().end(), '\n'), 1) << err.text();
        }
        else
        {
            EXPECT_EQ(err.text(), "");
        }
        EXPECT_STREQ(solver.getRootSegment()->getName(), c.root);
        EXPECT_EQ(solver.getSegment(c.parentless)->getParent(), nullptr);
        // Rebuilding and solving must still succeed with a parentless bone that hangs outside the
        // tree.
        solver.rebuild();
        EXPECT_EQ(solver.solve(3), true);
        // A parentless bone that is not a root never takes the root at the rebuild.
        EXPECT_STREQ(solver.getRootSegment()->getName(), c.root);
    }
}

TEST(SolverSetup, AllBonesInACycleLeaveNoRootAndTheSolveReturnsAtOnce)
{
    IKSolver solver;
    CaptureStderr err;
    // Neither record names an empty or null parent, so nothing qualifies as the root. The capture
    // swallows the refusal line for the link that would close the cycle.
    setupBones(solver, {{"A", "B", 1, 0, 0}, {"B", "A", 1, 0, 0}});
    EXPECT_EQ(solver.getRootSegment(), nullptr);
    EXPECT_TRUE(solver.solve(10));
    EXPECT_EQ(solver.getRootSegment(), nullptr);
}

TEST(SolverSetup, DuplicateNamesKeepOneSegmentPerRecord)
{
    IKSolver solver;
    CaptureStderr err;
    setupBones(solver, {{"A", "", 0, 0, 0}, {"B", "A", 1, 0, 0}, {"B", "A", 2, 0, 0}});
    // The second B costs one line on standard error but is not dropped.
    EXPECT_EQ(std::count(err.text().begin(), err.text().end(), '\n'), 1) << err.text();
    EXPECT_EQ(solver.numSegments(), 3u);
    // Lookup by name finds the first record with that name (index 1). The duplicate keeps its own
    // segment and its parent.
    EXPECT_EQ(solver.getSegment("B"), solver.getSegmentByIndex(1));
    EXPECT_STREQ(solver.getSegmentByIndex(2)->getName(), "B");
    EXPECT_EQ(solver.getSegmentByIndex(2)->getParent(), solver.getSegment("A"));
}

TEST(SolverSetup, RecordFieldsReachTheSegments)
{
    BoneDescriptor records[3];
    records[0].name = "root";
    records[1].name = "twisted";
    records[1].parentName = "root";
    records[1].userData = 77;
    records[1].restTranslation[0] = 5;
    // w first: a quarter turn about z.
    records[1].restOrientation[0] = std::sqrt(0.5f);
    records[1].restOrientation[3] = std::sqrt(0.5f);
    records[1].projectionAxis = 0;
    records[1].rotationAxis = 3;
    // The custom axis (0, 2, 0) comes back as a y of 1, so the stored axis is normalised.
    records[1].customAxis[1] = 2.0f;
    records[1].enforceLimits = 1;
    // Changing limits[2] alone from its default is enough for axis 1 to count as limited, as
    // checked below.
    records[1].limits[2] = -0.5f;
    records[2].name = "odd";
    records[2].parentName = "twisted";
    records[2].rotationAxis = 5; // no rotation-axis call: the default stays

    IKSolver solver;
    solver.setup(records, 3);
    auto* s = static_cast<Segment*>(solver.getSegment("twisted"));
    EXPECT_EQ(s->getUserData(), 77u);
    EXPECT_FLOAT_EQ(getX(*s->getRestTranslation()), 5.0f);
    // The record is stored w first, but the segment vector reads x, y, z, w: the quarter turn
    // shows up as z = w = sqrt(0.5).
    EXPECT_NEAR(getZ(*s->getRestOrientation()), std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(getW(*s->getRestOrientation()), std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(s->projectionAxis(), 0u);
    EXPECT_EQ(s->rotationAxis(), 3u);
    EXPECT_NEAR(getY(s->customAxis()), 1.0f, 1e-6f);
    EXPECT_TRUE(s->isEnforceLimits());
    EXPECT_FLOAT_EQ(s->getLimits()[2], -0.5f);
    EXPECT_TRUE(s->isAxisLimited(1));
    EXPECT_TRUE(s->isLimitsEnabled());
    EXPECT_EQ(s->getSolver(), solver.solver());
    // Limits on switch retargeting off, but the shadow pose stays.
    EXPECT_TRUE(s->isShadowPose());
    EXPECT_FALSE(s->retargetingFlag());
    EXPECT_EQ(static_cast<Segment*>(solver.getSegment("odd"))->rotationAxis(), 2u);
}

TEST(SolverSetup, SecondSetupStartsClean)
{
    IKSolver solver;
    setupBones(solver, {{"A", "", 0, 0, 0}, {"B", "A", 1, 0, 0}, {"C", "B", 1, 0, 0}});
    ASSERT_NE(solver.addPositionTask("C", 0), nullptr);
    // This orientation is not normalised. After the second setup C reads back a w of 1, so a
    // segment reused by name starts again from its record and keeps no pose.
    solver.getSegment("C")->setLocalOrientation(0, 0, 1, 1);
    // C and A swap roles: C is now the root. Tasks from the first setup are dropped, and B no
    // longer exists.
    setupBones(solver, {{"C", "", 0, 0, 0}, {"A", "C", 2, 0, 0}});
    EXPECT_EQ(solver.numSegments(), 2u);
    EXPECT_EQ(solver.getNumTasks(), 0u);
    EXPECT_EQ(solver.getSegment("B"), nullptr);
    IKSegment* c = solver.getSegment("C");
    IKSegment* a = solver.getSegment("A");
    EXPECT_EQ(solver.getRootSegment(), c);
    EXPECT_EQ(c->getParent(), nullptr);
    EXPECT_EQ(c->getFirstChild(), a);
    EXPECT_EQ(a->getFirstChild(), nullptr);
    EXPECT_FLOAT_EQ(getW(*c->getLocalOrientation()), 1.0f);
}

TEST(SolverSetup, EmptyDefinitionIsLegal)
{
    IKSolver solver;
    solver.setup(nullptr, 0);
    EXPECT_EQ(solver.numSegments(), 0u);
    // With no segments there is nothing to lay out, so rebuild reports no change. Solve still
    // returns true.
    EXPECT_FALSE(solver.rebuild());
    EXPECT_TRUE(solver.solve(5));
    // The capture swallows the unknown-bone line that the lookup of "any" prints.
    CaptureStderr err;
    EXPECT_EQ(solver.addPositionTask("any", 0), nullptr);
}

TEST(SolverSetup, TaskCreationLookupAndRemoval)
{
    IKSolver solver;
    setupBones(solver, {{"A", "", 0, 0, 10}, {"B", "A", 3, 0, 0}, {"C", "B", 0, 4, 0}});
    {
        CaptureStderr err;
        EXPECT_EQ(solver.addPositionTask("nobody", 0), nullptr);
        // The text is compared whole, so any change to the wording or the newline fails this test.
        EXPECT_EQ(err.text(), "Uknown bone name\n");
    }
    EXPECT_EQ(solver.getNumTasks(), 0u);

    // The quaternion (0, 0, sin 0.25, cos 0.25) turns A by 0.5 rad about z. B's offset (3, 0, 0)
    // and C's offset (0, 4, 0) then turn in the xy plane only, so C keeps z = 10.
    solver.getSegment("A")->setLocalOrientation(0, 0, std::sin(0.25f), std::cos(0.25f));
    IKPositionTask* first = solver.addPositionTask("C", 0);
    IKOrientationTask* second = solver.addOrientationTask("B", 0);
    IKPositionTask* third = solver.addPositionTask("B", 0);
    ASSERT_TRUE(first && second && third);
    // The targets start at the current pose.
    const Vec4 c = *solver.getSegment("C")->getGlobalPosition();
    EXPECT_TRUE(ZelTest::Near4(*first->getTarget(), xyz(c), 0.0f));
    EXPECT_NEAR(getZ(c), 10.0f, 1e-6f);
    EXPECT_TRUE(ZelTest::SameRotation(*second->getTarget(), vec4(0, 0, std::sin(0.25f), std::cos(0.25f)), 1e-6f));
    // Each task takes one row block in order of creation: position 0, orientation 1, position 2.
    EXPECT_EQ(first->getRowBlock(), 0u);
    EXPECT_EQ(third->getRowBlock(), 2u);

    // Making the orientation task deferred on the third task links both ways: a source on one
    // side, a dependent on the other.
    solver.setTaskDependency(second, true, third);
    Task* secondTask = taskOf(second);
    EXPECT_TRUE(secondTask->isDeferred());
    EXPECT_EQ(second->getSourceTask(), static_cast<IKTask*>(third));
    EXPECT_EQ(third->getDependentTask(), static_cast<IKTask*>(second));

    // Removing the source task clears the dependent's source link. The remaining tasks keep their
    // relative order.
    solver.removeTask(third);
    EXPECT_EQ(solver.getNumTasks(), 2u);
    EXPECT_EQ(solver.solver()->taskAt(0), taskOf(first));
    EXPECT_EQ(solver.solver()->taskAt(1), secondTask);
    EXPECT_EQ(second->getSourceTask(), nullptr);

    solver.setTaskDependency(second, false, nullptr);
    EXPECT_FALSE(secondTask->isDeferred());
    solver.removeTask(nullptr); // not one of ours: nothing changes
    EXPECT_EQ(solver.getNumTasks(), 2u);
    EXPECT_TRUE(solver.solve(5));
    // Two tasks of three rows each give 6 rows.
    EXPECT_EQ(solver.solver()->rowCount(), 6u);
}

TEST(SolverLayout, NumberingAndPadding)
{
    IKSolver solver;
    ZelTest::setupBones(solver, ZelTest::chain(10, 1.0f));
    IKTask* tasks[3] = {solver.addPositionTask("s9", 0), solver.addOrientationTask("s5", 0),
                        solver.addPositionTask("s2", 0)};
    EXPECT_TRUE(solver.rebuild());
    const Solver& s = *solver.solver();
    for (uint32_t i = 0; i < 3; ++i)
    {
        // Rows are numbered in task order, three per task, so task i starts at row 3i.
        EXPECT_EQ(tasks[i]->getFirstRow(), int32_t(3 * i));
        EXPECT_EQ(tasks[i]->getRowBlock(), i);
    }
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(solver.getSegmentByIndex(i)->getDOFOffset(), 3 * i);
    EXPECT_EQ(s.rowCount(), 9u);
    // Ten segments of three columns give 30 columns, padded up to 32. Nine rows pad to 12. The
    // humanoid's 78 columns and 33 rows pad to 80 and 36 in the same way, to the next multiple of
    // four.
    EXPECT_EQ(s.allocCols(), 30u);
    EXPECT_EQ(s.paddedCols(), 32u);
    EXPECT_EQ(s.paddedRows(), 12u);

    // The humanoid: a translating root owns six columns; 11 tasks give 33 rows.
    TestSupport::Humanoid humanoid;
    ASSERT_TRUE(humanoid.solve());
    const Solver& h = *humanoid.solver.solver();
    EXPECT_EQ(h.dofCount(), 78u);
    EXPECT_EQ(h.rowCount(), 33u);
    EXPECT_EQ(h.paddedCols(), 80u);
    EXPECT_EQ(h.paddedRows(), 36u);
    EXPECT_EQ(humanoid.solver.getSegmentByIndex(1)->getDOFOffset(), 6u);
    EXPECT_TRUE(humanoid.solver.isTranslateRoot());
}

// Blocks of four columns (row side) and four rows (column side) holding a non-zero of J.
std::pair<std::vector<std::set<uint32_t>>, std::vector<std::set<uint32_t>>> scanBlocks(const Solver& s)
{
    // The Jacobian is read row-major with a stride of paddedCols. For a non-zero at row 9, column
    // 6, the row set records block 4 and the column set records block 8.
    std::vector<std::set<uint32_t>> rows(s.rowCount()), columns(s.dofCount());
    for (uint32_t r = 0; r < s.rowCount(); ++r)
        for (uint32_t c = 0; c < s.dofCount(); ++c)
            if (s.jacobian()[r * s.paddedCols() + c] != 0.0f)
            {
                rows[r].insert(c / 4 * 4);
                columns[c].insert(r / 4 * 4);
            }
    return {rows, columns};
}

TEST(SolverLayout, SparsityListsMatchABruteForceScan)
{
    TestSupport::Humanoid humanoid;
    // A depth of 3 cuts this chain short, so its rows touch fewer column blocks than a full chain
    // would.
    humanoid.positionTasks[1]->setDepth(3); // a short chain
    humanoid.orientationTasks[3]->setActive(false, false);
    Solver& s = *humanoid.solver.solver();
    ASSERT_TRUE(s.solve(0)); // rebuild and the structure pass
    ASSERT_FALSE(s.layoutDirty());
    const auto blocks = scanBlocks(s);

    const uint32_t* rowStarts = s.rowBlockStarts();
    for (uint32_t r = 0; r < s.rowCount(); ++r)
    {
        // The starts for all rows lie end to end, and each row takes rowBlockCounts[r] of them. A
        // set of the same size shows that no start repeats within a row.
        const std::set<uint32_t> listed(rowStarts, rowStarts + s.rowBlockCounts()[r]);
        EXPECT_EQ(listed.size(), s.rowBlockCounts()[r]) << "row " << r;
        EXPECT_EQ(listed, blocks.first[r]) << "row " << r;
        rowStarts += s.rowBlockCounts()[r];
    }
    const uint32_t* columnStarts = s.columnBlockStarts();
    const uint32_t* elements = s.columnElementIndexes();
    for (uint32_t c = 0; c < s.dofCount(); ++c)
    {
        const uint32_t count = s.columnBlockCounts()[c];
        const std::set<uint32_t> listed(columnStarts, columnStarts + count);
        EXPECT_EQ(listed.size(), count) << "column " << c;
        EXPECT_EQ(listed, blocks.second[c]) << "column " << c;
        for (uint32_t k = 0; k < count; ++k)
            for (uint32_t i = 0; i < 4; ++i)
                EXPECT_EQ(elements[4 * k + i], (columnStarts[k] + i) * s.paddedCols() + c);
        columnStarts += count;
        elements += 4 * count;
    }
    // The orientation rows of the inactive task have no blocks.
    const uint32_t inactiveRow = static_cast<uint32_t>(taskOf(humanoid.orientationTasks[3])->getFirstRow());
    EXPECT_EQ(s.rowBlockCounts()[inactiveRow], 0u);

    // Every entry the fills write lies inside the recorded blocks.
    s.fillTaskRows();
    // The fill may leave zeros inside a block, so this checks only that the filled blocks are a
    // subset of the recorded ones, not that the two are equal.
    const auto filled = scanBlocks(s);
    for (uint32_t r = 0; r < s.rowCount(); ++r)
        for (uint32_t start : filled.first[r])
            EXPECT_TRUE(blocks.first[r].count(start)) << "row " << r << " block " << start;
    for (uint32_t c = 0; c < s.dofCount(); ++c)
        for (uint32_t start : filled.second[c])
            EXPECT_TRUE(blocks.second[c].count(start)) << "column " << c << " block " << start;
}

TEST(SolverMeasurement, ChainLengthsAndMasses)
{
    IKSolver solver;
    setupBones(solver, {{"root", "", 0, 0, 0}, {"A", "root", 10, 0, 0}, {"B", "A", 0, 20, 0}});
    const Solver& s = *solver.solver();
    // A segment's length is the distance to its child: root to A is 10, A to B is 20, and the leaf
    // B has 0.
    EXPECT_FLOAT_EQ(solver.getSegment("root")->getLength(), 10.0f);
    EXPECT_FLOAT_EQ(solver.getSegment("A")->getLength(), 20.0f);
    EXPECT_FLOAT_EQ(solver.getSegment("B")->getLength(), 0.0f);
    EXPECT_FLOAT_EQ(solver.getTotalBoneLength(), 30.0f);
    EXPECT_FLOAT_EQ(s.skeletonSize(), 30.0f);
    // Masses share 80 in proportion to length: 80 × 10/30 ≈ 26.67 for root and 80 × 20/30 ≈ 53.33
    // for A. The leaf B gets 0.
    EXPECT_FLOAT_EQ(solver.getSegment("root")->getMass(), 80.0f * 10.0f / 30.0f);
    EXPECT_FLOAT_EQ(solver.getSegment("A")->getMass(), 80.0f * 20.0f / 30.0f);
    EXPECT_FLOAT_EQ(solver.getSegment("B")->getMass(), 0.0f);

    // A child shorter than a fiftieth of the mean so far is no bone while a longer one exists.
    IKSolver branching;
    setupBones(branching, {{"r", "", 0, 0, 0},
                           {"a", "r", 50, 0, 0},
                           {"stub", "a", 0.5f, 0, 0},
                           {"long", "a", 0, 0, 30},
                           {"mid", "a", 0, 20, 0}});
    // The mean so far is r's 50, and a fiftieth of that is 1, so the 0.5 stub is skipped. Of long
    // (30) and mid (20), the shorter one, mid, gives a's bone (0, 20, 0).
    EXPECT_FLOAT_EQ(branching.getSegment("a")->getLength(), 20.0f);
    EXPECT_FLOAT_EQ(getY(static_cast<Segment*>(branching.getSegment("a"))->boneVector()), 20.0f);

    // One segment, and bones that all have length 0: the one-segment size, finite masses.
    for (const std::vector<Bone>& bones : {std::vector<Bone>{{"only", "", 0, 0, 0}},
                                           std::vector<Bone>{{"a", "", 0, 0, 0}, {"b", "a", 0, 0, 0}}})
    {
        IKSolver flat;
        setupBones(flat, bones);
        EXPECT_FLOAT_EQ(flat.solver()->skeletonSize(), 26.737968f);
        EXPECT_FLOAT_EQ(flat.getTotalBoneLength(), 1.0f);
        for (uint32_t i = 0; i < flat.numSegments(); ++i)
            EXPECT_EQ(flat.getSegmentByIndex(i)->getMass(), 0.0f);
        // Zero masses and zero lengths must still leave a solve with finite orientations.
        flat.addPositionTask(bones.back().name, 0);
        EXPECT_TRUE(flat.solve(10));
        for (uint32_t i = 0; i < flat.numSegments(); ++i)
        {
            const Vec4 q = *flat.getSegmentByIndex(i)->getLocalOrientation();
            EXPECT_TRUE(std::isfinite(getX(q)) && std::isfinite(getW(q)));
        }
    }
}

TEST(SolverMeasurement, HumanoidByHand)
{
    IKSolver solver;
    const std::vector<BoneDescriptor> records = TestSupport::humanoidDescriptors();
    solver.setup(records.data(), TestSupport::kHumanoidBoneCount);
    const float shoulder = std::sqrt(205.0f); // |(0, 3, 14)|
    const float toe = std::sqrt(232.0f);      // |(14, 0, -6)|
    // Hips 10 (the spine is its shortest child), spine 12 + 12, Spine2 a shoulder, neck 10, head 16;
    // per arm 14 + 28 + 25 + 18; per leg 42 + 41 + toe.
    const float total = 10 + 12 + 12 + shoulder + 10 + 16 + 2 * (14 + 28 + 25 + 18) + 2 * (42 + 41 + toe);
    // The tolerance covers float rounding in a sum of about twenty lengths.
    EXPECT_NEAR(solver.getTotalBoneLength(), total, 1e-3f);
    // The longest chain: hand tip to the hips.
    EXPECT_NEAR(solver.solver()->skeletonSize(), 18 + 25 + 28 + 14 + shoulder + 12 + 12 + 10, 1e-3f);
    auto bone = [&](const char* name) { return static_cast<Segment*>(solver.getSegment(name))->boneVector(); };
    EXPECT_TRUE(ZelTest::Near4(bone("Hips"), vec4(0, 0, 10), 0.0f));
    EXPECT_TRUE(ZelTest::Near4(bone("Spine2"), vec4(0, -3, 14), 0.0f)); // the first of two equal shoulders
    EXPECT_TRUE(ZelTest::Near4(bone("LeftArm"), vec4(28, 0, 0), 0.0f));
    EXPECT_TRUE(ZelTest::Near4(bone("LeftFoot"), vec4(14, 0, -6), 0.0f));
    // HeadTop has no child, so its bone vector is zero.
    EXPECT_TRUE(ZelTest::Near4(bone("HeadTop"), zero4(), 0.0f));
    // The 80-unit mass splits by length as before: LeftLeg takes 41/total of it.
    EXPECT_NEAR(solver.getSegment("LeftLeg")->getMass(), 80.0f * 41.0f / total, 1e-4f);
}

TEST(SolverWeights, RowAndColumnWeightsFollowTheSkeletonSize)
{
    // A root and one child 55 / 3.366 away: L = 55. Its translation DOFs, with L = 90, weigh 10.
    for (float length : {55.0f, 90.0f})
    {
        SCOPED_TRACE(length);
        IKSolver solver;
        setupBones(solver, {{"root", "", 0, 0, 0}, {"tip", "root", length / 3.366f, 0, 0}});
        IKTask* position = solver.addPositionTask("tip", 0);
        IKTask* orientation = solver.addOrientationTask("tip", 0);
        orientation->setWeight(1, 3.0f);
        solver.setTranslateRoot(true);
        ASSERT_TRUE(solver.rebuild());
        const Solver& s = *solver.solver();
        // lScale is 1 at L = 55 and 90/55 ≈ 1.64 at L = 90.
        const float lScale = length / 55.0f;
        // Position row weights fall with the square of the scale: about 0.000663 at L = 55 and
        // about 0.000248 at L = 90.
        const float p = 0.082f * 0.445f / (55.0f * lScale * lScale);
        for (uint32_t k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(s.rowWeights()[k], p, 1e-6f * p);
            // Orientation row weights do not depend on the length: about 0.00298 per row, with row
            // 1 tripled by setWeight(1, 3).
            EXPECT_NEAR(s.rowWeights()[3 + k], 0.082f * 2.0f / 55.0f * (k == 1 ? 3.0f : 1.0f), 1e-8f);
            EXPECT_FLOAT_EQ(s.rowDamping()[k], -0.164f);
            EXPECT_FLOAT_EQ(s.columnWeights()[k], 1.0f);
            // The first three columns keep weight 1. The translation columns 3–5 weigh 10 ×
            // (L/90)², which is 10 at L = 90 and about 3.73 at L = 55.
            EXPECT_NEAR(s.columnWeights()[3 + k], 10.0f * (length / 90.0f) * (length / 90.0f), 1e-4f);
        }
        position->setPrecision(0.5f);
        // Halving the precision doubles the damping from −0.164 to −0.328, with no rebuild in
        // between.
        EXPECT_FLOAT_EQ(s.rowDamping()[0], -0.328f);
        solver.getRootSegment()->setWeight(4, 2.0f);
        // A segment weight of 2 on DOF 4 doubles that column's weight.
        EXPECT_NEAR(s.columnWeights()[4], 20.0f * (length / 90.0f) * (length / 90.0f), 1e-4f);
    }
}

TEST(SolverWeights, AdaptSizeTakesAReachAboveTwiceTheSize)
{
    for (float tip : {5.0f, 25.0f})
    {
        SCOPED_TRACE(tip);
        IKSolver solver;
        setupBones(solver, {{"root", "", 0, 0, 0}, {"tip", "root", 10, 0, 0}});
        IKPositionTask* task = solver.addPositionTask("tip", 0);
        task->setTipOffset(tip, 0, 0); // reach: the tip offset plus the chain above (10)
        ASSERT_TRUE(solver.solve(1));
        const float reach = tip + 10.0f;
        EXPECT_FLOAT_EQ(solver.solver()->maxReach(), reach);
        // With a tip offset of 5 the reach is 15, not above 20, so the size stays at the chain's
        // 10. With 25 the reach is 35, which replaces the size.
        EXPECT_FLOAT_EQ(solver.solver()->skeletonSize(), reach > 20.0f ? reach : 10.0f);
    }
}

TEST(SolverLayout, ResetInvalidateAndRebuildEdges)
{
    IKSolver solver;
    setupBones(solver, ZelTest::chain(3, 5.0f));
    IKPositionTask* task = solver.addPositionTask("s2", 0);
    task->setTarget(0, 7, 0);
    ASSERT_TRUE(solver.solve(5));
    const Solver& s = *solver.solver();
    solver.reset();
    for (uint32_t r = 0; r < s.allocRows(); ++r)
    {
        // Reset puts every allocated row's multiplier back to 0.1 and clears the null multipliers,
        // including the padding rows.
        EXPECT_EQ(s.multipliers()[r], 0.1f);
        EXPECT_EQ(s.nullMultipliers()[r], 0.0f);
    }
    solver.invalidate();
    EXPECT_TRUE(s.needsRebuild());

    // No tasks any more, arrays made and the same columns: nothing changes.
    solver.removeTask(task);
    const float* weights = s.rowWeights();
    // Without tasks and with unchanged columns, rebuild reports no change and keeps the same
    // weight array: the pointer is unchanged.
    EXPECT_FALSE(solver.rebuild());
    EXPECT_EQ(s.rowCount(), 0u);
    EXPECT_EQ(s.rowWeights(), weights);
    EXPECT_TRUE(solver.solve(3));

    // A new column count is laid out even without tasks.
    solver.setTranslateRoot(true);
    EXPECT_TRUE(solver.rebuild());
    // Three segments of three columns plus the root's three translation columns give 12.
    EXPECT_EQ(s.dofCount(), 12u);
    EXPECT_EQ(s.allocCols(), 12u);
    EXPECT_TRUE(solver.solve(3));
}

} // namespace

namespace
{

TEST(SolverSetup, TargetsAndScale)
{
    IKSolver solver;
    setupBones(solver, {{"a", "", 0, 0, 0}, {"b", "a", 4, 0, 0}, {"c", "b", 0, 4, 0}});
    IKPositionTask* position = solver.addPositionTask("c", 0);
    IKOrientationTask* orientation = solver.addOrientationTask("b", 0);
    IKPositionTask* second = solver.addPositionTask("b", 0);
    solver.getSegment("b")->setShadowPose(false); // retargeting off: its target stays

    // One frame of quaternions stored w first, indexed by segment.
    const float qa[4] = {0.5f, 0.5f, 0.5f, 0.5f}, qb[4] = {0, 1, 0, 0}, qc[4] = {0, 0, 1, 0};
    const float* frame[3] = {qa, qb, qc};
    const float* const* frames[2] = {frame, frame};
    solver.setTargetOrientations(frames, 2); // several frames: nothing happens
    EXPECT_TRUE(ZelTest::Near4(*solver.getSegment("c")->getTargetOrientation(), identityQuat(), 0.0f));
    solver.setTargetOrientations(frames, 1);
    // qa reads the same in either lane order, so segment a takes it as given.
    EXPECT_TRUE(ZelTest::Near4(*solver.getSegment("a")->getTargetOrientation(), vec4(0.5f, 0.5f, 0.5f, 0.5f), 0.0f));
    EXPECT_TRUE(ZelTest::Near4(*solver.getSegment("b")->getTargetOrientation(), identityQuat(), 0.0f));
    // c's frame {0, 0, 1, 0} is w, x, y, z, so it reads as (x, y, z, w) = (0, 1, 0, 0).
    EXPECT_TRUE(ZelTest::Near4(*solver.getSegment("c")->getTargetOrientation(), vec4(0, 1, 0, 0), 0.0f));

    const float t0[3] = {1, 2, 3}, t1[3] = {7, 8, 9}, t2[3] = {4, 5, 6};
    const float* targets[3] = {t0, t1, t2};
    // Targets are indexed by task order. t1 falls on the orientation task and is ignored, so the
    // second position task takes t2.
    solver.setTaskTargets(targets);
    EXPECT_TRUE(ZelTest::Near4(xyz(*position->getTarget()), vec4(1, 2, 3), 0.0f));
    EXPECT_TRUE(ZelTest::Near4(xyz(*second->getTarget()), vec4(4, 5, 6), 0.0f));
    const Vec4 orientationTarget = *orientation->getTarget(); // an orientation task takes no float target

    solver.setZMP(1, 0, 0);
    solver.scale(2.0f);
    // Scaling by 2 doubles position targets and local translations (c's (0, 4, 0) becomes (0, 8,
    // 0)) but leaves orientation targets alone.
    EXPECT_TRUE(ZelTest::Near4(xyz(*position->getTarget()), vec4(2, 4, 6), 0.0f));
    EXPECT_TRUE(ZelTest::Near4(*orientation->getTarget(), orientationTarget, 0.0f));
    EXPECT_TRUE(ZelTest::Near4(*solver.getSegment("c")->getLocalTranslation(), vec4(0, 8, 0), 0.0f));
    EXPECT_TRUE(ZelTest::Near4(solver.solver()->baseFrame().position, vec4(-2, 0, 0), 0.0f));
    EXPECT_TRUE(solver.solver()->needsRebuild());
    EXPECT_TRUE(solver.solve(2));
    // The doubled chain gives 8 + 8 = 16.
    EXPECT_FLOAT_EQ(solver.solver()->skeletonSize(), 16.0f);
}

} // namespace
