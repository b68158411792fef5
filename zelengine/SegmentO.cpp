// The segment's state changes: retargeting and limit switches, DOF set, poses, tree links.
#include "SegmentO.h"

namespace Zel
{

// Leaves every field at its in-class initialiser: three rotation DOFs, no translation DOFs,
// retargeting and shadow pose on at gain 0.1, and limits off.
Segment::Segment() = default;

Segment::Segment(uint32_t dofCount, bool translational)
{
    // One flag sets free translation and all three translation DOFs together. After the recount,
    // (3, true) gives six DOFs and (3, false) gives three.
    m_FreeTranslation = translational;
    for (bool& flag : m_TranslationDOF)
        flag = translational;
    // A freely translating segment may translate without children, so the flags stand.
    m_Translational = translational;
    (void)dofCount;
    recountDOFs();
}

// Signals that the solver's column layout must change: it sets the shared byte given to
// bindToSolver and asks the solver to rebuild. Before binding, both pointers are null and the call
// does nothing.
void Segment::markLayout()
{
    if (m_pLayoutDirtyFlag)
        *m_pLayoutDirtyFlag = 1;
    if (m_pSolver)
        m_pSolver->setNeedsRebuild();
}

// Counts the set flags over both triples, so the result is 0 to 6. For example, rotation {1,1,0}
// and translation {0,0,1} give 3.
void Segment::recountDOFs()
{
    uint32_t n = 0;
    for (int k = 0; k < 3; ++k)
        n += (m_RotationDOF[k] ? 1 : 0) + (m_TranslationDOF[k] ? 1 : 0);
    m_DofCount = n;
}

uint32_t Segment::activeRotationCount() const
{
    return (m_RotationDOF[0] ? 1u : 0u) + (m_RotationDOF[1] ? 1u : 0u) + (m_RotationDOF[2] ? 1u : 0u);
}

// On or off, this always clears shadow pose and resets the overall gain to 1. Turning retargeting
// off with switchLimits restores limits through enableLimits, unless limits may already run
// alongside retargeting.
void Segment::enableRetargeting(bool on, bool switchLimits)
{
    m_RetargetingEnabled = on;
    m_ShadowPose = false;
    m_RetargetingGain = 1.0f;
    if (!m_AllowLimitsWithRetargeting && !on && switchLimits)
        enableLimits(true);
}

// Shadow pose is retargeting at a low gain. On enables retargeting with gain 0.1. Off clears both
// retargeting and shadow pose and sets the gain back to 1.
void Segment::setShadowPose(bool on)
{
    m_RetargetingEnabled = on;
    m_ShadowPose = on;
    m_RetargetingGain = on ? 0.1f : 1.0f;
}

void Segment::enableLimits(bool on)
{
    if (!on)
    {
        m_LimitsEnabled = false;
        return;
    }
    // Turning on only takes effect if some axis (x, y, z or roll) is limited or pull-to-rest is
    // set. Otherwise m_LimitsEnabled stays false.
    bool anyLimited = false;
    for (bool limited : m_AxisLimited)
        anyLimited = anyLimited || limited;
    m_LimitsEnabled = anyLimited || m_PullToRest;
    // With pull-to-rest, the limits aim at the rest orientation.
    if (m_PullToRest)
        m_LimitTarget = m_RestOrientation;
    // Unless the two may run together, enabling limits switches retargeting off.
    if (!m_AllowLimitsWithRetargeting)
        m_RetargetingEnabled = false;
}

void Segment::enableStretchLimits(bool on)
{
    // A root segment ignores the call, and isStretchLimitsEnabled also checks for a parent.
    if (m_pParent)
        m_StretchLimitsEnabled = on;
}

void Segment::resetTranslation(bool clearTranslationDOFs)
{
    // Every direct child's offset returns to rest and is marked dirty. Grandchildren are not
    // visited.
    for (Segment* c = m_pFirstChild; c; c = c->m_pNextSibling)
    {
        c->m_LocalTranslation = c->m_RestTranslation;
        c->markDirty();
    }
    // A translational segment resets its own offset; any other segment resets its bone vector
    // instead.
    if (m_Translational)
        m_LocalTranslation = m_RestTranslation;
    else
        m_BoneVector = m_RestBoneVector;
    // The length is the bone length plus the distance still left between offset and rest. For
    // example, bone (0,2,0) with offset (0,1,0) over rest (0,0,0) gives 2 + 1 = 3.
    m_Length = length3(m_BoneVector) + length3(sub(m_LocalTranslation, m_RestTranslation));
    // Clearing goes through setActiveDOFs so that the layout, DOF count and active flag are all
    // updated.
    if (clearTranslationDOFs)
        setActiveDOFs(false, false, false, false);
}

void Segment::setActiveDOFs(bool x, bool y, bool z, bool rotational)
{
    bool* flags = rotational ? m_RotationDOF : m_TranslationDOF;
    // An unchanged triple returns here, so no layout rebuild is requested.
    if (flags[0] == x && flags[1] == y && flags[2] == z)
        return;
    flags[0] = x;
    flags[1] = y;
    flags[2] = z;
    markLayout();
    if (!rotational)
    {
        // Translation is kept only for free-translation segments or segments with children.
        // m_Translational then follows whether any translation axis is on.
        if (m_FreeTranslation || m_pFirstChild)
        {
            m_Translational = x || y || z;
        }
        else
        {
            // A leaf that does not translate freely has no bone to stretch.
            m_Translational = false;
            // The requested translation flags are overwritten, so a leaf keeps zero translation
            // DOFs.
            flags[0] = flags[1] = flags[2] = false;
        }
    }
    recountDOFs();
    // The segment goes inactive when all six flags are off. Passing allDOFs as false leaves the
    // flags as they were just set.
    bool any = false;
    for (int k = 0; k < 3; ++k)
        any = any || m_RotationDOF[k] || m_TranslationDOF[k];
    setActive(any, false);
}

void Segment::setTranslational(bool free, bool setDOFs)
{
    m_FreeTranslation = free;
    if (setDOFs)
        setActiveDOFs(free, free, free, false);
}

void Segment::setActive(bool on, bool allDOFs)
{
    if (allDOFs)
    {
        // Sets all six flags to the same value, so (true, true) gives six DOFs.
        for (int k = 0; k < 3; ++k)
            m_RotationDOF[k] = m_TranslationDOF[k] = on;
        recountDOFs();
    }
    // The layout is marked only when the active flag itself changes; flag changes through allDOFs
    // alone do not mark it.
    if (on != m_Active)
    {
        m_Active = on;
        markLayout();
    }
}

void Segment::setTargetOrientation(float x, float y, float z, float w)
{
    // The target is stored without normalising. While retargeting is enabled, the limit target
    // follows it.
    m_TargetOrientation = vec4(x, y, z, w);
    if (m_RetargetingEnabled)
        m_LimitTarget = m_TargetOrientation;
}

void Segment::setLocalOrientation(float x, float y, float z, float w)
{
    // Stored unit length, and the segment is marked dirty so its global pose is recomputed.
    m_LocalOrientation = normalise4(vec4(x, y, z, w));
    markDirty();
}

void Segment::setLocalTranslation(float x, float y, float z)
{
    m_LocalTranslation = vec4(x, y, z);
    markDirty();
}

void Segment::translate(float dx, float dy, float dz)
{
    m_LocalTranslation = add(m_LocalTranslation, vec4(dx, dy, dz));
    markDirty();
}

void Segment::setWeight(uint32_t index, float w)
{
    // Indices 0 to 2 weight the rotation columns and 3 to 5 the translation columns. An
    // out-of-range index is ignored.
    if (index >= 6)
        return;
    m_Weights[index] = w;
    if (m_pSolver)
        m_pSolver->updateSegmentColumnWeights(this);
}

const Vec4* Segment::getLocalOrientation()
{
    // Renormalises the stored orientation in place. The returned pointer is the shared result
    // slot, which the next getter that uses it overwrites.
    m_LocalOrientation = normalise4(m_LocalOrientation);
    m_ResultOrientation = m_LocalOrientation;
    return &m_ResultOrientation;
}

const Vec4* Segment::getOrientationFromRest()
{
    // This is the rotation from rest to the current local orientation, computed as conj(rest)
    // times local. At rest it is the identity.
    m_ResultOrientation = quatMul(conj(m_RestOrientation), m_LocalOrientation);
    return &m_ResultOrientation;
}

void Segment::setParent(Segment* parent)
{
    // Returning here keeps the segment's place among its siblings when it is re-parented to the
    // same parent.
    if (parent == m_pParent)
        return;
    if (m_pParent)
    {
        // Walks the old parent's child links by address, so unlinking the first child and
        // unlinking a middle child are handled alike. If the segment is not found, the list is
        // left untouched.
        Segment** link = &m_pParent->m_pFirstChild;
        while (*link && *link != this)
            link = &(*link)->m_pNextSibling;
        if (*link)
            *link = m_pNextSibling;
    }
    m_pNextSibling = nullptr;
    if (parent)
    {
        // The segment is pushed at the head, so siblings are listed newest first. No dirty or
        // layout flag is set here.
        m_pNextSibling = parent->m_pFirstChild;
        parent->m_pFirstChild = this;
    }
    m_pParent = parent;
}

void Segment::setRestOrientation(float x, float y, float z, float w)
{
    // Setting the rest orientation also resets the target, the limit target and the current
    // orientation and matrix to that rest.
    const Vec4 q = normalise4(vec4(x, y, z, w));
    m_RestOrientation = q;
    m_TargetOrientation = q;
    m_LimitTarget = q;
    m_LocalOrientation = q;
    quatToMatrix(q, m_RestMatrix);
    for (int i = 0; i < 16; ++i)
        m_LocalMatrix[i] = m_RestMatrix[i];
    const uint32_t c = m_ProjectionAxis;
    // Takes elements c, 4+c and 8+c of the rest matrix. With the default projection axis 2, these
    // are elements 2, 6 and 10.
    m_RestProjectionAxis = vec4(m_RestMatrix[c], m_RestMatrix[4 + c], m_RestMatrix[8 + c]);
    markDirty();
}

void Segment::setRestTranslation(float x, float y, float z)
{
    m_RestTranslation = vec4(x, y, z);
    // The rest offset also becomes the current offset.
    m_LocalTranslation = m_RestTranslation;
    markDirty();
}

const Vec4* Segment::getGlobalOrientation()
{
    // Normalises a copy into the result slot; the frame itself is left unchanged.
    m_ResultOrientation = normalise4(m_GlobalFrame.orientation);
    return &m_ResultOrientation;
}

const float* Segment::getGlobalRotationMatrix()
{
    quatToMatrix(m_GlobalFrame.orientation, m_ResultMatrix);
    return m_ResultMatrix;
}

void Segment::setPullToRest(bool on)
{
    // Enables limits directly, without going through enableLimits, so the retargeting flag stays
    // as it is.
    m_PullToRest = on;
    if (on)
        m_LimitsEnabled = true;
}

void Segment::setRetargetingGain(uint32_t axis, float g)
{
    // An out-of-range axis is ignored here, and the getter reports it as -1.
    if (axis < 3)
        m_AxisRetargetingGain[axis] = g;
}

float Segment::getRetargetingGain(uint32_t axis) const
{
    return axis < 3 ? m_AxisRetargetingGain[axis] : -1.0f;
}

void Segment::scale(float s)
{
    // Positions, bone vectors, length and centre-of-mass offset all scale. Orientations and the
    // rest translation keep their values. The solver is invalidated because its cached geometry no
    // longer matches.
    m_LocalTranslation = scaled(m_LocalTranslation, s);
    m_BoneVector = scaled(m_BoneVector, s);
    m_RestBoneVector = scaled(m_RestBoneVector, s);
    m_JointPosition = scaled(m_JointPosition, s);
    m_GlobalFrame.position = scaled(m_GlobalFrame.position, s);
    m_Length *= s;
    m_CentreOfMassOffset = scaled(m_CentreOfMassOffset, s);
    if (m_pSolver)
        m_pSolver->invalidate();
    markDirty();
}

void Segment::reset()
{
    // Returns the full local pose to rest and aims the limits at rest. Targets and DOF flags are
    // kept.
    for (int i = 0; i < 16; ++i)
        m_LocalMatrix[i] = m_RestMatrix[i];
    m_LocalOrientation = m_RestOrientation;
    m_BoneVector = m_RestBoneVector;
    m_LocalTranslation = m_RestTranslation;
    m_LimitTarget = m_RestOrientation;
    markDirty();
}

void Segment::setName(const char* name)
{
    // A null name releases the stored name instead of assigning.
    if (name)
        m_Name.assign(name);
    else
        m_Name.release();
}

Vec4* Segment::getGlobalAxis(Vec4* out, uint32_t axis)
{
    // The unit axis given by the index is rotated into the global frame. A copy stays in the
    // result slot as well.
    m_ResultAxis = rotate(m_GlobalFrame.orientation, unitAxis(axis));
    *out = m_ResultAxis;
    return out;
}

bool Segment::isDOFActive(uint32_t i) const
{
    // Indices 0 to 2 read rotation flags and 3 to 5 translation flags. Anything else reads as
    // inactive.
    if (i < 3)
        return m_RotationDOF[i];
    if (i < 6)
        return m_TranslationDOF[i - 3];
    return false;
}

bool Segment::isDirty()
{
    // A segment is dirty if it or any ancestor is dirty. A true answer is cached in m_Dirty, and
    // the walk recurses once per ancestor.
    if (m_Dirty)
        return true;
    if (!m_pParent)
        return false;
    m_Dirty = m_pParent->isDirty();
    return m_Dirty;
}

void Segment::setMass(float m)
{
    m_Mass = m;
    // The solver renormalises the masses so that mass ratios reflect the change.
    if (m_pSolver)
        m_pSolver->normaliseMasses();
    markDirty();
}

void Segment::setCentreOfMassOffset(float x, float y, float z)
{
    m_CentreOfMassOffset = vec4(x, y, z);
    markDirty();
}

uint32_t Segment::getDepth() const
{
    // A root has depth 1, its child depth 2, and so on.
    uint32_t depth = 1;
    for (const Segment* p = m_pParent; p; p = p->m_pParent)
        ++depth;
    return depth;
}

void Segment::bindToSolver(SolverLink* solver, uint8_t* layoutDirtyFlag, float* dofIncrements,
                           float* secondaryVelocity)
{
    // All four pointers are borrowed from the solver and stored as given. The segment owns none of
    // them.
    m_pSolver = solver;
    m_pLayoutDirtyFlag = layoutDirtyFlag;
    m_pDofIncrements = dofIncrements;
    m_pSecondaryVelocity = secondaryVelocity;
}

void Segment::setBoneVector(Vec4 v)
{
    // The w lane is dropped. The rest bone is set to the same value, and the centre of mass is
    // placed at mid-bone. For example, (0,4,0) gives length 4 and offset (0,2,0).
    m_BoneVector = xyz(v);
    m_RestBoneVector = m_BoneVector;
    m_Length = length3(m_BoneVector);
    m_CentreOfMassOffset = scaled(m_BoneVector, 0.5f);
}

} // namespace Zel
