// The skeleton's solver: bones from the definition, the definition's settings pushed into the
// solver, and the back-off solve on the real facade.
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "BoneDescriptor.h"
#include "IKSegment.h"
#include "IKSkeleton.h"
#include "SolveBackoff.h"

namespace
{

// The kLargestFloat marker, which presentOrZero reads as an absent value, counts as not present,
// and so do nan and the infinities.
bool isPresent(float value) { return value != kLargestFloat && std::isfinite(value); }

// An absent zero-moment-point component would move the base frame to -3.4e38, an absent rest
// translation component a bone as far (or, scaled, to infinity).
float presentOrZero(float value) { return value == kLargestFloat ? 0.0f : value; }

// Callers pass cleanRestRotation's result, which is never all zero and has only finite components,
// so the length is positive and finite. For example, (0, 0, 0, 2) becomes (0, 0, 0, 1).
Quatf normalised(const Quatf& q)
{
    // In double: a large finite component must not overflow the sum of squares.
    const double length = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
    return {float(q.x / length), float(q.y / length), float(q.z / length), float(q.w / length)};
}

} // namespace

// Gives the identity when any component is absent or not finite, or when all four are zero, since
// a zero quaternion has no direction to normalise. Otherwise it returns the stored values without
// normalising them, and applySolverSettings compares that raw value with the solver's.
Quatf cleanRestRotation(const BoneDef& bone)
{
    const Quatf q{bone.RestQuatX, bone.RestQuatY, bone.RestQuatZ, bone.RestQuatW};
    if (!isPresent(q.x) || !isPresent(q.y) || !isPresent(q.z) || !isPresent(q.w))
        return Quatf();
    if (q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f)
        return Quatf();
    return q;
}

// A null solver gives false without solving; otherwise the reference overload does the work.
bool solveWithBackoff(Zel::IKSolver* solver, uint32_t maxIterations)
{
    return solver ? solveWithBackoff(*solver, maxIterations) : false;
}

// Refuses to replace an existing solver, then needs a valid solver and a definition before it
// builds one descriptor per bone, in the definition's order.
bool IKSkeleton::createSolver()
{
    if (m_pSolver)
    {
        std::printf("ERROR: m_pSolver is not 0 !\n");
        return false;
    }
    // With nothrow, a failed allocation gives null instead of throwing, and it is reported like an
    // invalid solver.
    m_pSolver.reset(new (std::nothrow) Zel::IKSolver);
    if (!m_pSolver || !m_pSolver->isValid())
    {
        m_pSolver.reset();
        std::printf("ERROR: Unable to allocate Solvanta solver!\n");
        return false;
    }
    if (!m_pDef)
    {
        // Dropping the new solver leaves m_pSolver null, so a later call can try again.
        m_pSolver.reset();
        return false;
    }

    // The descriptors hold pointers into m_pDef's bones (their names and addresses), not copies of
    // them.
    std::vector<Zel::BoneDescriptor> bones(m_pDef->Bones.size());
    for (size_t i = 0; i < bones.size(); ++i)
    {
        const BoneDef& def = m_pDef->Bones[i];
        Zel::BoneDescriptor& bone = bones[i];
        bone.name = def.Name.c_str();
        bone.parentName = def.ParentName.empty() ? nullptr : def.ParentName.c_str();
        // An absent component reads as 0 before scaling; RestTransX 10 with m_Scale 0.01 gives
        // 0.1.
        bone.restTranslation[0] = presentOrZero(def.RestTransX) * m_Scale;
        bone.restTranslation[1] = presentOrZero(def.RestTransY) * m_Scale;
        bone.restTranslation[2] = presentOrZero(def.RestTransZ) * m_Scale;
        const Quatf rest = normalised(cleanRestRotation(def));
        // The descriptor takes w first, then x, y, z, unlike Quatf's order.
        bone.restOrientation[0] = rest.w;
        bone.restOrientation[1] = rest.x;
        bone.restOrientation[2] = rest.y;
        bone.restOrientation[3] = rest.z;
        bone.userData = reinterpret_cast<uintptr_t>(&def);
    }
    m_pSolver->setup(bones.data(), static_cast<uint32_t>(bones.size()));
    m_pSolver->rebuild();
    return true;
}

bool IKSkeleton::applySolverSettings(bool keepRootRest)
{
    if (!m_pSolver || !m_pDef)
        return false;
    Zel::IKSolver& solver = *m_pSolver;
    const SolvantaDef& def = *m_pDef;

    solver.setSolutionTolerance(def.SolutionTolerance);
    solver.setRootTranslationWeight(def.RootTranslationWeight);
    solver.setRootTargetTranslation(def.RootTargetTranslationX * m_Scale, def.RootTargetTranslationY * m_Scale,
                                    def.RootTargetTranslationZ * m_Scale);
    solver.enableRootTargetTranslation(def.EnableRootTargetTranslation);
    solver.setMomentsWeight(def.MomentsWeight);
    solver.setTotalFigureMass(def.FigureMass);
    // The file's zero moment point takes over from the default one.
    solver.useDefaultZMP(def.UseDefaultZMP);
    solver.setZMP(presentOrZero(def.ZeroMomentPointX), presentOrZero(def.ZeroMomentPointY),
                  presentOrZero(def.ZeroMomentPointZ));
    solver.setRescaleTasks(def.RescaleTasks);
    solver.setLimitsGain(def.LimitsGain);
    solver.setRetargetingGain(def.RetargetingGain);
    solver.setSecondaryTaskWeight(def.SecondaryTaskWeight);
    solver.setSecondaryTaskPrecision(def.SecondaryTaskPrecision);
    solver.setPCoefficient(m_PCoefficient);
    solver.setShadowPose(def.UseShadowPose);

    bool changed = false;
    // Bone i goes to segment index i. Bones past the solver's segment count are skipped, and so
    // are null segments.
    const int32_t boneCount = static_cast<int32_t>(def.Bones.size());
    const uint32_t segmentCount = solver.numSegments();
    Zel::IKSegment* root = solver.getRootSegment();
    for (int32_t i = 0; i < boneCount; ++i)
    {
        Zel::IKSegment* seg = static_cast<uint32_t>(i) < segmentCount ? solver.getSegmentByIndex(i) : nullptr;
        if (!seg)
            continue;
        const BoneDef& bone = def.Bones[i];

        // Compared with the stored values: with a scale other than 1 every bone away from its
        // parent is set again on every application.
        if (!(keepRootRest && i == 0))
        {
            const Zel::Vec4 rest = *seg->getRestTranslation();
            const float tx = presentOrZero(bone.RestTransX), ty = presentOrZero(bone.RestTransY),
                        tz = presentOrZero(bone.RestTransZ);
            if (std::fabs(Zel::getX(rest) - tx) > 0.0f || std::fabs(Zel::getY(rest) - ty) > 0.0f ||
                std::fabs(Zel::getZ(rest) - tz) > 0.0f)
            {
                seg->setRestTranslation(tx * m_Scale, ty * m_Scale, tz * m_Scale);
                changed = true;
            }
        }

        // The raw stored value is compared, but the normalised one is written. A stored (0, 0, 0,
        // 2) never matches the solver's (0, 0, 0, 1), so it is written again, and the solver
        // rebuilt, on every application.
        const Quatf stored = cleanRestRotation(bone);
        const Zel::Vec4 restRotation = *seg->getRestOrientation();
        if (std::fabs(Zel::getX(restRotation) - stored.x) > 0.0f || std::fabs(Zel::getY(restRotation) - stored.y) > 0.0f ||
            std::fabs(Zel::getZ(restRotation) - stored.z) > 0.0f || std::fabs(Zel::getW(restRotation) - stored.w) > 0.0f)
        {
            const Quatf unit = normalised(stored);
            // setRestOrientation takes x, y, z, w, whereas the descriptor in createSolver takes w
            // first.
            seg->setRestOrientation(unit.x, unit.y, unit.z, unit.w);
            changed = true;
        }

        // Root translation DOFs are set only when the definition turns on at least one of them;
        // otherwise the root keeps what the solver gave it.
        if (seg == root && (def.RootTranslationDofX || def.RootTranslationDofY || def.RootTranslationDofZ))
            seg->setActiveDOFs(def.RootTranslationDofX, def.RootTranslationDofY, def.RootTranslationDofZ, false);
        seg->setActiveDOFs(bone.DofX, bone.DofY, bone.DofZ, true);
        seg->setWeight(0, bone.WeightX);
        seg->setWeight(1, bone.WeightY);
        seg->setWeight(2, bone.WeightZ);
        seg->setMass(bone.Mass);
        // With the shadow pose on, the per-bone retargeting settings are not pushed at all.
        if (!def.UseShadowPose)
        {
            seg->enableRetargeting(bone.EnableRetargeting, true);
            seg->setRetargetingGain(bone.RetargetingGain);
        }
        seg->enableLimits(bone.EnableLimits);
        seg->enforceLimits(bone.EnforceLimit);
        seg->setJointLimits(&bone.Limits, true);
        seg->setMaxVelocity(bone.MaxVelocity);
        // false: the DOF flags stay as set above.
        seg->setActive(bone.Active, false);
    }
    // Only a changed rest translation or orientation causes a rebuild; weights, limits and DOFs do
    // not.
    if (changed)
        solver.rebuild();

    // This turns on all three root translation DOFs, whatever the RootTranslationDof flags set in
    // the loop. The root is looked up again after the possible rebuild.
    if (def.TranslateRoot)
    {
        root = solver.getRootSegment();
        if (root)
            root->setActiveDOFs(true, true, true, false);
        solver.setTranslateRoot(true);
    }
    return true;
}
