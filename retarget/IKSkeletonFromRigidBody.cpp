// The rigid-body skeleton: names and poses of the bodies' channels, the glitch filter and its
// blend, and task targets through the character file's fixed source transform.
#include "IKSkeletonFromRigidBody.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "CsvRecord.h"
#include "SolveBackoff.h"

namespace
{

float length(const Vec3f& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Quatf normalised(const Quatf& q)
{
    // A length that is not a number fails the test below too, so q comes back unchanged.
    const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Two zero rotations (occluded in the channel) have no direction to keep.
    if (!(l > 0.0f))
        return q;
    return {q.x / l, q.y / l, q.z / l, q.w / l};
}

} // namespace

bool RigidBodySource::readName()
{
    // Only reads that find no line at all count towards the limit; a line that was read but holds
    // one field or none retries without counting.
    int emptyAttempts = 0;
    while (name.empty())
    {
        CsvRecord record;
        readCsvRecord(*stream, record);
        if (record.fieldCount() > 1)
        {
            // Field 0 is the line's label, field 1 the body's name.
            name = record.getString(1);
        }
        else
        {
            std::cerr << "Error reading name of rigid body...Retrying..." << std::endl;
            // Nothing writes to the channels while the skeletons are built.
            if (record.status && ++emptyAttempts >= kEmptyNameAttempts)
            {
                std::cerr << "Error reading name of rigid body...No names line, body left out" << std::endl;
                return false;
            }
        }
    }
    // The parents line follows the names line and is read and dropped, so the next read is the
    // body's first frame.
    CsvRecord parents;
    readCsvRecord(*stream, parents);
    return true;
}

void RigidBodySource::readFrame()
{
    // A line that is no pose, too short or not read at all, leaves the last position and rotation,
    // which the filter below then sees again.
    readCsvRecord(*stream, record);
    if (record.fieldCount() >= 8 && !record.status)
    {
        // Further fields are the other segments of a subject: its first segment stands for it.
        position = {record.getFloat(1), record.getFloat(2), record.getFloat(3)};
        rotation = {record.getFloat(4), record.getFloat(5), record.getFloat(6), record.getFloat(7)};
    }

    // The jump is measured only once blendFactor has reached 1: it is 0 until the first glitch and
    // stays under 1 during a blend, so no jump test runs before the first glitch or while a blend
    // is under way.
    const float jump = blendFactor >= 1.0f ? length(position - heldPosition) : 0.0f;
    // Written as "not greater" so that a length that is not a number counts as lost.
    if (!(static_cast<double>(length(position)) > 1e-12) || jump >= kJumpDistance)
    {
        // A lost or jumping pose is replaced by the held one, and a new blend starts from 0.
        position = heldPosition;
        rotation = heldRotation;
        blending = true;
        blendFactor = 0.0f;
    }
    else if (blending)
    {
        // Example: after a glitch the good frames use f = 0, 0.03, 0.06 and so on to about 0.99,
        // thirty-four frames; after the 0.99 frame blendFactor is about 1.02, the blended pose
        // becomes the held one and blending ends.
        const float f = blendFactor;
        position = position * f + heldPosition * (1.0f - f);
        rotation = slerp(heldRotation, rotation, f);
        blendFactor = f + kBlendStep;
        if (blendFactor > 1.0f)
        {
            heldRotation = rotation;
            heldPosition = position;
            blending = false;
        }
    }
    else
    {
        // With no blend, the raw pose becomes the held pose that the next frame's jump test
        // measures from.
        heldPosition = position;
        heldRotation = rotation;
    }
}

RigidBodySource* findRigidBody(std::vector<RigidBodySource>& bodies, const std::string& name)
{
    for (RigidBodySource& body : bodies)
    {
        if (body.name == name)
            return &body;
    }
    return nullptr;
}

Quatf slerp(const Quatf& a, const Quatf& b, float t)
{
    // t at or below 0, or not a number, gives a; t at or above 1 gives b.
    if (!(t > 0.0f))
        return a;
    if (t >= 1.0f)
        return b;
    Quatf c = b;
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // A negative dot product means -b lies nearer; q and -q are the same rotation, so taking -b
    // follows the shorter arc.
    if (!(d >= 0.0f))
    {
        c = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    // For ends under about 0.8 degrees apart sin(theta) nears 0 in the divisor, so the ends are
    // interpolated linearly and normalised instead.
    if (static_cast<double>(d) > 0.9999)
        return normalised({a.x + t * (c.x - a.x), a.y + t * (c.y - a.y), a.z + t * (c.z - a.z), a.w + t * (c.w - a.w)});
    const float theta = std::acos(d);
    const float sa = std::sin((1.0f - t) * theta);
    const float sb = std::sin(t * theta);
    const float s = std::sin(theta);
    return normalised({(sa * a.x + sb * c.x) / s, (sa * a.y + sb * c.y) / s, (sa * a.z + sb * c.z) / s,
                       (sa * a.w + sb * c.w) / s});
}

IKSkeletonFromRigidBody::IKSkeletonFromRigidBody(const char* path, std::vector<std::istream*> streams)
{
    for (std::istream* stream : streams)
    {
        if (!stream)
            continue;
        // A channel without a usable names line is dropped, so m_Bodies can hold fewer bodies than
        // there are streams.
        RigidBodySource body(stream);
        if (!body.readName())
            continue;
        // The static pose line is the first frame.
        body.readFrame();
        body.initialPosition = body.position;
        body.initialRotation = body.rotation;
        // The body is copied into the list with its stream pointer, so each stream must outlive
        // the skeleton for later frames to be read.
        m_Bodies.push_back(body);
    }
    // Called in the constructor body, as readActor requires, once the bodies are read.
    readActor(path);
}

IKSkeletonFromRigidBody::~IKSkeletonFromRigidBody() = default;

bool IKSkeletonFromRigidBody::init(const OptionsFile& options)
{
    if (IKSkeleton::init(options))
        return true;
    // The tasks went with the solver.
    m_Bindings.clear();
    return false;
}

bool IKSkeletonFromRigidBody::setupTasks(const OptionsFile& options) { return setupTaskBindings(options, m_Bindings); }

bool IKSkeletonFromRigidBody::setTaskOffset()
{
    return computeTaskOffsets(m_Bindings, [this](const std::string& name, SourcePose& pose) {
        // The reference pose is the body's first frame, not its current one.
        const RigidBodySource* body = findRigidBody(m_Bodies, name);
        if (!body)
            return false;
        pose.position = body->initialPosition;
        pose.rotation = body->initialRotation;
        return true;
    });
}

void IKSkeletonFromRigidBody::update()
{
    bool anyBlending = false;
    const float s = m_SourceScale;
    const Vec3f& t = m_SourceTranslation;
    const Quatf& sourceRotation = m_SourceRotation;
    for (const auto& entry : m_Bindings)
    {
        // Only bodies named in the task mapping are read each frame; an unbound body's channel is
        // not read past its first frame.
        RigidBodySource* body = findRigidBody(m_Bodies, entry.first);
        if (!body)
            continue;
        body->readFrame();
        anyBlending = anyBlending || body->blending;
        const TaskBinding& binding = entry.second;
        if (binding.positionTask)
        {
            // The source rotation turns both the body's position and its offset, the translation
            // is added, then all is scaled: (T + R·p + (R·q)·offset)·s. Example: R identity, T =
            // (0,0,1), p = (1,0,0), zero offset and s = 2 give (2,0,2).
            const Vec3f target = (t + rotateVector(sourceRotation, body->position) +
                                  rotateVector(quatMul(sourceRotation, body->rotation), binding.positionOffset)) *
                                 s;
            binding.positionTask->setTarget(target.x, target.y, target.z);
        }
        if (binding.orientationTask)
        {
            // The source rotation goes on the left and the binding's offset on the right; scale
            // and translation do not apply to orientation.
            const Quatf target = quatMul(quatMul(sourceRotation, body->rotation), binding.orientationOffset);
            binding.orientationTask->setTarget(target.x, target.y, target.z, target.w);
        }
    }

    if (!m_pSolver || !m_pDef)
        return;
    // While a body blends in, the frame gets one solve without back-off.
    if (anyBlending)
        m_pSolver->solve(maxIterations());
    else
        solveWithBackoff(m_pSolver.get(), maxIterations());
}
