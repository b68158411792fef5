// Row-major 3x3 matrices, as the CG stream items and the axis mappings hold rotations.
#pragma once

#include <array>

namespace TestSupport
{

using RowMajor3 = std::array<double, 9>;

inline RowMajor3 Product(const RowMajor3& a, const RowMajor3& b)
{
    RowMajor3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}

} // namespace TestSupport
