// The simplified fills, used while every segment is a full three-axis joint (only the root may
// translate) and no balance task is active: three rotation columns per segment, no DOF tests.
#include "OrientationTask.h"
#include "PositionTask.h"

namespace Zel
{

void OrientationTask::fillSimplified(uint32_t columnCount)
{
    if (silenced(columnCount))
        return;
    const Vec4 mask = activeAxisMask();
    writeErrors(bitAnd(orientationError(m_pSegment->frame().orientation, m_Target), mask));
    uint32_t remaining = walkLength();
    for (const Segment* s = m_pSegment; s && remaining; s = s->getParent(), --remaining)
    {
        if (!s->isActive())
            continue;
        const Frame& frame = s->frame();
        const uint32_t column = s->getDOFOffset();
        writeColumn(column, bitAnd(frame.axes[0], mask));
        writeColumn(column + 1, bitAnd(frame.axes[1], mask));
        writeColumn(column + 2, bitAnd(frame.axes[2], mask));
    }
}

void PositionTask::fillSimplified()
{
    const Segment* seg = m_pSegment;
    Vec4 p = seg->jointPosition();
    if (!m_PositionGoal)
    {
        // Without a position goal the task owns no entries, as in the full fill.
        if (m_pSolver)
            m_pSolver->reportReach(seg->chainDistance());
        return;
    }
    const Vec4* zmp = m_pSolver ? m_pSolver->activeZeroMomentPoint() : nullptr;
    if (!m_PoleVector)
    {
        p = add(p, rotate(seg->frame().orientation, m_TipOffset));
        if (m_pSolver)
            m_pSolver->reportReach(length3(m_TipOffset) + seg->chainDistance());
        if (zmp)
            p = add(p, *zmp);
        m_PositionError = pointError(p);
    }
    else
    {
        m_PositionError = poleVectorError(p, zmp);
    }
    const Vec4 mask = activeAxisMask();
    writeErrors(bitAnd(m_PositionError, mask));

    uint32_t remaining = walkLength();
    for (const Segment* s = seg; s && remaining; s = s->getParent(), --remaining)
    {
        if (!s->isActive())
            continue;
        const Frame& frame = s->frame();
        const Vec4 d = sub(s->jointPosition(), p);
        uint32_t column = s->getDOFOffset();
        writeColumn(column, bitAnd(cross(d, frame.axes[0]), mask));
        writeColumn(column + 1, bitAnd(cross(d, frame.axes[1]), mask));
        writeColumn(column + 2, bitAnd(cross(d, frame.axes[2]), mask));
        if (s->isTranslational() && !s->getParent())
        {
            // Only the root's active translation DOFs own columns.
            column += 3;
            for (uint32_t k = 0; k < 3; ++k)
                if (s->translationDOF(k))
                    writeColumn(column++, bitAnd(frame.axes[k], mask));
        }
    }
}

} // namespace Zel
