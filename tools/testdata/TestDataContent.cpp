// Items of the test data server's frames, from the humanoid walk and a few circling rigid bodies.
#include "TestDataContent.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "IKSegment.h"
#include "VControlItems.h"

namespace TestData
{

namespace
{

using BrantixCGStream::VSegmentPose;
using TestSupport::kHumanoidBoneCount;
using TestSupport::kHumanoidBones;

constexpr double kPi = 3.14159265358979323846;
constexpr double kCircleRadius = 1500.0;   // millimetres
constexpr double kCircleFrequency = 0.25;  // turns per second
// Used to turn a walk frame into seconds, so the rigid bodies circle at the same pace as the walk.
constexpr double kWalkRate = TestSupport::HumanoidWalk::kFrameRate;

// Segment ids start at 1: a parent id of 0 marks a root.
uint32_t ActorSegmentID(uint32_t bone) { return bone + 1; }

// Scales the fixture units to millimetres and adds leftOffset to y only, which moves the whole
// actor sideways.
VSegmentPose Pose(uint32_t segmentId, Zel::Vec4 translation, Zel::Vec4 rotation, double leftOffset)
{
    VSegmentPose pose;
    pose.SegmentID = segmentId;
    pose.Translation = {Zel::getX(translation) * kMillimetresPerUnit,
                        Zel::getY(translation) * kMillimetresPerUnit + leftOffset,
                        Zel::getZ(translation) * kMillimetresPerUnit};
    pose.Rotation = QuaternionToMatrix(Zel::getX(rotation), Zel::getY(rotation), Zel::getZ(rotation),
                                       Zel::getW(rotation));
    return pose;
}

// Rigid body k circles the origin at its own height, turned along its path.
VSegmentPose RigidBodyPose(uint32_t k, uint32_t walkFrame)
{
    // walkFrame / kWalkRate is time in seconds. Each second adds a quarter turn, and body k starts
    // (k - 1) eighths of a turn ahead. At walk frame 0, body 1 is at angle 0 and body 3 at pi / 2.
    const double angle = 2.0 * kPi * (kCircleFrequency * walkFrame / kWalkRate + (k - 1) / 8.0);
    VSegmentPose pose;
    pose.SegmentID = 1;
    // Heights rise by 100 mm per body: body 1 at 600 mm, body 2 at 700 mm.
    pose.Translation = {kCircleRadius * std::cos(angle), kCircleRadius * std::sin(angle), 500.0 + 100.0 * k};
    // This is a rotation about z by the same angle as the body's position on the circle. The body
    // therefore turns once per lap.
    pose.Rotation = QuaternionToMatrix(0.0, 0.0, std::sin(angle / 2.0), std::cos(angle / 2.0));
    return pose;
}

} // namespace

// The formula assumes a unit quaternion. The identity (0, 0, 0, 1) gives the identity matrix.
std::array<double, 9> QuaternionToMatrix(double x, double y, double z, double w)
{
    return {1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - w * z),       2.0 * (x * z + w * y),
            2.0 * (x * y + w * z),       1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - w * x),
            2.0 * (x * z - w * y),       2.0 * (y * z + w * x),       1.0 - 2.0 * (x * x + y * y)};
}

std::string RigidBodyName(uint32_t k) { return "RigidBody" + std::to_string(k); }

// a = 1 gives "Actor", and a = 3 gives "Actor3".
std::string ActorName(uint32_t a) { return a == 1 ? std::string(kActorName) : kActorName + std::to_string(a); }

// m_Occluded holds one flag per humanoid bone. An unknown name, whose index is not below the bone
// count, is skipped here; ParseOptions already rejects such names.
Content::Content(const Options& options) : m_Options(options), m_Occluded(kHumanoidBoneCount, false)
{
    for (const std::string& name : options.Occluded)
    {
        const uint32_t bone = TestSupport::humanoidBoneIndex(name.c_str());
        if (bone < kHumanoidBoneCount)
            m_Occluded[bone] = true;
    }

    for (uint32_t a = 1; a <= ActorCount(); ++a)
    {
        auto info = std::make_shared<BrantixCGStream::VSubjectInfo>();
        auto topology = std::make_shared<BrantixCGStream::VSubjectTopology>();
        // Actors take consecutive subject ids from kActorSubjectID, so with three actors they are
        // 1, 2 and 3.
        info->SubjectID = topology->SubjectID = kActorSubjectID + a - 1;
        info->Name = ActorName(a);
        for (uint32_t bone = 0; bone < kHumanoidBoneCount; ++bone)
        {
            const TestSupport::HumanoidBone& b = kHumanoidBones[bone];
            BrantixCGStream::VSegmentDescription description;
            description.SegmentID = ActorSegmentID(bone);
            // An empty parent name marks the root, which gets ParentID 0. Any other parent's bone
            // index maps to its segment id.
            description.ParentID = b.parent[0] ? ActorSegmentID(TestSupport::humanoidBoneIndex(b.parent)) : 0;
            description.Name = b.name;
            info->Segments.push_back(description);

            const float* q = b.restQuaternion;
            // Dividing the rest quaternion by its length gives QuaternionToMatrix the unit
            // quaternion its formula assumes.
            const double length = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] +
                                            double(q[3]) * q[3]);
            VSegmentPose rest;
            rest.SegmentID = description.SegmentID;
            for (int k = 0; k < 3; ++k)
                rest.Translation[k] = b.restTranslation[k] * kMillimetresPerUnit;
            rest.Rotation = QuaternionToMatrix(q[0] / length, q[1] / length, q[2] / length, q[3] / length);
            topology->Segments.push_back(rest);
        }
        m_SubjectInfos.push_back(info);
        m_Topologies.push_back(topology);
    }
    for (uint32_t k = 1; k <= options.RigidBodies; ++k)
    {
        auto info = std::make_shared<BrantixCGStream::VSubjectInfo>();
        auto topology = std::make_shared<BrantixCGStream::VSubjectTopology>();
        // Rigid bodies follow the last actor. With three actors they are 4, 5 and so on. With no
        // actors, max keeps the start at kActorSubjectID + k, so body 1 is id 2.
        info->SubjectID = topology->SubjectID = kActorSubjectID + std::max<uint32_t>(ActorCount(), 1) - 1 + k;
        info->Name = RigidBodyName(k);
        BrantixCGStream::VSegmentDescription description;
        description.SegmentID = 1;
        description.Name = info->Name;
        info->Segments.push_back(description);
        VSegmentPose rest;
        rest.SegmentID = 1;
        // Rest pose is the identity rotation with the translation left at its default.
        rest.Rotation = QuaternionToMatrix(0.0, 0.0, 0.0, 1.0);
        topology->Segments.push_back(rest);
        m_SubjectInfos.push_back(info);
        m_Topologies.push_back(topology);
    }
}

void Content::AddActorPoses(uint32_t actor, BrantixCGStream::VLocalSegments& local,
                            BrantixCGStream::VGlobalSegments& global)
{
    // Actor 1 gets no offset and actor 3 gets 1000 mm.
    const double left = kActorSpacing * (actor - 1);
    Zel::IKSolver& reference = m_Walk.reference();
    for (uint32_t bone = 0; bone < kHumanoidBoneCount; ++bone)
    {
        // An occluded bone keeps its description in the subject info but gets no local or global
        // pose.
        if (m_Occluded[bone])
            continue;
        Zel::IKSegment* segment = reference.getSegment(kHumanoidBones[bone].name);
        // Only the root's local translation carries the offset.
        local.Segments.push_back(Pose(ActorSegmentID(bone), *segment->getLocalTranslation(),
                                      *segment->getLocalOrientation(), segment->getParent() ? 0.0 : left));
        global.Segments.push_back(
            Pose(ActorSegmentID(bone), *segment->getGlobalPosition(), *segment->getGlobalOrientation(), left));
    }
}

std::shared_ptr<BrantixCGStreamUtils::VCGServerFrame> Content::MakeFrame(uint32_t n)
{
    auto frame = BrantixCGStreamUtils::VCGServerFrame::Create();
    auto frameInfo = std::make_shared<BrantixCGStream::VFrameInfo>();
    frameInfo->Value = n;
    frame->m_Items.push_back(frameInfo);

    // Frame n shows walk frame n - 1, so frame 1 shows the walk's first pose.
    const uint32_t walkFrame = m_Options.ConstantPose ? 0 : n - 1;
    // AddActorPoses reads the solver, so the walk is posed once per frame before any actor's poses
    // are read. With no actors, posing is skipped.
    if (ActorCount() != 0)
        m_Walk.pose(walkFrame);
    // For each subject, the items go in this order: info, local, global, topology.
    for (std::size_t s = 0; s < m_SubjectInfos.size(); ++s)
    {
        frame->m_Items.push_back(m_SubjectInfos[s]);
        auto local = std::make_shared<BrantixCGStream::VLocalSegments>();
        auto global = std::make_shared<BrantixCGStream::VGlobalSegments>();
        local->SubjectID = global->SubjectID = m_SubjectInfos[s]->SubjectID;
        // The first ActorCount subjects are actors and the rest are rigid bodies. Rigid body k is
        // s - ActorCount + 1, so with two actors s = 2 is body 1.
        if (s < ActorCount())
            AddActorPoses(static_cast<uint32_t>(s) + 1, *local, *global);
        else
        {
            const uint32_t k = static_cast<uint32_t>(s) - ActorCount() + 1;
            const VSegmentPose pose = RigidBodyPose(k, walkFrame);
            local->Segments.push_back(pose);
            // A rigid body has a single root segment, so its local and global poses are the same.
            global->Segments.push_back(pose);
        }
        frame->m_Items.push_back(local);
        frame->m_Items.push_back(global);
        frame->m_Items.push_back(m_Topologies[s]);
    }

    auto rates = std::make_shared<BrantixCGStream::VFrameRateInfo>();
    rates->Rates[kRateName] = m_Options.Rate;
    frame->m_Items.push_back(rates);
    auto application = std::make_shared<BrantixCGStream::VApplicationInfo>();
    // Only the flag changes; the poses are built the same way either way.
    application->YUp = m_Options.YUp ? 1 : 0;
    frame->m_Items.push_back(application);
    return frame;
}

void Content::Describe(std::ostream& out) const
{
    if (m_SubjectInfos.empty())
        out << "No subjects\n";
    for (std::size_t s = 0; s < m_SubjectInfos.size(); ++s)
    {
        const auto& info = m_SubjectInfos[s];
        const bool actor = s < ActorCount();
        out << "Subject \"" << info->Name << "\" (id " << info->SubjectID << "): " << info->Segments.size()
            << (info->Segments.size() == 1 ? " segment" : " segments") << ", millimetres, ";
        if (actor)
            out << (m_Options.ConstantPose ? "standing in the walk's first pose" : "walking");
        else
            out << (m_Options.ConstantPose ? "still" : "circling");
        // Actor s + 1 is s times kActorSpacing to the left, so s = 2 prints 1000 mm.
        if (actor && s != 0)
            out << ", " << kActorSpacing * static_cast<double>(s) << " mm to the left of " << kActorName;
        out << '\n';
        // The actors share the first one's segments.
        if (!actor || s != 0)
            continue;
        // Only the first actor lists its bones, marking any that are occluded.
        for (uint32_t bone = 0; bone < kHumanoidBoneCount; ++bone)
        {
            const TestSupport::HumanoidBone& b = kHumanoidBones[bone];
            out << "  " << b.name << " (parent " << (b.parent[0] ? b.parent : "none") << ")"
                << (m_Occluded[bone] ? ", occluded" : "") << '\n';
        }
    }
}

} // namespace TestData
