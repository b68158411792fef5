// Control items: the dialogue between a CG stream client and server about the stream itself.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "VItem.h"

namespace BrantixCGStream
{

// Item type ids offered by a server, or requested by a client.
class VObjectEnums : public VItem
{
public:
    static constexpr uint32_t kTypeID = 100001;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    std::set<uint32_t> Types;
};

// Nonzero Stream: stream every frame from the oldest buffered one; 0: send the newest once.
class VRequestFrame : public VItem
{
public:
    static constexpr uint32_t kTypeID = 100002;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint8_t Stream = 0;
};

class VKeepAlive : public VItem
{
public:
    static constexpr uint32_t kTypeID = 100003;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;
};

// Which types a frame packet carries, and which are the very items of the frame before.
class VContents : public VItem
{
public:
    static constexpr uint32_t kTypeID = 100004;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    // Per carried type: its item count in the frame, before the filter.
    std::map<uint32_t, uint32_t> Counts;
    // Types whose items are not repeated; none of them is in Counts.
    std::set<uint32_t> Unchanged;
};

// Asks for a UDP copy of every frame packet. Addresses are a.b.c.d as a*2^24 + ... + d.
class VStartMulticastSender : public VItem
{
public:
    static constexpr uint32_t kTypeID = 100005;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    uint32_t DestinationAddress = 0;
    uint32_t SourceAddress = 0;
    uint16_t Port = 0;
};

class VStopMulticastSender : public VItem
{
public:
    static constexpr uint32_t kTypeID = 100006;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;
};

// Per item type, the object ids (FilterID values) that may pass; types without an entry pass
// whole.
class VFilter : public VItem
{
public:
    static constexpr uint32_t kTypeID = 100007;
    uint32_t TypeID() const override;
    uint32_t FilterID() const override;
    bool Read(VItemBuffer& buffer) override;
    void Write(VItemBuffer& buffer) const override;

    bool Allows(const VItem& item) const;

    std::map<uint32_t, std::set<uint32_t>> Filters;
};

} // namespace BrantixCGStream
