// The frames of the test data server: the walking humanoid, rigid bodies and the frame items.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "HumanoidFixture.h"
#include "TestDataOptions.h"
#include "VCGServerFrame.h"
#include "VSubjectItems.h"

namespace TestData
{

// Actor a (from 1) is subject kActorSubjectID + a - 1, rigid body k (from 1) the subject after
// the last actor's plus k - 1 (kActorSubjectID + k with one actor or none).
constexpr uint32_t kActorSubjectID = 1;
constexpr const char* kActorName = "Actor";
// Actor a walks (a - 1) times this far to the left (+y) of the first, so that no two are alike.
constexpr double kActorSpacing = 500.0; // millimetres
// The fixture is in centimetres; capture servers stream millimetres.
constexpr double kMillimetresPerUnit = 10.0;
constexpr const char* kRateName = "Capture";

// Row-major rotation matrix R of a unit quaternion (x, y, z, w): R v turns v as q does.
std::array<double, 9> QuaternionToMatrix(double x, double y, double z, double w);

// "RigidBody<k>", k from 1.
std::string RigidBodyName(uint32_t k);
// "Actor" for a = 1, else "Actor<a>".
std::string ActorName(uint32_t a);

// Builds every frame on one thread (it poses a solver of its own).
class Content
{
public:
    explicit Content(const Options& options);
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;

    // The items of frame n (from 1): n is the frame info's value; the walk shows its frame
    // n - 1 (frame 0 in constant-pose mode), whatever the rate.
    std::shared_ptr<BrantixCGStreamUtils::VCGServerFrame> MakeFrame(uint32_t n);

    // What is served, one subject per line, then each segment of the actor with its parent.
    void Describe(std::ostream& out) const;

private:
    // The walk must be posed for the frame.
    void AddActorPoses(uint32_t actor, BrantixCGStream::VLocalSegments& local,
                       BrantixCGStream::VGlobalSegments& global);
    uint32_t ActorCount() const { return m_Options.Actor ? m_Options.Actors : 0; }

    Options m_Options;
    TestSupport::HumanoidWalk m_Walk;
    // Same objects every frame, so the server sends them once per client.
    std::vector<std::shared_ptr<BrantixCGStream::VSubjectInfo>> m_SubjectInfos;
    std::vector<std::shared_ptr<BrantixCGStream::VSubjectTopology>> m_Topologies;
    std::vector<bool> m_Occluded; // per actor segment
};

} // namespace TestData
