// What a segment or a task may ask of the solver it is bound to; the solver implements it.
#pragma once

#include "ZelMath.h"

namespace Zel
{

class Segment;
class Task;

class SolverLink
{
public:
    // Lay out columns and rows again before the next solve (the segment's DOF set changed).
    virtual void setNeedsRebuild() = 0;
    virtual void updateSegmentColumnWeights(Segment* segment) = 0;
    // Skeleton size and masses are to be measured again.
    virtual void invalidate() = 0;
    virtual void normaliseMasses() = 0;

    virtual void updateTaskRowWeights(Task* task) = 0;
    virtual void updateTaskRowDamping(Task* task) = 0;
    // The support forces are to be distributed again.
    virtual void setSupportDirty() = 0;
    // Keeps the largest reach reported during one iteration.
    virtual void reportReach(float reach) = 0;
    // The zero moment point while the solver has an active balance task, else null.
    virtual const Vec4* activeZeroMomentPoint() const = 0;
    // Global poses from the local ones, unless they are current.
    virtual void ensureForwardKinematics() = 0;

protected:
    ~SolverLink() = default;
};

} // namespace Zel
