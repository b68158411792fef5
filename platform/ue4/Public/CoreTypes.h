// Basic types of the engine stand-in: sized integers, characters, TEXT and the export markers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HAL/PlatformCompilerSetup.h"

using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using SIZE_T = std::size_t;

// Engine text is wide; on this platform a wide character is one UTF-32 code unit.
using ANSICHAR = char;
using WIDECHAR = wchar_t;
using TCHAR = WIDECHAR;
static_assert(sizeof(TCHAR) == 4, "TCHAR holds one code point");

#define UE4_TEXT_PASTE(x) L##x
#define TEXT(x) UE4_TEXT_PASTE(x)

enum
{
    INDEX_NONE = -1
};

#define DLLEXPORT __attribute__((visibility("default")))
#define DLLIMPORT __attribute__((visibility("default")))
