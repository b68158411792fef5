// The output frame builder: relayed items, the output rate, the characters' descriptions and
// their solved poses, scaled back to the source's units and turned into the relayed frame.
#include "CGOutputServer.h"

#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <iostream>
#include <map>
#include <string>

#include "IKSegment.h"
#include "IKSolver.h"
#include "VCGServerFrame.h"
#include "VControlItems.h"

namespace
{

using BrantixCGStream::VSegmentPose;
namespace Direction = BrantixFlowlaneSDK::Core::Direction;
using BrantixFlowlaneSDK::Core::VAxisMapping;

constexpr uint64_t kStreamInfoValue = 1125000;
constexpr uint32_t kMaxBufferedFrames = 10;
constexpr uint32_t kServiceThreads = 1;
// The key under which the output rate goes into every frame's rate map; FillRates writes it last,
// so a relayed rate of the same name is overwritten by this builder's own rate.
const char* const kRateName = "Orvane_Stream";

// Whatever the initializer holds, the loop leaves the set with every id from 0 through 39, 40 in
// all, since inserting an id already present changes nothing; a fresh set is built on each Start.
BrantixCGStream::VObjectEnums OfferedTypes()
{
    BrantixCGStream::VObjectEnums types;
    types.Types = {1, 2, 5, 8, 9, 28, 39};
    for (uint32_t type = 0; type <= 39; ++type)
        types.Types.insert(type);
    return types;
}

// The status Create reports is not read: callers rely only on the pointer, and Mapped() treats a
// null one as no mapping.
std::shared_ptr<VAxisMapping> MakeMapping(Direction::Enum x, Direction::Enum y, Direction::Enum z)
{
    uint32_t status = 0;
    return VAxisMapping::Create(x, y, z, status);
}

// System time in 100-nanosecond ticks.
int64_t SystemTicks()
{
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    // Ticks since the system clock's epoch; one millisecond is 10000 ticks, the divisor
    // OutputRateMeter::Count uses.
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

// Each call counts one frame; once more than 1000 whole milliseconds have passed since the window
// began, the rate becomes frames per second of that window and a new window starts at nowTicks.
// Example: 31 frames with the 31st at 1033 ms give 31 * 1000 / 1033, about 30.01.
void OutputRateMeter::Count(int64_t nowTicks)
{
    // Integer division truncates, so 1000.9 ms counts as 1000 and keeps the window open until the
    // next frame.
    const int64_t elapsedMs = (nowTicks - windowStart) / 10000;
    ++framesInWindow;
    if (elapsedMs > 1000)
    {
        rate = framesInWindow * 1000.0 / static_cast<double>(elapsedMs);
        windowStart = nowTicks;
        framesInWindow = 0;
    }
}

CGOutputServer::CGOutputServer(uint16_t port, const SkeletonList* skeletons, uint32_t subjectIdBase,
                               const std::vector<float>& scales)
    : m_Port(port), m_pSkeletons(skeletons), m_Scales(scales), m_SubjectIdBase(subjectIdBase), m_Rate(SystemTicks()),
      m_RateName(kRateName)
{
    // The native frame: the identity.
    m_pOutputMapping = MakeMapping(Direction::Forward, Direction::Left, Direction::Up);
    // Start clears m_StaticItems, so it must come before BuildStaticItems or the built items would
    // be dropped.
    Start();
    BuildStaticItems();
}

CGOutputServer::~CGOutputServer()
{
    // The server is stopped before the items and mappings its frames use are released.
    if (m_pServer)
        m_pServer->Stop();
    m_StaticItems.clear();
    m_Scales.clear();
    m_pClientMapping.reset();
    m_pOutputMapping.reset();
    m_pServer.reset();
}

// A later call replaces the server and empties the static items, which only BuildStaticItems puts
// back.
void CGOutputServer::Start()
{
    m_StaticItems.clear();
    m_pServer = BrantixCGStreamUtils::VCGServer::Create();
    // Without the port the builder goes on and its frames reach no client; the operator hears
    // why, since the start-up line names the port all the same.
    boost::system::error_code error;
    // When Start fails without setting an error code, the line still explains the failure with a
    // fixed text.
    if (!m_pServer->Start(OfferedTypes(),
                          boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), m_Port),
                          kMaxBufferedFrames, kServiceThreads, error))
        std::cerr << "Unable to open output port " << m_Port << ": "
                  << (error ? error.message() : std::string("the server did not start")) << std::endl;
}

void CGOutputServer::Stop()
{
    if (m_pServer)
        m_pServer->Stop();
}

// A null skeleton list counts as no skeletons: frames then carry only relayed items, the rates and
// the stream info.
size_t CGOutputServer::SkeletonCount() const { return m_pSkeletons ? m_pSkeletons->size() : 0; }

// Null for an index past the list, a null entry, or an entry without a solver; callers then send
// the subject with no segments.
Zel::IKSolver* CGOutputServer::Solver(size_t skeleton) const
{
    if (skeleton >= SkeletonCount())
        return nullptr;
    const std::shared_ptr<IKSkeleton>& entry = (*m_pSkeletons)[skeleton];
    return entry ? entry->getSolver() : nullptr;
}

// Static and per-frame items both use this, so their subject ids match. Example: base 20, skeleton
// 2 gives 1022.
uint32_t CGOutputServer::SubjectID(size_t skeleton) const
{
    return 1000u + m_SubjectIdBase + static_cast<uint32_t>(skeleton);
}

float CGOutputServer::InverseScale(size_t skeleton) const
{
    // The lists are parallel; a skeleton without a scale is left unscaled rather than read past
    // the list.
    const float scale = skeleton < m_Scales.size() ? m_Scales[skeleton] : 1.0f;
    return 1.0f / scale;
}

// Only x, y and z are used. Example: (1.5, 0, 2) with scale 0.01, so inverseScale 100, gives (150,
// 0, 200) before mapping.
std::array<double, 3> CGOutputServer::ScaledTranslation(Zel::Vec4 translation, float inverseScale) const
{
    const Vec3f scaled{Zel::getX(translation) * inverseScale, Zel::getY(translation) * inverseScale,
                       Zel::getZ(translation) * inverseScale};
    return ToMappedTranslation(scaled);
}

std::array<double, 3> CGOutputServer::ToMappedTranslation(const Vec3f& translation) const
{
    const std::array<double, 3> widened{translation.x, translation.y, translation.z};
    // Until both mappings exist the translation stays in the native frame.
    if (!Mapped())
        return widened;
    BrantixFlowlaneSDK::Core::Matrix3 reference;
    m_pOutputMapping->GetMatrix(reference);
    // Mapped by the client mapping from the frame that the output mapping's matrix describes.
    return m_pClientMapping->MapVectorFrom(widened, reference);
}

// The usual unit-quaternion rotation, row-major; the identity quaternion (0, 0, 0, 1) gives the
// identity matrix.
void CGOutputServer::ToMappedMatrix(Zel::Vec4 quaternion, Matrix& matrix) const
{
    const float x = Zel::getX(quaternion), y = Zel::getY(quaternion), z = Zel::getZ(quaternion),
                w = Zel::getW(quaternion);
    matrix = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - z * w),         2.0f * (x * z + y * w),
              2.0f * (x * y + z * w),         1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - x * w),
              2.0f * (x * z - y * w),         2.0f * (y * z + x * w),         1.0f - 2.0f * (x * x + y * y)};
    if (!Mapped())
        return;
    BrantixFlowlaneSDK::Core::Matrix3 reference;
    m_pOutputMapping->GetMatrix(reference);
    matrix = m_pClientMapping->MapRotationFrom(matrix, reference);
}

// Items in order: the stream info, then an info and a topology per skeleton; the topology carries
// each segment's rest pose. A null skeleton entry keeps an empty name, a missing solver empty
// segment lists.
void CGOutputServer::BuildStaticItems()
{
    auto streamInfo = std::make_shared<BrantixCGStream::VStreamInfo>();
    streamInfo->Value = kStreamInfoValue;
    m_StaticItems.push_back(streamInfo);

    for (size_t i = 0; i < SkeletonCount(); ++i)
    {
        auto info = std::make_shared<BrantixCGStream::VSubjectInfo>();
        auto topology = std::make_shared<BrantixCGStream::VSubjectTopology>();
        info->SubjectID = SubjectID(i);
        topology->SubjectID = SubjectID(i);
        if (const std::shared_ptr<IKSkeleton>& skeleton = (*m_pSkeletons)[i])
            info->Name = skeleton->getName();

        if (Zel::IKSolver* solver = Solver(i))
        {
            const uint32_t count = solver->numSegments();
            const float inverseScale = InverseScale(i);
            info->Segments.reserve(count);
            topology->Segments.reserve(count);
            for (uint32_t j = 0; j < count; ++j)
            {
                Zel::IKSegment* segment = solver->getSegmentByIndex(j);
                BrantixCGStream::VSegmentDescription description;
                const Zel::IKSegment* parent = segment->getParent();
                // Segment ids are index + 1, which leaves 0 to mark a root: a segment whose parent
                // has index 1 gets ParentID 2.
                description.ParentID = parent ? parent->getIndex() + 1 : 0;
                description.SegmentID = j + 1;
                description.Name = segment->getName();
                info->Segments.push_back(std::move(description));

                VSegmentPose pose;
                pose.SegmentID = j + 1;
                pose.Translation = ScaledTranslation(*segment->getRestTranslation(), inverseScale);
                ToMappedMatrix(*segment->getRestOrientation(), pose.Rotation);
                topology->Segments.push_back(pose);
            }
        }
        m_StaticItems.push_back(info);
        m_StaticItems.push_back(topology);
    }
}

// Allocates a new item on each call, unlike the pooled items SendFrame fills.
template <typename Segments>
std::shared_ptr<Segments> CGOutputServer::MakeSegments(size_t skeleton, bool global)
{
    auto item = std::make_shared<Segments>();
    FillSegments(*item, skeleton, global);
    return item;
}

template <typename Segments>
void CGOutputServer::FillSegments(Segments& item, size_t skeleton, bool global) const
{
    item.SubjectID = SubjectID(skeleton);
    Zel::IKSolver* solver = Solver(skeleton);
    if (!solver)
    {
        item.Segments.clear();
        return;
    }
    const uint32_t count = solver->numSegments();
    const float inverseScale = InverseScale(skeleton);
    // A pooled item already sized for this skeleton keeps its storage, so resizing allocates
    // nothing.
    item.Segments.resize(count);
    for (uint32_t j = 0; j < count; ++j)
    {
        Zel::IKSegment* segment = solver->getSegmentByIndex(j);
        VSegmentPose& pose = item.Segments[j];
        pose.SegmentID = j + 1;
        pose.Translation =
            ScaledTranslation(global ? *segment->getGlobalPosition() : *segment->getLocalTranslation(), inverseScale);
        // Copied at once: the segment hands orientations out in one shared slot.
        const Zel::Vec4 orientation = global ? *segment->getGlobalOrientation() : *segment->getLocalOrientation();
        ToMappedMatrix(orientation, pose.Rotation);
    }
}

void CGOutputServer::FillRates(BrantixCGStream::VFrameRateInfo& rates,
                               const BrantixCGStream::VFrameRateInfo* relayed) const
{
    static const std::map<std::string, double> kNone;
    const std::map<std::string, double>& source = relayed ? relayed->Rates : kNone;
    // The same names as the frame before: the values change in place.
    bool same = rates.Rates.size() == source.size() + (source.count(m_RateName) == 0 ? 1 : 0) &&
                rates.Rates.count(m_RateName) != 0;
    for (auto at = source.begin(); same && at != source.end(); ++at)
        same = rates.Rates.count(at->first) != 0;
    if (same)
    {
        for (const auto& entry : source)
            rates.Rates.find(entry.first)->second = entry.second;
    }
    else
        rates.Rates = source;
    rates.Rates[m_RateName] = m_Rate.rate;
}

std::shared_ptr<BrantixCGStream::VLocalSegments> CGOutputServer::MakeLocalSegments(size_t skeleton)
{
    return MakeSegments<BrantixCGStream::VLocalSegments>(skeleton, false);
}

std::shared_ptr<BrantixCGStream::VGlobalSegments> CGOutputServer::MakeGlobalSegments(size_t skeleton)
{
    return MakeSegments<BrantixCGStream::VGlobalSegments>(skeleton, true);
}

// Item order: relayed items except rate info, one rate item, the static items, then a local and a
// global segments item per skeleton.
void CGOutputServer::SendFrame(const std::shared_ptr<BrantixCGStreamUtils::VCGData>& relayed)
{
    const std::shared_ptr<BrantixCGStreamUtils::VCGServerFrame> frame = m_Frames.Acquire();
    // Cleared again here as well as by EmptyFrame when the frame comes back, so a newly made frame
    // also starts empty.
    frame->m_Items.clear();
    const std::shared_ptr<BrantixCGStream::VFrameRateInfo> rates = m_RateItems.Acquire();
    const BrantixCGStream::VFrameRateInfo* relayedRates = nullptr;

    if (relayed)
    {
        // Ascending type ids, each type's items in their order of arrival.
        for (const auto& entry : relayed->m_Items)
        {
            const std::shared_ptr<BrantixCGStream::VItem>& item = entry.second;
            if (!item)
                continue;
            // A relayed rate item is not forwarded itself; its rates are merged into this frame's
            // rate item, and of several the last one seen is used.
            if (item->TypeID() == BrantixCGStream::VFrameRateInfo::kTypeID)
            {
                if (const auto* itemRates = dynamic_cast<const BrantixCGStream::VFrameRateInfo*>(item.get()))
                    relayedRates = itemRates;
                continue;
            }
            // Only the first application info chooses the client mapping: YUp of 1 picks forward,
            // up, right; any other value the native frame. Later ones change nothing.
            if (!m_pClientMapping && item->TypeID() == BrantixCGStream::VApplicationInfo::kTypeID)
            {
                if (const auto* application = dynamic_cast<const BrantixCGStream::VApplicationInfo*>(item.get()))
                    m_pClientMapping = application->YUp == 1
                                           ? MakeMapping(Direction::Forward, Direction::Up, Direction::Right)
                                           : MakeMapping(Direction::Forward, Direction::Left, Direction::Up);
            }
            frame->m_Items.push_back(item);
        }
    }

    FillRates(*rates, relayedRates);
    frame->m_Items.push_back(rates);
    frame->m_Items.insert(frame->m_Items.end(), m_StaticItems.begin(), m_StaticItems.end());
    // The per-skeleton pools grow on demand to the current skeleton count.
    while (m_LocalItems.size() < SkeletonCount())
    {
        m_LocalItems.push_back(
            std::make_unique<BrantixCGStreamUtils::VRecyclingPool<BrantixCGStream::VLocalSegments>>());
        m_GlobalItems.push_back(
            std::make_unique<BrantixCGStreamUtils::VRecyclingPool<BrantixCGStream::VGlobalSegments>>());
    }
    for (size_t i = 0; i < SkeletonCount(); ++i)
    {
        const auto local = m_LocalItems[i]->Acquire();
        FillSegments(*local, i, false);
        frame->m_Items.push_back(local);
        const auto global = m_GlobalItems[i]->Acquire();
        FillSegments(*global, i, true);
        frame->m_Items.push_back(global);
    }
    m_pServer->AddFrame(frame);

    // The frame is counted after it was handed to the server, at the time of that call.
    m_Rate.Count(SystemTicks());
}
