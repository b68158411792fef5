// The public face of the IK solver engine: one solver object behind a facade that forwards every call.
#pragma once

#include <atomic>
#include <cstdint>

#include "BoneDescriptor.h"
#include "IKSegment.h"
#include "ZelMath.h"

namespace Zel
{

class IKTask;
class IKPositionTask;
class IKOrientationTask;
class IKBalanceTask;
class Solver;

class IKSolver
{
public:
    // The solver lives in an engine block; when none can be had the facade holds null and must
    // not be used (check with isValid).
    IKSolver();
    ~IKSolver();
    IKSolver(const IKSolver&) = delete;
    IKSolver& operator=(const IKSolver&) = delete;

    bool isValid() const { return m_pSolver != nullptr; }
    bool holds(const Solver* solver) const { return m_pSolver == solver; }
    Solver* solver() const { return m_pSolver; }

    // Skeleton
    void setup(const BoneDescriptor* bones, uint32_t count);
    uint32_t numSegments() const;
    // No range test: indexes come from numSegments.
    IKSegment* getSegmentByIndex(uint32_t index);
    IKSegment* getSegment(const char* name);
    IKSegment* getRootSegment();

    // Tasks
    IKPositionTask* addPositionTask(const char* name, int32_t priority);
    IKOrientationTask* addOrientationTask(const char* name, int32_t priority);
    void removeTask(IKTask* task);
    // A second call reconfigures the existing balance task; null when no block can be had.
    IKBalanceTask* addBalanceTask(uint32_t gravityAxis, bool moments, bool balance, int32_t priority);
    IKBalanceTask* getBalanceTask() const;
    void removeBalanceTask();
    void setTaskDependency(IKTask* task, bool on, IKTask* source);
    uint32_t getNumTasks() const;

    // Solving
    bool solve(uint32_t maxIterations);
    // While *flag is true no further iteration of a solve starts, also of one that another
    // thread is running at that moment; the pose is that of the iterations done. Null (the
    // default): solves run to their end. The pointer itself is set while no solve runs.
    void setAbortFlag(const std::atomic<bool>* flag);
    bool tunePCoefficient(uint32_t maxIterations, uint32_t* status);
    bool rebuild();
    void reset();
    void invalidate();
    void updateForwardKinematics();
    bool isForwardKinematicsValid() const;
    void updateStretchRatios(float factor);
    void computeSkeletonSize();
    const Vec4* getCentreOfMass() const;
    // A root must exist.
    const Vec4* getRootTranslation() const;
    void scale(float factor);
    // frames[f][segment index] points at a quaternion stored w, x, y, z. Only one frame is taken.
    void setTargetOrientations(const float* const* const* frames, int32_t frameCount);
    // targets[i] goes to task i in creation order.
    void setTaskTargets(const float* const* targets);
    void setUserData(uint64_t value);
    uint64_t getUserData() const;
    // Every solver, segment and task setting as text; replaces the file at path. Write failures
    // are not reported.
    void dumpSettings(const char* path) const;

    // Settings
    void setSolutionTolerance(float tolerance);
    float getSolutionTolerance() const;
    void setTranslateRoot(bool on);
    bool isTranslateRoot() const;
    void setRootTranslationWeight(float weight);
    float getRootTranslationWeight() const;
    void enableRootTargetTranslation(bool on);
    bool isRootTargetTranslationEnabled() const;
    void setRootTargetTranslation(float x, float y, float z);
    const Vec4* getRootTargetTranslation() const;
    void setTotalFigureMass(float mass);
    float getTotalFigureMass() const;
    void setZMP(float x, float y, float z);
    void useDefaultZMP(bool on);
    bool isDefaultZMP() const;
    Vec4 getZMP() const;
    const Vec4* getZMPAddress() const;
    void setRescaleTasks(bool on);
    bool isRescaleTasks() const;
    void setLimitsGain(float gain);
    float getLimitsGain() const;
    void setRetargetingGain(float gain);
    float getRetargetingGain() const;
    void setTaskPrecision(float precision);
    float getTaskPrecision() const;
    void setSecondaryTaskWeight(float weight);
    float getSecondaryTaskWeight() const;
    void setSecondaryTaskPrecision(float precision);
    float getSecondaryTaskPrecision() const;
    void setMomentsWeight(float weight);
    float getMomentsWeight() const;
    void setMomentsPrecision(float precision);
    float getMomentsPrecision() const;
    void setPCoefficient(float p);
    float getPCoefficient() const;
    void setShadowPose(bool on);
    void allowLimitsWithRetargeting(bool on);
    bool isLimitsWithRetargetingAllowed() const;
    void setTotalBoneLength(float length);
    float getTotalBoneLength() const;
    void setNeedsRebuild(bool on);

private:
    Solver* m_pSolver = nullptr;
};

} // namespace Zel
