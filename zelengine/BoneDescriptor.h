// One bone as a caller describes it to the solver's setup; records are packed and passed as an array.
#pragma once

#include <cstdint>

namespace Zel
{

#pragma pack(push, 1)
struct BoneDescriptor
{
    // NUL-terminated; the solver copies it. The record owns neither string.
    const char* name = nullptr;
    // Null or empty marks a root bone.
    const char* parentName = nullptr;
    uint64_t userData = 0;
    // The segment axis whose rotated direction the x, y, z limits bound: 0, 1 or 2.
    uint32_t projectionAxis = 2;
    // 0, 1, 2: twist axis of the segment; 3: customAxis.
    uint32_t rotationAxis = 2;
    uint8_t enforceLimits = 0;
    float restTranslation[3] = {0.0f, 0.0f, 0.0f};
    // w, x, y, z: w first.
    float restOrientation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    float customAxis[3] = {0.0f, 0.0f, 0.0f};
    // (min, max) for x, y, z in -1..1 (components of the rotated projection axis) and roll in degrees.
    float limits[8] = {-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -180.0f, 180.0f};

    BoneDescriptor() = default;
    BoneDescriptor(const BoneDescriptor&) = default;
    BoneDescriptor& operator=(const BoneDescriptor&) = default;
};
#pragma pack(pop)

static_assert(sizeof(BoneDescriptor) == 8 + 8 + 8 + 4 + 4 + 1 + 12 + 16 + 12 + 32, "packed without gaps");

} // namespace Zel
