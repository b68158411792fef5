// Subject, segment and frame items. Fields the stream only carries are named by their wire
// position (Field2 is the payload's second field); 8-byte values are carried bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VItem.h"

namespace BrantixCGStream
{

// One segment of a subject's hierarchy: 36 bytes plus the name on the wire.
struct VSegmentDescription
{
    uint32_t ParentID = 0; // 0 for a root
    uint32_t SegmentID = 0;
    // Six floats, 24 bytes of the segment's fixed wire part, carried as they are.
    std::array<float, 6> Field3{};
    std::string Name;
    VWIRE_FIELDS(ParentID, SegmentID, Field3, Name)
};

struct VNamedEntry
{
    uint32_t Field1 = 0;
    std::string Field2;
    VWIRE_FIELDS(Field1, Field2)
};

struct VIdPair
{
    uint32_t Field1 = 0;
    uint32_t Field2 = 0;
    VWIRE_FIELDS(Field1, Field2)
};

// One segment's pose: 100 bytes on the wire.
struct VSegmentPose
{
    // 4 bytes of id plus 3 and 9 doubles (24 and 72 bytes) make the 100 bytes on the wire.
    uint32_t SegmentID = 0;
    std::array<double, 3> Translation{};
    // Element (row r, column c) sits at index 3r + c, so Rotation[5] is row 1, column 2.
    std::array<double, 9> Rotation{}; // row-major 3 by 3
    VWIRE_FIELDS(SegmentID, Translation, Rotation)
};

struct VLatencyEntry
{
    std::string Name;
    double Value = 0;
    VWIRE_FIELDS(Name, Value)
};

class VStreamInfo : public VItem
{
public:
    // MakeItem has a case for this id; the other item classes below each declare a different one.
    static constexpr uint32_t kTypeID = 1;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // Eight bytes carried without interpretation.
    uint64_t Value = 0;
};

class VSubjectInfo : public VItem
{
public:
    static constexpr uint32_t kTypeID = 2;
    uint32_t TypeID() const override;
    // The filter id is this subject's id, which the segment items of the same subject return too.
    uint32_t FilterID() const override; // SubjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t SubjectID = 0;
    std::string Name;
    // Each entry carries a parent id, so the vector describes a hierarchy whose roots have parent
    // 0.
    std::vector<VSegmentDescription> Segments;
    std::vector<VNamedEntry> NamedEntries;
    std::vector<VIdPair> IdPairs;
};

class VFrameInfo : public VItem
{
public:
    static constexpr uint32_t kTypeID = 5;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Value = 0;
};

class VHardwareFrameInfo : public VItem
{
public:
    // A plain 32-bit Value like VFrameInfo, told apart from it only by the type id.
    static constexpr uint32_t kTypeID = 36;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Value = 0;
};

// Each segment's pose relative to its parent.
class VLocalSegments : public VItem
{
public:
    // Same payload as VGlobalSegments; the two differ only in kTypeID and in what their poses
    // mean.
    static constexpr uint32_t kTypeID = 8;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // SubjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // The key for filtering, and the first field read and written.
    uint32_t SubjectID = 0;
    std::vector<VSegmentPose> Segments;
};

// Each segment's pose in the world.
class VGlobalSegments : public VItem
{
public:
    static constexpr uint32_t kTypeID = 9;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // SubjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t SubjectID = 0;
    std::vector<VSegmentPose> Segments;
};

class VTimecode : public VItem
{
public:
    static constexpr uint32_t kTypeID = 23;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // 17 bytes on the wire, in field-number order.
    uint8_t Field1 = 0;
    uint8_t Field2 = 0;
    uint8_t Field3 = 0;
    uint8_t Field4 = 0;
    uint16_t Field5 = 0;
    uint16_t Field6 = 0;
    uint32_t Field8 = 0;
    uint8_t Field9 = 0;
    // Declared last but seventh on the wire; it defaults to 0xFFFFFFFF, while every other field
    // here defaults to zero, so an unread timecode writes all ones in this field.
    uint32_t Field7 = 0xFFFFFFFFu;
};

class VLatencyInfo : public VItem
{
public:
    static constexpr uint32_t kTypeID = 26;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // Empty by default, and an item holds as many entries as its payload carries.
    std::vector<VLatencyEntry> Entries;
};

// Each segment's rest pose.
class VSubjectTopology : public VItem
{
public:
    static constexpr uint32_t kTypeID = 28;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // SubjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t SubjectID = 0;
    // Rest poses in the same 100-byte layout as the live segment poses.
    std::vector<VSegmentPose> Segments;
};

class VSubjectHealth : public VItem
{
public:
    static constexpr uint32_t kTypeID = 29;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // The filter id of this item, and the first field on the wire.
    uint32_t ObjectID = 0;
    // Two doubles carried bit for bit after the id.
    double Field2 = 0;
    double Field3 = 0;
};

class VApplicationInfo : public VItem
{
public:
    static constexpr uint32_t kTypeID = 37;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // Any value other than 1 is carried as it is; the stream does not check it.
    uint8_t YUp = 0; // 1: the source frame is y-up
};

class VFrameRateInfo : public VItem
{
public:
    static constexpr uint32_t kTypeID = 39;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // A std::map keeps one rate per name, sorted by name.
    std::map<std::string, double> Rates; // frames per second per named stream
};

class VObjectQuality : public VItem
{
public:
    static constexpr uint32_t kTypeID = 40;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t ObjectID = 0;
    // One double carried after ObjectID, which is its filter key.
    double Field2 = 0;
};

} // namespace BrantixCGStream
