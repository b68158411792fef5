// Zel::Solver, the object behind the facade: skeleton, tasks, layout, numeric state and settings.
#pragma once

#include <atomic>
#include <cstdint>

#include "BoneDescriptor.h"
#include "Frame.h"
#include "PointerArray.h"
#include "SegmentArray.h"
#include "SolverLink.h"
#include "ZelMath.h"
#include "ZelRedBlackTree.h"

namespace Zel
{

class IKTask;
class IKPositionTask;
class IKOrientationTask;
class IKBalanceTask;
class Task;
class PositionTask;
class BalanceTask;

// Made by engineNew (128-byte aligned block) and used by one thread at a time.
class Solver final : public SolverLink
{
public:
    Solver();
    ~Solver();
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    // Setup and lookup
    void setup(const BoneDescriptor* bones, uint32_t count);
    uint32_t numSegments() const { return m_Segments.count(); }
    Segment* getSegmentByIndex(uint32_t index) { return &m_Segments[index]; }
    Segment* getSegment(const char* name) const;
    Segment* getRootSegment() const { return m_pRoot; }

    // Tasks
    IKPositionTask* addPositionTask(const char* name, int32_t priority);
    IKOrientationTask* addOrientationTask(const char* name, int32_t priority);
    void removeTask(IKTask* task);
    // A second call reconfigures the existing balance task.
    IKBalanceTask* addBalanceTask(uint32_t gravityAxis, bool moments, bool balance, int32_t priority);
    IKBalanceTask* getBalanceTask() const;
    void removeBalanceTask();
    PositionTask* supportTask() const { return m_pSupportTask; }
    void setTaskDependency(IKTask* task, bool on, IKTask* source);
    uint32_t getNumTasks() const { return m_Tasks.count(); }
    // The task object behind an interface pointer this solver handed out, or null.
    Task* findTask(const IKTask* task) const;
    Task* taskAt(uint32_t index) const { return m_Tasks[index]; }

    // Layout and numeric state
    bool rebuild();
    void reset();
    void invalidate() override;
    void computeSkeletonSize();
    void buildSparsity();
    void adaptSize();
    void distributeMass();
    void normaliseMasses() override;
    void updateSegmentColumnWeights(Segment* segment) override;
    void updateTaskRowWeights(Task* task) override;
    void updateTaskRowDamping(Task* task) override;
    void updateMomentRowWeights();
    void updateMomentRowDamping();
    void reportReach(float reach) override;
    void setNeedsRebuild() override { m_NeedsRebuild = true; }
    void setSupportDirty() override { m_SupportDirty = true; }
    const Vec4* activeZeroMomentPoint() const override;
    void ensureForwardKinematics() override;

    // Solving
    bool solve(uint32_t maxIterations);
    // While *flag is true every solve ends before its next iteration, as if its limit had been
    // reached there; another thread may set the flag at any time. Null (the default): never.
    void setAbortFlag(const std::atomic<bool>* flag) { m_pAbortFlag = flag; }
    // The start of one iteration: forward kinematics and every active task's rows.
    void fillTaskRows();
    void iterate();
    void integrateSegments();
    bool tunePCoefficient(uint32_t maxIterations, uint32_t* status);

    // Poses
    void updateForwardKinematics();
    bool isForwardKinematicsValid() const { return m_FkValid; }
    void updateStretchRatios(float factor);
    const Vec4* getCentreOfMass() const { return &m_CentreOfMass; }
    void scale(float factor);
    void setTargetOrientations(const float* const* const* frames, int32_t frameCount);
    void setTaskTargets(const float* const* targets);
    // The settings file: replaces the file at path; write failures are not reported.
    void dumpSettings(const char* path) const;

    // Settings
    void setSolutionTolerance(float t) { m_SolutionTolerance = t; }
    float getSolutionTolerance() const { return m_SolutionTolerance; }
    void setTranslateRoot(bool on);
    bool isTranslateRoot() const { return m_TranslateRoot; }
    void setRootTranslationWeight(float w);
    float getRootTranslationWeight() const { return m_TranslationWeightFactor; }
    void enableRootTargetTranslation(bool on) { m_EnableRootTargetTranslation = on; }
    bool isRootTargetTranslationEnabled() const { return m_EnableRootTargetTranslation; }
    void setRootTargetTranslation(float x, float y, float z) { m_RootTargetTranslation = vec4(x, y, z); }
    const Vec4* getRootTargetTranslation() const { return &m_RootTargetTranslation; }
    void setTotalFigureMass(float mass);
    float getTotalFigureMass() const { return m_TotalMass; }
    void setZMP(float x, float y, float z);
    void useDefaultZMP(bool on);
    bool isDefaultZMP() const { return m_UseDefaultZMP; }
    const Vec4* getZMP() const { return &m_ZMP; }
    void setRescaleTasks(bool on) { m_RescaleTasks = on; }
    bool isRescaleTasks() const { return m_RescaleTasks; }
    void setLimitsGain(float g) { m_LimitsGain = g * kGainScale; }
    float getLimitsGain() const { return m_LimitsGain / kGainScale; }
    void setRetargetingGain(float g) { m_RetargetingGain = g * kGainScale; }
    float getRetargetingGain() const { return m_RetargetingGain / kGainScale; }
    void setTaskPrecision(float p);
    float getTaskPrecision() const { return m_TaskPrecisionNumerator / kPrecisionScale; }
    void setSecondaryTaskWeight(float w) { m_SecondaryTaskWeight = w * kSecondaryWeightScale; }
    float getSecondaryTaskWeight() const { return m_SecondaryTaskWeight / kSecondaryWeightScale; }
    void setSecondaryTaskPrecision(float p);
    float getSecondaryTaskPrecision() const { return kSecondaryPrecisionScale / m_SecondaryTaskPrecision; }
    void setMomentsWeight(float w);
    float getMomentsWeight() const { return m_MomentsWeight; }
    void setMomentsPrecision(float p);
    float getMomentsPrecision() const { return m_TaskPrecisionNumerator / m_MomentsDamping; }
    void setPCoefficient(float p);
    float getPCoefficient() const { return m_PCoefficient; }
    void setShadowPose(bool on);
    void allowLimitsWithRetargeting(bool on);
    bool isLimitsWithRetargetingAllowed() const { return m_AllowLimitsWithRetargeting; }
    void setTotalBoneLength(float length) { m_TotalBoneLength = length; }
    float getTotalBoneLength() const { return m_TotalBoneLength; }
    void setNeedsRebuild(bool on) { m_NeedsRebuild = on; }
    void setUserData(uint64_t value) { m_UserData = value; }
    uint64_t getUserData() const { return m_UserData; }

    // Reads of the layout and the numeric state, for tools and tests.
    uint32_t rowCount() const { return m_RowCount; }
    uint32_t dofCount() const { return m_DofCount; }
    uint32_t paddedRows() const { return m_PaddedRows; }
    uint32_t paddedCols() const { return m_PaddedCols; }
    uint32_t allocRows() const { return m_AllocRows; }
    uint32_t allocCols() const { return m_AllocCols; }
    uint32_t iterationCount() const { return m_Iteration; }
    bool needsRebuild() const { return m_NeedsRebuild; }
    bool layoutDirty() const { return m_LayoutDirty != 0; }
    float skeletonSize() const { return m_SkeletonSize; }
    float maxReach() const { return m_MaxReach; }
    float achievedError() const { return m_AchievedError; }
    float restLengthSum() const { return m_RestLengthSum; }
    float taskPrecisionNumerator() const { return m_TaskPrecisionNumerator; }
    float momentsDamping() const { return m_MomentsDamping; }
    float storedLimitsGain() const { return m_LimitsGain; }
    float storedRetargetingGain() const { return m_RetargetingGain; }
    float storedSecondaryTaskWeight() const { return m_SecondaryTaskWeight; }
    float storedSecondaryTaskPrecision() const { return m_SecondaryTaskPrecision; }
    const Frame& baseFrame() const { return m_BaseFrame; }
    const float* jacobian() const { return m_Jacobian; }
    const float* taskErrors() const { return m_TaskErrors; }
    const float* multipliers() const { return m_Multipliers; }
    const float* nullMultipliers() const { return m_NullMultipliers; }
    const float* rowWeights() const { return m_RowWeights; }
    const float* rowDamping() const { return m_RowDamping; }
    const float* columnWeights() const { return m_ColumnWeights; }
    const float* secondaryMotion() const { return m_SecondaryMotion; }
    const float* increments() const { return m_Increments; }
    const uint32_t* rowBlockStarts() const { return m_RowBlocks; }
    const uint32_t* rowBlockCounts() const { return m_RowBlockCounts; }
    const uint32_t* columnBlockStarts() const { return m_ColumnBlocks; }
    const uint32_t* columnBlockCounts() const { return m_ColumnBlockCounts; }
    const uint32_t* columnElementIndexes() const { return m_ColumnElements; }

    static constexpr float kGainScale = 0.05f;
    static constexpr float kPrecisionScale = 0.082f;
    static constexpr float kSecondaryWeightScale = 0.15f;
    static constexpr float kSecondaryPrecisionScale = 0.2f;

private:
    bool allocateMatrices();
    void freeMatrices();
    void updateSizeFactors();
    void bindSegment(Segment& segment);
    void deleteTasks();
    // Support tasks take their share of the net force; the first full one gives the zero moment point.
    void distributeSupportForces();
    // The balance task's figure weight from the total mass.
    void updateBalanceWeight();
    void placeTask(Task* task);
    bool isDetached(const Segment* segment) const;
    void rowProducts(const float* x0, float* y0, const float* x1, float* y1, const float* x2, float* y2) const;
    void columnProducts(const float* x0, float* y0, const float* x1, float* y1) const;

    // Skeleton and tasks
    ZelRedBlackTree m_NameTree;
    PointerArray<Task> m_Tasks;                 // owned, creation order
    SegmentArray m_Segments;                    // one per bone record, record order
    Segment* m_SolveSegments = nullptr;         // as the last rebuild captured them
    uint32_t m_SolveSegmentCount = 0;
    Task* const* m_SolveTasks = nullptr;
    uint32_t m_SolveTaskCount = 0;
    PointerArray<Task> m_DeferredTasks;         // per-solve scratch, sized at rebuild
    PointerArray<Segment> m_DetachedSegments;   // parentless, yet no root: cycle refused, parent missing
    Segment* m_pRoot = nullptr;
    Frame m_BaseFrame;
    BalanceTask* m_pBalanceTask = nullptr;      // owned, when there is one
    PositionTask* m_pSupportTask = nullptr;     // its target is the zero moment point

    // Layout
    uint32_t m_RowCount = 0;
    uint32_t m_DofCount = 0;
    uint32_t m_AllocRows = 0;
    uint32_t m_AllocCols = 0;
    uint32_t m_PaddedRows = 0;
    uint32_t m_PaddedCols = 0;
    uint32_t m_Iteration = 0;

    // Flags
    bool m_TranslateRoot = false;
    uint8_t m_LayoutDirty = 1; // segments and tasks write it through a byte pointer
    bool m_NeedsRebuild = true;
    bool m_SizeDirty = true;
    bool m_MassDirty = true;
    bool m_MatricesAllocated = false;
    bool m_FkValid = false;
    bool m_SupportDirty = false;
    bool m_EnableRootTargetTranslation = false;
    bool m_RescaleTasks = false;
    bool m_UseDefaultZMP = true;
    bool m_AllowLimitsWithRetargeting = false;
    bool m_DistributingMass = false;

    // Numeric arrays (engine blocks, 128-byte aligned, padded to whole groups of four)
    float* m_Jacobian = nullptr;        // m_PaddedRows x m_PaddedCols, row-major
    float** m_JacobianRows = nullptr;
    float* m_TaskErrors = nullptr;      // b
    float* m_Multipliers = nullptr;     // lambda
    float* m_NullMultipliers = nullptr; // mu
    float* m_RowWeights = nullptr;      // W
    float* m_RowDamping = nullptr;      // rho, negative
    float* m_ColumnWeights = nullptr;   // D
    float* m_SecondaryMotion = nullptr; // q
    float* m_Increments = nullptr;      // delta q
    float* m_RowScratch[5] = {};        // z, a, e, s, t
    float* m_ColumnScratch[4] = {};     // g, h, u, v

    // Sparsity: 4-wide blocks of the Jacobian that can be non-zero
    uint32_t* m_RowBlocks = nullptr;        // column-block starts, row after row
    uint32_t* m_RowBlockCounts = nullptr;   // per row
    uint32_t* m_ColumnBlocks = nullptr;     // row-block starts, column after column
    uint32_t* m_ColumnBlockCounts = nullptr; // per column
    uint32_t* m_ColumnElements = nullptr;   // four flat Jacobian indexes per column block

    // Settings and derived scalars
    float m_SolutionTolerance = 0.001f;
    float m_AchievedError = 0.0f;
    float m_SkeletonSize = 0.0f;
    float m_TotalBoneLength = 1.0f;
    float m_TranslationColumnScale = 0.0f;
    float m_LimitFactor = 0.0f;
    float m_MaxReach = 0.0f;
    float m_TaskPrecisionNumerator = -2.0f * kPrecisionScale;
    float m_PCoefficient = 1.0f;
    float m_MomentsWeight = 1.0f;
    float m_MomentsDamping = -2.0f * kPrecisionScale;
    float m_TotalMass = 80.0f;
    float m_TranslationWeightFactor = 1.0f; // no operation changes it
    float m_LimitsGain = kGainScale;
    float m_RetargetingGain = kGainScale;
    float m_SecondaryTaskWeight = kSecondaryWeightScale;
    float m_SecondaryTaskPrecision = kSecondaryPrecisionScale;
    float m_RestLengthSum = 0.0f;

    Vec4 m_CentreOfMass = zero4();
    Vec4 m_ZMP = zero4();
    Vec4 m_RootTargetTranslation = zero4();
    uint64_t m_UserData = 0;
    const std::atomic<bool>* m_pAbortFlag = nullptr; // not owned
};

} // namespace Zel
