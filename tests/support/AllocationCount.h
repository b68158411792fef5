// Counts calls to the program's global operator new (and, on request, delete), for tests that show
// a path allocates or frees nothing,
// and fails one on request, for tests of what a failed allocation leaves behind.
// Linking this library replaces every form of operator new and delete in the whole program (the
// nothrow ones too: the client SDK's strings use them, and a form left to the runtime could hand
// its memory to our free), so a test that links it is a program of its own.
#pragma once

#include <atomic>
#include <cstdint>

namespace TestSupport
{

using AllocationCounter = std::atomic<uint64_t>;

// From now on this thread's allocations are counted into `counter` (nullptr: not counted).
// Returns the counter this thread counted into before.
AllocationCounter* CountThisThreadInto(AllocationCounter* counter);

// From now on this thread's releases of memory (operator delete of a non-null pointer) are
// counted into `counter` (nullptr: not counted). Returns the counter it counted into before.
AllocationCounter* CountThisThreadFreesInto(AllocationCounter* counter);

// From now on every thread's allocations are counted into `counter` (nullptr: not counted), as
// well as into a counter of the thread's own.
void CountAllThreadsInto(AllocationCounter* counter);

// From now on `allowed` calls of the throwing operator new succeed and the next one throws
// std::bad_alloc (a negative count: none fails). Returns whether one failed since the last call.
bool FailAllocationAfter(long allowed);

// This thread counts into `counter` while it lives, and then into what it counted into before.
class ScopedAllocationCount
{
public:
    explicit ScopedAllocationCount(AllocationCounter* counter) : m_Before(CountThisThreadInto(counter)) {}
    ~ScopedAllocationCount() { CountThisThreadInto(m_Before); }
    ScopedAllocationCount(const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator=(const ScopedAllocationCount&) = delete;

private:
    AllocationCounter* m_Before;
};

} // namespace TestSupport
