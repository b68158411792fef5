// The engine's allocator and its process-wide hook pair.
#include "EngineMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Zel
{

namespace
{

std::atomic<EngineAllocHook> g_AllocHook{nullptr};
std::atomic<EngineFreeHook> g_FreeHook{&engineFree};

} // namespace

void* engineAlloc(uint64_t size, uint64_t alignment)
{
    if (alignment < 8)
        alignment = 8;
    if ((alignment & (alignment - 1)) != 0)
        return nullptr;
    // Room for at least one byte past size, rounded down to whole alignment units.
    if (size > UINT64_MAX - alignment)
        return nullptr;
    const uint64_t enlarged = (size + alignment) & ~(alignment - 1);

    if (EngineAllocHook hook = g_AllocHook.load(std::memory_order_acquire))
    {
        void* block = hook(enlarged, alignment);
        if (block)
            std::memset(block, 0, enlarged);
        return block;
    }

    if (enlarged > SIZE_MAX - alignment - 8)
        return nullptr;
    const uint64_t rawSize = alignment + 8 + enlarged;
    void* raw = std::malloc(rawSize);
    if (!raw)
        return nullptr;
    // The block never starts less than 8 bytes nor more than alignment + 8 bytes past raw,
    // so the stored raw pointer and the enlarged size both fit.
    const uintptr_t rawAddress = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t blockAddress = (rawAddress + alignment + 8) & ~static_cast<uintptr_t>(alignment - 1);
    char* block = reinterpret_cast<char*>(blockAddress);
    std::memcpy(block - 8, &raw, sizeof(raw));
    std::memset(block, 0, static_cast<size_t>(rawAddress + rawSize - blockAddress));
    return block;
}

void engineFree(void* block)
{
    if (!block)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(block) - 8, sizeof(raw));
    std::free(raw);
}

void engineRelease(void* block)
{
    g_FreeHook.load(std::memory_order_acquire)(block);
}

void setEngineAllocator(EngineAllocHook alloc, EngineFreeHook free)
{
    if (!alloc || !free)
        return;
    g_FreeHook.store(free, std::memory_order_release);
    g_AllocHook.store(alloc, std::memory_order_release);
}

void resetEngineAllocator()
{
    g_AllocHook.store(nullptr, std::memory_order_release);
    g_FreeHook.store(&engineFree, std::memory_order_release);
}

} // namespace Zel
