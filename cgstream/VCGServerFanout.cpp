// Frames shared between the connections of the CG stream server.
#include "VCGServerFanout.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace BrantixCGStreamUtils
{

VDeltaProfile::VDeltaProfile(const std::set<uint32_t>& requested, const BrantixCGStream::VFilter& filter)
    : m_Requested(requested), m_bWithContents(requested.count(BrantixCGStream::VContents::kTypeID) != 0), m_Hash(0)
{
    m_Filter.Filters = filter.Filters;
    const auto mix = [this](uint64_t value) { m_Hash = (m_Hash ^ std::hash<uint64_t>()(value)) * 0x100000001B3ull; };
    for (uint32_t type : m_Requested)
        mix(type);
    for (const auto& entry : m_Filter.Filters)
    {
        mix(uint64_t(entry.first) << 32 | entry.second.size());
        for (uint32_t id : entry.second)
            mix(id);
    }
}

bool VDeltaProfile::operator==(const VDeltaProfile& other) const
{
    return m_Hash == other.m_Hash && m_Requested == other.m_Requested && m_Filter.Filters == other.m_Filter.Filters;
}

std::shared_ptr<const VDeltaProfile> VProfileTable::Intern(const std::set<uint32_t>& requested,
                                                           const BrantixCGStream::VFilter& filter)
{
    // Made outside the lock: the copies are the costly part.
    auto made = std::make_shared<const VDeltaProfile>(requested, filter);
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto equal = m_Profiles.equal_range(made->Hash());
    for (auto at = equal.first; at != equal.second; ++at)
        if (auto profile = at->second.lock())
            if (*profile == *made)
                return profile;
    if (m_Profiles.size() >= m_SweepAt)
    {
        for (auto at = m_Profiles.begin(); at != m_Profiles.end();)
            at = at->second.expired() ? m_Profiles.erase(at) : std::next(at);
        m_SweepAt = std::max<std::size_t>(64, 2 * m_Profiles.size());
    }
    m_Profiles.emplace(made->Hash(), made);
    return made;
}

std::size_t VProfileTable::Size()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Profiles.size();
}

void VBufferedFrame::Reset(std::shared_ptr<VCGServerFrame> frame)
{
    m_Number = 0;
    m_pFrame = std::move(frame);
    if (m_pFrame)
        IndexFrame(m_pFrame->m_Items, m_Index);
    else
        m_Index.clear();
    // Not shared yet: the release of its publication orders this before any reader.
    m_bRetired.store(false, std::memory_order_relaxed);
}

std::shared_ptr<const VEncodedPacket> VBufferedFrame::Packet(const std::shared_ptr<const VDeltaProfile>& profile,
                                                             const std::set<uint32_t>& added,
                                                             const VBufferedFrame* previous, VPacketPool& pool)
{
    const uint64_t previousNumber = previous ? previous->Number() : 0;
    std::shared_ptr<const VEncodedPacket> found;
    {
        // Held while encoding: the connections that want the same packet wait for it rather
        // than encode it again.
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const VCachedPacket& cached : m_Cache)
            if (cached.previous == previousNumber && cached.profile == profile && cached.added == added)
            {
                found = cached.packet;
                break;
            }
        if (!found)
        {
            std::shared_ptr<VEncodedPacket> packet = pool.Acquire();
            BrantixCGStream::VContents contents;
            ComposeContents(m_Index, previous ? &previous->Index() : nullptr, profile->Requested(), added,
                            contents);
            WriteFramePacket(contents, m_Index, profile->Filter(), profile->WithContents(), packet->Buffer);
            found = packet;
            if (!m_bRetired.load(std::memory_order_acquire))
                m_Cache.push_back(VCachedPacket{profile, added, previousNumber, found});
        }
    }
    // A retire that found the lock taken, by this call or another, left the emptying to
    // whoever held it; looked at only now, after the unlock, so that no retire can slip in
    // between the look and the unlock. The fence pairs with Retire's: one of the two sees the
    // other.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_bRetired.load(std::memory_order_relaxed))
        DropCache(nullptr);
    return found;
}

void VBufferedFrame::Retire(VRetiredCaches* caches)
{
    m_bRetired.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    DropCache(caches);
}

void VBufferedFrame::DropCache(VRetiredCaches* caches)
{
    std::unique_lock<std::mutex> lock(m_Mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_Cache.empty())
        return;
    if (!caches || !caches->Take(m_Cache))
        m_Cache.clear();
}

void VRetiredCaches::Reserve(std::size_t count)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Taken.reserve(count);
    m_Emptying.reserve(count);
    m_Spare.reserve(count);
    while (m_Spare.size() + m_Taken.size() < count)
        m_Spare.emplace_back();
}

bool VRetiredCaches::Take(VPacketCache& cache)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Spare.empty())
        return false;
    m_Taken.push_back(std::move(m_Spare.back()));
    m_Spare.pop_back();
    m_Taken.back().swap(cache);
    return true;
}

void VRetiredCaches::Empty()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Emptying.swap(m_Taken);
    }
    if (m_Emptying.empty())
        return;
    for (VPacketCache& cache : m_Emptying)
        cache.clear();
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (VPacketCache& cache : m_Emptying)
        m_Spare.push_back(std::move(cache));
    m_Emptying.clear();
}

void VBufferedFrame::Release()
{
    // The last pointer is gone: no encode can hold the lock.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Cache.clear();
    m_pFrame.reset();
    m_Index.clear();
}

} // namespace BrantixCGStreamUtils
