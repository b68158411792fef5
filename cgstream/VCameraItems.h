// Reconstruction, camera and centroid items, relayed from a data server without being read.
// Fields are named by their wire position (Field2 is the second field of its record or
// payload); 4- and 8-byte values are carried bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "VItem.h"

namespace BrantixCGStream
{

// 116 bytes on the wire.
struct VLabeledRecon
{
    uint32_t Field1 = 0;
    uint32_t Field2 = 0;
    double Field3 = 0;
    std::array<double, 3> Field4{};
    std::array<double, 9> Field5{};
    uint32_t Field6 = 0;
    VWIRE_FIELDS(Field1, Field2, Field3, Field4, Field5, Field6)
};

// 108 bytes on the wire.
struct VUnlabeledRecon
{
    double Field1 = 0;
    std::array<double, 3> Field2{};
    std::array<double, 9> Field3{};
    uint32_t Field4 = 0;
    VWIRE_FIELDS(Field1, Field2, Field3, Field4)
};

// 20 bytes on the wire.
struct VCentroidTrack
{
    uint32_t Field1 = 0;
    double Field2 = 0;
    uint32_t Field3 = 0;
    uint32_t Field4 = 0;
    VWIRE_FIELDS(Field1, Field2, Field3, Field4)
};

// 32 bytes on the wire.
struct VCentroid
{
    std::array<double, 2> Field1{};
    double Field2 = 0;
    double Field3 = 0;
    VWIRE_FIELDS(Field1, Field2, Field3)
};

// One line of a greyscale blob: its pixel bytes and a trailing u32.
struct VGreyscaleLine
{
    std::vector<uint8_t> Field1;
    uint32_t Field2 = 0;
    VWIRE_FIELDS(Field1, Field2)
};

// The blobs of one camera (on the wire a vector of blobs, a blob a vector of lines), held flat:
// a relayed frame carries hundreds of lines, and reading each into a vector of its own cost an
// allocation per line. Nothing here reads the pixels; the relay passes them on.
class VGreyscaleBlobList
{
public:
    // Bytes [Start, Start + Size) of the list's pixel array, and the line's trailing u32.
    struct Line
    {
        uint32_t Start = 0;
        uint32_t Size = 0;
        uint32_t Field2 = 0;
    };

    std::size_t BlobCount() const { return m_BlobEnds.size(); }
    std::size_t LineCount(std::size_t blob) const { return m_BlobEnds[blob] - FirstLine(blob); }
    const Line& GetLine(std::size_t blob, std::size_t line) const { return m_Lines[FirstLine(blob) + line]; }
    const uint8_t* Pixels(const Line& line) const { return m_Pixels.data() + line.Start; }

    // Appends an empty blob; AddLine appends to the last blob.
    void AddBlob() { m_BlobEnds.push_back(uint32_t(m_Lines.size())); }
    void AddLine(const uint8_t* pixels, std::size_t size, uint32_t field2);
    void Clear();
    // The nested form, line records and all.
    void Assign(const std::vector<std::vector<VGreyscaleLine>>& blobs);
    std::vector<std::vector<VGreyscaleLine>> Nested() const;

    // A blob or line count that the remaining bytes cannot hold fails before anything is
    // allocated for it; the list is then partly filled.
    bool Read(VItemBuffer& buffer);
    void Write(VItemBuffer& buffer) const;

private:
    std::size_t FirstLine(std::size_t blob) const { return blob == 0 ? 0 : m_BlobEnds[blob - 1]; }

    // Per blob, one past the index of its last line.
    std::vector<uint32_t> m_BlobEnds;
    std::vector<Line> m_Lines;
    std::vector<uint8_t> m_Pixels;
};

template<>
struct VWire<VGreyscaleBlobList>
{
    static constexpr uint64_t MinSize = 4;
    static constexpr bool Plain = false;
    static constexpr bool Fixed = false;
    static constexpr bool Sized = false;
    static bool Read(VItemBuffer& buffer, VGreyscaleBlobList& value) { return value.Read(buffer); }
    static void Write(VItemBuffer& buffer, const VGreyscaleBlobList& value) { value.Write(buffer); }
};

// 6 bytes on the wire.
struct VEdgePair
{
    float Field1 = 0;
    uint16_t Field2 = 0;
    VWIRE_FIELDS(Field1, Field2)
};

// 12 bytes on the wire.
struct VRay
{
    uint32_t Field1 = 0;
    uint32_t Field2 = 0;
    uint32_t Field3 = 0;
    VWIRE_FIELDS(Field1, Field2, Field3)
};

struct VReconRayAssignment
{
    uint32_t Field1 = 0;
    uint32_t Field2 = 0;
    std::vector<VRay> Rays;
    VWIRE_FIELDS(Field1, Field2, Rays)
};

// 44 bytes on the wire.
struct VCameraHealth
{
    uint32_t Field1 = 0;
    std::array<double, 5> Field2{};
    VWIRE_FIELDS(Field1, Field2)
};

class VLabeledRecons : public VItem
{
public:
    static constexpr uint32_t kTypeID = 6;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    std::vector<VLabeledRecon> Recons;
};

class VUnlabeledRecons : public VItem
{
public:
    static constexpr uint32_t kTypeID = 7;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    std::vector<VUnlabeledRecon> Recons;
};

class VCameraInfo : public VItem
{
public:
    static constexpr uint32_t kTypeID = 14;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t ObjectID = 0;
    double Field2 = 0;
    std::string Field3;
    std::string Field4;
    std::string Field5;
    uint32_t Field6 = 0;
    uint32_t Field7 = 0;
    double Field8 = 0;
    double Field9 = 0;
    uint8_t Field10 = 0;
    uint8_t Field11 = 0;
    uint32_t Field12 = 0;
    double Field13 = 0;
};

class VCentroidTracks : public VItem
{
public:
    static constexpr uint32_t kTypeID = 15;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Field1 = 0;
    uint32_t ObjectID = 0;
    std::vector<VCentroidTrack> Tracks;
};

class VCentroids : public VItem
{
public:
    static constexpr uint32_t kTypeID = 16;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Field1 = 0;
    uint32_t ObjectID = 0;
    std::vector<VCentroid> Centroids;
};

class VGreyscaleBlobs : public VItem
{
public:
    static constexpr uint32_t kTypeID = 17;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Field1 = 0;
    uint32_t ObjectID = 0;
    VGreyscaleBlobList Blobs;
};

class VEdgePairs : public VItem
{
public:
    static constexpr uint32_t kTypeID = 18;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Field1 = 0;
    uint32_t ObjectID = 0;
    std::vector<VEdgePair> Pairs;
};

class VCameraCalibrationInfo : public VItem
{
public:
    static constexpr uint32_t kTypeID = 19;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t ObjectID = 0;
    std::array<double, 3> Field2{};
    std::array<double, 9> Field3{};
    std::array<double, 2> Field4{};
    std::array<double, 2> Field5{};
    double Field6 = 0;
    double Field7 = 0;
    double Field8 = 0;
};

class VVideoFrame : public VItem
{
public:
    static constexpr uint32_t kTypeID = 22;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Field1 = 0;
    uint32_t ObjectID = 0;
    uint16_t Field3 = 0;
    uint16_t Field4 = 0;
    uint16_t Field5 = 0;
    uint16_t Field6 = 0;
    uint32_t Field7 = 0;
    std::vector<uint8_t> Data; // the image
};

class VUnlabeledReconRayAssignments : public VItem
{
public:
    static constexpr uint32_t kTypeID = 24;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    std::vector<VReconRayAssignment> Assignments;
};

class VLabeledReconRayAssignments : public VItem
{
public:
    static constexpr uint32_t kTypeID = 25;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    std::vector<VReconRayAssignment> Assignments;
};

class VCameraCalibrationHealth : public VItem
{
public:
    static constexpr uint32_t kTypeID = 27;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    double Field1 = 0;
    std::vector<VCameraHealth> Cameras;
};

class VCameraWand2d : public VItem
{
public:
    static constexpr uint32_t kTypeID = 30;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t ObjectID = 0;
    uint32_t Field2 = 0;
    std::vector<std::array<double, 2>> Points; // 16 bytes each
    uint32_t Field4 = 0;
    uint8_t Field5 = 0;
};

class VCameraWand3d : public VItem
{
public:
    static constexpr uint32_t kTypeID = 31;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t ObjectID = 0;
    std::vector<std::array<double, 3>> Points; // 24 bytes each
    uint32_t Field3 = 0;
    uint8_t Field4 = 0;
};

class VCentroidWeights : public VItem
{
public:
    static constexpr uint32_t kTypeID = 41;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Field1 = 0;
    uint32_t ObjectID = 0;
    std::vector<float> Weights;
};

class VCameraTimingInfo : public VItem
{
public:
    static constexpr uint32_t kTypeID = 65001;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t ObjectID = 0;
    double Field2 = 0;
    double Field3 = 0;
};

} // namespace BrantixCGStream
