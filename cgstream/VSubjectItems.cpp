// Payloads of the subject, segment and frame items.
#include "VSubjectItems.h"

namespace BrantixCGStream
{

// Each item class here returns its own compile-time kTypeID, the value MakeItem switches on to
// construct it.
uint32_t VStreamInfo::TypeID() const { return kTypeID; }
// Stream info is keyed to no subject or object, so it returns kNoFilterID rather than an id field.
uint32_t VStreamInfo::FilterID() const { return kNoFilterID; }
// Read returns whatever the buffer reports for the single 64-bit Value, so false marks a payload
// that could not be read.
bool VStreamInfo::Read(VItemBuffer& buffer) { return buffer.Read(Value); }
void VStreamInfo::Write(VItemBuffer& buffer) const { buffer.Write(Value); }

uint32_t VSubjectInfo::TypeID() const { return kTypeID; }
uint32_t VSubjectInfo::FilterID() const { return SubjectID; }
// Fields are read in the order the payload carries them: id, name, then the three vectors. Write
// lists the same fields in the same order; if either list changes alone, a written item no longer
// reads back.
bool VSubjectInfo::Read(VItemBuffer& buffer) { return buffer.ReadFields(SubjectID, Name, Segments, NamedEntries, IdPairs); }
void VSubjectInfo::Write(VItemBuffer& buffer) const { buffer.WriteFields(SubjectID, Name, Segments, NamedEntries, IdPairs); }

uint32_t VFrameInfo::TypeID() const { return kTypeID; }
uint32_t VFrameInfo::FilterID() const { return kNoFilterID; }
bool VFrameInfo::Read(VItemBuffer& buffer) { return buffer.Read(Value); }
void VFrameInfo::Write(VItemBuffer& buffer) const { buffer.Write(Value); }

uint32_t VHardwareFrameInfo::TypeID() const { return kTypeID; }
uint32_t VHardwareFrameInfo::FilterID() const { return kNoFilterID; }
bool VHardwareFrameInfo::Read(VItemBuffer& buffer) { return buffer.Read(Value); }
void VHardwareFrameInfo::Write(VItemBuffer& buffer) const { buffer.Write(Value); }

uint32_t VLocalSegments::TypeID() const { return kTypeID; }
// The filter id is SubjectID, so the local segments, global segments and topology of one subject
// all share the key of its subject info.
uint32_t VLocalSegments::FilterID() const { return SubjectID; }
bool VLocalSegments::Read(VItemBuffer& buffer) { return buffer.ReadFields(SubjectID, Segments); }
void VLocalSegments::Write(VItemBuffer& buffer) const { buffer.WriteFields(SubjectID, Segments); }

uint32_t VGlobalSegments::TypeID() const { return kTypeID; }
uint32_t VGlobalSegments::FilterID() const { return SubjectID; }
bool VGlobalSegments::Read(VItemBuffer& buffer) { return buffer.ReadFields(SubjectID, Segments); }
void VGlobalSegments::Write(VItemBuffer& buffer) const { buffer.WriteFields(SubjectID, Segments); }

uint32_t VTimecode::TypeID() const { return kTypeID; }
uint32_t VTimecode::FilterID() const { return kNoFilterID; }
bool VTimecode::Read(VItemBuffer& buffer)
{
    // The call order, 1 to 9, sets the wire layout, not the declaration order in the header, where
    // Field7 comes last: four bytes, two 2-byte values, two 4-byte values and one byte make the 17
    // bytes.
    return buffer.ReadFields(Field1, Field2, Field3, Field4, Field5, Field6, Field7, Field8, Field9);
}
void VTimecode::Write(VItemBuffer& buffer) const
{
    buffer.WriteFields(Field1, Field2, Field3, Field4, Field5, Field6, Field7, Field8, Field9);
}

uint32_t VLatencyInfo::TypeID() const { return kTypeID; }
uint32_t VLatencyInfo::FilterID() const { return kNoFilterID; }
// The whole payload is the entry vector, each entry a name and a double, with no filter id.
bool VLatencyInfo::Read(VItemBuffer& buffer) { return buffer.ReadVector(Entries); }
void VLatencyInfo::Write(VItemBuffer& buffer) const { buffer.WriteVector(Entries); }

uint32_t VSubjectTopology::TypeID() const { return kTypeID; }
uint32_t VSubjectTopology::FilterID() const { return SubjectID; }
bool VSubjectTopology::Read(VItemBuffer& buffer) { return buffer.ReadFields(SubjectID, Segments); }
void VSubjectTopology::Write(VItemBuffer& buffer) const { buffer.WriteFields(SubjectID, Segments); }

uint32_t VSubjectHealth::TypeID() const { return kTypeID; }
// Subject health is keyed by ObjectID, its first wire field, read before the two doubles.
uint32_t VSubjectHealth::FilterID() const { return ObjectID; }
bool VSubjectHealth::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2, Field3); }
void VSubjectHealth::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2, Field3); }

uint32_t VApplicationInfo::TypeID() const { return kTypeID; }
uint32_t VApplicationInfo::FilterID() const { return kNoFilterID; }
// The whole payload is the single YUp byte.
bool VApplicationInfo::Read(VItemBuffer& buffer) { return buffer.Read(YUp); }
void VApplicationInfo::Write(VItemBuffer& buffer) const { buffer.Write(YUp); }

uint32_t VFrameRateInfo::TypeID() const { return kTypeID; }
uint32_t VFrameRateInfo::FilterID() const { return kNoFilterID; }
// Rates are read into a std::map, so the item holds at most one rate per name.
bool VFrameRateInfo::Read(VItemBuffer& buffer) { return buffer.ReadMap(Rates); }
void VFrameRateInfo::Write(VItemBuffer& buffer) const { buffer.WriteMap(Rates); }

uint32_t VObjectQuality::TypeID() const { return kTypeID; }
uint32_t VObjectQuality::FilterID() const { return ObjectID; }
// Object quality is ObjectID followed by one double, and it is keyed by that id like subject
// health.
bool VObjectQuality::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2); }
void VObjectQuality::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2); }

} // namespace BrantixCGStream
