// The engine allocator: aligned blocks, with a hook that lets tests refuse allocations.
#pragma once

#include "CoreTypes.h"

enum
{
    DEFAULT_ALIGNMENT = 0
};

struct FMemory
{
    // Alignment 0 means 16 bytes; otherwise a power of two. Gives null when memory is refused.
    static void* Malloc(SIZE_T Count, uint32 Alignment = DEFAULT_ALIGNMENT);
    // Null is allowed and does nothing.
    static void Free(void* Original);

    // While a hook is set, a Malloc for which it answers true gives null. Returns the previous hook.
    using FFailureHook = bool (*)(SIZE_T Count);
    static FFailureHook SetFailureHook(FFailureHook Hook);

    // Blocks given out by Malloc and not yet freed, process-wide.
    static int64 GetLiveAllocationCount();
};
