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

// Rigid body k (from 1) is subject kActorSubjectID + k.
constexpr uint32_t kActorSubjectID = 1;
constexpr const char* kActorName = "Actor";
// The fixture is in centimetres; capture servers stream millimetres.
constexpr double kMillimetresPerUnit = 10.0;
constexpr const char* kRateName = "Capture";

// Row-major rotation matrix R of a unit quaternion (x, y, z, w): R v turns v as q does.
std::array<double, 9> QuaternionToMatrix(double x, double y, double z, double w);

// "RigidBody<k>", k from 1.
std::string RigidBodyName(uint32_t k);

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
    void AddActorPoses(uint32_t n, BrantixCGStream::VLocalSegments& local,
                       BrantixCGStream::VGlobalSegments& global);

    Options m_Options;
    TestSupport::HumanoidWalk m_Walk;
    // Same objects every frame, so the server sends them once per client.
    std::vector<std::shared_ptr<BrantixCGStream::VSubjectInfo>> m_SubjectInfos;
    std::vector<std::shared_ptr<BrantixCGStream::VSubjectTopology>> m_Topologies;
    std::vector<bool> m_Occluded; // per actor segment
};

} // namespace TestData
