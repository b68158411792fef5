// Zel::Segment, the solver's joint: local and global pose, DOFs, retargeting, limits, stretch, mass.
#pragma once

#include <cstdint>

#include "EngineString.h"
#include "Frame.h"
#include "IKSegment.h"
#include "SolverLink.h"
#include "ZelMath.h"

namespace Zel
{

// One joint in a tree linked by parent, first-child and next-sibling pointers. It holds three
// rotation and three translation DOF flags, whose count and offset place its columns in the
// solver.
class Segment final : public IKSegment
{
public:
    // Storage only (the segment array's slots), until a constructed segment is copied in.
    Segment();
    // The solver's setup passes (3, false): three rotation DOFs. dofCount is recounted.
    Segment(uint32_t dofCount, bool translational);
    // Copies are memberwise: a copy shares the source's parent, child, sibling and solver pointers
    // unchanged.
    Segment(const Segment&) = default;
    Segment& operator=(const Segment&) = default;
    ~Segment() override = default;

    // IKSegment
    void enableRetargeting(bool on, bool switchLimits) override;
    // Also true under shadow pose, which is retargeting at a low gain.
    bool isRetargetingEnabled() const override { return m_RetargetingEnabled || m_ShadowPose; }
    void setShadowPose(bool on) override;
    bool isShadowPose() const override { return m_ShadowPose; }
    void enableLimits(bool on) override;
    bool isLimitsEnabled() const override { return m_LimitsEnabled; }
    void enforceLimits(bool on) override { m_LimitsEnforced = on; }
    bool isEnforceLimits() const override { return m_LimitsEnforced; }
    void enableStretchLimits(bool on) override;
    // Always false for a root, whatever was stored.
    bool isStretchLimitsEnabled() const override { return m_pParent && m_StretchLimitsEnabled; }
    void enforceStretchLimits(bool on) override { m_StretchLimitsEnforced = on; }
    bool isEnforceStretchLimits() const override { return m_StretchLimitsEnforced; }
    void resetTranslation(bool clearTranslationDOFs) override;
    void setActiveDOFs(bool x, bool y, bool z, bool rotational) override;
    bool isTranslational() const override { return m_Translational; }
    void setTranslational(bool free, bool setDOFs) override;
    bool isFreeTranslation() const override { return m_FreeTranslation; }
    void setActive(bool on, bool allDOFs) override;
    void setTargetOrientation(float x, float y, float z, float w) override;
    const Vec4* getTargetOrientation() const override { return &m_TargetOrientation; }
    void setLocalOrientation(float x, float y, float z, float w) override;
    void setLocalTranslation(float x, float y, float z) override;
    void translate(float dx, float dy, float dz) override;
    void setWeight(uint32_t index, float w) override;
    const Vec4* getLocalOrientation() override;
    const Vec4* getOrientationFromRest() override;
    const Vec4* getLocalTranslation() const override { return &m_LocalTranslation; }
    void setParent(Segment* parent) override;
    Segment* getFirstChild() const override { return m_pFirstChild; }
    Segment* getNextSibling() const override { return m_pNextSibling; }
    Segment* getParent() const override { return m_pParent; }
    void setRestOrientation(float x, float y, float z, float w) override;
    void setRestTranslation(float x, float y, float z) override;
    uint32_t getDOFCount() const override { return m_DofCount; }
    uint32_t getDOFOffset() const override { return m_DofOffset; }
    uint32_t getIndex() const override { return m_Index; }
    SolverLink* getSolver() const override { return m_pSolver; }
    void setUserData(uint64_t value) override { m_UserData = value; }
    uint64_t getUserData() const override { return m_UserData; }
    void updateGlobalTransforms(const Frame* parentFrame, bool useTarget) override;
    const Vec4* getJointPosition() const override { return &m_JointPosition; }
    const Vec4* getFramePosition() const override { return &m_GlobalFrame.position; }
    const Frame* getGlobalFrame() const override { return &m_GlobalFrame; }
    const Vec4* getGlobalOrientation() override;
    // Returns the joint position, the same as getJointPosition, not the frame position.
    const Vec4* getGlobalPosition() const override { return &m_JointPosition; }
    const Vec4* getSubtreeCentreOfMass() const override { return &m_SubtreeCentreOfMass; }
    const float* getGlobalRotationMatrix() override;
    void setLimits(uint32_t axis, float min, float max) override;
    const float* getLimits() const override { return m_Limits; }
    void setJointLimits(const JointLimits* limits, bool fromRest) override;
    void setRotationAxis(uint32_t axis, const float* custom) override;
    void setProjectionAxis(uint32_t axis) override;
    void setPullToRest(bool on) override;
    // Does nothing.
    void reservedOperation() override {}
    void setStretchLimits(uint32_t axis, float min, float max) override;
    const float* getStretchLimits() const override { return m_StretchLimits; }
    void setLimitsGain(float g) override { m_LimitsGain = g; }
    float getLimitsGain() const override { return m_LimitsGain; }
    void setRetargetingGain(uint32_t axis, float g) override;
    // The overall gain, separate from the three per-axis gains.
    void setRetargetingGain(float g) override { m_RetargetingGain = g; }
    float getRetargetingGain(uint32_t axis) const override;
    float getRetargetingGain() const override { return m_RetargetingGain; }
    void setTranslationGain(float g) override { m_TranslationGain = g; }
    float getTranslationGain() const override { return m_TranslationGain; }
    float getLength() const override { return m_Length; }
    // An out-of-range index reads as 0.
    float getWeight(uint32_t index) const override { return index < 6 ? m_Weights[index] : 0.0f; }
    void scale(float s) override;
    void reset() override;
    void setName(const char* name) override;
    const Vec4* getRestTranslation() const override { return &m_RestTranslation; }
    const Vec4* getRestOrientation() const override { return &m_RestOrientation; }
    Vec4* getGlobalAxis(Vec4* out, uint32_t axis) override;
    bool isRetargeting() const override { return m_RetargetingEnabled || m_ShadowPose; }
    bool isActive() const override { return m_Active; }
    bool isDOFActive(uint32_t i) const override;
    bool isDirty() override;
    const char* getName() const override { return m_Name.c_str(); }
    float getMassRatio() const override { return m_MassRatio; }
    void setMass(float m) override;
    float getMass() const override { return m_Mass; }
    void setMaxVelocity(float v) override { m_MaxVelocity = v; }
    float getMaxVelocity() const override { return m_MaxVelocity; }
    void setCentreOfMassOffset(float x, float y, float z) override;
    const Vec4* getCentreOfMassOffset() const override { return &m_CentreOfMassOffset; }
    uint32_t getDepth() const override;
    float getStretchRatio() const override { return m_StretchRatio; }
    float getAccumulatedStretch() const override { return m_AccumulatedStretch; }

    // Solver side: layout and binding.
    void setIndex(uint32_t index) { m_Index = index; }
    void setDOFOffset(uint32_t offset) { m_DofOffset = offset; }
    // Read by enableRetargeting and enableLimits. When false, enabling limits turns retargeting
    // off, and disabling retargeting can turn limits back on.
    void setAllowLimitsWithRetargeting(bool on) { m_AllowLimitsWithRetargeting = on; }
    void bindToSolver(SolverLink* solver, uint8_t* layoutDirtyFlag, float* dofIncrements,
                      float* secondaryVelocity);
    void setBoneVector(Vec4 v);

    // Solver side: one iteration.
    void integrateDOFs();
    void applyRetargeting(float gain);
    void applyLimits(float gain, float stretchGain, float* columnWeights);
    // Null velocities: at the segment's first translation column of the secondary velocities.
    void applyStretchRows(float* velocities, float stretchGain, float* columnWeights);

    // Solver side: sums over the subtree or the chain of ancestors.
    void computeSubtreeMass(float totalMass);
    void computeSubtreeCentreOfMass();
    void sumChainLength(float* sum) const;
    void updateStretchRatios(float factor);

    // Appends this segment's section of the settings file; write failures are not reported.
    void dump(const char* path) const;

    // The current global orientation turned the shortest way so that axis points along direction.
    void aimOrientation(Vec4* out, const Vec4* axis, const Vec4* direction) const;

    // Reads for the tasks and the solver.
    const Frame& frame() const { return m_GlobalFrame; }
    Vec4 jointPosition() const { return m_JointPosition; }
    float chainDistance() const { return m_ChainDistance; }
    bool rotationDOF(uint32_t k) const { return m_RotationDOF[k]; }
    bool translationDOF(uint32_t k) const { return m_TranslationDOF[k]; }
    uint32_t activeRotationCount() const;
    Vec4 boneVector() const { return m_BoneVector; }
    float stretch() const { return m_Stretch; }
    Vec4 limitTarget() const { return m_LimitTarget; }
    Vec4 localOrientation() const { return m_LocalOrientation; }
    Vec4 globalCentreOfMass() const { return m_GlobalCentreOfMass; }
    float subtreeMass() const { return m_SubtreeMass; }
    // The index is masked to 0..3, with 3 being roll. For example, 5 reads entry 1.
    bool isAxisLimited(uint32_t axis) const { return m_AxisLimited[axis & 3]; }
    bool isPullToRest() const { return m_PullToRest; }
    bool swingViolated() const { return m_SwingViolated; }
    bool rollViolated() const { return m_RollViolated; }
    uint32_t projectionAxis() const { return m_ProjectionAxis; }
    uint32_t rotationAxis() const { return m_RotationAxis; }
    Vec4 customAxis() const { return m_CustomAxis; }
    Vec4 restProjectionAxis() const { return m_RestProjectionAxis; }
    const float* rollLimitDegrees() const { return m_RollLimitDegrees; }
    // Reads only this segment's flag, unlike isDirty, which also asks ancestors.
    bool isDirtyFlagSet() const { return m_Dirty; }
    bool retargetingFlag() const { return m_RetargetingEnabled; }
    bool allowsLimitsWithRetargeting() const { return m_AllowLimitsWithRetargeting; }

private:
    void markDirty() { m_Dirty = true; }
    void markLayout();
    void recountDOFs();
    float descendantMass() const;
    void addDescendantMoments(Vec4* sum, Vec4 origin) const;
    void setRollPair(float minDegrees, float maxDegrees, float offset);
    float restTwistOffset() const;

    // Identity and tree
    EngineString m_Name;
    // The slot in the solver's segment array; dumpSettings uses the array position for its
    // headers.
    uint32_t m_Index = 0;
    // Tree links. The first child is the newest attached, and siblings form a singly linked list.
    Segment* m_pParent = nullptr;
    Segment* m_pFirstChild = nullptr;
    Segment* m_pNextSibling = nullptr;
    uint64_t m_UserData = 0;
    // Null until bindToSolver. While null, layout, weight, mass and scale changes do not reach a
    // solver.
    SolverLink* m_pSolver = nullptr;
    float* m_pDofIncrements = nullptr;
    float* m_pSecondaryVelocity = nullptr;
    uint8_t* m_pLayoutDirtyFlag = nullptr;

    // Local pose
    Vec4 m_LocalTranslation = zero4();
    Vec4 m_LocalOrientation = identityQuat();
    Vec4 m_RestTranslation = zero4();
    Vec4 m_RestOrientation = identityQuat();
    // Starts as a 3x3 identity with a zero fourth row and column. setRestOrientation refills it,
    // and reset copies it into m_LocalMatrix.
    float m_RestMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    float m_LocalMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    // The current bone. Its rest copy is what reset and resetTranslation restore.
    Vec4 m_BoneVector = zero4();
    Vec4 m_RestBoneVector = zero4();
    // The bone length plus any offset from rest translation, as resetTranslation computes it.
    float m_Length = 0.0f;
    float m_Stretch = 0.0f;
    float m_ChainDistance = 0.0f;
    // Set to mid-bone by setBoneVector, or explicitly with setCentreOfMassOffset. It scales with
    // the segment.
    Vec4 m_CentreOfMassOffset = zero4();

    // Global pose
    Frame m_GlobalFrame;
    Vec4 m_JointPosition = zero4();
    Vec4 m_GlobalCentreOfMass = zero4();
    Vec4 m_SubtreeCentreOfMass = zero4();

    // Targets
    Vec4 m_TargetOrientation = identityQuat();
    // The orientation the limits aim at: rest under pull-to-rest or reset, or the target
    // orientation while retargeting.
    Vec4 m_LimitTarget = identityQuat();

    // Degrees of freedom: rotation x, y, z, then translation x, y, z.
    bool m_RotationDOF[3] = {true, true, true};
    bool m_TranslationDOF[3] = {false, false, false};
    uint32_t m_DofCount = 3;
    uint32_t m_DofOffset = 0;
    // m_Translational says whether translation is active now; m_FreeTranslation says whether a
    // leaf may translate at all.
    bool m_Translational = false;
    bool m_FreeTranslation = false;
    bool m_Active = true;
    // Rotation weights at 0 to 2, translation weights at 3 to 5.
    float m_Weights[6] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float m_MaxVelocity = 0.03f;

    // Retargeting
    bool m_RetargetingEnabled = true;
    bool m_ShadowPose = true;
    float m_RetargetingGain = 0.1f;
    float m_AxisRetargetingGain[3] = {1.0f, 1.0f, 1.0f};

    // Joint limits. The x, y, z pairs bound the rotated projection axis; roll is in radians.
    bool m_LimitsEnabled = false;
    bool m_LimitsEnforced = false;
    // On by default, so enableLimits(true) enables limits even when no axis is limited.
    bool m_PullToRest = true;
    bool m_AllowLimitsWithRetargeting = false;
    // x, y, z and roll, in that order.
    bool m_AxisLimited[4] = {false, false, false, false};
    // Min and max pairs for x, y, z and roll. The dump writes each pair as one range line.
    float m_Limits[8] = {-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -3.1415927f, 3.1415927f};
    float m_RollLimitDegrees[2] = {-180.0f, 180.0f};
    // Indexes the rest matrix in setRestOrientation, so it must stay 0 to 2.
    uint32_t m_ProjectionAxis = 2;
    uint32_t m_RotationAxis = 2; // 3: custom
    Vec4 m_CustomAxis = vec4(0.0f, 0.0f, 1.0f);
    Vec4 m_CustomAxisArc = identityQuat();
    // Zero until setRestOrientation fills it from the rest matrix.
    Vec4 m_RestProjectionAxis = zero4();
    bool m_SwingViolated = false;
    bool m_RollViolated = false;
    float m_LimitsGain = 1.0f;

    // Stretch
    bool m_StretchLimitsEnabled = false;
    bool m_StretchLimitsEnforced = false;
    // Min and max pairs for x, y and z, written out as three lines by dump.
    float m_StretchLimits[6] = {0, 0, 0, 0, 0, 0};
    float m_StretchScale[3] = {0, 0, 0};
    float m_StretchCentre[3] = {0, 0, 0};
    float m_TranslationGain = 1.0f;

    // Mass
    float m_Mass = 0.0f;
    float m_SubtreeMass = 0.0f;
    float m_MassRatio = 0.0f;
    float m_StretchRatio = 1.0f;
    float m_AccumulatedStretch = 1.0f;

    // Result slots
    Vec4 m_ResultOrientation = identityQuat();
    float m_ResultMatrix[16] = {};
    Vec4 m_ResultAxis = zero4();

    // Starts true and is set by every pose or mass change. isDirty also copies an ancestor's dirty
    // state into it.
    bool m_Dirty = true;
};

} // namespace Zel
