// The maker of empty items by type id.
#include "VItems.h"

namespace BrantixCGStream
{

// Returns a default-constructed item of the class whose kTypeID equals typeId, held by shared
// pointer, for the caller to fill, for example through its Read. Two classes with the same kTypeID
// would give duplicate case labels, which do not compile, so each id maps to at most one class.
std::shared_ptr<VItem> MakeItem(uint32_t typeId)
{
    // The switch is on each class's compile-time kTypeID, so a new item class is only made here
    // once it has its own case; until then its id falls to the default like any unknown one.
    switch (typeId)
    {
    // Id 1 makes a stream info, whose whole payload is one 64-bit Value with no filter id.
    case VStreamInfo::kTypeID: return std::make_shared<VStreamInfo>();
    case VSubjectInfo::kTypeID: return std::make_shared<VSubjectInfo>();
    case VDeviceInfo::kTypeID: return std::make_shared<VDeviceInfo>();
    case VChannelInfo::kTypeID: return std::make_shared<VChannelInfo>();
    // Id 5 makes a frame info: one 32-bit Value, likewise with no filter id.
    case VFrameInfo::kTypeID: return std::make_shared<VFrameInfo>();
    case VLabeledRecons::kTypeID: return std::make_shared<VLabeledRecons>();
    case VUnlabeledRecons::kTypeID: return std::make_shared<VUnlabeledRecons>();
    // Local segments (id 8) and global segments (id 9, next case) have the same fields and the
    // same payload layout, so only the type id read here tells which class a payload becomes.
    case VLocalSegments::kTypeID: return std::make_shared<VLocalSegments>();
    case VGlobalSegments::kTypeID: return std::make_shared<VGlobalSegments>();
    case VForceFrame::kTypeID: return std::make_shared<VForceFrame>();
    case VMomentFrame::kTypeID: return std::make_shared<VMomentFrame>();
    case VCentreOfPressureFrame::kTypeID: return std::make_shared<VCentreOfPressureFrame>();
    case VVoltageFrame::kTypeID: return std::make_shared<VVoltageFrame>();
    case VCameraInfo::kTypeID: return std::make_shared<VCameraInfo>();
    case VCentroidTracks::kTypeID: return std::make_shared<VCentroidTracks>();
    case VCentroids::kTypeID: return std::make_shared<VCentroids>();
    case VGreyscaleBlobs::kTypeID: return std::make_shared<VGreyscaleBlobs>();
    case VEdgePairs::kTypeID: return std::make_shared<VEdgePairs>();
    case VCameraCalibrationInfo::kTypeID: return std::make_shared<VCameraCalibrationInfo>();
    case VForcePlateInfo::kTypeID: return std::make_shared<VForcePlateInfo>();
    case VVideoFrame::kTypeID: return std::make_shared<VVideoFrame>();
    case VTimecode::kTypeID: return std::make_shared<VTimecode>();
    case VUnlabeledReconRayAssignments::kTypeID: return std::make_shared<VUnlabeledReconRayAssignments>();
    case VLabeledReconRayAssignments::kTypeID: return std::make_shared<VLabeledReconRayAssignments>();
    case VLatencyInfo::kTypeID: return std::make_shared<VLatencyInfo>();
    case VCameraCalibrationHealth::kTypeID: return std::make_shared<VCameraCalibrationHealth>();
    // Id 28 makes a subject topology, which carries a subject id and its segment poses, like the
    // segment items above.
    case VSubjectTopology::kTypeID: return std::make_shared<VSubjectTopology>();
    case VSubjectHealth::kTypeID: return std::make_shared<VSubjectHealth>();
    case VCameraWand2d::kTypeID: return std::make_shared<VCameraWand2d>();
    case VCameraWand3d::kTypeID: return std::make_shared<VCameraWand3d>();
    case VEyeTrackerFrame::kTypeID: return std::make_shared<VEyeTrackerFrame>();
    case VEyeTrackerInfo::kTypeID: return std::make_shared<VEyeTrackerInfo>();
    case VChannelInfoExtra::kTypeID: return std::make_shared<VChannelInfoExtra>();
    case VTarnHaptics::kTypeID: return std::make_shared<VTarnHaptics>();
    case VHardwareFrameInfo::kTypeID: return std::make_shared<VHardwareFrameInfo>();
    case VApplicationInfo::kTypeID: return std::make_shared<VApplicationInfo>();
    case VDeviceInfoExtra::kTypeID: return std::make_shared<VDeviceInfoExtra>();
    case VFrameRateInfo::kTypeID: return std::make_shared<VFrameRateInfo>();
    case VObjectQuality::kTypeID: return std::make_shared<VObjectQuality>();
    case VCentroidWeights::kTypeID: return std::make_shared<VCentroidWeights>();
    case VCameraTimingInfo::kTypeID: return std::make_shared<VCameraTimingInfo>();
    case VObjectEnums::kTypeID: return std::make_shared<VObjectEnums>();
    case VContents::kTypeID: return std::make_shared<VContents>();
    // An unknown id gives a null pointer, not an exception, so a caller must test the result
    // before calling Read or Write on it.
    default: return nullptr;
    }
}

} // namespace BrantixCGStream
