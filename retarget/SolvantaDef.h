// The solver definition record, read from its INI-like file and cached by path for the run.
#pragma once

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "JointLimits.h"
#include "OptionsFile.h"

// Default of every float key whose absence the solver must see as "not set".
constexpr float kLargestFloat = FLT_MAX;

// Counts above this fail the load with std::bad_alloc before anything is sized for them: a
// negative count in a file would otherwise ask for billions of records. A real character has a
// few hundred bones at most; the solver's dense Jacobian and its recursive passes over a bone
// chain grow with the count, so the cap keeps a hostile file from costing gigabytes or the stack.
constexpr uint32_t kMaxDefinitionRecords = 1024;

// A field that its file writes as a float and the record keeps truncated toward zero.
struct TruncatedFloat
{
    int32_t& field;
};

struct ComDef
{
    bool DegreeOfFreedomX, DegreeOfFreedomY, DegreeOfFreedomZ;
    float WeightX, WeightY, WeightZ;
    float PrecisionX, PrecisionY, PrecisionZ;
    int32_t Priority;

    ComDef();
};

struct BoneDef
{
    std::string Name;
    std::string ParentName;
    float RestTransX, RestTransY, RestTransZ;
    float RestQuatX, RestQuatY, RestQuatZ, RestQuatW;
    float MatchTransX, MatchTransY, MatchTransZ;
    float MatchQuatX, MatchQuatY, MatchQuatZ, MatchQuatW;
    float MatchScaleX, MatchScaleY, MatchScaleZ;
    float MatchTransSrcX, MatchTransSrcY, MatchTransSrcZ;
    float MatchQuatSrcX, MatchQuatSrcY, MatchQuatSrcZ, MatchQuatSrcW;
    float MatchScaleSrcX, MatchScaleSrcY, MatchScaleSrcZ;
    float RotFromSrcX, RotFromSrcY, RotFromSrcZ, RotFromSrcW;
    float RotFromSrcParX, RotFromSrcParY, RotFromSrcParZ, RotFromSrcParW;
    bool DofX, DofY, DofZ;
    // Handed to the segment unchanged; degrees.
    Zel::JointLimits Limits;
    bool EnforceLimit;
    float WeightX, WeightY, WeightZ;
    float Mass;
    bool EnableLimits;
    float MaxVelocity;
    bool Active;
    bool EnableRetargeting;
    float RetargetingGain;

    BoneDef();
};

struct TaskDef
{
    std::string Name;
    bool Pos;
    bool Rot;
    bool Force;
    bool Support;
    bool Retargeting;
    bool RootAsScalePivot;
    int32_t BoneIndex;
    bool PositionDofX, PositionDofY, PositionDofZ;
    int32_t PositionDepth;
    float PositionWeightX, PositionWeightY, PositionWeightZ;
    float PositionPrecisionX, PositionPrecisionY, PositionPrecisionZ;
    int32_t PositionPriority;
    float TipOffsetX, TipOffsetY, TipOffsetZ;
    float ScaleRetargetingX, ScaleRetargetingY, ScaleRetargetingZ;
    float OffsetRetargetingX, OffsetRetargetingY, OffsetRetargetingZ;
    float BindBoneOffsetX, BindBoneOffsetY, BindBoneOffsetZ;
    float BindBonePosX, BindBonePosY, BindBonePosZ;
    float PointConstraintOffsetX, PointConstraintOffsetY, PointConstraintOffsetZ;
    // All three come from the one key RotateDofX.
    bool RotateDofX, RotateDofY, RotateDofZ;
    int32_t RotateDepth;
    float RotateWeightX, RotateWeightY, RotateWeightZ;
    float RotatePrecisionX, RotatePrecisionY, RotatePrecisionZ;
    int32_t RotatePriority;
    // Degrees.
    float OrientConstraintOffsetX, OrientConstraintOffsetY, OrientConstraintOffsetZ;

    TaskDef();
};

struct ForceDef
{
    int32_t BoneIndex;
    bool SupportSite;
    float SupportRatio;
    float ForceX, ForceY, ForceZ;
    float WorldForceX, WorldForceY, WorldForceZ;

    ForceDef();
};

struct SolvantaDef
{
    std::string Name;
    int32_t MaxIterations;
    bool ContinuouslySolving;
    float PoseTolerance;
    float SolutionTolerance;
    bool TranslateRoot;
    float RootTranslationWeight;
    float RootTargetTranslationX, RootTargetTranslationY, RootTargetTranslationZ;
    bool RootTranslationDofX, RootTranslationDofY, RootTranslationDofZ;
    bool Retargeting;
    float ScaleRetargetingTasksX, ScaleRetargetingTasksY, ScaleRetargetingTasksZ;
    float RetargetingOffsetX, RetargetingOffsetY, RetargetingOffsetZ;
    bool EnableRootTargetTranslation;
    bool EnableMoments;
    float MomentsWeight;
    float MomentsPriority;
    float FigureMass;
    bool UseDefaultZMP;
    bool UseShadowPose;
    float ZeroMomentPointX, ZeroMomentPointY, ZeroMomentPointZ;
    float TasksPrecision;
    bool RescaleTasks;
    float LimitsGain;
    float RetargetingGain;
    float SecondaryTaskWeight;
    float SecondaryTaskPrecision;
    float PCoefficient;
    // Key Active of section COM.
    bool ComActive;
    ComDef Com;
    std::vector<BoneDef> Bones;
    std::vector<TaskDef> Tasks;
    std::vector<ForceDef> Forces;

    SolvantaDef();
};

// The key tables. Each calls visit(key, field, default) once per field, in field order; the
// field's type says how its key is read (std::string, int32_t, float, bool, TruncatedFloat).
// They are the only place where the keys are spelled.

// Section Solver; the counts and the COM section are read apart.
template <class Visit>
void forEachSolverKey(SolvantaDef& d, Visit&& visit)
{
    visit("Name", d.Name, "");
    visit("MaxIterations", d.MaxIterations, int32_t(100));
    visit("ContinuouslySolving", d.ContinuouslySolving, true);
    visit("PoseTolerance", d.PoseTolerance, kLargestFloat);
    visit("SolutionTolerance", d.SolutionTolerance, kLargestFloat);
    visit("TranslateRoot", d.TranslateRoot, true);
    visit("RootTranslationWeight", d.RootTranslationWeight, kLargestFloat);
    visit("RootTargetTranslationX", d.RootTargetTranslationX, kLargestFloat);
    visit("RootTargetTranslationY", d.RootTargetTranslationY, kLargestFloat);
    visit("RootTargetTranslationZ", d.RootTargetTranslationZ, kLargestFloat);
    visit("RootTranslationDofX", d.RootTranslationDofX, false);
    visit("RootTranslationDofY", d.RootTranslationDofY, false);
    visit("RootTranslationDofZ", d.RootTranslationDofZ, false);
    visit("Retargeting", d.Retargeting, false);
    visit("ScaleRetargetingTasksX", d.ScaleRetargetingTasksX, 1.0f);
    visit("ScaleRetargetingTasksY", d.ScaleRetargetingTasksY, 1.0f);
    visit("ScaleRetargetingTasksZ", d.ScaleRetargetingTasksZ, 1.0f);
    visit("RetargetingOffsetX", d.RetargetingOffsetX, 0.0f);
    visit("RetargetingOffsetY", d.RetargetingOffsetY, 0.0f);
    visit("RetargetingOffsetZ", d.RetargetingOffsetZ, 0.0f);
    visit("EnableRootTargetTranslation", d.EnableRootTargetTranslation, true);
    visit("EnableMoments", d.EnableMoments, false);
    visit("MomentsWeight", d.MomentsWeight, kLargestFloat);
    visit("MomentsPriority", d.MomentsPriority, kLargestFloat);
    visit("FigureMass", d.FigureMass, kLargestFloat);
    visit("UseDefaultZMP", d.UseDefaultZMP, false);
    visit("UseShadowPose", d.UseShadowPose, false);
    visit("ZeroMomentPointX", d.ZeroMomentPointX, kLargestFloat);
    visit("ZeroMomentPointY", d.ZeroMomentPointY, kLargestFloat);
    visit("ZeroMomentPointZ", d.ZeroMomentPointZ, kLargestFloat);
    visit("TasksPrecision", d.TasksPrecision, kLargestFloat);
    visit("RescaleTasks", d.RescaleTasks, false);
    visit("LimitsGain", d.LimitsGain, kLargestFloat);
    visit("RetargetingGain", d.RetargetingGain, kLargestFloat);
    visit("SecondaryTaskWeight", d.SecondaryTaskWeight, kLargestFloat);
    visit("SecondaryTaskPrecision", d.SecondaryTaskPrecision, kLargestFloat);
    visit("PCoefficient", d.PCoefficient, kLargestFloat);
}

template <class Visit>
void forEachComKey(ComDef& c, Visit&& visit)
{
    visit("DegreeOfFreedomX", c.DegreeOfFreedomX, true);
    visit("DegreeOfFreedomY", c.DegreeOfFreedomY, true);
    visit("DegreeOfFreedomZ", c.DegreeOfFreedomZ, true);
    visit("WeightX", c.WeightX, 1.0f);
    visit("WeightY", c.WeightY, 1.0f);
    visit("WeightZ", c.WeightZ, 1.0f);
    visit("PrecisionX", c.PrecisionX, 1.0f);
    visit("PrecisionY", c.PrecisionY, 1.0f);
    visit("PrecisionZ", c.PrecisionZ, 1.0f);
    visit("Priority", c.Priority, int32_t(0));
}

template <class Visit>
void forEachBoneKey(BoneDef& b, Visit&& visit)
{
    visit("Name", b.Name, "");
    visit("ParentName", b.ParentName, "");
    visit("RestTransX", b.RestTransX, kLargestFloat);
    visit("RestTransY", b.RestTransY, kLargestFloat);
    visit("RestTransZ", b.RestTransZ, kLargestFloat);
    visit("RestQuatX", b.RestQuatX, kLargestFloat);
    visit("RestQuatY", b.RestQuatY, kLargestFloat);
    visit("RestQuatZ", b.RestQuatZ, kLargestFloat);
    visit("RestQuatW", b.RestQuatW, kLargestFloat);
    visit("MatchTransX", b.MatchTransX, kLargestFloat);
    visit("MatchTransY", b.MatchTransY, kLargestFloat);
    visit("MatchTransZ", b.MatchTransZ, kLargestFloat);
    visit("MatchQuatX", b.MatchQuatX, kLargestFloat);
    visit("MatchQuatY", b.MatchQuatY, kLargestFloat);
    visit("MatchQuatZ", b.MatchQuatZ, kLargestFloat);
    visit("MatchQuatW", b.MatchQuatW, kLargestFloat);
    visit("MatchScaleX", b.MatchScaleX, 1.0f);
    visit("MatchScaleY", b.MatchScaleY, 1.0f);
    visit("MatchScaleZ", b.MatchScaleZ, 1.0f);
    visit("MatchTransSrcX", b.MatchTransSrcX, kLargestFloat);
    visit("MatchTransSrcY", b.MatchTransSrcY, kLargestFloat);
    visit("MatchTransSrcZ", b.MatchTransSrcZ, kLargestFloat);
    visit("MatchQuatSrcX", b.MatchQuatSrcX, kLargestFloat);
    visit("MatchQuatSrcY", b.MatchQuatSrcY, kLargestFloat);
    visit("MatchQuatSrcZ", b.MatchQuatSrcZ, kLargestFloat);
    visit("MatchQuatSrcW", b.MatchQuatSrcW, kLargestFloat);
    visit("MatchScaleSrcX", b.MatchScaleSrcX, kLargestFloat);
    visit("MatchScaleSrcY", b.MatchScaleSrcY, kLargestFloat);
    visit("MatchScaleSrcZ", b.MatchScaleSrcZ, kLargestFloat);
    visit("RotFromSrcX", b.RotFromSrcX, 0.0f);
    visit("RotFromSrcY", b.RotFromSrcY, 0.0f);
    visit("RotFromSrcZ", b.RotFromSrcZ, 0.0f);
    visit("RotFromSrcW", b.RotFromSrcW, 0.0f);
    visit("RotFromSrcParX", b.RotFromSrcParX, 0.0f);
    visit("RotFromSrcParY", b.RotFromSrcParY, 0.0f);
    visit("RotFromSrcParZ", b.RotFromSrcParZ, 0.0f);
    visit("RotFromSrcParW", b.RotFromSrcParW, 0.0f);
    visit("DofX", b.DofX, true);
    visit("DofY", b.DofY, true);
    visit("DofZ", b.DofZ, true);
    visit("MinLimitX", b.Limits.minX, kLargestFloat);
    visit("MaxLimitX", b.Limits.maxX, kLargestFloat);
    visit("MinLimitY", b.Limits.minY, kLargestFloat);
    visit("MaxLimitY", b.Limits.maxY, kLargestFloat);
    visit("MinLimitZ", b.Limits.minZ, kLargestFloat);
    visit("MaxLimitZ", b.Limits.maxZ, kLargestFloat);
    visit("LimitAxis", TruncatedFloat{b.Limits.twistAxis}, int32_t(0));
    visit("EnforceLimit", b.EnforceLimit, false);
    visit("WeightX", b.WeightX, kLargestFloat);
    visit("WeightY", b.WeightY, kLargestFloat);
    visit("WeightZ", b.WeightZ, kLargestFloat);
    visit("Mass", b.Mass, kLargestFloat);
    visit("EnableLimits", b.EnableLimits, false);
    visit("MaxVelocity", b.MaxVelocity, kLargestFloat);
    visit("Active", b.Active, true);
    visit("EnableRetargeting", b.EnableRetargeting, false);
    visit("RetargetingGain", b.RetargetingGain, 0.0f);
}

template <class Visit>
void forEachTaskKey(TaskDef& t, Visit&& visit)
{
    visit("Name", t.Name, "");
    visit("Pos", t.Pos, false);
    visit("Rot", t.Rot, false);
    visit("Force", t.Force, false);
    visit("Support", t.Support, false);
    visit("Retargeting", t.Retargeting, false);
    visit("RootAsScalePivot", t.RootAsScalePivot, true);
    visit("BoneIndex", t.BoneIndex, int32_t(-1));
    visit("PositionDofX", t.PositionDofX, true);
    visit("PositionDofY", t.PositionDofY, true);
    visit("PositionDofZ", t.PositionDofZ, true);
    visit("PositionDepth", t.PositionDepth, int32_t(-1));
    visit("PositionWeightX", t.PositionWeightX, kLargestFloat);
    visit("PositionWeightY", t.PositionWeightY, kLargestFloat);
    visit("PositionWeightZ", t.PositionWeightZ, kLargestFloat);
    visit("PositionPrecisionX", t.PositionPrecisionX, kLargestFloat);
    visit("PositionPrecisionY", t.PositionPrecisionY, kLargestFloat);
    visit("PositionPrecisionZ", t.PositionPrecisionZ, kLargestFloat);
    visit("PositionPriority", t.PositionPriority, int32_t(-1));
    visit("TipOffsetX", t.TipOffsetX, 0.0f);
    visit("TipOffsetY", t.TipOffsetY, 0.0f);
    visit("TipOffsetZ", t.TipOffsetZ, 0.0f);
    visit("ScaleRetargetingX", t.ScaleRetargetingX, 1.0f);
    visit("ScaleRetargetingY", t.ScaleRetargetingY, 1.0f);
    visit("ScaleRetargetingZ", t.ScaleRetargetingZ, 1.0f);
    visit("OffsetRetargetingX", t.OffsetRetargetingX, 0.0f);
    visit("OffsetRetargetingY", t.OffsetRetargetingY, 0.0f);
    visit("OffsetRetargetingZ", t.OffsetRetargetingZ, 0.0f);
    // These three keys end in a comma in every file that carries them.
    visit("BindBoneOffsetX,", t.BindBoneOffsetX, 0.0f);
    visit("BindBoneOffsetY,", t.BindBoneOffsetY, 0.0f);
    visit("BindBoneOffsetZ,", t.BindBoneOffsetZ, 0.0f);
    visit("BindBonePosX", t.BindBonePosX, 0.0f);
    visit("BindBonePosY", t.BindBonePosY, 0.0f);
    visit("BindBonePosZ", t.BindBonePosZ, 0.0f);
    visit("PointConstraintOffsetX", t.PointConstraintOffsetX, 0.0f);
    visit("PointConstraintOffsetY", t.PointConstraintOffsetY, 0.0f);
    visit("PointConstraintOffsetZ", t.PointConstraintOffsetZ, 0.0f);
    visit("RotateDofX", t.RotateDofX, true);
    visit("RotateDofX", t.RotateDofY, true);
    visit("RotateDofX", t.RotateDofZ, true);
    visit("RotateDepth", t.RotateDepth, int32_t(-1));
    visit("RotateWeightX", t.RotateWeightX, kLargestFloat);
    visit("RotateWeightY", t.RotateWeightY, kLargestFloat);
    visit("RotateWeightZ", t.RotateWeightZ, kLargestFloat);
    visit("RotatePrecisionX", t.RotatePrecisionX, kLargestFloat);
    visit("RotatePrecisionY", t.RotatePrecisionY, kLargestFloat);
    visit("RotatePrecisionZ", t.RotatePrecisionZ, kLargestFloat);
    visit("RotatePriority", t.RotatePriority, int32_t(-1));
    visit("OrientConstraintOffsetX", t.OrientConstraintOffsetX, 0.0f);
    visit("OrientConstraintOffsetY", t.OrientConstraintOffsetY, 0.0f);
    visit("OrientConstraintOffsetZ", t.OrientConstraintOffsetZ, 0.0f);
}

template <class Visit>
void forEachForceKey(ForceDef& f, Visit&& visit)
{
    visit("BoneIndex", f.BoneIndex, int32_t(-1));
    visit("SupportSite", f.SupportSite, false);
    visit("SupportRatio", f.SupportRatio, kLargestFloat);
    visit("ForceX", f.ForceX, kLargestFloat);
    visit("ForceY", f.ForceY, kLargestFloat);
    visit("ForceZ", f.ForceZ, kLargestFloat);
    visit("WorldForceX", f.WorldForceX, kLargestFloat);
    visit("WorldForceY", f.WorldForceY, kLargestFloat);
    visit("WorldForceZ", f.WorldForceZ, kLargestFloat);
}

// Fill every field of the record from its key in the named section, or from its default.
// The bone and task readers report whether the name they read differs from the one held before.
bool readBoneDef(BoneDef& bone, const OptionsFile& options, const char* section);
bool readTaskDef(TaskDef& task, const OptionsFile& options, const char* section);
void readForceDef(ForceDef& force, const OptionsFile& options, const char* section);
void readComDef(ComDef& com, const OptionsFile& options, const char* section);

// Reads the whole definition into an empty record; true when the file names a solver or
// counts any bone, task or force. Throws std::bad_alloc for a count above
// kMaxDefinitionRecords (or that cannot be allocated).
bool readSolverSection(SolvantaDef& def, const OptionsFile& options);

// The record of the file at path, read at its first load and kept for the whole run (the path
// is the key exactly as given); null when the file cannot be loaded, and then nothing is
// cached. Throws std::bad_alloc as readSolverSection does. Start-up thread only.
const SolvantaDef* loadSolverDefinition(const std::string& path);
