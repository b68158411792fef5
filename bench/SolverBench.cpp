// The solver on the 25-bone humanoid walk: frames at a fixed iteration count and to tolerance, and rebuild.
#include <benchmark/benchmark.h>

#include <vector>

#include "HumanoidFixture.h"
#include "Solver.h"

namespace
{

using namespace TestSupport;
// 40 s of targets, so that the walk wraps around rarely.
constexpr uint32_t kFrames = 4800;

struct WalkTargets
{
    struct Target
    {
        float position[4];
        float orientation[4];
    };
    std::vector<Target> frames; // kFrames x kHumanoidTaskCount

    WalkTargets()
    {
        HumanoidWalk walk;
        frames.resize(size_t(kFrames) * kHumanoidTaskCount);
        for (uint32_t f = 0; f < kFrames; ++f)
        {
            walk.pose(f);
            for (uint32_t t = 0; t < kHumanoidTaskCount; ++t)
            {
                Target& target = frames[size_t(f) * kHumanoidTaskCount + t];
                Zel::store4(target.position, walk.targetPosition(t));
                Zel::store4(target.orientation, walk.targetOrientation(t));
            }
        }
    }

    void apply(Humanoid& humanoid, uint32_t frame) const
    {
        const size_t base = size_t(frame % kFrames) * kHumanoidTaskCount;
        for (uint32_t t = 0; t < kHumanoidTaskCount; ++t)
        {
            const Target& target = frames[base + t];
            const float* p = target.position;
            const float* q = target.orientation;
            if (Zel::IKPositionTask* task = humanoid.positionTasks[t])
                task->setTarget(p[0], p[1], p[2]);
            if (Zel::IKOrientationTask* task = humanoid.orientationTasks[t])
                task->setTarget(q[0], q[1], q[2], q[3]);
        }
    }
};

const WalkTargets& targets()
{
    static const WalkTargets walk;
    return walk;
}

// A humanoid that has followed the first second of the walk.
uint32_t warmUp(Humanoid& humanoid)
{
    uint32_t frame = 0;
    for (; frame < 120; ++frame)
    {
        targets().apply(humanoid, frame);
        humanoid.solve();
    }
    return frame;
}

// One frame per run at a fixed iteration count; the counter gives the time per iteration.
void BM_SolveFixedIterations(benchmark::State& state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    Humanoid humanoid;
    uint32_t frame = warmUp(humanoid);
    humanoid.solver.setSolutionTolerance(0.0f);
    for (auto _ : state)
    {
        targets().apply(humanoid, frame++);
        benchmark::DoNotOptimize(humanoid.solver.solve(n));
    }
    state.counters["per_iteration"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SolveFixedIterations)->Arg(1)->Arg(10)->Arg(30);

// One frame per run as the service solves it: the definition's tolerance and iteration limit.
void BM_SolveToTolerance(benchmark::State& state)
{
    Humanoid humanoid;
    uint32_t frame = warmUp(humanoid);
    uint64_t iterations = 0;
    for (auto _ : state)
    {
        targets().apply(humanoid, frame++);
        benchmark::DoNotOptimize(humanoid.solve());
        iterations += humanoid.solver.solver()->iterationCount();
    }
    state.counters["iterations_per_frame"] = double(iterations) / double(state.iterations());
}
BENCHMARK(BM_SolveToTolerance);

// The layout after a change of settings: numbering, sizes, weights, masses (arrays kept).
void BM_Rebuild(benchmark::State& state)
{
    Humanoid humanoid;
    warmUp(humanoid);
    Zel::Solver& solver = *humanoid.solver.solver();
    for (auto _ : state)
    {
        solver.invalidate();
        benchmark::DoNotOptimize(solver.rebuild());
        solver.buildSparsity();
    }
}
BENCHMARK(BM_Rebuild);

} // namespace
