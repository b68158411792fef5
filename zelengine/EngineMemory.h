// The engine's allocator: zero-filled aligned blocks through one replaceable hook pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace Zel
{

using EngineAllocHook = void* (*)(uint64_t size, uint64_t alignment);
using EngineFreeHook = void (*)(void* block);

// A zero-filled block aligned to alignment (raised to 8; must be a power of two), or null.
void* engineAlloc(uint64_t size, uint64_t alignment);

// Releases a block of the malloc path. Engine code releases through engineRelease instead.
void engineFree(void* block);

// Hands a block to the free hook.
void engineRelease(void* block);

// Installs both hooks, only when both are non-null.
void setEngineAllocator(EngineAllocHook alloc, EngineFreeHook free);

// Back to the malloc path (no allocation hook, engineFree as the free hook).
void resetEngineAllocator();

// Constructs a T in a 128-byte aligned engine block; null when the block cannot be had.
template <class T, class... Args>
T* engineNew(Args&&... args)
{
    static_assert(alignof(T) <= 128, "engine blocks are 128-byte aligned");
    void* block = engineAlloc(sizeof(T), 128);
    if (!block)
        return nullptr;
    return new (block) T(std::forward<Args>(args)...);
}

// Destroys an object made by engineNew and releases its block through the free hook.
template <class T>
void engineDelete(T* object)
{
    if (!object)
        return;
    void* block;
    if constexpr (std::is_polymorphic<T>::value)
        block = dynamic_cast<void*>(object); // the block starts at the most derived object
    else
        block = object;
    object->~T();
    engineRelease(block);
}

} // namespace Zel
