// The solver settings with their stored forms and side effects, and the P-coefficient search.
#include "BalanceTask.h"
#include "Solver.h"

namespace Zel
{

void Solver::setTranslateRoot(bool on)
{
    // Only a change marks the layout dirty; the root segment is told in either case.
    if (on != m_TranslateRoot)
        m_LayoutDirty = 1;
    m_TranslateRoot = on;
    if (m_pRoot)
        m_pRoot->setTranslational(on, true);
}

void Solver::setRootTranslationWeight(float w)
{
    if (!m_pRoot)
        return;
    // Sets the weights of root DOF slots 3 to 5.
    for (uint32_t k = 3; k < 6; ++k)
        m_pRoot->setWeight(k, w);
}

void Solver::setTotalFigureMass(float mass)
{
    m_TotalMass = mass;
    distributeMass();
    // While a rebuild is pending, normalisation waits for it, since m_MassDirty stays set from
    // distributeMass.
    if (m_NeedsRebuild)
        return;
    normaliseMasses();
    updateMomentRowWeights();
    updateBalanceWeight();
}

void Solver::setZMP(float x, float y, float z)
{
    m_ZMP = vec4(x, y, z);
    // The base frame sits at the negated ZMP, so forward kinematics places joints relative to it;
    // invalidating FK makes the next rebuild recompute the transforms.
    m_BaseFrame.position = vec4(-x, -y, -z);
    m_UseDefaultZMP = false;
    m_pSupportTask = nullptr;
    m_FkValid = false;
}

void Solver::useDefaultZMP(bool on)
{
    m_UseDefaultZMP = on;
    if (!on)
        return;
    m_ZMP = zero4();
    m_BaseFrame.position = zero4();
    m_FkValid = false;
}

void Solver::setTaskPrecision(float p)
{
    m_TaskPrecisionNumerator = p * kPrecisionScale;
    m_NeedsRebuild = true;
}

void Solver::setSecondaryTaskPrecision(float p)
{
    // Example: p = 0.5 stores twice the secondary scale; p = 3 is clamped to 1.5.
    const float clamped = p < 0.2f ? 0.2f : (p > 1.5f ? 1.5f : p);
    m_SecondaryTaskPrecision = kSecondaryPrecisionScale / clamped;
}

void Solver::setMomentsWeight(float w)
{
    m_MomentsWeight = w;
    updateMomentRowWeights();
}

void Solver::setMomentsPrecision(float p)
{
    const float clamped = p < 0.001f ? 0.001f : (p > 2.0f ? 2.0f : p);
    // Uses the current numerator, so setTaskPrecision must run first for both to take effect
    // together.
    m_MomentsDamping = m_TaskPrecisionNumerator / clamped;
    updateMomentRowDamping();
}

void Solver::setPCoefficient(float p)
{
    m_PCoefficient = p;
    m_NeedsRebuild = true;
}

void Solver::setShadowPose(bool on)
{
    for (uint32_t i = 0; i < m_Segments.count(); ++i)
        m_Segments[i].setShadowPose(on);
}

void Solver::allowLimitsWithRetargeting(bool on)
{
    m_AllowLimitsWithRetargeting = on;
    for (uint32_t i = 0; i < m_Segments.count(); ++i)
        m_Segments[i].setAllowLimitsWithRetargeting(on);
}

// Status 0 means the current P solved; otherwise a bisection between 0.01 and P keeps the largest
// value that solved, with status 1 on success and 2 when even that fails.
bool Solver::tunePCoefficient(uint32_t maxIterations, uint32_t* status)
{
    uint32_t ignored;
    uint32_t& out = status ? *status : ignored;
    out = 0;
    if (solve(maxIterations))
        return false;

    out = 1;
    const float p = m_PCoefficient;
    float step = 0.025f * p;
    // Example: P = 2 gives a step of 0.05; the interval of 1.99 drops below it after six halvings
    // (1.99 / 64 ≈ 0.031), so six trial solves.
    step = step <= 0.005f ? 0.005f : (step >= 0.1f ? 0.1f : step);
    float lo = 0.01f, hi = p, best = p;
    // A finite P narrows in under 150 halvings; an infinite one never would.
    for (int halvings = 0; hi - lo > step && halvings < 256; ++halvings)
    {
        const float mid = (hi + lo) * 0.5f;
        setPCoefficient(mid);
        reset();
        if (solve(maxIterations))
        {
            best = mid;
            lo = mid;
        }
        else
        {
            hi = mid;
        }
    }
    // If no midpoint solved, best is still the original P, which is tried once more.
    setPCoefficient(best);
    reset();
    if (solve(maxIterations))
        return true;
    out = 2;
    return false;
}

} // namespace Zel
