// Shared helpers of the engine tests: lane access, random rotations and a recording solver.
#pragma once

#include <array>
#include <cmath>
#include <random>

#include "QuatAssert.h"
#include "SegmentO.h"
#include "SolverLink.h"
#include "ZelMath.h"

namespace ZelTest
{

using Zel::Vec4;

inline std::array<float, 4> lanes(Vec4 v)
{
    std::array<float, 4> a;
    // The lanes come out in order, so index 3 is w.
    Zel::store4(a.data(), v);
    return a;
}

inline ::testing::AssertionResult Near4(Vec4 a, Vec4 b, float tolerance)
{
    auto x = lanes(a), y = lanes(b);
    // All four lanes, w included, must agree within the tolerance.
    return TestSupport::FloatsNear(x.data(), y.data(), 4, tolerance);
}

inline ::testing::AssertionResult SameRotation(Vec4 a, Vec4 b, float tolerance)
{
    auto x = lanes(a), y = lanes(b);
    // Matches q against b or -b, since both are the same rotation.
    return TestSupport::QuatEqualUpToSign(x.data(), y.data(), tolerance);
}

// A uniformly distributed unit quaternion (computed in double, then rounded).
inline Vec4 randomRotation(std::mt19937& rng)
{
    // Four independent normals, normalised, are uniform on the unit 3-sphere; dividing in double
    // leaves only the final float rounding off unit length.
    std::normal_distribution<double> n(0.0, 1.0);
    double q[4], l = 0.0;
    for (double& c : q)
    {
        c = n(rng);
        l += c * c;
    }
    l = std::sqrt(l);
    return Zel::vec4(float(q[0] / l), float(q[1] / l), float(q[2] / l), float(q[3] / l));
}

// Records what segments and tasks tell their solver.
class RecordingSolver : public Zel::SolverLink
{
public:
    // Each override only counts its calls, so a test can check what was asked for.
    void setNeedsRebuild() override { ++rebuildRequests; }
    void updateSegmentColumnWeights(Zel::Segment*) override { ++columnWeightUpdates; }
    void invalidate() override { ++invalidations; }
    void normaliseMasses() override { ++massNormalisations; }
    void updateTaskRowWeights(Zel::Task*) override { ++rowWeightUpdates; }
    void updateTaskRowDamping(Zel::Task*) override { ++rowDampingUpdates; }
    void setSupportDirty() override { ++supportNotices; }
    void reportReach(float reach) override
    {
        // Only the largest reach reported is kept.
        if (reach > maxReach)
            maxReach = reach;
    }
    // Returns zmp only while a test has set balanceActive; otherwise null.
    const Vec4* activeZeroMomentPoint() const override { return balanceActive ? &zmp : nullptr; }
    void ensureForwardKinematics() override { ++kinematicsRequests; }

    int rebuildRequests = 0, columnWeightUpdates = 0, invalidations = 0, massNormalisations = 0;
    int rowWeightUpdates = 0, rowDampingUpdates = 0, supportNotices = 0, kinematicsRequests = 0;
    float maxReach = 0.0f;
    bool balanceActive = false;
    Vec4 zmp = Zel::zero4();
};

} // namespace ZelTest
