// The segment's limit setters and the conversion of Euler ranges into its limit box and roll range.
#include <cmath>

#include "SegmentO.h"

namespace Zel
{

namespace
{

const float kDegree = 0.017453292f; // pi / 180
const float kPi = 3.1415927f;

// The component of v with the largest magnitude; ties go to x, then y.
uint32_t dominantComponent(Vec4 v)
{
    const float c[3] = {std::fabs(getX(v)), std::fabs(getY(v)), std::fabs(getZ(v))};
    // Comparisons are strict, so on a tie the earlier component wins.
    uint32_t best = 0;
    if (c[1] > c[best])
        best = 1;
    if (c[2] > c[best])
        best = 2;
    return best;
}

bool rangeOnOneSide(float min, float max)
{
    // Examples: [10, 30] and [-30, -10] count as one-sided, while [0, 30] and [-30, 0] do not,
    // since they already touch zero.
    return (min >= 0.0f && max >= 0.0f && min != 0.0f) || (min < 0.0f && max < 0.0f);
}

} // namespace

void Segment::setRollPair(float minDegrees, float maxDegrees, float offset)
{
    // The bounds are converted from degrees to radians and shifted by the rest twist.
    m_Limits[6] = minDegrees * kDegree + offset;
    m_Limits[7] = maxDegrees * kDegree + offset;
}

float Segment::restTwistOffset() const
{
    // A custom rotation axis reads w in place of an axis component; setRotationAxis fixes it up.
    return twistAngle(m_RestOrientation, m_RotationAxis);
}

void Segment::setLimits(uint32_t axis, float min, float max)
{
    if (axis <= 2)
    {
        // Swing bounds are components of a direction, in the range [-1, 1]. They are always
        // stored, but an axis is flagged only when its range is narrower than [-1, 1]. Nothing
        // here clears a flag.
        m_Limits[2 * axis] = min;
        m_Limits[2 * axis + 1] = max;
        if (min > -1.0f || !(max >= 1.0f))
        {
            m_AxisLimited[axis] = true;
            m_LimitsEnabled = true;
        }
    }
    else if (axis == 3)
    {
        if (min > -180.0f || !(max >= 180.0f))
        {
            // Roll bounds are stored, and kept in degrees, only when narrower than ±180.
            // setRotationAxis rebuilds the radian pair from these degrees.
            setRollPair(min, max, restTwistOffset());
            m_AxisLimited[3] = true;
            m_RollLimitDegrees[0] = min;
            m_RollLimitDegrees[1] = max;
        }
    }
    else
    {
        return;
    }
    // This runs after any accepted axis, so pulling to rest stays on only until some axis is
    // limited.
    m_PullToRest = !(m_AxisLimited[0] || m_AxisLimited[1] || m_AxisLimited[2] || m_AxisLimited[3]);
}

void Segment::setRotationAxis(uint32_t axis, const float* custom)
{
    float offset;
    if (axis <= 2)
    {
        m_RotationAxis = axis;
        m_CustomAxis = unitAxis(axis);
        offset = twistAngle(m_RestOrientation, axis);
    }
    else if (axis == 3 && custom)
    {
        const Vec4 given = vec4(custom[0], custom[1], custom[2]);
        if (!(length3(given) >= 1e-9f))
            return; // no direction to twist about
        m_CustomAxis = normalise3(given);
        m_RotationAxis = 3;
        const Vec4 z = vec4(0.0f, 0.0f, 1.0f);
        // The arc maps the custom axis onto z, so the twist about the custom axis can be read as a
        // twist about z.
        shortestArc(&m_CustomAxisArc, &m_CustomAxis, &z);
        offset = twistAngle(quatMul(m_CustomAxisArc, m_RestOrientation), 2);
    }
    else
    {
        return;
    }
    // The roll pair is rebuilt from the stored degrees using the new axis's rest twist.
    setRollPair(m_RollLimitDegrees[0], m_RollLimitDegrees[1], offset);
}

void Segment::setProjectionAxis(uint32_t axis)
{
    if (axis > 2)
        return;
    m_ProjectionAxis = axis;
    m_RestProjectionAxis = rotate(m_RestOrientation, unitAxis(axis));
    // The limit target goes back to the rest orientation, which is what the pull heads for while
    // no axis is limited.
    m_LimitTarget = m_RestOrientation;
}

void Segment::setStretchLimits(uint32_t axis, float min, float max)
{
    if (axis > 2)
        return;
    if (max > min)
    {
        m_StretchLimits[2 * axis] = min;
        m_StretchLimits[2 * axis + 1] = max;
        // The range width maps to π, and the centre is the negated midpoint: for 0.2 to 1.0, the
        // scale is π/0.8 and the centre is -0.6.
        m_StretchScale[axis] = kPi / (max - min);
        m_StretchCentre[axis] = -(min + max) / 2.0f;
    }
    else
    {
        // With zero scale and zero centre, applyStretchRows gets cos(0) = 1, so the axis keeps its
        // full weight.
        m_StretchLimits[2 * axis] = 0.0f;
        m_StretchLimits[2 * axis + 1] = 0.0f;
        m_StretchScale[axis] = 0.0f;
        m_StretchCentre[axis] = 0.0f;
    }
}

void Segment::setJointLimits(const JointLimits* limits, bool fromRest)
{
    if (!limits)
        return;
    // A twist axis outside 0 to 2 falls back to 0. a and b are the other two axes in ascending
    // order: for t = 1 they are 0 and 2.
    const uint32_t t = (limits->twistAxis >= 0 && limits->twistAxis <= 2) ? static_cast<uint32_t>(limits->twistAxis) : 0;
    const uint32_t a = t == 0 ? 1 : 0;
    const uint32_t b = t == 2 ? 1 : 2;
    float lo[3] = {limits->minX, limits->minY, limits->minZ};
    float hi[3] = {limits->maxX, limits->maxY, limits->maxZ};
    bool freeAxis[3];
    for (int i = 0; i < 3; ++i)
        freeAxis[i] = std::fabs(lo[i]) + std::fabs(hi[i]) > 359.0f;

    // The box bounds the twist axis's direction; it starts unrestricted.
    float boxMin[3] = {-1.0f, -1.0f, -1.0f};
    float boxMax[3] = {1.0f, 1.0f, 1.0f};
    uint32_t rollAxis = t;

    // When both swing ranges are free, the box stays at full size and only the twist range limits
    // the joint, about axis t.
    if (!(freeAxis[a] && freeAxis[b]))
    {
        // dominant[i] is the component that Euler axis i mostly points along after rotation, which
        // is how Euler axes map onto box components.
        Vec4 q = fromRest ? m_RestOrientation : m_LocalOrientation;
        uint32_t dominant[3];
        for (uint32_t i = 0; i < 3; ++i)
            dominant[i] = dominantComponent(rotate(q, unitAxis(i)));

        // Turn a one-sided range so that it starts at zero.
        for (uint32_t i = 0; i < 3; ++i)
        {
            if (i == t || !rangeOnOneSide(lo[i], hi[i]))
                continue;
            float n;
            // Only the first one-sided swing range is shifted. [10, 40] becomes [0, 30], with q
            // turned 10 degrees about that axis. [-40, -10] becomes [-30, 0], with q turned -10
            // degrees.
            if (std::fabs(lo[i]) >= std::fabs(hi[i]))
            {
                n = hi[i];
                lo[i] -= n;
                hi[i] = 0.0f;
            }
            else
            {
                n = lo[i];
                hi[i] -= n;
                lo[i] = 0.0f;
            }
            q = quatMul(q, axisAngle(i, n * kDegree));
            break;
        }

        // The twist axis's direction at the four swing extremes: v[swing][0 min, 1 max].
        const uint32_t swing[2] = {a, b};
        const Vec4 twist = unitAxis(t);
        float v[2][2][3];
        for (int s = 0; s < 2; ++s)
        {
            const uint32_t j = swing[s];
            const float bound[2] = {lo[j], hi[j]};
            for (int e = 0; e < 2; ++e)
            {
                const Vec4 d = rotate(quatMul(q, axisAngle(j, bound[e] * kDegree)), twist);
                v[s][e][0] = getX(d);
                v[s][e][1] = getY(d);
                v[s][e][2] = getZ(d);
            }
        }

        bool minFixed[3] = {false, false, false};
        bool maxFixed[3] = {false, false, false};
        auto fixBoth = [&](uint32_t c) { minFixed[c] = maxFixed[c] = true; };
        // A free swing axis pins both box sides of the other swing axis's component and of the
        // twist axis's component at ±1.
        if (freeAxis[a])
        {
            fixBoth(dominant[b]);
            fixBoth(dominant[t]);
        }
        if (freeAxis[b])
        {
            fixBoth(dominant[a]);
            fixBoth(dominant[t]);
        }
        auto fixMin = [&](uint32_t c) {
            if (!minFixed[c])
            {
                boxMin[c] = -1.0f;
                minFixed[c] = true;
            }
        };
        auto fixMax = [&](uint32_t c) {
            if (!maxFixed[c])
            {
                boxMax[c] = 1.0f;
                maxFixed[c] = true;
            }
        };

        // Components that the swing sweeps round the full circle reach the edge of the box.
        const Vec4 w = rotate(q, twist);
        for (uint32_t c = 0; c < 3; ++c)
        {
            for (int s = 0; s < 2; ++s)
            {
                const uint32_t j = swing[s];
                if (c == dominant[j] || (minFixed[c] && maxFixed[c]))
                    continue;
                const float m = v[s][0][c];
                const float M = v[s][1][c];
                const bool mPositive = m >= 0.0f;
                const bool MPositive = M >= 0.0f;
                // If the component keeps its sign at both extremes and every other component does
                // too, the extremes bound it. Otherwise the sweep's width decides which side
                // reaches ±1.
                if (mPositive == MPositive)
                {
                    bool othersAgree = true;
                    for (uint32_t o = 0; o < 3; ++o)
                        if (o != c && (v[s][0][o] >= 0.0f) != (v[s][1][o] >= 0.0f))
                            othersAgree = false;
                    if (othersAgree)
                        continue;
                    const float width = std::fabs(hi[j] - lo[j]);
                    if ((mPositive && width >= 180.0f) || (!mPositive && width < 180.0f))
                        fixMin(c);
                    else
                        fixMax(c);
                }
                else
                {
                    // A sign change with a bound beyond 90 degrees on w's side carries the sweep
                    // over that pole, so that side is pinned at ±1.
                    const bool wPositive = lane(w, c) >= 0.0f;
                    if ((std::fabs(lo[j]) > 90.0f && wPositive == mPositive) ||
                        (std::fabs(hi[j]) > 90.0f && wPositive == MPositive))
                    {
                        if (wPositive)
                            fixMax(c);
                        else
                            fixMin(c);
                    }
                }
            }
        }

        // Sides that are not pinned take the smallest and largest value over the four swing
        // extremes.
        for (uint32_t c = 0; c < 3; ++c)
        {
            const float values[4] = {v[0][0][c], v[0][1][c], v[1][0][c], v[1][1][c]};
            float smallest = values[0], largest = values[0];
            for (float value : values)
            {
                smallest = value < smallest ? value : smallest;
                largest = value > largest ? value : largest;
            }
            if (!minFixed[c])
                boxMin[c] = smallest;
            if (!maxFixed[c])
                boxMax[c] = largest;
        }

        // Repairs: no empty range and no bound exactly at zero.
        for (uint32_t c = 0; c < 3; ++c)
        {
            if (boxMin[c] == boxMax[c])
            {
                // Equal bounds at 1 or -1 are opened slightly inward, and equal bounds at 0 become
                // ±0.015. Other equal values are left as they are.
                if (boxMin[c] == 1.0f)
                    boxMin[c] = 0.9998f;
                else if (boxMin[c] == -1.0f)
                    boxMax[c] = -0.9998f;
                else if (boxMin[c] == 0.0f)
                {
                    boxMin[c] = -0.015f;
                    boxMax[c] = 0.015f;
                }
            }
            else if (boxMin[c] == 0.0f)
                boxMin[c] = 0.0001f;
            else if (boxMax[c] == 0.0f)
                boxMax[c] = 0.0001f;
        }
        // Roll is measured about the component the twist axis mostly points along.
        rollAxis = dominant[t];
    }

    // setLimits flags an axis only if its box side is narrower than [-1, 1]. The twist range was
    // never shifted, because the shift loop skips t.
    setLimits(0, boxMin[0], boxMax[0]);
    setLimits(1, boxMin[1], boxMax[1]);
    setLimits(2, boxMin[2], boxMax[2]);
    setLimits(3, lo[t], hi[t]);
    setProjectionAxis(t);
    // This runs last and rebuilds m_Limits[6] and m_Limits[7] with rollAxis's offset, replacing
    // the pair that setLimits(3) wrote with the previous axis's offset.
    setRotationAxis(rollAxis, nullptr);
}

} // namespace Zel
