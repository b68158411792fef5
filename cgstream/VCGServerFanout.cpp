// Frames shared between the connections of the CG stream server.
#include "VCGServerFanout.h"

#include <functional>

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

void VBufferedFrame::Reset(std::shared_ptr<VCGServerFrame> frame)
{
    m_Number = 0;
    m_pFrame = std::move(frame);
    if (m_pFrame)
        IndexFrame(m_pFrame->m_Items, m_Index);
    else
        m_Index.clear();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bRetired = false;
}

std::shared_ptr<const VEncodedPacket> VBufferedFrame::Packet(const std::shared_ptr<const VDeltaProfile>& profile,
                                                             const std::set<uint32_t>& added,
                                                             const VBufferedFrame* previous, VPacketPool& pool)
{
    const uint64_t previousNumber = previous ? previous->Number() : 0;
    // Held while encoding: the connections that want the same packet wait for it rather than
    // encode it again.
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const Cached& cached : m_Cache)
        if (cached.previous == previousNumber && (cached.profile == profile || *cached.profile == *profile) &&
            cached.added == added)
            return cached.packet;

    std::shared_ptr<VEncodedPacket> packet = pool.Acquire();
    BrantixCGStream::VContents contents;
    ComposeContents(m_Index, previous ? &previous->Index() : nullptr, profile->Requested(), added, contents);
    WriteFramePacket(contents, m_Index, profile->Filter(), profile->WithContents(), packet->Buffer);
    if (!m_bRetired)
        m_Cache.push_back(Cached{profile, added, previousNumber, packet});
    return packet;
}

void VBufferedFrame::Retire()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bRetired = true;
    m_Cache.clear();
}

void VBufferedFrame::Release()
{
    Retire();
    m_pFrame.reset();
    m_Index.clear();
}

} // namespace BrantixCGStreamUtils
