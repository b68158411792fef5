// How the settings file writes its numbers.
#pragma once

#include <cstdint>

namespace Zel
{

// The shorter of fixed and exponent notation with six significant digits and no trailing zeros
// (a stream's default), the exponent signed and at least three digits long: 1e-005, 3.40282e+038.
// out receives a NUL-terminated text of at most size - 1 characters; returns its length.
uint32_t formatSettingsNumber(double value, char* out, uint32_t size);

} // namespace Zel
