// Rotation conversions and helpers of the engine's math layer that are too large to inline.
#include "ZelMath.h"

#include <cmath>

namespace Zel
{

// Column c of the 3x3 block is rotated axis c, so m[r * 4 + c] takes lane r of axes[c]. Row 3 and
// column 3 are all zero, including m[15].
void quatToMatrix(Vec4 q, float* m)
{
    alignas(16) Vec4 axes[3];
    quatToAxes(q, axes);
    alignas(16) float col[3][4];
    for (int c = 0; c < 3; ++c)
        _mm_store_ps(col[c], axes[c]);
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            m[r * 4 + c] = col[c][r];
        m[r * 4 + 3] = 0.0f;
    }
    for (int c = 0; c < 4; ++c)
        m[12 + c] = 0.0f;
}

Vec4 axisAngle(uint32_t axis, float angle)
{
    const float half = 0.5f * angle;
    // withLane writes sin(half) into lane axis & 3. Angle 0 gives (0, 0, 0, 1) for every axis.
    return withLane(vec4(0.0f, 0.0f, 0.0f, std::cos(half)), axis, std::sin(half));
}

float twistAngle(Vec4 q, uint32_t k)
{
    const float c = lane(q, k);
    const float w = getW(q);
    // When both components are zero, 1.0 is returned instead of calling atan2(0, 0).
    if (c == 0.0f && w == 0.0f)
        return 1.0f;
    // For q = axisAngle(2, 0.6), c = sin 0.3 and w = cos 0.3, so atan2 gives 0.3 and the result is
    // 0.6.
    return 2.0f * std::atan2(c, w);
}

void quaternionFromMatrix(const float* m, Vec4* out)
{
    auto at = [m](int r, int c) { return m[r * 4 + c]; };
    float q[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const float t = at(0, 0) + at(1, 1) + at(2, 2);
    if (t > 0.0f)
    {
        // s = sqrt(trace + 1) = 2w and f = 1 / (4w). For the identity, t = 3, s = 2, w = 1 and f =
        // 0.25, and the off-diagonal terms are zero.
        const float s = std::sqrt(t + 1.0f);
        const float f = 0.5f / s;
        q[3] = s / 2.0f;
        q[0] = (at(2, 1) - at(1, 2)) * f;
        q[1] = (at(0, 2) - at(2, 0)) * f;
        q[2] = (at(1, 0) - at(0, 1)) * f;
    }
    else
    {
        // The largest diagonal entry picks i, which keeps r away from zero. Because (i, j, k) is a
        // cyclic order, one set of sign formulas serves all three cases. For a half turn about z,
        // the diagonal is (-1, -1, 1): i = 2, r = 2, q[2] = 1 and the other components are 0.
        static const int next[3] = {1, 2, 0};
        int i = 0;
        if (at(1, 1) > at(0, 0))
            i = 1;
        if (at(2, 2) > at(i, i))
            i = 2;
        const int j = next[i];
        const int k = next[j];
        const float r = std::sqrt(at(i, i) - at(j, j) - at(k, k) + 1.0f);
        const float f = 0.5f / r;
        q[i] = r / 2.0f;
        q[3] = (at(k, j) - at(j, k)) * f;
        q[j] = (at(i, j) + at(j, i)) * f;
        q[k] = (at(i, k) + at(k, i)) * f;
    }
    *out = load4(q);
}

void shortestArc(Vec4* out, const Vec4* from, const Vec4* to)
{
    const float d = dot4(*from, *to);
    if (d >= 1.0f)
    {
        *out = identityQuat();
        return;
    }
    // s = sqrt(2(1 + d)) = 2cos(theta/2), and the cross product has length sin(theta), so dividing
    // leaves sin(theta/2). From x to y: d = 0 and s = sqrt 2, giving (0, 0, 0.7071, 0.7071).
    if (static_cast<double>(d) >= -0.999999)
    {
        const float s = std::sqrt(2.0f * (1.0f + d));
        Vec4 c = _mm_div_ps(cross(*from, *to), splat(s));
        *out = withLane(c, 3, s / 2.0f);
        return;
    }
    // Opposite directions: a half turn about any axis normal to from.
    Vec4 axis = cross(vec4(1.0f, 0.0f, 0.0f), *from);
    // This fallback applies when from is parallel to x. w stays 0, which is a half turn.
    if (length3(axis) < 1e-9f)
        axis = cross(vec4(0.0f, 1.0f, 0.0f), *from);
    *out = xyz(normalise3(axis));
}

} // namespace Zel
