// The public task interfaces: the common one and one per kind (position, orientation, balance).
#pragma once

#include <cstdint>

#include "ZelMath.h"

namespace Zel
{

class IKSegment;
class SolverLink;

// Every concrete task derives from Zel::Task and from its kind's interface, both of which
// inherit IKTask virtually: one IKTask per object, whose operations Zel::Task performs.
// Axis arguments are 0 to 2; others are ignored (getters answer 0 or false).
class IKTask
{
public:
    virtual ~IKTask() = default;

    virtual int32_t getFirstRow() const = 0;
    virtual uint32_t getRowBlock() const = 0;
    virtual uint32_t getDimension() const = 0;
    virtual uint32_t getActiveAxisCount() const = 0;
    virtual bool isActive() const = 0;
    virtual float getWeight() const = 0;
    virtual void setDepth(uint32_t depth) = 0;
    // -1: every segment up to the root.
    virtual int32_t getDepth() const = 0;
    virtual void setWeight(float w) = 0;
    virtual void setWeight(uint32_t axis, float w) = 0;
    virtual float getWeight(uint32_t axis) const = 0;
    // Clamped to [0.001, 2.0].
    virtual void setPrecision(float p) = 0;
    virtual void setPrecision(uint32_t axis, float p) = 0;
    virtual float getPrecision(uint32_t axis) const = 0;
    // The priority is the one given at creation; the setters do nothing.
    virtual void setPriority(uint32_t priority) = 0;
    virtual void setPriority(uint32_t axis, uint32_t priority) = 0;
    virtual uint32_t getPriority(uint32_t axis) const = 0;
    virtual uint32_t getPriority() const = 0;
    // Position task: x, y, z from p; balance task: its balance target; others: nothing.
    virtual void setTarget(const float* p) = 0;
    virtual void scaleTarget(float s) = 0;
    virtual void setActive(bool on, bool allAxes) = 0;
    virtual void setActiveAxes(bool x, bool y, bool z) = 0;
    virtual bool isAxisActive(uint32_t axis) const = 0;
    virtual bool isPositionTask() const = 0;
    virtual bool isOrientationTask() const = 0;
    virtual bool isForceTask() const = 0;
    virtual bool isSupportTask() const = 0;
    virtual bool isBalanceTask() const = 0;
    // Switches retargeting on (or limits, when off) for up to count segments toward the root.
    virtual void setRetargetingTask(bool on, int32_t count) = 0;
    virtual bool isRetargetingTask() const = 0;
    virtual IKSegment* getSegment() const = 0;
    virtual SolverLink* getSolver() const = 0;
    virtual void setUserData(uint64_t value) = 0;
    virtual uint64_t getUserData() const = 0;
    virtual bool isDeferred() const = 0;
    virtual IKTask* getDependentTask() const = 0;
    virtual IKTask* getSourceTask() const = 0;
};

class IKPositionTask : public virtual IKTask
{
public:
    using IKTask::setTarget;
    virtual void setTarget(float x, float y, float z) = 0;
    // All four floats.
    virtual void setTarget(const Vec4* target) = 0;
    virtual const Vec4* getTarget() const = 0;
    // The constrained point relative to the joint, in the segment's frame.
    virtual void setTipOffset(float x, float y, float z) = 0;
    virtual const Vec4* getTipOffset() const = 0;
    virtual void setForce(float x, float y, float z) = 0;
    virtual const Vec4* getForce() const = 0;
    virtual void setPositionTask(bool on) = 0;
    virtual void setForceTask(bool force, bool support) = 0;
    virtual void setSupportRatio(float ratio) = 0;
    virtual float getSupportRatio() const = 0;
    virtual void setBalanceMomentsActive(bool on) = 0;
    virtual const Vec4* getPositionError() const = 0;
    // force x joint position.
    virtual Vec4* getMoment(Vec4* out) const = 0;
    virtual void setPoleVector(bool on) = 0;
    virtual bool isPoleVector() const = 0;
    virtual void setHalfSpaceOnly(bool on) = 0;
    virtual bool isHalfSpaceOnly() const = 0;
    virtual void setClampTargetToHalfSpace(bool on) = 0;
    virtual bool isClampTargetToHalfSpace() const = 0;
    virtual void setHalfSpaceNormal(float x, float y, float z) = 0;
    virtual const Vec4* getHalfSpaceNormal() const = 0;
    virtual void setHalfSpacePoint(float x, float y, float z) = 0;
    virtual const Vec4* getHalfSpacePoint() const = 0;
};

class IKOrientationTask : public virtual IKTask
{
public:
    using IKTask::setTarget;
    // Row-major 4x4; keeps the matrix of its rotation, the target stays as it is.
    virtual void setTargetMatrix(const float* m) = 0;
    virtual void setTarget(float x, float y, float z, float w) = 0;
    // Ignored in aim mode.
    virtual void setTarget(const Vec4* q) = 0;
    virtual const Vec4* getTarget() const = 0;
    virtual void setAimAxis(float x, float y, float z) = 0;
    virtual const Vec4* getAimAxis() const = 0;
    virtual void setAimDirection(float x, float y, float z) = 0;
    virtual const Vec4* getAimDirection() const = 0;
    virtual void setAimMode(bool on) = 0;
    virtual bool isAimMode() const = 0;
};

class IKBalanceTask : public virtual IKTask
{
public:
    virtual void setBalanceTarget(float x, float y, float z) = 0;
    virtual void setBalanceOffset(float x, float y, float z) = 0;
    virtual const Vec4* getBalanceTarget() const = 0;
    virtual Vec4* getBalanceMoment(Vec4* out) = 0;
    virtual void setBalanceActive(bool on) = 0;
    virtual void setRootRelative(bool on) = 0;
    virtual void setMomentsActive(bool on) = 0;
    virtual void reservedOperation() = 0;
    virtual uint32_t getBalanceCount() const = 0;
    virtual void setGravityDirection(float x, float y, float z) = 0;
    virtual void setGravityAxis(int32_t axis) = 0;
    virtual const Vec4* getGravityDirection() const = 0;
    virtual bool isMomentsActive() const = 0;
    virtual bool isBalanceActive() const = 0;
};

} // namespace Zel
