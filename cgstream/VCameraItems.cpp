// Payloads of the reconstruction, camera and centroid items.
#include "VCameraItems.h"

namespace BrantixCGStream
{

uint32_t VLabeledRecons::TypeID() const { return kTypeID; }
uint32_t VLabeledRecons::FilterID() const { return kNoFilterID; }
bool VLabeledRecons::Read(VItemBuffer& buffer) { return buffer.ReadVector(Recons); }
void VLabeledRecons::Write(VItemBuffer& buffer) const { buffer.WriteVector(Recons); }

uint32_t VUnlabeledRecons::TypeID() const { return kTypeID; }
uint32_t VUnlabeledRecons::FilterID() const { return kNoFilterID; }
bool VUnlabeledRecons::Read(VItemBuffer& buffer) { return buffer.ReadVector(Recons); }
void VUnlabeledRecons::Write(VItemBuffer& buffer) const { buffer.WriteVector(Recons); }

uint32_t VCameraInfo::TypeID() const { return kTypeID; }
uint32_t VCameraInfo::FilterID() const { return ObjectID; }
bool VCameraInfo::Read(VItemBuffer& buffer)
{
    return buffer.ReadFields(ObjectID, Field2, Field3, Field4, Field5, Field6, Field7, Field8, Field9, Field10,
                             Field11, Field12, Field13);
}
void VCameraInfo::Write(VItemBuffer& buffer) const
{
    buffer.WriteFields(ObjectID, Field2, Field3, Field4, Field5, Field6, Field7, Field8, Field9, Field10, Field11,
                       Field12, Field13);
}

uint32_t VCentroidTracks::TypeID() const { return kTypeID; }
uint32_t VCentroidTracks::FilterID() const { return ObjectID; }
bool VCentroidTracks::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Tracks); }
void VCentroidTracks::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Tracks); }

uint32_t VCentroids::TypeID() const { return kTypeID; }
uint32_t VCentroids::FilterID() const { return ObjectID; }
bool VCentroids::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Centroids); }
void VCentroids::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Centroids); }

uint32_t VGreyscaleBlobs::TypeID() const { return kTypeID; }
uint32_t VGreyscaleBlobs::FilterID() const { return ObjectID; }
bool VGreyscaleBlobs::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Blobs); }
void VGreyscaleBlobs::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Blobs); }

uint32_t VEdgePairs::TypeID() const { return kTypeID; }
uint32_t VEdgePairs::FilterID() const { return ObjectID; }
bool VEdgePairs::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Pairs); }
void VEdgePairs::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Pairs); }

uint32_t VCameraCalibrationInfo::TypeID() const { return kTypeID; }
uint32_t VCameraCalibrationInfo::FilterID() const { return ObjectID; }
bool VCameraCalibrationInfo::Read(VItemBuffer& buffer)
{
    return buffer.ReadFields(ObjectID, Field2, Field3, Field4, Field5, Field6, Field7, Field8);
}
void VCameraCalibrationInfo::Write(VItemBuffer& buffer) const
{
    buffer.WriteFields(ObjectID, Field2, Field3, Field4, Field5, Field6, Field7, Field8);
}

uint32_t VVideoFrame::TypeID() const { return kTypeID; }
uint32_t VVideoFrame::FilterID() const { return ObjectID; }
bool VVideoFrame::Read(VItemBuffer& buffer)
{
    return buffer.ReadFields(Field1, ObjectID, Field3, Field4, Field5, Field6, Field7, Data);
}
void VVideoFrame::Write(VItemBuffer& buffer) const
{
    buffer.WriteFields(Field1, ObjectID, Field3, Field4, Field5, Field6, Field7, Data);
}

uint32_t VUnlabeledReconRayAssignments::TypeID() const { return kTypeID; }
uint32_t VUnlabeledReconRayAssignments::FilterID() const { return kNoFilterID; }
bool VUnlabeledReconRayAssignments::Read(VItemBuffer& buffer) { return buffer.ReadVector(Assignments); }
void VUnlabeledReconRayAssignments::Write(VItemBuffer& buffer) const { buffer.WriteVector(Assignments); }

uint32_t VLabeledReconRayAssignments::TypeID() const { return kTypeID; }
uint32_t VLabeledReconRayAssignments::FilterID() const { return kNoFilterID; }
bool VLabeledReconRayAssignments::Read(VItemBuffer& buffer) { return buffer.ReadVector(Assignments); }
void VLabeledReconRayAssignments::Write(VItemBuffer& buffer) const { buffer.WriteVector(Assignments); }

uint32_t VCameraCalibrationHealth::TypeID() const { return kTypeID; }
uint32_t VCameraCalibrationHealth::FilterID() const { return kNoFilterID; }
bool VCameraCalibrationHealth::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, Cameras); }
void VCameraCalibrationHealth::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, Cameras); }

uint32_t VCameraWand2d::TypeID() const { return kTypeID; }
uint32_t VCameraWand2d::FilterID() const { return ObjectID; }
bool VCameraWand2d::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2, Points, Field4, Field5); }
void VCameraWand2d::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2, Points, Field4, Field5); }

uint32_t VCameraWand3d::TypeID() const { return kTypeID; }
uint32_t VCameraWand3d::FilterID() const { return ObjectID; }
bool VCameraWand3d::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Points, Field3, Field4); }
void VCameraWand3d::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Points, Field3, Field4); }

uint32_t VCentroidWeights::TypeID() const { return kTypeID; }
uint32_t VCentroidWeights::FilterID() const { return ObjectID; }
bool VCentroidWeights::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Weights); }
void VCentroidWeights::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Weights); }

uint32_t VCameraTimingInfo::TypeID() const { return kTypeID; }
uint32_t VCameraTimingInfo::FilterID() const { return ObjectID; }
bool VCameraTimingInfo::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2, Field3); }
void VCameraTimingInfo::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2, Field3); }

} // namespace BrantixCGStream
