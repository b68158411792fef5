// One frame of the CG stream server: the shared items that its connections send.
#pragma once

#include <memory>
#include <vector>

#include "VItem.h"

namespace BrantixCGStreamUtils
{

class VCGServerFrame
{
public:
    static std::shared_ptr<VCGServerFrame> Create();
    virtual ~VCGServerFrame();

    // Filled by the builder; once the frame is added to a server, the list and its items are
    // read by connections on other threads and never changed again. Reusing an item object
    // from the frame before lets connections send its type as unchanged.
    std::vector<std::shared_ptr<BrantixCGStream::VItem>> m_Items;
};

} // namespace BrantixCGStreamUtils
