// Assertions on 4-float quaternions (x, y, z, w): q and -q are the same rotation.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace TestSupport
{

inline ::testing::AssertionResult QuatEqualUpToSign(const float* a, const float* b, float tolerance)
{
    float same = 0.0f, opposite = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        same = std::fmax(same, std::fabs(a[i] - b[i]));
        opposite = std::fmax(opposite, std::fabs(a[i] + b[i]));
    }
    if (same <= tolerance || opposite <= tolerance)
        return ::testing::AssertionSuccess();
    std::ostringstream text;
    text << "(" << a[0] << ", " << a[1] << ", " << a[2] << ", " << a[3] << ") and (" << b[0] << ", "
         << b[1] << ", " << b[2] << ", " << b[3] << ") differ by " << std::fmin(same, opposite)
         << " up to sign (tolerance " << tolerance << ")";
    return ::testing::AssertionFailure() << text.str();
}

// Largest component difference of two n-float arrays within tolerance.
inline ::testing::AssertionResult FloatsNear(const float* a, const float* b, int n, float tolerance)
{
    for (int i = 0; i < n; ++i)
    {
        if (!(std::fabs(a[i] - b[i]) <= tolerance))
            return ::testing::AssertionFailure()
                   << "component " << i << ": " << a[i] << " vs " << b[i] << " (tolerance " << tolerance << ")";
    }
    return ::testing::AssertionSuccess();
}

} // namespace TestSupport
