// How a segment moves: forward kinematics, increments, retargeting and limit pulls, mass sums.
#include <cmath>

#include "SegmentO.h"

namespace Zel
{

namespace
{

// Rotation and translation increments below this are treated as no motion.
const float kTiny = 1e-9f;

} // namespace

void Segment::updateGlobalTransforms(const Frame* parentFrame, bool useTarget)
{
    // The joint is the parent's position plus the local translation, rotated by the parent's
    // orientation. useTarget swaps in m_TargetOrientation for m_LocalOrientation.
    m_JointPosition = add(parentFrame->position, rotate(parentFrame->orientation, m_LocalTranslation));
    const Vec4 g = quatMul(parentFrame->orientation, useTarget ? m_TargetOrientation : m_LocalOrientation);
    m_GlobalFrame.orientation = g;
    quatToAxes(g, m_GlobalFrame.axes);
    m_GlobalFrame.spare = zero4();
    m_GlobalFrame.position = m_JointPosition;
    m_GlobalCentreOfMass = add(m_JointPosition, rotate(g, m_CentreOfMassOffset));
    m_Dirty = false;
    // Chain distance adds up from the root. A segment at distance 0 with length 2 and stretch 0.5
    // gives each child 2.5 before the child recurses.
    const float distance = m_ChainDistance + m_Length + m_Stretch;
    for (Segment* c = m_pFirstChild; c; c = c->m_pNextSibling)
    {
        c->m_ChainDistance = distance;
        c->updateGlobalTransforms(&m_GlobalFrame, useTarget);
    }
}

void Segment::integrateDOFs()
{
    float inc[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Increments are read from the shared array at m_DofOffset, one for each enabled DOF:
    // rotations x, y, z, then translations x, y, z. Disabled DOFs stay zero.
    const float* source = m_pDofIncrements + m_DofOffset;
    for (int k = 0; k < 3; ++k)
        if (m_RotationDOF[k])
            inc[k] = *source++;
    for (int k = 0; k < 3; ++k)
        if (m_TranslationDOF[k])
            inc[3 + k] = *source++;

    // Only the rotation components are clamped, each on its own to ±m_MaxVelocity. Translation is
    // not limited.
    for (int k = 0; k < 3; ++k)
    {
        if (inc[k] > m_MaxVelocity)
            inc[k] = m_MaxVelocity;
        else if (inc[k] < -m_MaxVelocity)
            inc[k] = -m_MaxVelocity;
    }

    const Vec4 r = vec4(inc[0], inc[1], inc[2]);
    const float angle = length3(r);
    if (angle >= kTiny)
    {
        float sinHalf, cosHalf;
        sinCos(angle / 2.0f, &sinHalf, &cosHalf);
        // The rotation vector becomes a quaternion with angle |r| about r/|r|. It is applied on
        // the right, in the local frame, and renormalised so rounding does not build up.
        const Vec4 dq = withLane(scaled(normalise3(r), sinHalf), 3, cosHalf);
        m_LocalOrientation = normalise4(quatMul(m_LocalOrientation, dq));
        m_Dirty = true;
    }

    // The test uses the sum of the components, not the length, so an increment such as (0.1, -0.1,
    // 0) moves nothing.
    if (m_Translational && std::fabs(inc[3] + inc[4] + inc[5]) >= kTiny)
    {
        const Vec4 delta = vec4(inc[3], inc[4], inc[5]);
        if (m_FreeTranslation)
        {
            // A free translation moves the segment's own joint. Stretch is its distance from the
            // rest translation, and only non-root segments track it.
            m_LocalTranslation = add(m_LocalTranslation, rotate(m_LocalOrientation, delta));
            if (m_pParent)
                m_Stretch = length3(sub(m_LocalTranslation, m_RestTranslation));
        }
        else
        {
            // Otherwise the bone itself lengthens. The children's joints move by delta, the length
            // follows the bone vector, and the centre of mass shifts by half of delta.
            for (Segment* c = m_pFirstChild; c; c = c->m_pNextSibling)
            {
                c->m_LocalTranslation = add(c->m_LocalTranslation, delta);
                c->m_Dirty = true;
            }
            m_BoneVector = add(m_BoneVector, delta);
            m_Length = length3(m_BoneVector);
            m_CentreOfMassOffset = add(m_CentreOfMassOffset, scaled(delta, 0.5f));
        }
        m_Dirty = true;
    }
}

void Segment::applyRetargeting(float gain)
{
    const Vec4 rel = quatMul(conj(m_LocalOrientation), m_TargetOrientation);
    alignas(16) float r[4];
    _mm_store_ps(r, rel);
    // This is w times the xyz part of the relative rotation, which equals sin(θ)/2 along the axis.
    // A 90-degree error about x gives 0.707 × 0.707 = 0.5.
    const float s = gain * r[3] * m_RetargetingGain;
    float* out = m_pSecondaryVelocity + m_DofOffset;
    for (uint32_t k = 0; k < 3; ++k)
        if (m_RotationDOF[k])
            *out++ = s * m_AxisRetargetingGain[k] * r[k];
}

void Segment::applyLimits(float gain, float stretchGain, float* columnWeights)
{
    if (!m_LimitsEnabled)
    {
        if (m_Translational && m_StretchLimitsEnabled)
            applyStretchRows(nullptr, stretchGain, columnWeights);
        return;
    }

    // m_PullToRest is true only while no axis is limited. In that case the checks are skipped and
    // the pull heads for whatever m_LimitTarget last held.
    if (!m_PullToRest)
    {
        m_SwingViolated = false;
        m_RollViolated = false;
        // The projection axis, turned by the local orientation, is tested one component at a time
        // against the box in m_Limits[2c] and m_Limits[2c + 1]. The negated test also clamps NaN.
        const Vec4 axis = rotate(m_LocalOrientation, unitAxis(m_ProjectionAxis));
        float p[3] = {getX(axis), getY(axis), getZ(axis)};
        for (int c = 0; c < 3; ++c)
        {
            if (!m_AxisLimited[c])
                continue;
            if (!(p[c] >= m_Limits[2 * c]))
            {
                p[c] = m_Limits[2 * c];
                m_SwingViolated = true;
            }
            else if (p[c] > m_Limits[2 * c + 1])
            {
                p[c] = m_Limits[2 * c + 1];
                m_SwingViolated = true;
            }
        }
        const Vec4 clamped = vec4(p[0], p[1], p[2]);
        if (m_SwingViolated)
        {
            // A box that admits only the zero vector has no direction to swing to.
            if (m_LimitsEnforced && length3(clamped) >= kTiny)
            {
                // The new target turns the rest projection axis onto the clamped direction. If
                // limits are not enforced, m_LimitTarget keeps its earlier value.
                const Vec4 direction = normalise3(clamped);
                Vec4 arc;
                shortestArc(&arc, &m_RestProjectionAxis, &direction);
                m_LimitTarget = quatMul(arc, m_RestOrientation);
            }
        }
        else
        {
            // For a custom axis the orientation is first turned so that axis lies on z, and the
            // twist is then read about z.
            const float roll = m_RotationAxis == 3
                                   ? twistAngle(quatMul(m_CustomAxisArc, m_LocalOrientation), 2)
                                   : twistAngle(m_LocalOrientation, m_RotationAxis);
            // Inside the roll range the method returns before the stretch rows below, so this call
            // writes no limit pull and no stretch pull.
            if (!(roll > m_Limits[7] || !(roll >= m_Limits[6])))
                return;
            m_RollViolated = true;
            Vec4 arc;
            shortestArc(&arc, &m_RestProjectionAxis, &clamped);
            // The swing is within the box here, so clamped is the current direction. The target
            // keeps that swing and drops the excess roll.
            m_LimitTarget = quatMul(arc, m_RestOrientation);
        }
    }

    alignas(16) float rel[4];
    _mm_store_ps(rel, quatMul(conj(m_LocalOrientation), m_LimitTarget));
    const float s = rel[3] * m_LimitsGain;
    float* out = m_pSecondaryVelocity + m_DofOffset;
    for (uint32_t k = 0; k < 3; ++k)
        if (m_RotationDOF[k])
            *out++ += rel[k] * gain * s;

    if (m_Translational && m_StretchLimitsEnabled)
        applyStretchRows(nullptr, stretchGain, columnWeights);
}

// Root segments have no stretch rows. The columns start after this segment's rotation columns.
void Segment::applyStretchRows(float* velocities, float stretchGain, float* columnWeights)
{
    if (!m_pParent)
        return;
    const uint32_t column = m_DofOffset + activeRotationCount();
    float* velocity = (velocities ? velocities : m_pSecondaryVelocity) + column;
    float* weight = columnWeights ? columnWeights + column : nullptr;
    const Vec4 reference = m_FreeTranslation ? m_RestTranslation : m_RestBoneVector;
    const Vec4 current = m_FreeTranslation ? m_LocalTranslation : m_BoneVector;
    const float f = stretchGain * m_TranslationGain;
    for (uint32_t k = 0; k < 3; ++k)
    {
        if (!m_TranslationDOF[k])
            continue;
        const float d = lane(reference, k) - lane(current, k);
        *velocity++ = d * f;
        if (weight)
        {
            if (m_StretchLimitsEnforced)
            {
                // This is a cosine window floored at 0.01. For limits -1 and 1 the scale is π/2
                // and the centre is 0: d = 0 gives full weight, and d = 1 gives cos(-π/2) = 0,
                // which is raised to 0.01.
                const float w = std::cos(m_StretchCentre[k] - d * m_StretchScale[k]) * m_Weights[3 + k];
                *weight = w > 0.01f ? w : 0.01f;
            }
            // The weight pointer advances even when limits are not enforced, so it stays aligned
            // with the velocity columns.
            ++weight;
        }
    }
}

// The segment's own mass is excluded. Each child adds its mass plus, recursively, all of its
// descendants' mass.
float Segment::descendantMass() const
{
    float sum = 0.0f;
    for (const Segment* c = m_pFirstChild; c; c = c->m_pNextSibling)
    {
        sum += c->m_Mass;
        sum += c->descendantMass();
    }
    return sum;
}

void Segment::computeSubtreeMass(float totalMass)
{
    m_SubtreeMass = m_Mass + descendantMass();
    // The ratio is 0 when the total mass is zero or negative.
    m_MassRatio = totalMass > 0.0f ? m_SubtreeMass / totalMass : 0.0f;
}

void Segment::addDescendantMoments(Vec4* sum, Vec4 origin) const
{
    for (const Segment* c = m_pFirstChild; c; c = c->m_pNextSibling)
    {
        if (c->m_Mass != 0.0f)
            *sum = add(*sum, scaled(sub(c->m_GlobalCentreOfMass, origin), c->m_Mass));
        c->addDescendantMoments(sum, origin);
    }
}

void Segment::computeSubtreeCentreOfMass()
{
    // m_SubtreeMass comes from computeSubtreeMass, which must run first. A massless subtree gets a
    // zero centre.
    if (m_SubtreeMass == 0.0f)
    {
        m_SubtreeCentreOfMass = zero4();
        return;
    }
    Vec4 sum = scaled(sub(m_GlobalCentreOfMass, m_JointPosition), m_Mass);
    addDescendantMoments(&sum, m_JointPosition);
    // The result is mass-weighted and taken relative to this segment's joint, not to the world
    // origin.
    m_SubtreeCentreOfMass = xyz(_mm_div_ps(sum, splat(m_SubtreeMass)));
}

void Segment::sumChainLength(float* sum) const
{
    // Lengths are added to whatever *sum already holds, so the caller sets the starting value.
    for (const Segment* s = this; s; s = s->m_pParent)
        *sum += s->m_Length;
}

void Segment::updateStretchRatios(float factor)
{
    m_StretchRatio = 1.0f;
    if (factor > 0.0f && m_pFirstChild)
    {
        // Only the first child is measured. With a rest length of 2, a stretch of 0.5 and a factor
        // of 1, the ratio is 0.25, and that becomes the factor passed to the children.
        const Segment* c = m_pFirstChild;
        const float r = length3(c->m_RestTranslation);
        const float s = length3(sub(c->m_LocalTranslation, c->m_RestTranslation));
        if (r > 0.0f && s > 0.0f)
            m_StretchRatio = s / r / factor;
    }
    // When a ratio was computed, this equals stretch over rest length. When factor is 0 the ratio
    // stays 1 and this is 0.
    m_AccumulatedStretch = factor * m_StretchRatio;
    for (Segment* c = m_pFirstChild; c; c = c->m_pNextSibling)
        c->updateStretchRatios(m_StretchRatio);
}

void Segment::aimOrientation(Vec4* out, const Vec4* axis, const Vec4* direction) const
{
    const Vec4 g = m_GlobalFrame.orientation;
    const Vec4 a = normalise3(xyz(rotate(g, *axis)));
    Vec4 arc;
    // The arc turns the segment's axis, in world terms, onto direction, and it is applied on the
    // left of the global orientation. The result is therefore a global orientation.
    shortestArc(&arc, &a, direction);
    *out = quatMul(arc, g);
}

} // namespace Zel
