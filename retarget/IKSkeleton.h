// The character skeleton base: one solved character, its character file and its solver.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IKSolver.h"
#include "IKTask.h"
#include "OptionsFile.h"
#include "SkeletonMath.h"
#include "SolvantaDef.h"
#include "VRPNPoseSource.h"

// One source name's tasks. The solver owns the tasks; a binding only refers to them.
struct TaskBinding
{
    Zel::IKPositionTask* positionTask = nullptr;
    Zel::IKOrientationTask* orientationTask = nullptr;
    // Added to the source position.
    Vec3f positionOffset;
    // Multiplied on the right of the source orientation.
    Quatf orientationOffset;
};

// By source name, byte-wise order: the per-frame update walks them in this order.
using TaskBindings = std::map<std::string, TaskBinding>;

// What setTaskOffset measures a bone against: the pose of its source, position already in the
// solver's units.
struct SourcePose
{
    Vec3f position;
    Quatf rotation;
};

// The VRPN output reads a skeleton as a pose source.
class IKSkeleton : public VRPNPoseSource
{
public:
    ~IKSkeleton() override;
    IKSkeleton(const IKSkeleton&) = delete;
    IKSkeleton& operator=(const IKSkeleton&) = delete;

    // One frame. The base solves with back-off when it has a solver and a definition.
    virtual void update();
    virtual int32_t getFrameNumber() const = 0;
    // The common initialisation has a body that the kinds call first: load the definition,
    // create the solver, set up the tasks and apply the settings.
    virtual bool init(const OptionsFile& options) = 0;
    virtual bool setupTasks(const OptionsFile& options) = 0;
    virtual bool setTaskOffset() = 0;

    // Reads the character file and initialises the skeleton through the virtual init, so only
    // the derived constructors' bodies may call it.
    bool readActor(const char* path);

    // |root|...|parent|name; empty for null.
    static std::string getBonePath(const Zel::IKSegment* segment);

    std::string getName() const override { return m_Name; }
    void setName(const std::string& name);

    bool hasSolver() const override { return m_pSolver != nullptr; }
    uint32_t numSegments() const override;
    // The pose the last solve left (forward kinematics are not brought up to date).
    bool getSegmentPose(uint32_t index, VRPNSegmentPose& pose) override;

    bool createSolver();
    // keepRootRest leaves bone record 0's rest translation as the motion has set it.
    bool applySolverSettings(bool keepRootRest);

    Zel::IKSolver* getSolver() const { return m_pSolver.get(); }
    const SolvantaDef* getDefinition() const { return m_pDef; }
    float getScale() const { return m_Scale; }
    float getSourceScale() const { return m_SourceScale; }
    const Vec3f& getSourceTranslation() const { return m_SourceTranslation; }
    const Quatf& getSourceRotation() const { return m_SourceRotation; }
    float getPCoefficient() const { return m_PCoefficient; }

protected:
    IKSkeleton() = default;

    // The definition's iteration limit as the solver takes it; a negative count is 0.
    uint32_t maxIterations() const;

    // The task set-up shared by the kinds: creates the definition's tasks and binds each to the
    // source that the task-mapping section names.
    bool setupTaskBindings(const OptionsFile& options, TaskBindings& bindings);
    // The offsets of every binding from the solver's current pose; find gives the reference
    // pose of a source name, false when there is no such source.
    bool computeTaskOffsets(TaskBindings& bindings,
                            const std::function<bool(const std::string& name, SourcePose& pose)>& find);

    std::unique_ptr<Zel::IKSolver> m_pSolver;
    // Owned by the definition cache.
    const SolvantaDef* m_pDef = nullptr;
    std::string m_Name;
    float m_Scale = 0.0f;
    float m_SourceScale = 0.0f;
    Vec3f m_SourceTranslation;
    Quatf m_SourceRotation;
    float m_PCoefficient = 0.0f;
};

// The characters of a run, in entry order.
using SkeletonList = std::vector<std::shared_ptr<IKSkeleton>>;

// A bone's rest rotation as the solver gets it before normalising: the stored one, or the
// identity when a component is absent or not finite or all are 0.
Quatf cleanRestRotation(const BoneDef& bone);
