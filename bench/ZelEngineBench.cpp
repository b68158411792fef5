// Per-iteration costs of the engine's segment and task work on a 25-bone character.
#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

#include "EngineMemory.h"
#include "OrientationTask.h"
#include "PositionTask.h"
#include "SegmentO.h"

namespace
{

using namespace Zel;

class QuietSolver : public SolverLink
{
public:
    void setNeedsRebuild() override {}
    void updateSegmentColumnWeights(Segment*) override {}
    void invalidate() override {}
    void normaliseMasses() override {}
    void updateTaskRowWeights(Task*) override {}
    void updateTaskRowDamping(Task*) override {}
    void setSupportDirty() override {}
    void reportReach(float reach) override { maxReach = reach > maxReach ? reach : maxReach; }
    const Vec4* activeZeroMomentPoint() const override { return nullptr; }
    void ensureForwardKinematics() override {}
    float maxReach = 0.0f;
};

// A hand-built 25-bone character, laid out the way a solver would lay it out. Each segment gets
// its own Jacobian columns, each task three rows, and the padded arrays are bound to them, so the
// benchmarks below can call segment and task methods directly.
struct Character
{
    struct Bone
    {
        int parent;
        float x, y, z;
    };
    // Deques keep references to existing elements valid across emplace_back, which the parent
    // pointers and task segment pointers rely on.
    std::deque<Segment> segments;
    std::deque<PositionTask> positions;
    std::deque<OrientationTask> orientations;
    std::vector<Task*> tasks;
    QuietSolver solver;
    uint8_t layoutDirty = 0;
    uint32_t columns = 0, rows = 0;
    float* jacobian = nullptr;
    float* errors = nullptr;
    std::vector<float*> rowTable;
    std::vector<float> increments, secondary, columnWeights;
    Frame base;

    Character()
    {
        // Every parent index refers to an earlier bone, or is -1 for the root, so
        // segments[b.parent] already exists when setParent runs.
        const Bone bones[25] = {
            {-1, 0, 0.95f, 0},   {0, 0, 0.1f, 0},     {1, 0, 0.12f, 0},   {2, 0, 0.12f, 0},   {3, 0, 0.15f, 0},
            {4, 0, 0.1f, 0.02f}, {5, 0, 0.15f, 0},    {3, 0.05f, 0.1f, 0}, {7, 0.12f, 0, 0},   {8, 0.28f, 0, 0},
            {9, 0.25f, 0, 0},    {10, 0.08f, 0, 0},   {3, -0.05f, 0.1f, 0}, {12, -0.12f, 0, 0}, {13, -0.28f, 0, 0},
            {14, -0.25f, 0, 0},  {15, -0.08f, 0, 0},  {0, 0.09f, -0.05f, 0}, {17, 0, -0.42f, 0}, {18, 0, -0.41f, 0},
            {19, 0, -0.05f, 0.12f}, {0, -0.09f, -0.05f, 0}, {21, 0, -0.42f, 0}, {22, 0, -0.41f, 0}, {23, 0, -0.05f, 0.12f},
        };
        for (const Bone& b : bones)
        {
            segments.emplace_back(3, false);
            Segment& s = segments.back();
            s.setRestTranslation(b.x, b.y, b.z);
            s.setRestOrientation(0.05f, 0.02f, -0.03f, 1.0f);
            if (b.parent >= 0)
                s.setParent(&segments[b.parent]);
            s.enableLimits(true);
            s.setTargetOrientation(0.1f, 0.0f, 0.05f, 0.99f);
        }
        segments[0].setTranslational(true, true);
        // Each bone vector comes from the first child's local translation; segments without a
        // child keep whatever they had.
        for (Segment& s : segments)
            if (Segment* c = s.getFirstChild())
                s.setBoneVector(*c->getLocalTranslation());
        // Six bones carry one position and one orientation task each: 12 tasks in all, with every
        // position task ahead of every orientation task in tasks.
        for (int i : {0, 6, 10, 15, 19, 23})
        {
            positions.emplace_back(true, 0, &segments[i]);
            orientations.emplace_back(true, 0, &segments[i]);
        }
        for (Task& t : positions)
            tasks.push_back(&t);
        for (Task& t : orientations)
            tasks.push_back(&t);

        // Columns are numbered consecutively: each segment's offset is the sum of the DOF counts
        // before it.
        for (Segment& s : segments)
        {
            s.setDOFOffset(columns);
            columns += s.getDOFCount();
        }
        for (Task* t : tasks)
        {
            // Three rows per task; rows / 3 gives the task's index (0, 1, 2, ...). Twelve tasks
            // give 36 rows.
            t->assignRows(static_cast<int32_t>(rows), rows / 3);
            rows += 3;
        }
        // (n + 4) & ~3 gives the multiple of 4 strictly above n: 36 and 39 both give 40, so there
        // is always at least one spare row or column.
        const uint32_t paddedRows = (rows + 4) & ~3u, paddedColumns = (columns + 4) & ~3u;
        // Four bytes per float, 128-byte aligned; the destructor releases both blocks.
        jacobian = static_cast<float*>(engineAlloc(uint64_t(paddedRows) * paddedColumns * 4, 128));
        errors = static_cast<float*>(engineAlloc(paddedRows * 4, 128));
        // One pointer per padded row into the row-major Jacobian, handed to the tasks as their row
        // table.
        for (uint32_t r = 0; r < paddedRows; ++r)
            rowTable.push_back(jacobian + r * paddedColumns);
        increments.assign(paddedColumns, 0.001f);
        secondary.assign(paddedColumns, 0.0f);
        columnWeights.assign(paddedColumns, 1.0f);
        for (Segment& s : segments)
            s.bindToSolver(&solver, &layoutDirty, increments.data(), secondary.data());
        for (Task* t : tasks)
            t->bindToSolver(&solver, &layoutDirty, rowTable.data(), errors);
        // One forward-kinematics pass from the root, so that global transforms exist before any
        // benchmark reads them.
        segments[0].updateGlobalTransforms(&base, false);
    }
    ~Character()
    {
        engineRelease(jacobian);
        engineRelease(errors);
    }
};

void BM_ForwardKinematics(benchmark::State& state)
{
    Character c;
    for (auto _ : state)
    {
        // Each iteration recomputes the whole tree from the root; ClobberMemory keeps the writes
        // from being optimised away.
        c.segments[0].updateGlobalTransforms(&c.base, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ForwardKinematics);

void BM_TaskFills(benchmark::State& state)
{
    Character c;
    for (Task* t : c.tasks)
        t->setSimplifiedJacobian(state.range(0) != 0);
    for (auto _ : state)
    {
        for (Task* t : c.tasks)
            t->fillJacobian(c.columns, c.rows);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TaskFills)->Arg(0)->Arg(1)->ArgNames({"simplified"});

// Increments, retargeting and limit pulls of every segment (the solver's per-segment pass).
void BM_SegmentPass(benchmark::State& state)
{
    Character c;
    for (auto _ : state)
    {
        for (Segment& s : c.segments)
        {
            s.integrateDOFs();
            // A segment either retargets or has its limits applied in one pass, never both.
            if (s.isRetargeting())
                s.applyRetargeting(0.1f);
            else
                s.applyLimits(1.0f, 0.001f, c.columnWeights.data());
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SegmentPass);

} // namespace
