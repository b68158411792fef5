// The position task: setters, error modes (plain, half space, pole vector) and the full fill.
#include "PositionTask.h"

#include "OrientationTask.h"

namespace Zel
{

namespace
{

// Lengths below this count as zero, so the code returns early instead of normalising a vector that
// has no direction.
const float kTiny = 1e-9f;
// Cosine between the limb's parts above which the limb counts as straight (about 8.6 degrees).
const float kStraightLimb = 0.98875f;

// Adds x, y, z of m into one column of the three moment rows.
void addMomentColumn(float* const* rows, uint32_t column, Vec4 m)
{
    // _mm_store_ps needs a 16-byte aligned target. Lane 3 is stored but never read, because only
    // the x, y and z rows exist.
    alignas(16) float f[4];
    _mm_store_ps(f, m);
    for (uint32_t i = 0; i < 3; ++i)
        rows[i][column] += f[i];
}

} // namespace

PositionTask::PositionTask(bool active, uint32_t priority, Segment* segment) : Task(3, active, segment)
{
    m_Priority = priority;
}

void PositionTask::setTarget(const float* p)
{
    // Only x, y and z change. The w lane of the old target is kept, so setting (1, 2, 3) on a
    // target whose w is 5 gives (1, 2, 3, 5).
    m_Target = withLane(vec4(p[0], p[1], p[2]), 3, getW(m_Target));
}

void PositionTask::setTarget(float x, float y, float z)
{
    m_Target = withLane(vec4(x, y, z), 3, getW(m_Target));
}

void PositionTask::momentNotice()
{
    // The solver is told to recompute its support data whenever force, goal flags or support ratio
    // change. Without a solver there is nothing to tell.
    if (m_pSolver)
        m_pSolver->setSupportDirty();
}

void PositionTask::setForce(float x, float y, float z)
{
    m_Force = vec4(x, y, z);
    momentNotice();
}

void PositionTask::setPositionTask(bool on)
{
    // The layout is marked only on a real change, because the position goal decides whether
    // fillFull writes error rows and Jacobian columns at all.
    if (on != m_PositionGoal)
        markLayout();
    m_PositionGoal = on;
    momentNotice();
}

void PositionTask::setForceTask(bool force, bool support)
{
    m_ForceGoal = force;
    m_SupportGoal = support;
    // m_ForceMoments needs both the force goal and balance moments. setBalanceMomentsActive sets
    // it the same way, so the two setters can be called in either order.
    m_ForceMoments = force && m_BalanceMomentsActive;
    momentNotice();
}

void PositionTask::setSupportRatio(float ratio)
{
    m_SupportRatio = ratio;
    momentNotice();
}

void PositionTask::setBalanceMomentsActive(bool on)
{
    m_BalanceMomentsActive = on;
    m_ForceMoments = m_ForceGoal && on;
}

Vec4* PositionTask::getMoment(Vec4* out) const
{
    *out = cross(m_Force, m_pSegment->jointPosition());
    return out;
}

void PositionTask::setSimplifiedJacobian(bool on)
{
    m_SimplifiedJacobian = on;
    // m_Dimension becomes 3 whether the flag is turned on or off.
    m_Dimension = 3;
}

Vec4 PositionTask::halfSpaceCorrection(Vec4 q)
{
    const Vec4 d = xyz(sub(q, m_HalfSpacePoint));
    const float length = length3(d);
    // The code returns zero when q sits on the plane point or the normal has no length. The normal
    // is then stored back as a unit vector, so later calls see it already normalised.
    if (length < kTiny)
        return zero4();
    if (length3(m_HalfSpaceNormal) < kTiny)
        return zero4();
    const Vec4 n = normalise3(xyz(m_HalfSpaceNormal));
    m_HalfSpaceNormal = n;
    // A non-negative cosine between q's direction from the plane point and the normal means q is
    // on or above the plane, so nothing is corrected.
    if (dot3(_mm_div_ps(d, splat(length)), n) >= 0.0f)
        return zero4();
    // For normal (0, 1, 0), plane point at the origin and q = (1, -2, 0), dot(n, d) = -2, so the
    // correction is (0, -2, 0): just the depth below the plane.
    const Vec4 correction = scaled(n, dot3(n, d));
    if (m_pDependentTask && !m_pDependentTask->isReleased())
    {
        // Any task may depend on this one; only an orientation task can aim.
        if (m_pDependentTask->isOrientationTask())
            static_cast<OrientationTask*>(m_pDependentTask)->setAimDirection(getX(n), getY(n), getZ(n));
        // The dependent task is released only while it is not yet released, so the aim direction
        // is set once, when the first non-zero correction appears.
        m_pDependentTask->setReleased(true);
    }
    return correction;
}

Vec4 PositionTask::pointError(Vec4 p)
{
    Vec4 e;
    // Clamp mode lifts the target onto the plane before comparing. Half-space-only mode pushes p
    // back up and gives zero error above the plane. Otherwise the error is the plain difference
    // between target and p.
    if (m_ClampTargetToHalfSpace)
        e = sub(sub(m_Target, p), halfSpaceCorrection(m_Target));
    else if (m_HalfSpaceOnly)
        e = negate(halfSpaceCorrection(p));
    else
        e = sub(m_Target, p);
    return xyz(e);
}

Vec4 PositionTask::poleVectorError(Vec4 joint, const Vec4* zmp) const
{
    const Segment* parent = m_pSegment->getParent();
    const Segment* child = m_pSegment->getFirstChild();
    // Without a parent and a child there is no bend, and so no limb plane. The same holds for a
    // bone of zero length.
    if (!parent || !child)
        return zero4();
    const Vec4 a = sub(joint, parent->jointPosition());
    const Vec4 b = sub(child->jointPosition(), joint);
    if (length3(a) < kTiny || length3(b) < kTiny)
        return zero4();
    const Vec4 aUnit = normalise3(xyz(a));
    const Vec4 bUnit = normalise3(xyz(b));
    // The negated test also returns zero when the cosine is NaN.
    if (!(dot3(aUnit, bUnit) <= kStraightLimb))
        return zero4();
    Vec4 toTarget = xyz(sub(m_Target, joint));
    // Subtracting the zero moment point compares target and joint in the same coordinates, which
    // is what fillFull does with p + zmp.
    if (zmp)
        toTarget = sub(toTarget, xyz(*zmp));
    // Scaled by the squared sine of the bend: n is not normalised again.
    const Vec4 n = cross(aUnit, bUnit);
    return scaled(n, dot3(n, toTarget));
}

void PositionTask::fillJacobian(uint32_t, uint32_t rowCount)
{
    // The column count is not used by either fill.
    if (m_SimplifiedJacobian)
        fillSimplified();
    else
        fillFull(rowCount);
}

void PositionTask::fillFull(uint32_t rowCount)
{
    const Segment* seg = m_pSegment;
    const Vec4 joint = seg->jointPosition();
    // The constrained point, in the solve's coordinates (shifted by the zero moment point).
    Vec4 p = joint;
    const Vec4* zmp = m_pSolver ? m_pSolver->activeZeroMomentPoint() : nullptr;
    if (!m_PositionGoal)
    {
        // Without a position goal no error rows are written, and only the reach along the chain is
        // reported.
        if (m_pSolver)
            m_pSolver->reportReach(seg->chainDistance());
    }
    else
    {
        Vec4 e;
        if (!m_PoleVector)
        {
            // The tip offset is given in the segment's frame, so it is rotated by the segment's
            // orientation before it is added to the joint.
            p = add(p, rotate(seg->frame().orientation, m_TipOffset));
            if (m_pSolver)
                m_pSolver->reportReach(length3(m_TipOffset) + seg->chainDistance());
            // Targets are in world coordinates; the lever arms below are not.
            e = pointError(zmp ? add(p, *zmp) : p);
        }
        else
        {
            // Pole-vector mode measures from the joint itself. The tip offset is ignored and no
            // reach is reported.
            e = poleVectorError(p, zmp);
        }
        m_PositionError = e;
        // m_PositionError keeps the unmasked error; only the written rows are masked.
        writeErrors(bitAnd(e, activeAxisMask()));
    }

    const Vec4 mask = activeAxisMask();
    // The moment's force acts at the joint (getMoment), so its columns move with the joint.
    float* const* momentRows = m_ForceMoments ? m_pJacobianRows + (rowCount - 3) : nullptr;
    uint32_t remaining = walkLength();
    // remaining drops for inactive segments too, so walkLength counts every segment visited, not
    // only the active ones.
    for (const Segment* s = seg; s && remaining; s = s->getParent(), --remaining)
    {
        if (!s->isActive())
            continue;
        const Frame& frame = s->frame();
        // The column r × axis is the velocity of p under a unit rotation about the axis through
        // s's joint.
        const Vec4 r = sub(s->jointPosition(), p);
        const Vec4 toJoint = sub(s->jointPosition(), joint);
        // Columns run from the DOF offset: enabled rotations first, then enabled translations.
        // This is the order in which integrateDOFs reads increments back.
        uint32_t column = s->getDOFOffset();
        for (uint32_t j = 0; j < 3; ++j)
        {
            if (!s->rotationDOF(j))
                continue;
            const Vec4 v = cross(r, frame.axes[j]);
            if (m_PositionGoal)
                writeColumn(column, bitAnd(v, mask));
            if (momentRows)
                addMomentColumn(momentRows, column, cross(cross(toJoint, frame.axes[j]), m_Force));
            ++column;
        }
        if (!s->isTranslational())
            continue;
        for (uint32_t j = 0; j < 3; ++j)
        {
            if (!s->translationDOF(j))
                continue;
            // A translation moves every point by the same amount, so the column is the axis
            // itself.
            if (m_PositionGoal)
                writeColumn(column, bitAnd(frame.axes[j], mask));
            if (momentRows)
                addMomentColumn(momentRows, column, cross(frame.axes[j], m_Force));
            ++column;
        }
    }
}

void PositionTask::computeError()
{
    if (!m_Active || !m_PositionGoal)
    {
        // An inactive task, or one with no position goal, writes zero errors.
        zeroErrors();
        return;
    }
    // Unlike fillFull, this error leaves out the tip offset and the zero moment point.
    m_PositionError = xyz(sub(m_Target, m_pSegment->frame().position));
    writeActiveErrors(m_PositionError);
}

void PositionTask::resetTarget()
{
    // The target is shifted by the active zero moment point, which puts it in the same coordinates
    // that pointError compares against.
    m_Target = m_pSegment->frame().position;
    if (m_pSolver)
        if (const Vec4* zmp = m_pSolver->activeZeroMomentPoint())
            m_Target = add(m_Target, *zmp);
}

} // namespace Zel
