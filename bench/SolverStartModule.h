// The one entry of the solve modules that bench_solver loads side by side: the same engine
// sources, each built with its own start of the reciprocal square root.
#pragma once

#include <cstdint>

struct SolverStartRun
{
    double nanoseconds; // the solves alone, without setting the targets up
    uint64_t poseHash;  // of the bits of every bone's global position and orientation
};

// Solves the next `frames` frames of the walk at 30 iterations on the module's own humanoid.
extern "C" void solverStartRun(uint32_t frames, SolverStartRun* run);
using SolverStartRunFunction = void (*)(uint32_t, SolverStartRun*);
