// One frame received by the CG stream client: its items by type id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "VItem.h"

namespace BrantixCGStreamUtils
{

// Never changed once handed to the frame callback, so users may keep it and share its items.
struct VCGData
{
    // Items of one type stay in their order of arrival.
    std::multimap<uint32_t, std::shared_ptr<BrantixCGStream::VItem>> m_Items;
};

} // namespace BrantixCGStreamUtils
