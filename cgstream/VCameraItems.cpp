// Payloads of the reconstruction, camera and centroid items.
#include "VCameraItems.h"

namespace BrantixCGStream
{

// Appends one line to the last blob by copying size bytes from pixels onto the end of the shared
// pixel array. The line records only its offset and length in that array, so pixels must point to
// at least size readable bytes.
void VGreyscaleBlobList::AddLine(const uint8_t* pixels, std::size_t size, uint32_t field2)
{
    // With no blob yet, a first one is opened here, so AddLine works on a fresh list without a
    // prior AddBlob.
    if (m_BlobEnds.empty())
        AddBlob();
    Line line;
    // The offset is taken before the insert, so it points at the first byte this line adds: after
    // lines of 3 and 5 bytes, a new line starts at 8.
    line.Start = uint32_t(m_Pixels.size());
    line.Size = uint32_t(size);
    line.Field2 = field2;
    m_Pixels.insert(m_Pixels.end(), pixels, pixels + size);
    m_Lines.push_back(line);
    // Moving the last blob's end to the new line count keeps each end one past that blob's last
    // line; with ends {2, 4}, adding a line makes them {2, 5}.
    m_BlobEnds.back() = uint32_t(m_Lines.size());
}

// The three arrays are emptied together because line offsets index the pixel array and blob ends
// index the line array; clearing one alone would leave the others pointing past its end.
void VGreyscaleBlobList::Clear()
{
    m_BlobEnds.clear();
    m_Lines.clear();
    m_Pixels.clear();
}

void VGreyscaleBlobList::Assign(const std::vector<std::vector<VGreyscaleLine>>& blobs)
{
    Clear();
    for (const auto& blob : blobs)
    {
        // A blob is opened for every inner vector, even an empty one, so empty blobs survive the
        // copy; AddLine alone opens a blob only when none exists.
        AddBlob();
        for (const VGreyscaleLine& line : blob)
            AddLine(line.Field1.data(), line.Field1.size(), line.Field2);
    }
}

// Rebuilds the nested form, copying each line's pixel bytes into a vector of its own, so
// Assign(Nested()) reproduces the same blobs, lines and trailing values.
std::vector<std::vector<VGreyscaleLine>> VGreyscaleBlobList::Nested() const
{
    std::vector<std::vector<VGreyscaleLine>> blobs(BlobCount());
    for (std::size_t blob = 0; blob < BlobCount(); ++blob)
        for (std::size_t index = 0; index < LineCount(blob); ++index)
        {
            const Line& line = GetLine(blob, index);
            blobs[blob].push_back({std::vector<uint8_t>(Pixels(line), Pixels(line) + line.Size), line.Field2});
        }
    return blobs;
}

bool VGreyscaleBlobList::Read(VItemBuffer& buffer)
{
    // Clearing first means a successful read holds only what this payload carried.
    Clear();
    // A first pass checks every count against the bytes and sizes the arrays; the second fills
    // them: three allocations for the whole list.
    const uint32_t start = buffer.Position();
    uint32_t blobs = 0;
    uint64_t lines = 0;
    uint64_t pixels = 0;
    // Each blob needs at least its 4-byte line count, so a blob count above a quarter of the
    // remaining bytes fails here, before anything is reserved.
    if (!buffer.Read(blobs) || uint64_t(blobs) * 4 > buffer.Remaining())
        return false;
    for (uint32_t blob = 0; blob < blobs; ++blob)
    {
        uint32_t count = 0;
        // Each line needs at least a 4-byte size and a 4-byte trailing u32, hence the factor 8.
        if (!buffer.Read(count) || uint64_t(count) * 8 > buffer.Remaining())
            return false;
        lines += count;
        for (uint32_t line = 0; line < count; ++line)
        {
            uint32_t size = 0;
            // The line's pixel bytes plus its trailing u32 must still fit; the size word itself
            // was already consumed by this Read.
            if (!buffer.Read(size) || uint64_t(size) + 4 > buffer.Remaining())
                return false;
            pixels += size;
            // Skips the pixels and the trailing u32 without copying, so this pass only sums sizes;
            // on a false return the buffer stays wherever this pass stopped.
            buffer.SetPosition(buffer.Position() + size + 4);
        }
    }
    m_BlobEnds.reserve(blobs);
    m_Lines.reserve(lines);
    m_Pixels.resize(pixels);
    // Rewinds to just past the blob count, which the first pass already read, so the second pass
    // begins at the first blob's line count.
    buffer.SetPosition(start + 4);
    // Running offset into the pixel array; in the example above the two lines get Start 0 and 3.
    uint32_t at = 0;
    for (uint32_t blob = 0; blob < blobs; ++blob)
    {
        uint32_t count = 0;
        // These reads walk bytes the first pass already bounded, so their results are not tested.
        buffer.Read(count);
        for (uint32_t index = 0; index < count; ++index)
        {
            Line line;
            buffer.Read(line.Size);
            line.Start = at;
            // Pixels land straight in the array sized above, at this line's offset, rather than in
            // a vector per line.
            buffer.ReadBytes(m_Pixels.data() + at, line.Size);
            at += line.Size;
            buffer.Read(line.Field2);
            m_Lines.push_back(line);
        }
        // Each blob's end is the line count after its last line, the same rule AddLine keeps.
        m_BlobEnds.push_back(uint32_t(m_Lines.size()));
    }
    return true;
}

// Emits the blob count, then per blob its line count, then per line its size, pixel bytes and
// trailing u32, in the order Read parses them.
void VGreyscaleBlobList::Write(VItemBuffer& buffer) const
{
    buffer.WriteCount(BlobCount());
    for (std::size_t blob = 0; blob < BlobCount(); ++blob)
    {
        buffer.WriteCount(LineCount(blob));
        for (std::size_t index = 0; index < LineCount(blob); ++index)
        {
            const Line& line = GetLine(blob, index);
            buffer.WriteCount(line.Size);
            buffer.WriteBytes(Pixels(line), line.Size);
            buffer.Write(line.Field2);
        }
    }
}

// These reconstruction lists carry no object id, so FilterID returns kNoFilterID, and a VFilter
// entry for their type passes them only if its set holds that value.
uint32_t VLabeledRecons::TypeID() const { return kTypeID; }
uint32_t VLabeledRecons::FilterID() const { return kNoFilterID; }
bool VLabeledRecons::Read(VItemBuffer& buffer) { return buffer.ReadVector(Recons); }
void VLabeledRecons::Write(VItemBuffer& buffer) const { buffer.WriteVector(Recons); }

uint32_t VUnlabeledRecons::TypeID() const { return kTypeID; }
uint32_t VUnlabeledRecons::FilterID() const { return kNoFilterID; }
bool VUnlabeledRecons::Read(VItemBuffer& buffer) { return buffer.ReadVector(Recons); }
void VUnlabeledRecons::Write(VItemBuffer& buffer) const { buffer.WriteVector(Recons); }

uint32_t VCameraInfo::TypeID() const { return kTypeID; }
// FilterID is the camera's ObjectID, the value a VFilter entry for type 14 is matched against.
uint32_t VCameraInfo::FilterID() const { return ObjectID; }
bool VCameraInfo::Read(VItemBuffer& buffer)
{
    // Fields are read in wire order, ObjectID first; Write lists the same fields in the same
    // order, and the two lists must change together.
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
// In these per-camera frame items Field1 comes before ObjectID on the wire, so ObjectID is read
// second even though FilterID returns it.
bool VCentroidTracks::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Tracks); }
void VCentroidTracks::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Tracks); }

uint32_t VCentroids::TypeID() const { return kTypeID; }
uint32_t VCentroids::FilterID() const { return ObjectID; }
bool VCentroids::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Centroids); }
void VCentroids::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Centroids); }

uint32_t VGreyscaleBlobs::TypeID() const { return kTypeID; }
uint32_t VGreyscaleBlobs::FilterID() const { return ObjectID; }
// Blobs is read through the VWire specialisation, which hands over to VGreyscaleBlobList::Read and
// its two-pass parse.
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
    // Data, the image bytes, is the last field, after the four u16 values and Field7.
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
// Cameras, a vector of 44-byte VCameraHealth records, follows the leading double.
bool VCameraCalibrationHealth::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, Cameras); }
void VCameraCalibrationHealth::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, Cameras); }

uint32_t VCameraWand2d::TypeID() const { return kTypeID; }
uint32_t VCameraWand2d::FilterID() const { return ObjectID; }
// Points, 16-byte pairs, sits between Field2 and Field4 on the wire.
bool VCameraWand2d::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2, Points, Field4, Field5); }
void VCameraWand2d::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2, Points, Field4, Field5); }

uint32_t VCameraWand3d::TypeID() const { return kTypeID; }
uint32_t VCameraWand3d::FilterID() const { return ObjectID; }
// For the 3-D wand, Points follows ObjectID directly, each a 24-byte triple.
bool VCameraWand3d::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Points, Field3, Field4); }
void VCameraWand3d::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Points, Field3, Field4); }

uint32_t VCentroidWeights::TypeID() const { return kTypeID; }
uint32_t VCentroidWeights::FilterID() const { return ObjectID; }
bool VCentroidWeights::Read(VItemBuffer& buffer) { return buffer.ReadFields(Field1, ObjectID, Weights); }
void VCentroidWeights::Write(VItemBuffer& buffer) const { buffer.WriteFields(Field1, ObjectID, Weights); }

uint32_t VCameraTimingInfo::TypeID() const { return kTypeID; }
uint32_t VCameraTimingInfo::FilterID() const { return ObjectID; }
// ObjectID and two doubles, 20 bytes in all.
bool VCameraTimingInfo::Read(VItemBuffer& buffer) { return buffer.ReadFields(ObjectID, Field2, Field3); }
void VCameraTimingInfo::Write(VItemBuffer& buffer) const { buffer.WriteFields(ObjectID, Field2, Field3); }

} // namespace BrantixCGStream
