// The subject skeleton: the channel's header and frame lines, the subject's global poses, bone
// and task targets from them, and the frame's solve.
#include "IKSkeletonFromSource.h"

#include <cstdio>

#include "CsvRecord.h"
#include "IKSegment.h"
#include "SolveBackoff.h"

namespace
{

// Keeps only the x, y and z components.
Vec3f toVec3(Zel::Vec4 v) { return {Zel::getX(v), Zel::getY(v), Zel::getZ(v)}; }

// Negative zeros included: they read as zero too.
bool isZero(const Vec3f& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }
// An all-zero quaternion is what the channel writes for an occluded segment, not a rotation.
bool isZero(const Quatf& q) { return q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f; }

} // namespace

SourceSkeleton::SourceSkeleton(std::istream& stream, float sourceScale)
    : m_pStream(&stream), m_SourceScale(sourceScale)
{
    // The header is read at construction, so the segment list is fixed before anything takes
    // pointers into it.
    readHeader();
}

SourceSkeleton::~SourceSkeleton()
{
    std::printf("cleanup\n");
}

void SourceSkeleton::readHeader()
{
    CsvRecord names;
    int emptyAttempts = 0;
    // Loops until the names line has a label and at least one name; a short line that was read
    // retries at once, and only reads that find nothing count.
    while (names.fieldCount() < 2)
    {
        readCsvRecord(*m_pStream, names);
        std::printf("%u\n", names.fieldCount());
        if (!names.status)
            continue;
        if (++emptyAttempts >= kEmptyHeaderAttempts)
        {
            std::printf("ERROR: No header lines in the subject's channel, the skeleton has no segments\n");
            // Giving up leaves m_Segments empty, and every frame line then has to hold exactly one
            // field.
            return;
        }
    }

    // Field 0 is the line's label; the field that sets the status is the last one.
    for (uint32_t i = 1; !names.status; ++i)
    {
        // Example: the line names,hip,spine gives hip at i = 1, then spine at i = 2 sets the
        // status, so the loop ends with two segments.
        SourceSegment segment;
        segment.name = names.getString(i);
        m_Segments.push_back(segment);
    }

    CsvRecord parents;
    // Field k+1 of the parents line names segment k's parent; a missing field gives an empty name,
    // which findSegment matches to nothing.
    readCsvRecord(*m_pStream, parents);
    for (size_t k = 0; k < m_Segments.size(); ++k)
        m_Segments[k].parentName = parents.getString(static_cast<uint32_t>(k + 1));

    for (SourceSegment& segment : m_Segments)
    {
        // Every segment is pushed before any pointer is taken, so the vector's storage no longer
        // moves; "none" marks a root.
        if (segment.parentName != "none")
            segment.parent = findSegment(segment.parentName);
    }
}

const SourceSegment* SourceSkeleton::findSegment(const std::string& name) const
{
    if (name.empty())
        return nullptr;
    for (const SourceSegment& segment : m_Segments)
    {
        if (segment.name == name)
            return &segment;
    }
    return nullptr;
}

void SourceSkeleton::readFrame()
{
    CsvRecord& record = m_Record;
    readCsvRecord(*m_pStream, record);
    // Seven fields per segment after the frame number: x, y, z, then the rotation's four
    // components. Example: three segments need 22 fields, and segment 2 starts at field 15.
    const uint64_t expected = 7 * static_cast<uint64_t>(m_Segments.size()) + 1;
    if (record.fieldCount() == expected && !record.status)
    {
        m_FrameNumber = record.getInt(0);
        for (size_t k = 0; k < m_Segments.size(); ++k)
        {
            SourceSegment& segment = m_Segments[k];
            const uint32_t b = static_cast<uint32_t>(1 + 7 * k);
            const Vec3f position = {record.getFloat(b), record.getFloat(b + 1), record.getFloat(b + 2)};
            const Quatf rotation = {record.getFloat(b + 3), record.getFloat(b + 4), record.getFloat(b + 5),
                                    record.getFloat(b + 6)};
            // The channel writes an occluded segment as zeros; a zero rotation would collapse
            // every child onto the segment, so the last good pose stands in.
            if (isZero(rotation))
            {
                if (!isZero(position))
                    segment.localPosition = position;
                continue;
            }
            segment.localPosition = position;
            segment.localRotation = rotation;
        }
    }
    // Set even when the line was rejected, so the global poses are recomputed from the kept local
    // ones every frame.
    m_Changed = true;
    computeGlobalPoses();
}

void SourceSkeleton::computeGlobalPoses()
{
    if (!m_Changed)
        return;
    // List order: a parent listed after its child is still at the previous frame here.
    for (SourceSegment& segment : m_Segments)
    {
        if (const SourceSegment* p = segment.parent)
        {
            // A child's global pose is its parent's applied to its local one: the rotation is
            // composed on the left, and the local position is rotated by the parent and then
            // added.
            segment.globalRotation = quatMul(p->globalRotation, segment.localRotation);
            segment.globalPosition = p->globalPosition + rotateVector(p->globalRotation, segment.localPosition);
        }
        else
        {
            segment.globalRotation = segment.localRotation;
            segment.globalPosition = segment.localPosition;
        }
    }
    m_Changed = false;
}

// m_Source is built first, with a scale of 0, and reads the header, so the segment mapping done
// inside readActor finds the source segments; the real scale comes from the character file and is
// passed on afterwards.
IKSkeletonFromSource::IKSkeletonFromSource(const char* path, std::istream& stream) : m_Source(stream, 0.0f)
{
    readActor(path);
    m_Source.setSourceScale(m_SourceScale);
    // The static pose line: until the first streamed frame the subject stands in it.
    m_Source.readFrame();
}

IKSkeletonFromSource::~IKSkeletonFromSource() = default;

int32_t IKSkeletonFromSource::getFrameNumber() const { return m_Source.getFrameNumber(); }

bool IKSkeletonFromSource::init(const OptionsFile& options)
{
    // The base init creates the solver and its tasks; only then can bones be mapped to source
    // segments, and a failed mapping fails init.
    if (!IKSkeleton::init(options))
    {
        // The tasks and segments went with the solver.
        m_Bindings.clear();
        m_BoneTargets.clear();
        return false;
    }
    return readSegmentMapping(options);
}

bool IKSkeletonFromSource::setupTasks(const OptionsFile& options) { return setupTaskBindings(options, m_Bindings); }

bool IKSkeletonFromSource::setTaskOffset()
{
    return computeTaskOffsets(m_Bindings, [this](const std::string& name, SourcePose& pose) {
        const SourceSegment* segment = m_Source.findSegment(name);
        if (!segment)
            return false;
        // The segment's global pose at the time of the call, its position multiplied by the source
        // scale.
        pose.position = segment->globalPosition * m_SourceScale;
        pose.rotation = segment->globalRotation;
        return true;
    });
}

bool IKSkeletonFromSource::readSegmentMapping(const OptionsFile& options)
{
    const std::string section = options.getString("Actor", "SegDataSourceName", std::string());
    // Runs before the section check, so forward kinematics are updated whichever way the method
    // returns.
    if (m_pSolver)
        m_pSolver->updateForwardKinematics();
    if (section.empty())
        return false;
    if (!m_pSolver || !m_pDef)
        return true;

    for (const BoneDef& bone : m_pDef->Bones)
    {
        const Zel::IKSegment* segment = m_pSolver->getSegment(bone.Name.c_str());
        if (!segment)
            continue;
        // The key is the bone's full path in the named section; the source segment is what follows
        // the value's last bar. Example: a value of |Hips|Spine maps the bone to Spine, and a
        // value without a bar leaves it unmapped.
        const std::string value = options.getString(section.c_str(), getBonePath(segment).c_str(), std::string());
        const std::string::size_type bar = value.rfind('|');
        if (bar != std::string::npos)
            m_SegmentMap[segment] = value.substr(bar + 1);
    }

    // Every definition record in order, so a bone named twice still gets both targets in turn.
    m_BoneTargets.clear();
    for (const BoneDef& bone : m_pDef->Bones)
    {
        Zel::IKSegment* segment = m_pSolver->getSegment(bone.Name.c_str());
        const auto mapped = m_SegmentMap.find(segment);
        if (!segment || mapped == m_SegmentMap.end())
            continue;
        // A mapped name that no header segment carries gives no target; both definition rotations
        // are taken in x, y, z, w order.
        if (const SourceSegment* source = m_Source.findSegment(mapped->second))
            m_BoneTargets.push_back(
                {segment, source, {bone.RotFromSrcParX, bone.RotFromSrcParY, bone.RotFromSrcParZ, bone.RotFromSrcParW},
                 {bone.RotFromSrcX, bone.RotFromSrcY, bone.RotFromSrcZ, bone.RotFromSrcW}});
    }
    return true;
}

void IKSkeletonFromSource::update()
{
    // The frame line is read first, so every target below uses this frame's poses.
    m_Source.readFrame();

    for (const BoneTarget& bone : m_BoneTargets)
    {
        // Bone targets use the source segment's local rotation, with the definition's
        // fromSourceParent on the left and fromSource on the right.
        const Quatf target = quatMul(quatMul(bone.fromSourceParent, bone.source->localRotation), bone.fromSource);
        bone.segment->setTargetOrientation(target.x, target.y, target.z, target.w);
    }

    for (const auto& entry : m_Bindings)
    {
        const SourceSegment* source = m_Source.findSegment(entry.first);
        if (!source)
            continue;
        const TaskBinding& binding = entry.second;
        if (binding.positionTask)
        {
            // The offset is added in source units before scaling, and the tasks follow global
            // poses, unlike the bone targets above.
            const Vec3f target = (source->globalPosition + binding.positionOffset) * m_SourceScale;
            binding.positionTask->setTarget(target.x, target.y, target.z);
        }
        if (binding.orientationTask)
        {
            const Quatf target = quatMul(source->globalRotation, binding.orientationOffset);
            binding.orientationTask->setTarget(target.x, target.y, target.z, target.w);
        }
    }

    if (!m_pSolver || !m_pDef)
        return;
    const bool ok = solveWithBackoff(m_pSolver.get(), maxIterations());
    // The solver's coefficient is copied whether or not the solve succeeded.
    m_PCoefficient = m_pSolver->getPCoefficient();
    if (ok)
    {
        // The solved root position carries into the next frame.
        if (Zel::IKSegment* root = m_pSolver->getRootSegment())
        {
            const Vec3f t = toVec3(*root->getLocalTranslation());
            root->setRestTranslation(t.x, t.y, t.z);
        }
    }
    else
    {
        // On failure the settings are applied again, keeping the root's rest translation that
        // earlier frames carried forward.
        applySolverSettings(true);
    }
}
