// The solver on the 25-bone humanoid walk: frames at a fixed iteration count and to tolerance, and
// rebuild; then the solve with the correctly rounded start of the reciprocal square root beside
// the same solve with the rsqrt estimate start, the engine's former one, and their ratio.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "HumanoidFixture.h"
#include "Solver.h"
#include "SolverStartModule.h"
#include "WalkTargets.h"

namespace
{

using namespace TestSupport;
using BenchSupport::WalkTargets;

const WalkTargets& targets()
{
    static const WalkTargets walk;
    return walk;
}

uint32_t warmUp(Humanoid& humanoid) { return targets().warmUp(humanoid); }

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

// A solve module loaded on its own (RTLD_LOCAL): both modules hold the same engine symbols.
struct StartModule
{
    StartModule(const char* name, const char* path) : name(name), path(path) {}

    const char* name;
    const char* path;
    SolverStartRunFunction run = nullptr;
    std::vector<double> microseconds; // per frame, one value a round
    uint64_t poseHash = 0; // after the last round
};

bool load(StartModule& module)
{
    void* handle = dlopen(module.path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        std::fprintf(stderr, "cannot load %s: %s\n", module.path, dlerror());
        return false;
    }
    module.run = reinterpret_cast<SolverStartRunFunction>(dlsym(handle, "solverStartRun"));
    if (!module.run)
    {
        std::fprintf(stderr, "%s has no solverStartRun\n", module.path);
        return false;
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Rounds of frames on each module in turn (ABBA, so that a drift of the machine's speed falls on
// both alike); the estimate start is the floor.
bool compareStarts()
{
    constexpr uint32_t kRounds = 40;
    constexpr uint32_t kFramesPerRound = 100;
    StartModule estimate("rsqrt estimate (former)", ORVANE_SOLVE_ESTIMATE_MODULE);
    StartModule exact("1/sqrt correctly rounded", ORVANE_SOLVE_EXACT_MODULE);
    if (!load(estimate) || !load(exact))
        return false;
    SolverStartRun run{};
    for (StartModule* module : {&estimate, &exact})
        module->run(2 * kFramesPerRound, &run); // warm-up
    for (uint32_t round = 0; round < kRounds; ++round)
    {
        StartModule* order[2] = {&estimate, &exact};
        if (round % 2)
            std::swap(order[0], order[1]);
        for (StartModule* module : order)
        {
            module->run(kFramesPerRound, &run);
            module->microseconds.push_back(run.nanoseconds / 1000.0 / kFramesPerRound);
            module->poseHash = run.poseHash;
        }
    }
    std::printf("\nStart of the reciprocal square root: one frame at 30 iterations, %u rounds of %u "
                "frames on each in turn\n", kRounds, kFramesPerRound);
    for (const StartModule* module : {&estimate, &exact})
        std::printf("  %-26s median %7.2f us   best %7.2f us   pose hash %016llx\n", module->name,
                    median(module->microseconds),
                    *std::min_element(module->microseconds.begin(), module->microseconds.end()),
                    static_cast<unsigned long long>(module->poseHash));
    std::printf("  ratio correctly rounded / estimate: median %.3f, best %.3f\n",
                median(exact.microseconds) / median(estimate.microseconds),
                *std::min_element(exact.microseconds.begin(), exact.microseconds.end()) /
                    *std::min_element(estimate.microseconds.begin(), estimate.microseconds.end()));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return compareStarts() ? 0 : 1;
}
