// The public interface of one solver joint, through which callers configure and read segments.
#pragma once

#include <cstdint>

#include "Frame.h"
#include "JointLimits.h"
#include "ZelMath.h"

namespace Zel
{

// setParent takes the concrete Segment, so relinking the tree needs code that sees that class
// rather than this interface.
class Segment;
class SolverLink;

// Pointer results point into the segment and stay valid as long as it does. The orientation
// getters share one result slot per segment: the next such call on the segment overwrites it.
class IKSegment
{
public:
    // Virtual, so engineDelete on an IKSegment pointer runs the implementing class's destructor
    // and, the type being polymorphic, finds the block start through dynamic_cast<void*>.
    virtual ~IKSegment() = default;

    virtual void enableRetargeting(bool on, bool switchLimits) = 0;
    virtual bool isRetargetingEnabled() const = 0;
    virtual void setShadowPose(bool on) = 0;
    virtual bool isShadowPose() const = 0;
    virtual void enableLimits(bool on) = 0;
    virtual bool isLimitsEnabled() const = 0;
    virtual void enforceLimits(bool on) = 0;
    virtual bool isEnforceLimits() const = 0;
    virtual void enableStretchLimits(bool on) = 0;
    virtual bool isStretchLimitsEnabled() const = 0;
    virtual void enforceStretchLimits(bool on) = 0;
    virtual bool isEnforceStretchLimits() const = 0;
    virtual void resetTranslation(bool clearTranslationDOFs) = 0;
    virtual void setActiveDOFs(bool x, bool y, bool z, bool rotational) = 0;
    virtual bool isTranslational() const = 0;
    virtual void setTranslational(bool free, bool setDOFs) = 0;
    virtual bool isFreeTranslation() const = 0;
    virtual void setActive(bool on, bool allDOFs) = 0;
    virtual void setTargetOrientation(float x, float y, float z, float w) = 0;
    virtual const Vec4* getTargetOrientation() const = 0;
    virtual void setLocalOrientation(float x, float y, float z, float w) = 0;
    virtual void setLocalTranslation(float x, float y, float z) = 0;
    virtual void translate(float dx, float dy, float dz) = 0;
    virtual void setWeight(uint32_t index, float w) = 0;
    // Non-const because it writes the segment's shared orientation slot; copy the value before the
    // next orientation getter is called on this segment.
    virtual const Vec4* getLocalOrientation() = 0;
    virtual const Vec4* getOrientationFromRest() = 0;
    virtual const Vec4* getLocalTranslation() const = 0;
    virtual void setParent(Segment* parent) = 0;
    // Children form a chain: take getFirstChild, then getNextSibling from each child in turn.
    virtual IKSegment* getFirstChild() const = 0;
    virtual IKSegment* getNextSibling() const = 0;
    virtual IKSegment* getParent() const = 0;
    virtual void setRestOrientation(float x, float y, float z, float w) = 0;
    virtual void setRestTranslation(float x, float y, float z) = 0;
    // getDOFOffset is the segment's first Jacobian column: OrientationTask::fillFull writes one
    // column per active rotational DOF from there, skipping DOFs that are off without using a
    // column.
    virtual uint32_t getDOFCount() const = 0;
    virtual uint32_t getDOFOffset() const = 0;
    virtual uint32_t getIndex() const = 0;
    virtual SolverLink* getSolver() const = 0;
    virtual void setUserData(uint64_t value) = 0;
    virtual uint64_t getUserData() const = 0;
    // parentFrame is the parent's global frame, which the solver supplies for the root; a
    // default-constructed Frame has identity axes and orientation at the origin.
    virtual void updateGlobalTransforms(const Frame* parentFrame, bool useTarget) = 0;
    virtual const Vec4* getJointPosition() const = 0;
    virtual const Vec4* getFramePosition() const = 0;
    virtual const Frame* getGlobalFrame() const = 0;
    // Also writes the shared orientation slot, so a global and a local orientation of one segment
    // cannot both be held by pointer at once.
    virtual const Vec4* getGlobalOrientation() = 0;
    virtual const Vec4* getGlobalPosition() const = 0;
    virtual const Vec4* getSubtreeCentreOfMass() const = 0;
    // Row-major 4x4 with a zero fourth row and column.
    virtual const float* getGlobalRotationMatrix() = 0;
    virtual void setLimits(uint32_t axis, float min, float max) = 0;
    // Eight floats: (min, max) for x, y, z and roll (radians).
    virtual const float* getLimits() const = 0;
    // JointLimits come in degrees while getLimits reads back radians; a range such as -180 to 180
    // gives |min| + |max| = 360 > 359 and leaves its axis free.
    virtual void setJointLimits(const JointLimits* limits, bool fromRest) = 0;
    virtual void setRotationAxis(uint32_t axis, const float* custom) = 0;
    virtual void setProjectionAxis(uint32_t axis) = 0;
    virtual void setPullToRest(bool on) = 0;
    virtual void reservedOperation() = 0;
    virtual void setStretchLimits(uint32_t axis, float min, float max) = 0;
    // Six floats: (min, max) for x, y, z.
    virtual const float* getStretchLimits() const = 0;
    virtual void setLimitsGain(float g) = 0;
    virtual float getLimitsGain() const = 0;
    virtual void setRetargetingGain(uint32_t axis, float g) = 0;
    virtual void setRetargetingGain(float g) = 0;
    virtual float getRetargetingGain(uint32_t axis) const = 0;
    virtual float getRetargetingGain() const = 0;
    virtual void setTranslationGain(float g) = 0;
    virtual float getTranslationGain() const = 0;
    virtual float getLength() const = 0;
    virtual float getWeight(uint32_t index) const = 0;
    virtual void scale(float s) = 0;
    virtual void reset() = 0;
    virtual void setName(const char* name) = 0;
    virtual const Vec4* getRestTranslation() const = 0;
    virtual const Vec4* getRestOrientation() const = 0;
    virtual Vec4* getGlobalAxis(Vec4* out, uint32_t axis) = 0;
    virtual bool isRetargeting() const = 0;
    virtual bool isActive() const = 0;
    virtual bool isDOFActive(uint32_t i) const = 0;
    // A clean segment takes over its parent's dirty state.
    virtual bool isDirty() = 0;
    virtual const char* getName() const = 0;
    virtual float getMassRatio() const = 0;
    virtual void setMass(float m) = 0;
    virtual float getMass() const = 0;
    virtual void setMaxVelocity(float v) = 0;
    virtual float getMaxVelocity() const = 0;
    virtual void setCentreOfMassOffset(float x, float y, float z) = 0;
    virtual const Vec4* getCentreOfMassOffset() const = 0;
    virtual uint32_t getDepth() const = 0;
    virtual float getStretchRatio() const = 0;
    virtual float getAccumulatedStretch() const = 0;
};

} // namespace Zel
