// Payloads of the control items and the filter test.
#include "VControlItems.h"

namespace BrantixCGStream
{

uint32_t VObjectEnums::TypeID() const { return kTypeID; }
uint32_t VObjectEnums::FilterID() const { return kNoFilterID; }
// The payload is the set of type ids, read into a std::set, so a repeated id is kept once.
bool VObjectEnums::Read(VItemBuffer& buffer) { return buffer.ReadSet(Types); }
void VObjectEnums::Write(VItemBuffer& buffer) const { buffer.WriteSet(Types); }

uint32_t VRequestFrame::TypeID() const { return kTypeID; }
uint32_t VRequestFrame::FilterID() const { return kNoFilterID; }
// A single byte; any nonzero value asks for streaming.
bool VRequestFrame::Read(VItemBuffer& buffer) { return buffer.Read(Stream); }
void VRequestFrame::Write(VItemBuffer& buffer) const { buffer.Write(Stream); }

uint32_t VKeepAlive::TypeID() const { return kTypeID; }
uint32_t VKeepAlive::FilterID() const { return kNoFilterID; }
// Keep-alive has no payload, so reading consumes nothing and always succeeds.
bool VKeepAlive::Read(VItemBuffer&) { return true; }
void VKeepAlive::Write(VItemBuffer&) const {}

uint32_t VContents::TypeID() const { return kTypeID; }
uint32_t VContents::FilterID() const { return kNoFilterID; }
// Counts comes before Unchanged on the wire.
bool VContents::Read(VItemBuffer& buffer) { return buffer.ReadFields(Counts, Unchanged); }
void VContents::Write(VItemBuffer& buffer) const { buffer.WriteFields(Counts, Unchanged); }

uint32_t VStartMulticastSender::TypeID() const { return kTypeID; }
uint32_t VStartMulticastSender::FilterID() const { return kNoFilterID; }
bool VStartMulticastSender::Read(VItemBuffer& buffer) { return buffer.ReadFields(DestinationAddress, SourceAddress, Port); }
void VStartMulticastSender::Write(VItemBuffer& buffer) const { buffer.WriteFields(DestinationAddress, SourceAddress, Port); }

uint32_t VStopMulticastSender::TypeID() const { return kTypeID; }
uint32_t VStopMulticastSender::FilterID() const { return kNoFilterID; }
bool VStopMulticastSender::Read(VItemBuffer&) { return true; }
void VStopMulticastSender::Write(VItemBuffer&) const {}

uint32_t VFilter::TypeID() const { return kTypeID; }
uint32_t VFilter::FilterID() const { return kNoFilterID; }
bool VFilter::Read(VItemBuffer& buffer) { return buffer.ReadMap(Filters); }
void VFilter::Write(VItemBuffer& buffer) const { buffer.WriteMap(Filters); }

// A type absent from Filters passes every item, and a listed type passes only items whose FilterID
// is in its set. With Filters {16: {2, 5}}, a VCentroids item with ObjectID 5 passes, one with 3
// is dropped, and a VCameraInfo passes whatever its id. An entry with an empty set drops every
// item of its type.
bool VFilter::Allows(const VItem& item) const
{
    const auto entry = Filters.find(item.TypeID());
    return entry == Filters.end() || entry->second.count(item.FilterID()) != 0;
}

} // namespace BrantixCGStream
