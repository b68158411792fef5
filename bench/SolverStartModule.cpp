// A solve module for bench_solver: the humanoid at a fixed 30 iterations a frame, on the engine
// this module was built with. Only solverStartRun is visible outside the module.
#include "SolverStartModule.h"

#include <chrono>
#include <cstring>

#include "HumanoidFixture.h"
#include "IKSegment.h"
#include "Solver.h"
#include "WalkTargets.h"

namespace
{

// State holds the precomputed walk and its humanoid together, so that one function-local static in
// solverStartRun keeps both between calls. The constructor runs the warm-up frames, then sets the
// tolerance to 0 so that each solve always runs the full 30 iterations it is asked for.
struct State
{
    BenchSupport::WalkTargets targets;
    TestSupport::Humanoid humanoid;
    uint32_t frame = 0;

    State()
    {
        frame = targets.warmUp(humanoid);
        humanoid.solver.setSolutionTolerance(0.0f);
    }
};

// Folds every byte of each bone's global position and orientation (8 floats) into the hash, in the
// order of kHumanoidBones, so the two modules' final poses can be compared bit for bit.
uint64_t poseHash(Zel::IKSolver& solver)
{
    uint64_t hash = 14695981039346656037ull;
    for (const TestSupport::HumanoidBone& bone : TestSupport::kHumanoidBones)
    {
        Zel::IKSegment* segment = solver.getSegment(bone.name);
        float lanes[8];
        Zel::store4(lanes, *segment->getGlobalPosition());
        Zel::store4(lanes + 4, *segment->getGlobalOrientation());
        unsigned char bytes[sizeof lanes];
        // Copying into bytes reads the floats' bit patterns without reinterpreting the float array
        // in place.
        std::memcpy(bytes, lanes, sizeof lanes);
        for (unsigned char b : bytes)
            hash = (hash ^ b) * 1099511628211ull;
    }
    return hash;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void solverStartRun(uint32_t frames, SolverStartRun* run)
{
    // Built on the first call and kept afterwards, so each call continues the walk where the
    // previous one stopped; the warm-up cost falls on the first call.
    static State state;
    using Clock = std::chrono::steady_clock;
    Clock::duration elapsed{};
    for (uint32_t i = 0; i < frames; ++i)
    {
        state.targets.apply(state.humanoid, state.frame++);
        // The clock brackets only solve(30), so setting the targets stays out of the measured
        // time.
        const Clock::time_point start = Clock::now();
        state.humanoid.solver.solve(30);
        elapsed += Clock::now() - start;
    }
    run->nanoseconds = std::chrono::duration<double, std::nano>(elapsed).count();
    run->poseHash = poseHash(state.humanoid.solver);
}
