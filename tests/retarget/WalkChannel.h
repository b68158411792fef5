// The humanoid walk written into subject channels by the channel's own writers, answered by a
// scripted client SDK: lengths in millimetres, as the data server sends them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HumanoidFixture.h"
#include "IKSegment.h"
#include "ScopedWorkingFolder.h"
#include "ScriptedBackend.h"
#include "StreamPack.h"

namespace WalkChannel
{

namespace sdk = BrantixFlowlaneSDK::CPP;
using sdk::Testing::Call;
using sdk::Testing::ClientScript;
using sdk::Testing::Reply;

constexpr double kMillimetres = 10.0;

// Room for the walk's subject header and a few of its frame lines in one channel.
constexpr uint64_t kSubjectChannelCapacity = (TestSupport::kHumanoidBoneCount + 1) * 700;

// The walk's subject: one segment per bone of the reference, named and parented as the bones.
class Subject
{
public:
    explicit Subject(TestSupport::HumanoidWalk& walk) : m_Walk(walk) {}

    // Names, parents and the rest pose as the static pose.
    void writeHeader(ClientScript& script, const sdk::Client& client, stream_pack& channel)
    {
        Zel::IKSolver& reference = m_Walk.reference();
        const uint32_t count = reference.numSegments();
        script.Queue(Call::GetSegmentCount, Reply::Count(count));
        for (uint32_t i = 0; i < count; ++i)
        {
            Zel::IKSegment* segment = reference.getSegmentByIndex(i);
            script.Queue(Call::GetSegmentName, Reply::Name(segment->getName()));
            script.Queue(Call::GetSegmentParentName,
                         Reply::Name(segment->getParent() ? segment->getParent()->getName() : ""));
            const Zel::Vec4 t = *segment->getRestTranslation();
            const Zel::Vec4 q = *segment->getRestOrientation();
            script.Queue(Call::GetSegmentStaticTranslation, translation(t));
            script.Queue(Call::GetSegmentStaticRotationQuaternion, quaternion(q));
        }
        writeSubjectHeader(channel, client, StaticRotationFill::StartUp);
    }

    // The reference posed at frame; its local poses make the line. The segment named occluded,
    // if any, is answered as occluded (its seven fields read zero).
    void writeFrame(ClientScript& script, const sdk::Client& client, stream_pack& channel, uint32_t frame,
                    const std::string& occluded = std::string())
    {
        m_Walk.pose(frame);
        Zel::IKSolver& reference = m_Walk.reference();
        script.Queue(Call::GetFrameNumber, Reply::Count(frame));
        for (uint32_t i = 0; i < reference.numSegments(); ++i)
        {
            Zel::IKSegment* segment = reference.getSegmentByIndex(i);
            const Zel::Vec4 t = *segment->getLocalTranslation();
            const Zel::Vec4 q = *segment->getLocalOrientation();
            const bool hidden = occluded == segment->getName();
            script.Queue(Call::GetSegmentLocalTranslation, translation(t, hidden));
            script.Queue(Call::GetSegmentLocalRotationQuaternion, quaternion(q, hidden));
        }
        writeFrameLine(channel, client);
    }

    static Reply translation(Zel::Vec4 t, bool occluded = false)
    {
        return Reply::Translation(Zel::getX(t) * kMillimetres, Zel::getY(t) * kMillimetres,
                                  Zel::getZ(t) * kMillimetres, occluded);
    }
    static Reply quaternion(Zel::Vec4 q, bool occluded = false)
    {
        return Reply::Quaternion(Zel::getX(q), Zel::getY(q), Zel::getZ(q), Zel::getW(q), occluded);
    }

private:
    TestSupport::HumanoidWalk& m_Walk;
};

// The walk's subject with the scripted client SDK that answers its writers.
struct ScriptedSubject
{
    void writeHeader(stream_pack& channel) { subject.writeHeader(scope.Script(), client, channel); }
    void writeFrame(stream_pack& channel, uint32_t frame, const std::string& occluded = std::string())
    {
        subject.writeFrame(scope.Script(), client, channel, frame, occluded);
    }

    sdk::Testing::ScopedScriptedClients scope;
    sdk::Client client;
    TestSupport::HumanoidWalk walk;
    Subject subject{walk};
};

// The humanoid character (data/humanoid.ini, which names its definition from the source folder)
// reading the channel; what it prints is kept out of the test's output, in `out` when given.
template <class Skeleton>
std::unique_ptr<Skeleton> humanoidReading(stream_pack& channel, const char* sourceFolder, std::string* out = nullptr)
{
    TestSupport::ScopedWorkingFolder folder(sourceFolder);
    testing::internal::CaptureStdout();
    auto skeleton = std::make_unique<Skeleton>("data/humanoid.ini", channel.input);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out)
        *out = text;
    return skeleton;
}

// A rigid body riding on one bone of the walk: a one-segment subject whose pose is the bone's
// global pose.
class Body
{
public:
    Body(TestSupport::HumanoidWalk& walk, const std::string& name, const char* bone)
        : m_Walk(walk), m_Name(name), m_Bone(bone), m_Channel(2 * 700, name)
    {
    }

    stream_pack& channel() { return m_Channel; }
    const std::string& name() const { return m_Name; }

    void writeHeader(ClientScript& script, const sdk::Client& client)
    {
        script.Queue(Call::GetSegmentCount, Reply::Count(1));
        script.Queue(Call::GetSegmentName, Reply::Name(m_Name));
        script.Queue(Call::GetSegmentParentName, Reply::Name(""));
        queuePose(script, Call::GetSegmentStaticTranslation, Call::GetSegmentStaticRotationQuaternion, false);
        writeSubjectHeader(m_Channel, client, StaticRotationFill::StartUp);
    }

    // The walk must be posed at frame already; an occluded body reads 0,0,0,0,0,0,0.
    void writeFrame(ClientScript& script, const sdk::Client& client, uint32_t frame, bool occluded = false)
    {
        script.Queue(Call::GetFrameNumber, Reply::Count(frame));
        queuePose(script, Call::GetSegmentLocalTranslation, Call::GetSegmentLocalRotationQuaternion, occluded);
        writeFrameLine(m_Channel, client);
    }

private:
    void queuePose(ClientScript& script, Call position, Call rotation, bool occluded)
    {
        Zel::IKSegment* segment = m_Walk.reference().getSegment(m_Bone);
        const Zel::Vec4 t = *segment->getGlobalPosition();
        const Zel::Vec4 q = *segment->getGlobalOrientation();
        script.Queue(position, Subject::translation(t, occluded));
        script.Queue(rotation, Subject::quaternion(q, occluded));
    }

    TestSupport::HumanoidWalk& m_Walk;
    std::string m_Name;
    const char* m_Bone;
    stream_pack m_Channel;
};

} // namespace WalkChannel
