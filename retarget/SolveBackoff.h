// One frame's solve that lowers the P coefficient while the solver diverges.
#pragma once

#include <cmath>
#include <cstdint>

namespace Zel
{
class IKSolver;
}

// Solves with the solver's P coefficient and, while the solve fails, again with P lowered by
// 0.7 each time. True only when a solve succeeded with P still at least 0.1; otherwise P is
// raised fivefold from where it fell, one more solve settles the pose, and the result is false.
// The solver keeps the P it ends with, so the next frame starts from it. Solver is
// Zel::IKSolver or anything with the same six calls.
template <class Solver>
bool solveWithBackoff(Solver& solver, uint32_t maxIterations)
{
    const float minimum = 0.1f;
    float p = solver.getPCoefficient();
    if (p > minimum)
    {
        bool ok = solver.solve(maxIterations);
        // An infinite P never falls: without the isfinite test this would loop for ever.
        while (!ok && p >= minimum && std::isfinite(p))
        {
            p = p * 0.7f;
            solver.reset();
            solver.invalidate();
            solver.rebuild();
            solver.setPCoefficient(p);
            ok = solver.solve(maxIterations);
        }
        if (ok && p >= minimum)
            return true;
    }
    p = p * 5.0f;
    solver.setPCoefficient(p);
    solver.reset();
    solver.rebuild();
    solver.solve(maxIterations);
    return false;
}

bool solveWithBackoff(Zel::IKSolver* solver, uint32_t maxIterations);
