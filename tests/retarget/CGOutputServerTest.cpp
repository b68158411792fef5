// The output frame builder: identifiers, static items, frame order, relayed items and rates,
// scaling, the y-up mapping, the rate meter, and a solved humanoid read back over loopback.
#include "CGOutputServer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CGRelayClient.h"
#include "HumanoidFixture.h"
#include "IKSegment.h"
#include "Sync.h"
#include "VCGServerFrame.h"
#include "VItems.h"
#include "ScopedWorkingFolder.h"

using namespace BrantixCGStream;
using BrantixCGStreamUtils::VCGData;
using BrantixCGStreamUtils::VCGServerFrame;
using Matrix = CGOutputServer::Matrix;

namespace
{

// One bone's rest data for makeSolver: an empty parent marks the root, as Hips has in Chain, and
// the rotation is a Quatf whose components makeSolver reorders.
struct BoneSpec
{
    const char* name;
    const char* parent;
    float translation[3];
    Quatf rotation;
};

// A character whose solver the test sets up and poses directly.
class PoseSkeleton : public IKSkeleton
{
public:
    // Only the name is set, so the solver stays unset until makeSolver runs; the "Beta" skeleton
    // in the tests relies on this to have no solver at all.
    explicit PoseSkeleton(const std::string& name) { setName(name); }

    // No bones: a solver without segments.
    void makeSolver(const std::vector<BoneSpec>& bones)
    {
        // Each call replaces the solver. An empty bone list still makes a solver, only one with no
        // segments, which is how the "Gamma" skeleton is built.
        m_pSolver = std::make_unique<Zel::IKSolver>();
        std::vector<Zel::BoneDescriptor> records(bones.size());
        for (size_t i = 0; i < bones.size(); ++i)
        {
            records[i].name = bones[i].name;
            records[i].parentName = bones[i].parent;
            for (int k = 0; k < 3; ++k)
                records[i].restTranslation[k] = bones[i].translation[k];
            const Quatf& q = bones[i].rotation;
            // The rest orientation is stored w first, then x, y, z, while pose below passes x, y,
            // z, w to setLocalOrientation; the two entry points take different component orders.
            records[i].restOrientation[0] = q.w;
            records[i].restOrientation[1] = q.x;
            records[i].restOrientation[2] = q.y;
            records[i].restOrientation[3] = q.z;
        }
        // setup takes the records in list order, so segment indices follow it: in Chain, Hips is
        // 0, Spine 1, LeftLeg 2 and Spine1 3.
        m_pSolver->setup(records.data(), static_cast<uint32_t>(records.size()));
        m_pSolver->rebuild();
    }

    void pose(const char* name, Vec3f translation, Quatf rotation)
    {
        Zel::IKSegment* segment = m_pSolver->getSegment(name);
        segment->setLocalTranslation(translation.x, translation.y, translation.z);
        segment->setLocalOrientation(rotation.x, rotation.y, rotation.z, rotation.w);
        // Forward kinematics are rerun after every pose so that the global positions and
        // orientations the tests read match the local values just set.
        m_pSolver->updateForwardKinematics();
    }

    // Fixed answers. This skeleton is only ever given its solver through makeSolver, never through
    // an options file.
    int32_t getFrameNumber() const override { return 0; }
    bool init(const OptionsFile&) override { return false; }
    bool setupTasks(const OptionsFile&) override { return false; }
    bool setTaskOffset() override { return false; }
};

// Divides each component by the four-component length; for {0.2, -0.4, 0.3, 0.8} the length is
// sqrt(0.93), about 0.964, giving roughly (0.207, -0.415, 0.311, 0.830).
Quatf Normalised(Quatf q)
{
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// Every component is nonzero, so each term of a quaternion-to-matrix conversion is exercised when
// this rotation is checked.
const Quatf kTurn = Normalised({0.2f, -0.4f, 0.3f, 0.8f});

// Hips with two children; Spine1 hangs below Spine.
std::shared_ptr<PoseSkeleton> Chain(const std::string& name)
{
    // Rest pose: Hips at (0, 0, 100), Spine turned 90 degrees about z, and Spine1 turned by kTurn.
    // Only Hips and Spine are posed afterwards; LeftLeg and Spine1 keep their rest locals.
    auto skeleton = std::make_shared<PoseSkeleton>(name);
    skeleton->makeSolver({{"Hips", "", {0, 0, 100}, {}},
                          {"Spine", "Hips", {0, 0, 10}, axisRotation({0, 0, 1}, 90)},
                          {"LeftLeg", "Hips", {0, 10, -10}, {}},
                          {"Spine1", "Spine", {3, 0, 12}, kTurn}});
    skeleton->pose("Hips", {10, 0, 0}, axisRotation({1, 0, 0}, 30));
    skeleton->pose("Spine", {1, 2, 3}, kTurn);
    return skeleton;
}

// Both conversions keep x, y, z, w order, matching Zel::vec4's arguments.
Zel::Vec4 ToVec4(const Quatf& q) { return Zel::vec4(q.x, q.y, q.z, q.w); }
Quatf ToQuat(Zel::Vec4 v) { return {Zel::getX(v), Zel::getY(v), Zel::getZ(v), Zel::getW(v)}; }

// The matrix turns vectors as the quaternion does, and each element was formed in 32 bits.
::testing::AssertionResult IsMatrixOf(const std::array<double, 9>& m, const Quatf& q)
{
    // The matrix is read row-major, m[3 * row + column]. Column c must equal q applied to the c-th
    // unit axis, within 1e-6 per element.
    for (int column = 0; column < 3; ++column)
    {
        Vec3f axis;
        (column == 0 ? axis.x : column == 1 ? axis.y : axis.z) = 1.0f;
        const Vec3f turned = rotateVector(q, axis);
        const double expected[3] = {turned.x, turned.y, turned.z};
        for (int row = 0; row < 3; ++row)
            if (std::fabs(m[3 * row + column] - expected[row]) > 1e-6)
                return ::testing::AssertionFailure() << "element " << row << "," << column << " is "
                                                     << m[3 * row + column] << ", not " << expected[row];
    }
    // An element passes only if narrowing it to float and widening it back leaves it unchanged. A
    // widened 0.1f passes; the double 0.1 does not.
    for (double element : m)
        if (static_cast<double>(static_cast<float>(element)) != element)
            return ::testing::AssertionFailure() << element << " is no 32-bit float";
    return ::testing::AssertionSuccess();
}

// The native vector times the reciprocal scale, per component in 32-bit floats.
std::array<double, 3> Scaled(Zel::Vec4 v, float scale)
{
    // The reciprocal is taken once in float and then multiplied. With scale 3 it is 0.33333334f,
    // so 10 comes out as about 3.3333335 rather than 10.0 / 3.
    const float inverse = 1.0f / scale;
    return {Zel::getX(v) * inverse, Zel::getY(v) * inverse, Zel::getZ(v) * inverse};
}

// M R Mᵀ with M the rows (1, 0, 0), (0, 0, 1), (0, -1, 0): native to y-up.
std::array<double, 9> YUp(const std::array<double, 9>& r)
{
    // The result is the sum over k and l of m[i][k] * r[k][l] * m[j][l], that is M R Mᵀ, which
    // rewrites the rotation in the axes that the vector form below maps to.
    const double m[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
    std::array<double, 9> out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                    out[3 * i + j] += m[3 * i + k] * r[3 * k + l] * m[3 * j + l];
    return out;
}

// M applied to a vector: (1, 2, 3) becomes (1, 3, -2), the value the y-up test expects for Spine's
// local translation.
std::array<double, 3> YUp(const std::array<double, 3>& v) { return {v[0], v[2], -v[1]}; }

std::shared_ptr<VCGServerFrame> LastFrame(CGOutputServer& output)
{
    // The frame comes back through the out parameter; every caller asserts that it is not null
    // before reading it.
    uint64_t last = 0;
    std::shared_ptr<VCGServerFrame> frame;
    output.GetServer()->GetFrame(last, true, frame);
    return frame;
}

template <typename T>
const T& As(const std::shared_ptr<VItem>& item)
{
    // A reference dynamic_cast throws std::bad_cast when the item has another type, so an item in
    // the wrong slot fails the test instead of having its fields misread.
    return dynamic_cast<const T&>(*item);
}

std::shared_ptr<VCGData> Relayed(const std::vector<std::shared_ptr<VItem>>& items)
{
    // Items are keyed by their TypeID. The tests emplace several items under one key, and the
    // expected frames keep all of them in insertion order within a key.
    auto frame = std::make_shared<VCGData>();
    for (const auto& item : items)
        frame->m_Items.emplace(item->TypeID(), item);
    return frame;
}

std::shared_ptr<VApplicationInfo> Application(uint8_t yUp)
{
    // Only the value 1 selects y-up in the tests below; 0 and 2 both leave the native frame.
    auto item = std::make_shared<VApplicationInfo>();
    item->YUp = yUp;
    return item;
}

} // namespace

TEST(CGOutputServerTest, StaticItemsDescribeEverySkeletonOnce)
{
    auto chain = Chain("Alpha");
    auto noSolver = std::make_shared<PoseSkeleton>("Beta");
    auto noSegments = std::make_shared<PoseSkeleton>("Gamma");
    noSegments->makeSolver({});
    const CGOutputServer::SkeletonList skeletons = {chain, noSolver, noSegments};
    // Port 0, a subject base of 3 and one scale per skeleton. Subject IDs come out as 1000 plus
    // the base plus the skeleton's index: 1003, 1004, 1005.
    CGOutputServer output(0, &skeletons, 3, {2.0f, 1.0f, 1.0f});

    const auto& items = output.GetStaticItems();
    // One stream info item, then an info and a topology item per skeleton: 1 + 2 * 3 = 7.
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(As<VStreamInfo>(items[0]).Value, 1125000u);

    const auto& info = As<VSubjectInfo>(items[1]);
    EXPECT_EQ(info.SubjectID, 1003u);
    EXPECT_EQ(info.Name, "Alpha");
    EXPECT_TRUE(info.NamedEntries.empty());
    EXPECT_TRUE(info.IdPairs.empty());
    // Parent IDs are the parent's index plus one, with 0 for the root; segment IDs are the index
    // plus one.
    const std::vector<std::pair<uint32_t, std::string>> described = {{0, "Hips"}, {1, "Spine"}, {1, "LeftLeg"}, {2, "Spine1"}};
    ASSERT_EQ(info.Segments.size(), described.size());
    for (uint32_t j = 0; j < described.size(); ++j)
    {
        EXPECT_EQ(info.Segments[j].ParentID, described[j].first) << j;
        EXPECT_EQ(info.Segments[j].SegmentID, j + 1);
        EXPECT_EQ(info.Segments[j].Name, described[j].second);
        EXPECT_EQ(info.Segments[j].Field3, (std::array<float, 6>{}));
    }

    // The rest pose, scaled back but in the native frame.
    const auto& topology = As<VSubjectTopology>(items[2]);
    EXPECT_EQ(topology.SubjectID, 1003u);
    ASSERT_EQ(topology.Segments.size(), 4u);
    Zel::IKSolver& solver = *chain->getSolver();
    for (uint32_t j = 0; j < 4; ++j)
    {
        Zel::IKSegment* segment = solver.getSegmentByIndex(j);
        EXPECT_EQ(topology.Segments[j].SegmentID, j + 1);
        // Alpha's scale is 2, so each rest translation is halved in float.
        EXPECT_EQ(topology.Segments[j].Translation, Scaled(*segment->getRestTranslation(), 2.0f)) << j;
        EXPECT_TRUE(IsMatrixOf(topology.Segments[j].Rotation, ToQuat(*segment->getRestOrientation()))) << j;
    }
    // Spine's rest (0, 0, 10) halved gives (0, 0, 5).
    EXPECT_EQ(topology.Segments[1].Translation, (std::array<double, 3>{0, 0, 5}));

    // Without a solver, or with one without segments: a subject with no segment records.
    const char* names[] = {"Beta", "Gamma"};
    for (uint32_t k = 0; k < 2; ++k)
    {
        // The k-th empty skeleton's pair sits after Alpha's pair, at 3 + 2k and 4 + 2k.
        const auto& emptyInfo = As<VSubjectInfo>(items[3 + 2 * k]);
        const auto& emptyTopology = As<VSubjectTopology>(items[4 + 2 * k]);
        EXPECT_EQ(emptyInfo.SubjectID, 1004u + k);
        EXPECT_EQ(emptyInfo.Name, names[k]);
        EXPECT_TRUE(emptyInfo.Segments.empty());
        EXPECT_EQ(emptyTopology.SubjectID, 1004u + k);
        EXPECT_TRUE(emptyTopology.Segments.empty());
    }
}

// Without a relayed frame: the rate item with its one entry, the static items (the same
// objects every frame) and per skeleton the local and the global segments.
TEST(CGOutputServerTest, FrameWithoutRelayedItemsHoldsRateStaticItemsAndPoses)
{
    auto chain = Chain("Alpha");
    auto noSolver = std::make_shared<PoseSkeleton>("Beta");
    const CGOutputServer::SkeletonList skeletons = {chain, noSolver};
    CGOutputServer output(0, &skeletons, 3, {1.0f, 1.0f});

    std::vector<std::shared_ptr<VCGServerFrame>> frames;
    std::vector<double> rates;
    for (int n = 0; n < 2; ++n)
    {
        // A frame carries the rate measured before it.
        rates.push_back(output.GetOutputRate());
        output.SendFrame(nullptr);
        frames.push_back(LastFrame(output));
        ASSERT_NE(frames.back(), nullptr);
    }
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_EQ(rates[0], 0.0) << "no window has ended yet";
    for (size_t n = 0; n < frames.size(); ++n)
    {
        const auto& items = frames[n]->m_Items;
        // One rate item, five static items (1 + 2 * 2) and a local and a global pose item for each
        // of the two skeletons.
        ASSERT_EQ(items.size(), 1u + 5u + 4u);
        EXPECT_EQ(As<VFrameRateInfo>(items[0]).Rates, (std::map<std::string, double>{{"Orvane_Stream", rates[n]}}));
        for (size_t k = 0; k < 5; ++k)
            EXPECT_EQ(items[1 + k], output.GetStaticItems()[k]) << k;
        // Pose items alternate local, global per skeleton: Alpha 1003, then Beta 1004.
        const uint32_t ids[] = {1003, 1003, 1004, 1004};
        for (size_t k = 0; k < 4; ++k)
        {
            EXPECT_EQ(items[6 + k]->TypeID(), k % 2 == 0 ? VLocalSegments::kTypeID : VGlobalSegments::kTypeID);
            EXPECT_EQ(items[6 + k]->FilterID(), ids[k]);
        }
        EXPECT_EQ(As<VLocalSegments>(items[6]).Segments.size(), 4u);
        // Beta has no solver, so both of its pose items are empty.
        EXPECT_TRUE(As<VLocalSegments>(items[8]).Segments.empty());
        EXPECT_TRUE(As<VGlobalSegments>(items[9]).Segments.empty());
    }
    // The static items are the same objects in both frames (checked above), while the pose items
    // are new each time.
    EXPECT_NE(frames[0]->m_Items[6], frames[1]->m_Items[6]) << "poses are made anew";
}

// Local and global poses of every segment, scaled by the reciprocal import scale in 32-bit
// floats; with scale 2 the hips' local (10, 0, 0) goes out as (5, 0, 0).
TEST(CGOutputServerTest, SegmentPosesAreScaledBackPerSegment)
{
    for (float scale : {2.0f, 3.0f, 0.1f})
    {
        SCOPED_TRACE(scale);
        auto chain = Chain("Alpha");
        const CGOutputServer::SkeletonList skeletons = {chain};
        CGOutputServer output(0, &skeletons, 0, {scale});
        // The argument is the skeleton's index in the list; with a base of 0 the subject ID is
        // 1000.
        const auto local = output.MakeLocalSegments(0);
        const auto global = output.MakeGlobalSegments(0);
        EXPECT_EQ(local->SubjectID, 1000u);
        EXPECT_EQ(global->SubjectID, 1000u);
        ASSERT_EQ(local->Segments.size(), 4u);
        ASSERT_EQ(global->Segments.size(), 4u);

        Zel::IKSolver& solver = *chain->getSolver();
        for (uint32_t j = 0; j < 4; ++j)
        {
            SCOPED_TRACE(j);
            Zel::IKSegment* segment = solver.getSegmentByIndex(j);
            EXPECT_EQ(local->Segments[j].SegmentID, j + 1);
            EXPECT_EQ(global->Segments[j].SegmentID, j + 1);
            EXPECT_EQ(local->Segments[j].Translation, Scaled(*segment->getLocalTranslation(), scale));
            EXPECT_EQ(global->Segments[j].Translation, Scaled(*segment->getGlobalPosition(), scale));
            EXPECT_TRUE(IsMatrixOf(local->Segments[j].Rotation, ToQuat(*segment->getLocalOrientation())));
            EXPECT_TRUE(IsMatrixOf(global->Segments[j].Rotation, ToQuat(*segment->getGlobalOrientation())));
        }
        if (scale == 2.0f)
        {
            // Hips was posed at (10, 0, 0); times 0.5f this is exactly (5, 0, 0).
            EXPECT_EQ(local->Segments[0].Translation, (std::array<double, 3>{5, 0, 0}));
        }
        if (scale == 3.0f)
        {
            // 10 * 0.33333334f is about 3.3333335 in float, which differs from the double 10 / 3.
            EXPECT_NE(local->Segments[0].Translation[0], 10.0 / 3.0) << "formed in 32 bits";
        }
    }
}

TEST(CGOutputServerTest, RotationMatricesOfWorkedQuaternions)
{
    // With no skeletons the server only serves as a converter here.
    const CGOutputServer::SkeletonList none;
    CGOutputServer output(0, &none, 0, {});
    Matrix m;
    // (0.5, 0.5, 0.5, 0.5) is 120 degrees about (1, 1, 1), which cycles the axes: column 0 is (0,
    // 1, 0), so x goes to y.
    output.ToMappedMatrix(Zel::vec4(0.5f, 0.5f, 0.5f, 0.5f), m);
    EXPECT_EQ(m, (Matrix{0, 0, 1, 1, 0, 0, 0, 1, 0}));
    output.ToMappedMatrix(Zel::vec4(0, 0, 0, 1), m);
    EXPECT_EQ(m, (Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    for (const Quatf& q : {kTurn, axisRotation({0, 0, 1}, 90), Normalised({-0.7f, 0.1f, 0.05f, -0.3f})})
    {
        output.ToMappedMatrix(ToVec4(q), m);
        EXPECT_TRUE(IsMatrixOf(m, q));
    }
    // Not normalised here: a doubled quaternion gives what the formula gives.
    output.ToMappedMatrix(Zel::vec4(0, 0, 0, 2), m);
    EXPECT_EQ(m, (Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // With z = 2, the first two diagonals are 1 - 2 * (0 + 4) = -7, the third is 1 - 2 * (0 + 0) =
    // 1, and every off-diagonal term is zero.
    output.ToMappedMatrix(Zel::vec4(0, 0, 2, 0), m);
    EXPECT_EQ(m, (Matrix{-7, 0, 0, 0, -7, 0, 0, 0, 1}));
}

// Relayed items go on as the same objects in ascending type order; the relayed rate items do
// not, but the last one's rates do, with "Orvane_Stream" set to the measured rate.
TEST(CGOutputServerTest, RelayedItemsGoOnAndTheirRatesAreExtended)
{
    auto chain = Chain("Alpha");
    const CGOutputServer::SkeletonList skeletons = {chain};
    // A subject base of 1 gives Alpha subject ID 1001.
    CGOutputServer output(0, &skeletons, 1, {1.0f});

    auto stream = std::make_shared<VStreamInfo>();
    auto frameInfo = std::make_shared<VFrameInfo>();
    auto olderRates = std::make_shared<VFrameRateInfo>();
    olderRates->Rates = {{"Older", 50.0}};
    auto rates = std::make_shared<VFrameRateInfo>();
    rates->Rates = {{"Camera", 100.0}, {"Orvane_Stream", 55.0}};
    auto application = Application(0);
    auto firstLocal = std::make_shared<VLocalSegments>(), secondLocal = std::make_shared<VLocalSegments>();
    // olderRates and rates share one type ID; only the later one's rates reach the output.
    auto relayed = Relayed({application, olderRates, rates, secondLocal, stream, frameInfo});
    // Null entries are relayed alongside real items and none of them appears in the output.
    relayed->m_Items.emplace(VLocalSegments::kTypeID, nullptr);
    relayed->m_Items.emplace(VLocalSegments::kTypeID, firstLocal);
    relayed->m_Items.emplace(VGlobalSegments::kTypeID, nullptr);

    const double rate = output.GetOutputRate();
    output.SendFrame(relayed);
    const auto frame = LastFrame(output);
    ASSERT_NE(frame, nullptr);
    // The relayed order: ascending type ID, and secondLocal before firstLocal because it was
    // inserted first under the same key.
    const std::vector<std::shared_ptr<VItem>> passed = {stream, frameInfo, secondLocal, firstLocal, application};
    // Relayed items, then one rate item, three static items, and Alpha's local and global pose
    // items.
    ASSERT_EQ(frame->m_Items.size(), passed.size() + 1 + 3 + 2);
    for (size_t k = 0; k < passed.size(); ++k)
        EXPECT_EQ(frame->m_Items[k], passed[k]) << k;
    const auto& out = As<VFrameRateInfo>(frame->m_Items[passed.size()]);
    // The rate item is a new object, not the relayed one.
    EXPECT_NE(frame->m_Items[passed.size()], rates);
    // "Older" is dropped, "Camera" is kept, and the 55 under "Orvane_Stream" is replaced by the
    // rate read just before SendFrame.
    EXPECT_EQ(out.Rates, (std::map<std::string, double>{{"Camera", 100.0}, {"Orvane_Stream", rate}}));
    EXPECT_EQ(rates->Rates.at("Orvane_Stream"), 55.0) << "the relayed item is not changed";
    // The static items come right after the rate item.
    EXPECT_EQ(frame->m_Items[passed.size() + 1], output.GetStaticItems()[0]);
}

// The first relayed application info chooses the output frame for good: y-up turns every
// translation (x, y, z) into (x, z, -y) and every rotation R into M R Mᵀ; the topology, made
// before, stays native.
TEST(CGOutputServerTest, FirstApplicationInfoChoosesTheOutputFrame)
{
    struct Case
    {
        std::vector<int> flags; // one relayed frame each; -1: a frame without application info
        bool yUp;
    };
    // Only the first frame that has application info decides. {-1, 1, 0} becomes y-up at its
    // second frame, while {0, 1} and {2, 1} stay native because their first flag is not 1.
    const Case cases[] = {{{}, false}, {{-1}, false}, {{1}, true}, {{-1, 1, 0}, true}, {{0, 1}, false}, {{2, 1}, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.flags));
        auto chain = Chain("Alpha");
        const CGOutputServer::SkeletonList skeletons = {chain};
        CGOutputServer output(0, &skeletons, 0, {1.0f});
        // This second server never receives a frame, so its poses give the native values to
        // compare against.
        CGOutputServer native(0, &skeletons, 0, {1.0f});
        // The topology is copied before any relayed frame, so it can show that the mapping chosen
        // later leaves it alone.
        const auto topology = As<VSubjectTopology>(output.GetStaticItems()[2]).Segments;
        for (int flag : c.flags)
        {
            auto relayed = Relayed({std::make_shared<VFrameInfo>()});
            if (flag >= 0)
                relayed->m_Items.emplace(VApplicationInfo::kTypeID, Application(static_cast<uint8_t>(flag)));
            output.SendFrame(relayed);
        }
        // A last frame without relayed data still uses the mapping that was already chosen.
        output.SendFrame(nullptr);
        const auto frame = LastFrame(output);
        ASSERT_NE(frame, nullptr);
        // Item order is rate, then stream info, info and topology, then local and global pose
        // items: indices 4 and 5.
        const auto& local = As<VLocalSegments>(frame->m_Items[4]).Segments;
        const auto& global = As<VGlobalSegments>(frame->m_Items[5]).Segments;
        const auto nativeLocal = native.MakeLocalSegments(0)->Segments;
        const auto nativeGlobal = native.MakeGlobalSegments(0)->Segments;
        for (size_t j = 0; j < 4; ++j)
        {
            SCOPED_TRACE(j);
            EXPECT_EQ(local[j].Translation, c.yUp ? YUp(nativeLocal[j].Translation) : nativeLocal[j].Translation);
            EXPECT_EQ(global[j].Translation, c.yUp ? YUp(nativeGlobal[j].Translation) : nativeGlobal[j].Translation);
            EXPECT_EQ(local[j].Rotation, c.yUp ? YUp(nativeLocal[j].Rotation) : nativeLocal[j].Rotation);
            EXPECT_EQ(global[j].Rotation, c.yUp ? YUp(nativeGlobal[j].Rotation) : nativeGlobal[j].Rotation);
        }
        if (c.yUp)
        {
            // Spine's local (1, 2, 3) becomes (1, 3, -2).
            EXPECT_EQ(local[1].Translation, (std::array<double, 3>{1, 3, -2}));
        }
        EXPECT_EQ(output.ToMappedTranslation({1, 2, 3}), (c.yUp ? std::array<double, 3>{1, 3, -2} : std::array<double, 3>{1, 2, 3}));

        const auto& sentTopology = As<VSubjectTopology>(frame->m_Items[3]).Segments;
        ASSERT_EQ(sentTopology.size(), topology.size());
        for (size_t j = 0; j < topology.size(); ++j)
        {
            EXPECT_EQ(sentTopology[j].Translation, topology[j].Translation);
            EXPECT_EQ(sentTopology[j].Rotation, topology[j].Rotation);
        }
    }
}

// Windows of more than 1000 whole milliseconds; ticks are 100 ns.
TEST(CGOutputServerTest, RateMeterCountsWholeWindows)
{
    // One millisecond is 10000 ticks of 100 ns.
    constexpr int64_t kMs = 10000;
    const int64_t start = 133000000000000000;
    OutputRateMeter meter(start);
    // 100 frames a second: the frame at 1000 ms ends no window, the one at 1010 ms does.
    for (int n = 1; n <= 100; ++n)
    {
        // Frames arrive 10 ms apart. The hundredth, at 1000 ms elapsed, is not more than 1000 ms
        // past the window start, so no rate is set yet.
        meter.Count(start + n * 10 * kMs);
        ASSERT_EQ(meter.rate, 0.0) << n;
    }
    // This is the 101st frame, at 1010 ms: 101 * 1000 / 1010 = 100. The window restarts at this
    // frame's time with its counter back at 0.
    meter.Count(start + 1010 * kMs);
    EXPECT_DOUBLE_EQ(meter.rate, 100.0);
    EXPECT_EQ(meter.windowStart, start + 1010 * kMs);
    EXPECT_EQ(meter.framesInWindow, 0u);

    // Elapsed milliseconds are truncated: 1000.9999 ms is not yet past the window.
    meter.Count(meter.windowStart + 1001 * kMs - 1);
    EXPECT_DOUBLE_EQ(meter.rate, 100.0);
    EXPECT_EQ(meter.framesInWindow, 1u);
    // At 1001 ms two frames have been counted: 2 * 1000 / 1001.
    meter.Count(meter.windowStart + 1001 * kMs);
    EXPECT_DOUBLE_EQ(meter.rate, 2 * 1000.0 / 1001);

    // A clock set back gives no window until it has caught up.
    const int64_t restart = meter.windowStart;
    // A time earlier than the window start counts the frame but closes no window and leaves the
    // start where it was.
    meter.Count(restart - 5000 * kMs);
    EXPECT_EQ(meter.windowStart, restart);
    EXPECT_EQ(meter.framesInWindow, 1u);
}

// Another listener holds the port: one line on standard error says so, and frames are built all
// the same.
TEST(CGOutputServerTest, PortInUseIsSaidOnceAndFramesGoOn)
{
    boost::asio::io_context context;
    // Binding port 0 takes a free port; holding it open makes the output server's own bind to that
    // port fail.
    boost::asio::ip::tcp::acceptor holder(context, {boost::asio::ip::address_v4::any(), 0});
    const uint16_t port = holder.local_endpoint().port();

    auto chain = Chain("Alpha");
    const CGOutputServer::SkeletonList skeletons = {chain};
    // Both streams are captured so the test can show the one error line goes to standard error and
    // nothing goes to standard output.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
        CGOutputServer output(port, &skeletons, 0, {1.0f});
        for (int n = 0; n < 3; ++n)
            output.SendFrame(nullptr);
        const auto frame = LastFrame(output);
        ASSERT_NE(frame, nullptr);
        // No relayed items: one rate item, three static items and two pose items, just as with a
        // free port.
        EXPECT_EQ(frame->m_Items.size(), 1u + 3u + 2u);
        // The server is stopped and destroyed inside this block, before the captured text is read.
        output.Stop();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to open output port " + std::to_string(port) + ": " +
                  boost::system::error_code(boost::asio::error::address_in_use).message() + "\n");
}

namespace
{

// data/humanoid.ini names its definition relative to the source folder.
struct InSourceFolder : TestSupport::ScopedWorkingFolder
{
    // ORVANE_SOURCE_DIR comes from the build. The folder change is held only for as long as the
    // object exists.
    InSourceFolder() : ScopedWorkingFolder(ORVANE_SOURCE_DIR) {}
};

// The humanoid character as the service builds it, its tasks bound by section name.
class Humanoid : public IKSkeleton
{
public:
    // The result of readActor is kept so the test can assert that the character was built.
    explicit Humanoid(const char* path) { built = readActor(path); }

    int32_t getFrameNumber() const override { return 0; }
    bool init(const OptionsFile& options) override { return IKSkeleton::init(options); }
    // Fills bindings, keyed by task section name, which the walk loop reads for each task.
    bool setupTasks(const OptionsFile& options) override { return setupTaskBindings(options, bindings); }
    bool setTaskOffset() override { return true; }

    bool built = false;
    TaskBindings bindings;
};

} // namespace

// A humanoid solved along the walk goes out through the real server; a stream client reads
// the subject back with the values the solver holds, scaled back.
TEST(CGOutputServerTest, SolvedHumanoidIsReadBackByAStreamClient)
{
    std::shared_ptr<Humanoid> hero;
    {
        InSourceFolder folder;
        // Only building the character needs the source folder, so the folder object lives just for
        // this block.
        hero = std::make_shared<Humanoid>("data/humanoid.ini");
    }
    ASSERT_TRUE(hero->built);
    hero->setName("Hero");
    TestSupport::HumanoidWalk walk;
    for (uint32_t frame = 0; frame < 20; ++frame)
    {
        // Each of the 20 frames sets every task target from the walk, then solves.
        walk.pose(frame);
        for (uint32_t t = 0; t < TestSupport::kHumanoidTaskCount; ++t)
        {
            const TaskBinding& binding = hero->bindings.at(TestSupport::kHumanoidTasks[t].name);
            const Zel::Vec4 position = walk.targetPosition(t), orientation = walk.targetOrientation(t);
            // Only some bindings have a position task; every binding used here is given its
            // orientation target.
            if (binding.positionTask)
                binding.positionTask->setTarget(&position);
            binding.orientationTask->setTarget(&orientation);
        }
        hero->update();
    }
    Zel::IKSolver& solver = *hero->getSolver();
    // Refreshes the global values so the comparisons below read the same state the output server
    // sends.
    solver.updateForwardKinematics();

    constexpr float kScale = 2.5f;
    const CGOutputServer::SkeletonList skeletons = {hero};
    // Port 0 lets the server choose a free port, which is read back for the client; a subject base
    // of 2 gives ID 1002.
    CGOutputServer output(0, &skeletons, 2, {kScale});
    const uint16_t port = output.GetServer()->GetLocalEndpoint().port();
    ASSERT_NE(port, 0);
    CGRelayClient reader("127.0.0.1", port);
    output.SendFrame(nullptr);

    std::shared_ptr<VCGData> received;
    // The client is polled until the latest frame it has holds global segments; that frame is kept
    // for the checks.
    ASSERT_TRUE(TestSupport::Eventually([&] {
        auto frame = reader.TakeLatestFrame();
        if (frame && frame->m_Items.count(VGlobalSegments::kTypeID) != 0)
            received = frame;
        return received != nullptr;
    }));
    // Both ends are stopped before the checks, so nothing changes the received frame while it is
    // compared.
    reader.Stop();
    output.Stop();

    const uint32_t count = solver.numSegments();
    ASSERT_EQ(count, TestSupport::kHumanoidBoneCount);
    const auto& info = As<VSubjectInfo>(received->m_Items.find(VSubjectInfo::kTypeID)->second);
    EXPECT_EQ(info.SubjectID, 1002u);
    EXPECT_EQ(info.Name, "Hero");
    ASSERT_EQ(info.Segments.size(), count);
    const auto& topology = As<VSubjectTopology>(received->m_Items.find(VSubjectTopology::kTypeID)->second);
    const auto& local = As<VLocalSegments>(received->m_Items.find(VLocalSegments::kTypeID)->second);
    const auto& global = As<VGlobalSegments>(received->m_Items.find(VGlobalSegments::kTypeID)->second);
    ASSERT_EQ(topology.Segments.size(), count);
    ASSERT_EQ(local.Segments.size(), count);
    ASSERT_EQ(global.Segments.size(), count);
    EXPECT_EQ(local.SubjectID, 1002u);
    EXPECT_EQ(global.SubjectID, 1002u);
    for (uint32_t j = 0; j < count; ++j)
    {
        Zel::IKSegment* segment = solver.getSegmentByIndex(j);
        SCOPED_TRACE(segment->getName());
        EXPECT_EQ(info.Segments[j].Name, segment->getName());
        // The same parent convention as the static items: the parent's index plus one, or 0 at the
        // root.
        EXPECT_EQ(info.Segments[j].ParentID, segment->getParent() ? segment->getParent()->getIndex() + 1 : 0);
        EXPECT_EQ(topology.Segments[j].Translation, Scaled(*segment->getRestTranslation(), kScale));
        EXPECT_EQ(local.Segments[j].Translation, Scaled(*segment->getLocalTranslation(), kScale));
        EXPECT_EQ(global.Segments[j].Translation, Scaled(*segment->getGlobalPosition(), kScale));
        EXPECT_TRUE(IsMatrixOf(local.Segments[j].Rotation, ToQuat(*segment->getLocalOrientation())));
        EXPECT_TRUE(IsMatrixOf(global.Segments[j].Rotation, ToQuat(*segment->getGlobalOrientation())));
    }
    // The character walked: its hips went forward from the rest pose.
    EXPECT_GT(global.Segments[0].Translation[0], topology.Segments[0].Translation[0] + 1.0);
    EXPECT_EQ(As<VFrameRateInfo>(received->m_Items.find(VFrameRateInfo::kTypeID)->second).Rates.count("Orvane_Stream"), 1u);
}
