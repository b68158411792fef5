// Empty items of every CG stream type, the control types without a maker included.
#pragma once

#include <memory>
#include <vector>

#include "VItems.h"

namespace CGTest
{

inline std::shared_ptr<BrantixCGStream::VItem> MakeAnyItem(uint32_t type)
{
    using namespace BrantixCGStream;
    switch (type)
    {
    case VRequestFrame::kTypeID: return std::make_shared<VRequestFrame>();
    case VKeepAlive::kTypeID: return std::make_shared<VKeepAlive>();
    case VStartMulticastSender::kTypeID: return std::make_shared<VStartMulticastSender>();
    case VStopMulticastSender::kTypeID: return std::make_shared<VStopMulticastSender>();
    case VFilter::kTypeID: return std::make_shared<VFilter>();
    default: return MakeItem(type);
    }
}

// Types whose payload holds a set or a map: their wire form is canonical only when ascending
// without repeats, so a re-encoding may differ from what was read.
inline bool HasSetOrMap(uint32_t type)
{
    switch (type)
    {
    case 35: case 39: case 100001: case 100004: case 100007: return true;
    default: return false;
    }
}

} // namespace CGTest
