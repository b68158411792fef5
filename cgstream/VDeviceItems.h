// Device items: devices, channels, force plates and their samples, eye trackers, haptics.
// Fields are named by their wire position (Field2 is the payload's second field); 4- and
// 8-byte values are carried bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "VItem.h"

namespace BrantixCGStream
{

// Describes one device by ObjectID, a double and a string; its ObjectID is the value its FilterID
// returns.
class VDeviceInfo : public VItem
{
public:
    // The value TypeID returns, and the key that VFilter and VContents maps use for this class.
    static constexpr uint32_t kTypeID = 3;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // The value that FilterID returns and that VFilter::Allows checks against its set for type 3.
    uint32_t ObjectID = 0;
    double Field2 = 0;
    std::string Field3;
};

class VChannelInfo : public VItem
{
public:
    static constexpr uint32_t kTypeID = 4;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t ObjectID = 0;
    uint32_t Field2 = 0;
    std::string Field3;
    // A vector of strings, read after Field3 as the payload's last field.
    std::vector<std::string> Field4;
};

// Samples for one object; the four sample frames, types 10 to 13, share this field layout.
class VForceFrame : public VItem
{
public:
    static constexpr uint32_t kTypeID = 10;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // First on the wire, before ObjectID, though FilterID returns ObjectID.
    uint32_t Field1 = 0;
    uint32_t ObjectID = 0;
    uint32_t Field3 = 0;
    // Variable in length, so the payload size grows with its count.
    std::vector<float> Samples;
};

class VMomentFrame : public VItem
{
public:
    static constexpr uint32_t kTypeID = 11;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Field1 = 0;
    uint32_t ObjectID = 0;
    uint32_t Field3 = 0;
    std::vector<float> Samples;
};

class VCentreOfPressureFrame : public VItem
{
public:
    static constexpr uint32_t kTypeID = 12;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Field1 = 0;
    uint32_t ObjectID = 0;
    uint32_t Field3 = 0;
    std::vector<float> Samples;
};

class VVoltageFrame : public VItem
{
public:
    static constexpr uint32_t kTypeID = 13;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Field1 = 0;
    uint32_t ObjectID = 0;
    uint32_t Field3 = 0;
    std::vector<float> Samples;
};

// 124 bytes on the wire.
class VForcePlateInfo : public VItem
{
public:
    static constexpr uint32_t kTypeID = 20;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // Every field is fixed in size, which gives the 124 bytes: one u32 and thirty floats.
    uint32_t ObjectID = 0;
    std::array<float, 3> Field2{};
    std::array<float, 9> Field3{};
    std::array<float, 6> Field4{};
    std::array<float, 3> Field5{};
    std::array<float, 9> Field6{};
};

// Fixed in size: two u32 and three floats, 20 bytes.
class VEyeTrackerFrame : public VItem
{
public:
    static constexpr uint32_t kTypeID = 32;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t Field1 = 0;
    uint32_t ObjectID = 0;
    std::array<float, 3> Field3{};
};

// Fixed in size: three u32 and then twelve floats, 60 bytes.
class VEyeTrackerInfo : public VItem
{
public:
    static constexpr uint32_t kTypeID = 33;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t ObjectID = 0;
    uint32_t Field2 = 0;
    uint32_t Field3 = 0;
    std::array<float, 3> Field4{};
    std::array<float, 9> Field5{};
};

// Extra channel data, filtered by ObjectID, with two strings after a u32.
class VChannelInfoExtra : public VItem
{
public:
    static constexpr uint32_t kTypeID = 34;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t ObjectID = 0;
    uint32_t Field2 = 0;
    std::string Field3;
    std::string Field4;
};

// The haptics ids a client sends to the server.
class VTarnHaptics : public VItem
{
public:
    static constexpr uint32_t kTypeID = 35;
    uint32_t TypeID() const override;
    // Returns kNoFilterID, since the set carries no object id; a filter entry for type 35 passes
    // it only if its set holds that value.
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // A set, so each id appears once.
    std::set<uint32_t> Ids;
};

// Fixed in size at 12 bytes: ObjectID and one double.
class VDeviceInfoExtra : public VItem
{
public:
    static constexpr uint32_t kTypeID = 38;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override; // ObjectID
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t ObjectID = 0;
    double Field2 = 0;
};

} // namespace BrantixCGStream
