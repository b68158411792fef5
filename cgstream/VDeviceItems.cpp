// Payloads of the device items.
#include "VDeviceItems.h"

namespace BrantixCGStream
{

uint32_t VDeviceInfo::TypeID() const { return kTypeID; }
// FilterID returns the device's ObjectID, which VFilter::Allows matches against the set listed for
// type 3.
uint32_t VDeviceInfo::FilterID() const { return ObjectID; }
// ObjectID is first on the wire here; Read and Write name the same fields in the same order, and
// that order is the wire order.
bool VDeviceInfo::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2, Field3); }
void VDeviceInfo::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2, Field3); }

uint32_t VChannelInfo::TypeID() const { return kTypeID; }
uint32_t VChannelInfo::FilterID() const { return ObjectID; }
bool VChannelInfo::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2, Field3, Field4); }
void VChannelInfo::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2, Field3, Field4); }

uint32_t VForceFrame::TypeID() const { return kTypeID; }
uint32_t VForceFrame::FilterID() const { return ObjectID; }
// In the sample frames Field1 precedes ObjectID, and Samples, the float vector, comes last after
// Field3.
bool VForceFrame::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Field3, Samples); }
void VForceFrame::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Field3, Samples); }

uint32_t VMomentFrame::TypeID() const { return kTypeID; }
uint32_t VMomentFrame::FilterID() const { return ObjectID; }
// The moment, centre-of-pressure and voltage frames read the same four fields as the force frame;
// only their kTypeID differs.
bool VMomentFrame::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Field3, Samples); }
void VMomentFrame::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Field3, Samples); }

uint32_t VCentreOfPressureFrame::TypeID() const { return kTypeID; }
uint32_t VCentreOfPressureFrame::FilterID() const { return ObjectID; }
bool VCentreOfPressureFrame::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Field3, Samples); }
void VCentreOfPressureFrame::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Field3, Samples); }

uint32_t VVoltageFrame::TypeID() const { return kTypeID; }
uint32_t VVoltageFrame::FilterID() const { return ObjectID; }
bool VVoltageFrame::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Field3, Samples); }
void VVoltageFrame::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Field3, Samples); }

uint32_t VForcePlateInfo::TypeID() const { return kTypeID; }
uint32_t VForcePlateInfo::FilterID() const { return ObjectID; }
// Thirty floats after ObjectID make up the 124 bytes: 4 + (3 + 9 + 6 + 3 + 9) × 4.
bool VForcePlateInfo::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2, Field3, Field4, Field5, Field6); }
void VForcePlateInfo::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2, Field3, Field4, Field5, Field6); }

uint32_t VEyeTrackerFrame::TypeID() const { return kTypeID; }
uint32_t VEyeTrackerFrame::FilterID() const { return ObjectID; }
// Two u32 and three floats, 20 bytes in all.
bool VEyeTrackerFrame::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Field3); }
void VEyeTrackerFrame::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Field3); }

uint32_t VEyeTrackerInfo::TypeID() const { return kTypeID; }
uint32_t VEyeTrackerInfo::FilterID() const { return ObjectID; }
// ObjectID, two u32, then 3 and 9 floats: 4 + 4 + 4 + 12 + 36 = 60 bytes.
bool VEyeTrackerInfo::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2, Field3, Field4, Field5); }
void VEyeTrackerInfo::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2, Field3, Field4, Field5); }

uint32_t VChannelInfoExtra::TypeID() const { return kTypeID; }
uint32_t VChannelInfoExtra::FilterID() const { return ObjectID; }
// The same leading ObjectID and u32 as VChannelInfo, followed by two strings instead of a string
// and a string vector.
bool VChannelInfoExtra::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2, Field3, Field4); }
void VChannelInfoExtra::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2, Field3, Field4); }

uint32_t VTarnHaptics::TypeID() const { return kTypeID; }
// The haptics set carries no object id, so FilterID returns kNoFilterID.
uint32_t VTarnHaptics::FilterID() const { return kNoFilterID; }
// Read into a std::set, so a duplicated id keeps one copy.
bool VTarnHaptics::Read(VItemBuffer& buffer) { return buffer.ReadSet(Ids); }
void VTarnHaptics::Write(VItemBuffer& buffer) const { buffer.WriteSet(Ids); }

uint32_t VDeviceInfoExtra::TypeID() const { return kTypeID; }
uint32_t VDeviceInfoExtra::FilterID() const { return ObjectID; }
// ObjectID and one double, 12 bytes.
bool VDeviceInfoExtra::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2); }
void VDeviceInfoExtra::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2); }

} // namespace BrantixCGStream
