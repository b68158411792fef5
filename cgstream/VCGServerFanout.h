// What the CG stream server shares between its connections for one buffered frame: the frame,
// its items ordered by type, and each distinct frame packet, encoded once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "VCGServerFrame.h"
#include "VControlItems.h"
#include "VFrameDelta.h"
#include "VItemBuffer.h"
#include "VRecyclingPool.h"

namespace BrantixCGStreamUtils
{

// What a connection's frame packets depend on besides the frames: its requested types (type
// 100004 among them adds the contents) and its filter. Never changed once made; equal ones are
// one object (VProfileTable), so frames tell profiles apart by address.
class VDeltaProfile
{
public:
    VDeltaProfile(const std::set<uint32_t>& requested, const BrantixCGStream::VFilter& filter);

    const std::set<uint32_t>& Requested() const { return m_Requested; }
    const BrantixCGStream::VFilter& Filter() const { return m_Filter; }
    bool WithContents() const { return m_bWithContents; }
    bool operator==(const VDeltaProfile& other) const;
    std::size_t Hash() const { return m_Hash; }

private:
    std::set<uint32_t> m_Requested;
    BrantixCGStream::VFilter m_Filter;
    bool m_bWithContents;
    std::size_t m_Hash;
};

// Hands out one shared profile per distinct request and filter. Connections ask when theirs
// changed, on their lanes; the table holds the profiles weakly. Any thread may ask.
class VProfileTable
{
public:
    std::shared_ptr<const VDeltaProfile> Intern(const std::set<uint32_t>& requested,
                                                const BrantixCGStream::VFilter& filter);
    // Distinct profiles in use, and ended ones not yet swept out.
    std::size_t Size();

private:
    std::mutex m_Mutex;
    std::unordered_multimap<std::size_t, std::weak_ptr<const VDeltaProfile>> m_Profiles;
    // The ended entries are swept out when the table has grown to this size.
    std::size_t m_SweepAt = 64;
};

// One encoded frame packet; shared, and never changed, once handed out.
struct VEncodedPacket
{
    BrantixCGStream::VItemBuffer Buffer;
};

typedef VRecyclingPool<VEncodedPacket> VPacketPool;

// A packet a buffered frame keeps for the connections that ask for the same one.
struct VCachedPacket
{
    std::shared_ptr<const VDeltaProfile> profile;
    std::set<uint32_t> added;
    uint64_t previous = 0;
    std::shared_ptr<const VEncodedPacket> packet;
};

typedef std::vector<VCachedPacket> VPacketCache;

// Caches of frames that left the server's buffer, taken on the thread that adds frames and let
// go of on another: the profiles and sets in them were made for clients, and whatever clients
// send must not cost the adding thread work. Taking allocates nothing; any thread may take, one
// thread empties.
class VRetiredCaches
{
public:
    // Room for this many caches between two emptyings; only while nobody takes or empties.
    void Reserve(std::size_t count);
    // Moves the cache in and leaves an empty one in its place; false, the cache untouched, when
    // the room is taken.
    bool Take(VPacketCache& cache);
    // Lets go of what was taken.
    void Empty();

private:
    std::mutex m_Mutex;
    // Under m_Mutex: taken caches, and empty ones to leave in their place.
    std::vector<VPacketCache> m_Taken;
    std::vector<VPacketCache> m_Spare;
    // The emptying thread's.
    std::vector<VPacketCache> m_Emptying;
};

// A frame in the server's buffer. Connections keep the one they sent last, to compose the next
// delta against it.
class VBufferedFrame
{
public:
    // On the adding thread, before the frame is shared: indexes it, and then numbers it.
    void Reset(std::shared_ptr<VCGServerFrame> frame);
    void SetNumber(uint64_t number) { m_Number = number; }
    uint64_t Number() const { return m_Number; }
    const std::shared_ptr<VCGServerFrame>& Frame() const { return m_pFrame; }
    const VFrameIndex& Index() const { return m_Index; }

    // The frame packet for a connection with this interned profile, types newly requested since
    // its last frame, and the frame it sent before (null when none or forgotten). Encoded by the
    // first connection that asks and kept for the others while the frame is buffered. Throws
    // what encoding throws.
    std::shared_ptr<const VEncodedPacket> Packet(const std::shared_ptr<const VDeltaProfile>& profile,
                                                 const std::set<uint32_t>& added, const VBufferedFrame* previous,
                                                 VPacketPool& pool);
    // Out of the buffer: only stragglers ask for its packets now, so none is kept. Never waits
    // for an encode, which holds the frame's lock: the encode then empties the cache itself.
    // The cache goes to caches while they have room, else it is emptied here.
    void Retire(VRetiredCaches* caches = nullptr);
    // Back in the pool: lets go of the frame and the packets.
    void Release();

    struct OnReturn
    {
        void operator()(VBufferedFrame& frame) const { frame.Release(); }
    };

private:
    // Empties the cache, or hands it to caches, unless another thread holds the lock.
    void DropCache(VRetiredCaches* caches);

    uint64_t m_Number = 0;
    std::shared_ptr<VCGServerFrame> m_pFrame;
    VFrameIndex m_Index;
    std::mutex m_Mutex;
    // Under m_Mutex.
    VPacketCache m_Cache;
    std::atomic<bool> m_bRetired{false};
};

typedef VRecyclingPool<VBufferedFrame, VBufferedFrame::OnReturn> VBufferedFramePool;

} // namespace BrantixCGStreamUtils
