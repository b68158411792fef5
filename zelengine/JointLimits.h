// Euler limit ranges handed from the character skeletons to a segment.
#pragma once

#include <cstdint>

namespace Zel
{

// Ranges in degrees about the local x, y, z axes. A range whose |min| + |max| exceeds 359
// leaves that axis free. twistAxis: 0 = x, 1 = y, 2 = z; any other value counts as 0.
struct JointLimits
{
    float minX;
    float maxX;
    float minY;
    float maxY;
    float minZ;
    float maxZ;
    int32_t twistAxis;
};

} // namespace Zel
