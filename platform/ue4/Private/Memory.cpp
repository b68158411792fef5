// The engine allocator over the C library's aligned allocation.
#include <atomic>
#include <cstdlib>

#include "Misc/AssertionMacros.h"
#include "HAL/UnrealMemory.h"

namespace
{
// When set, the hook is asked first with the byte count. If it returns true, Malloc fails with
// null.
std::atomic<FMemory::FFailureHook> GFailureHook{nullptr};
// Counts blocks handed out by Malloc and not yet passed to Free.
std::atomic<int64> GLiveAllocations{0};
} // namespace

void* FMemory::Malloc(SIZE_T Count, uint32 Alignment)
{
    if (Alignment == DEFAULT_ALIGNMENT)
    {
        // The default alignment becomes 16 before the power-of-two check.
        Alignment = 16;
    }
    check((Alignment & (Alignment - 1)) == 0);
    // posix_memalign needs a power of two that is a multiple of the pointer size, so 1, 2 or 4 is
    // raised to the pointer size.
    if (Alignment < sizeof(void*))
    {
        Alignment = sizeof(void*);
    }
    const FFailureHook Hook = GFailureHook.load();
    if (Hook != nullptr && Hook(Count))
    {
        return nullptr;
    }
    void* Result = nullptr;
    // Zero bytes still give a distinct block, as the engine's allocator does.
    if (posix_memalign(&Result, Alignment, Count == 0 ? 1 : Count) != 0)
    {
        // A failed allocation leaves the live count unchanged.
        return nullptr;
    }
    ++GLiveAllocations;
    return Result;
}

void FMemory::Free(void* Original)
{
    if (Original != nullptr)
    {
        // Only non-null pointers count down, so Free(nullptr) keeps the count balanced. Every
        // pointer given to Free must come from Malloc.
        --GLiveAllocations;
        std::free(Original);
    }
}

FMemory::FFailureHook FMemory::SetFailureHook(FFailureHook Hook)
{
    return GFailureHook.exchange(Hook);
}

int64 FMemory::GetLiveAllocationCount()
{
    return GLiveAllocations.load();
}
