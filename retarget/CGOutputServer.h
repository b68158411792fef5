// The output frame builder: publishes the solved characters and the relayed items over the CG
// stream protocol, one frame per pass of the streaming loop.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "IKSkeleton.h"
#include "VAxisMapping.h"
#include "VCGData.h"
#include "VCGServer.h"
#include "VCGServerFrame.h"
#include "VItem.h"
#include "VRecyclingPool.h"
#include "VSubjectItems.h"
#include "ZelMath.h"

// The output rate over windows of a little more than a second; ticks are 100 ns of system time.
struct OutputRateMeter
{
    explicit OutputRateMeter(int64_t startTicks) : windowStart(startTicks) {}
    // One frame sent at nowTicks.
    void Count(int64_t nowTicks);

    int64_t windowStart;
    uint32_t framesInWindow = 0;
    // Frames per second of the last full window; 0.0 until the first one ends.
    double rate = 0.0;
};

// Every operation runs on the streaming thread.
class CGOutputServer
{
public:
    using SkeletonList = ::SkeletonList;
    // Row-major 3 by 3.
    using Matrix = std::array<double, 9>;

    // Listens on every IPv4 address at the port; a port that cannot be opened is reported in one
    // line on standard error and frames are built all the same. The skeleton list is not copied and must outlive the
    // builder; scales holds one import scale per skeleton in skeleton order.
    CGOutputServer(uint16_t port, const SkeletonList* skeletons, uint32_t subjectIdBase, const std::vector<float>& scales);
    ~CGOutputServer();
    CGOutputServer(const CGOutputServer&) = delete;
    CGOutputServer& operator=(const CGOutputServer&) = delete;

    void Start();
    void BuildStaticItems();
    // relayed: the newest relayed frame since the previous call, or null. Frames and the
    // items made for them are taken from pools once no one holds them any more: once running,
    // a frame allocates nothing.
    void SendFrame(const std::shared_ptr<BrantixCGStreamUtils::VCGData>& relayed);
    void Stop();

    std::shared_ptr<BrantixCGStream::VLocalSegments> MakeLocalSegments(size_t skeleton);
    std::shared_ptr<BrantixCGStream::VGlobalSegments> MakeGlobalSegments(size_t skeleton);

    // Rotation matrix of a unit quaternion (x, y, z, w), in the relayed frame once one is chosen.
    void ToMappedMatrix(Zel::Vec4 quaternion, Matrix& matrix) const;
    // Widened, then mapped as a segment translation (not scaled).
    std::array<double, 3> ToMappedTranslation(const Vec3f& translation) const;

    std::shared_ptr<BrantixCGStreamUtils::VCGServer> GetServer() const { return m_pServer; }
    const std::vector<std::shared_ptr<BrantixCGStream::VItem>>& GetStaticItems() const { return m_StaticItems; }
    double GetOutputRate() const { return m_Rate.rate; }

private:
    uint32_t SubjectID(size_t skeleton) const;
    Zel::IKSolver* Solver(size_t skeleton) const;
    size_t SkeletonCount() const;
    // 1 / import scale, in 32-bit floats.
    float InverseScale(size_t skeleton) const;
    // translation * inverseScale per component in 32-bit floats, widened, then mapped.
    std::array<double, 3> ScaledTranslation(Zel::Vec4 translation, float inverseScale) const;
    bool Mapped() const { return m_pOutputMapping && m_pClientMapping; }
    template <typename Segments>
    std::shared_ptr<Segments> MakeSegments(size_t skeleton, bool global);
    template <typename Segments>
    void FillSegments(Segments& item, size_t skeleton, bool global) const;
    // The rates of the relayed item (if any) and the output rate, reusing the map's entries
    // when the names are those of the frame before.
    void FillRates(BrantixCGStream::VFrameRateInfo& rates, const BrantixCGStream::VFrameRateInfo* relayed) const;

    // A frame comes back empty, letting go of its items.
    struct EmptyFrame
    {
        void operator()(BrantixCGStreamUtils::VCGServerFrame& frame) const { frame.m_Items.clear(); }
    };

    std::shared_ptr<BrantixCGStreamUtils::VCGServer> m_pServer;
    std::shared_ptr<BrantixFlowlaneSDK::Core::VAxisMapping> m_pOutputMapping;
    // Chosen by the first relayed application info, then kept.
    std::shared_ptr<BrantixFlowlaneSDK::Core::VAxisMapping> m_pClientMapping;
    uint16_t m_Port;
    const SkeletonList* m_pSkeletons;
    std::vector<float> m_Scales;
    // The same objects go into every frame, so connections send their types as unchanged.
    std::vector<std::shared_ptr<BrantixCGStream::VItem>> m_StaticItems;
    uint32_t m_SubjectIdBase;
    OutputRateMeter m_Rate;
    // Each frame holds new item objects, never those of a frame still held, so that no
    // connection takes a changed item for an unchanged one.
    BrantixCGStreamUtils::VRecyclingPool<BrantixCGStreamUtils::VCGServerFrame, EmptyFrame> m_Frames;
    BrantixCGStreamUtils::VRecyclingPool<BrantixCGStream::VFrameRateInfo> m_RateItems;
    // Per skeleton.
    std::vector<std::unique_ptr<BrantixCGStreamUtils::VRecyclingPool<BrantixCGStream::VLocalSegments>>> m_LocalItems;
    std::vector<std::unique_ptr<BrantixCGStreamUtils::VRecyclingPool<BrantixCGStream::VGlobalSegments>>> m_GlobalItems;
    const std::string m_RateName;
};
