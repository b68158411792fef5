// Every CG stream item class, and the maker that builds an empty item for a type id.
#pragma once

#include <cstdint>
#include <memory>

#include "VCameraItems.h"
#include "VControlItems.h"
#include "VDeviceItems.h"
#include "VItem.h"
#include "VSubjectItems.h"

namespace BrantixCGStream
{

// A new, empty item for the data types 1 to 41 (but 21) and 65001 and the control types
// 100001 and 100004; null for every other id, which a receiver then skips.
std::shared_ptr<VItem> MakeItem(uint32_t typeId);

} // namespace BrantixCGStream
