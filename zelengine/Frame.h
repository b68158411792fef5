// A segment's global frame, and the parent frame the solver hands to the root.
#pragma once

#include "ZelMath.h"

namespace Zel
{

struct Frame
{
    // axes[k] is the segment's unit axis k in world coordinates (column k of its rotation).
    Vec4 axes[3] = {vec4(1.0f, 0.0f, 0.0f), vec4(0.0f, 1.0f, 0.0f), vec4(0.0f, 0.0f, 1.0f)};
    Vec4 spare = zero4();
    Vec4 orientation = identityQuat();
    Vec4 position = zero4();
};

} // namespace Zel
