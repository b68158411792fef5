// The counting replacements of the global allocation functions.
#include "AllocationCount.h"

#include <cstdlib>
#include <new>

namespace
{

std::atomic<TestSupport::AllocationCounter*> g_AllThreads{nullptr};
// While not negative: the allocations left before one fails; -1 once one has failed, -2 when none
// is to fail.
constexpr long kNoFailure = -2;
std::atomic<long> g_AllocationsBeforeFailure{kNoFailure};
// Plain and constant-initialised: read inside operator new, where nothing may allocate.
thread_local TestSupport::AllocationCounter* t_ThisThread = nullptr;
thread_local TestSupport::AllocationCounter* t_ThisThreadFrees = nullptr;

void countedFree(void* p) noexcept
{
    if (p != nullptr && t_ThisThreadFrees != nullptr)
        ++*t_ThisThreadFrees;
    std::free(p);
}

void* countedMalloc(std::size_t size) noexcept
{
    if (TestSupport::AllocationCounter* all = g_AllThreads)
        ++*all;
    if (t_ThisThread != nullptr)
        ++*t_ThisThread;
    return std::malloc(size ? size : 1);
}

} // namespace

namespace TestSupport
{

AllocationCounter* CountThisThreadInto(AllocationCounter* counter)
{
    AllocationCounter* const before = t_ThisThread;
    t_ThisThread = counter;
    return before;
}

AllocationCounter* CountThisThreadFreesInto(AllocationCounter* counter)
{
    AllocationCounter* const before = t_ThisThreadFrees;
    t_ThisThreadFrees = counter;
    return before;
}

void CountAllThreadsInto(AllocationCounter* counter) { g_AllThreads = counter; }

bool FailAllocationAfter(long allowed)
{
    return g_AllocationsBeforeFailure.exchange(allowed < 0 ? kNoFailure : allowed) == -1;
}

} // namespace TestSupport

void* operator new(std::size_t size)
{
    if (g_AllocationsBeforeFailure.load() >= 0 && g_AllocationsBeforeFailure.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* p = countedMalloc(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedMalloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedMalloc(size); }

// GCC cannot see that the operator new above comes from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedFree(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
