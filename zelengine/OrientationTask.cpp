// The orientation task: target and aim setters, error and the full fill.
#include "OrientationTask.h"

namespace Zel
{

namespace
{

// Aim vectors shorter than this are left unnormalised, so normalise3 never divides by a length
// near zero.
const float kTiny = 1e-9f;

} // namespace

// Three error rows, matching the three components orientationError returns; the priority is set
// separately in the body.
OrientationTask::OrientationTask(bool active, uint32_t priority, Segment* segment) : Task(3, active, segment)
{
    m_Priority = priority;
}

// m is turned into a quaternion and back into m_TargetMatrix, so the stored matrix is the pure
// rotation of that quaternion; m_Target stays as it was.
void OrientationTask::setTargetMatrix(const float* m)
{
    Vec4 q;
    quaternionFromMatrix(m, &q);
    quatToMatrix(q, m_TargetMatrix);
}

void OrientationTask::setTarget(const Vec4* q)
{
    if (!m_AimMode)
        m_Target = *q;
}

void OrientationTask::setAimAxis(float x, float y, float z)
{
    m_AimAxis = vec4(x, y, z);
    if (length3(m_AimAxis) >= kTiny)
        m_AimAxis = normalise3(m_AimAxis);
}

void OrientationTask::setAimDirection(float x, float y, float z)
{
    // The w lane of the old direction is kept. Outside aim mode only the direction is stored; in
    // aim mode a degenerate axis or direction sets the target to the current orientation, giving
    // zero error.
    m_AimDirection = withLane(vec4(x, y, z), 3, getW(m_AimDirection));
    if (!m_AimMode)
        return;
    if (length3(m_AimAxis) >= kTiny && length3(m_AimDirection) >= kTiny)
    {
        m_AimDirection = normalise3(m_AimDirection);
        m_pSegment->aimOrientation(&m_Target, &m_AimAxis, &m_AimDirection);
    }
    else
    {
        m_Target = m_pSegment->frame().orientation;
    }
}

void OrientationTask::setSimplifiedJacobian(bool on)
{
    m_SimplifiedJacobian = on;
    m_Dimension = 3;
}

bool OrientationTask::silenced(uint32_t columnCount)
{
    if (!m_Deferred || m_Released)
        return false;
    zeroErrors();
    clearRows(columnCount);
    return true;
}

void OrientationTask::fillJacobian(uint32_t columnCount, uint32_t)
{
    if (m_SimplifiedJacobian)
        fillSimplified(columnCount);
    else
        fillFull(columnCount);
}

void OrientationTask::fillFull(uint32_t columnCount)
{
    if (silenced(columnCount))
        return;
    const Vec4 mask = activeAxisMask();
    writeErrors(bitAnd(orientationError(m_pSegment->frame().orientation, m_Target), mask));
    uint32_t remaining = walkLength();
    // continue still runs --remaining, so inactive segments use up the walk: with walkLength 2 and
    // an inactive parent, only this segment's columns are written.
    for (const Segment* s = m_pSegment; s && remaining; s = s->getParent(), --remaining)
    {
        if (!s->isActive())
            continue;
        uint32_t column = s->getDOFOffset();
        for (uint32_t j = 0; j < 3; ++j)
        {
            if (!s->rotationDOF(j))
                continue;
            writeColumn(column, bitAnd(s->frame().axes[j], mask));
            ++column;
        }
    }
}

void OrientationTask::computeError()
{
    if (!m_Active)
    {
        zeroErrors();
        return;
    }
    writeActiveErrors(orientationError(m_pSegment->frame().orientation, m_Target));
}

void OrientationTask::resetTarget()
{
    m_Target = m_pSegment->frame().orientation;
}

} // namespace Zel
