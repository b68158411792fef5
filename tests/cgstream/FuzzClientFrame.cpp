// Fuzzes the client's reading of a received packet against the frame received before it.
// Input: u16 length n, n bytes of the earlier packet, then the packet read against it.
#include <cstdlib>
#include <cstring>
#include <set>

#include "Packet.h"
#include "VCGClientImpl.h"
#include "VItems.h"

using namespace BrantixCGStreamUtils;
using BrantixCGStream::VItemBuffer;

static std::shared_ptr<VCGData> Read(const std::vector<char>& packet, const std::shared_ptr<VCGData>& previous)
{
    static const VCGClient::ItemFactory factory = [](uint32_t type) { return BrantixCGStream::MakeItem(type); };
    VItemBuffer buffer(packet);
    auto frame = std::make_shared<VCGData>();
    bool carriesContents = false;
    if (!VCGClientImpl::ReadFrame(buffer, previous.get(), factory, *frame, carriesContents).empty())
        return nullptr;
    for (const auto& entry : frame->m_Items)
        if (!entry.second || entry.second->TypeID() != entry.first)
            std::abort();
    return carriesContents ? frame : previous;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    uint16_t split = 0;
    std::memcpy(&split, data, 2);
    const size_t first = std::min<size_t>(split, size - 2);
    const std::vector<char> earlier(data + 2, data + 2 + first);
    const std::vector<char> packet(data + 2 + first, data + size);

    std::shared_ptr<VCGData> previous = Read(earlier, nullptr);
    // A type holds either the items carried over or those received, so however often the packet
    // comes again, no frame outgrows both packets' items together.
    const size_t bound = earlier.size() / BrantixCGStream::kItemHeaderSize + packet.size() / BrantixCGStream::kItemHeaderSize;
    for (int round = 0; round < 4; ++round)
    {
        std::shared_ptr<VCGData> frame = Read(packet, previous);
        if (!frame)
            return 0;
        if (frame->m_Items.size() > bound)
            std::abort();
        // Carried items stay under their own type.
        if (previous && frame != previous)
        {
            std::multimap<const void*, uint32_t> before;
            for (const auto& entry : previous->m_Items)
                before.emplace(entry.second.get(), entry.first);
            for (const auto& entry : frame->m_Items)
            {
                const auto found = before.find(entry.second.get());
                if (found != before.end() && found->second != entry.first)
                    std::abort();
            }
        }
        previous = frame;
    }
    return 0;
}
