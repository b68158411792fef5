// The engine allocator over sizes, alignments and both hook paths, and the counted string.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "EngineMemory.h"
#include "EngineString.h"

namespace
{

// A hook pair that hands out dirty memory, so that zero filling shows.
struct HookLog
{
    // Each block DirtyAlloc hands out is keyed by its address with the size asked, and
    // CountingFree removes it. An empty map at the end therefore means every hooked block went
    // back through the hook.
    std::map<void*, uint64_t> live; // block -> size asked
    uint64_t lastSize = 0, lastAlignment = 0;
    int frees = 0;
};
// The log is global because the hooks are plain function pointers with no context argument; the
// fixture resets it before each test.
HookLog g_Log;

// Fills the block with 0xCD so that any zero the engine returns must come from its own filling. It
// also records the size and alignment the engine passed, which differ from what engineAlloc was
// asked.
void* DirtyAlloc(uint64_t size, uint64_t alignment)
{
    void* p = std::aligned_alloc(alignment, size);
    std::memset(p, 0xCD, size);
    g_Log.live[p] = size;
    g_Log.lastSize = size;
    g_Log.lastAlignment = alignment;
    return p;
}

void CountingFree(void* block)
{
    ++g_Log.frees;
    g_Log.live.erase(block);
    std::free(block);
}

class EngineMemory : public ::testing::Test
{
protected:
    void SetUp() override { g_Log = HookLog(); }
    // Restores the built-in allocator so that hooks installed by one test do not reach later
    // tests.
    void TearDown() override { Zel::resetEngineAllocator(); }
};

// size and alignment are what engineAlloc is asked for. effectiveAlignment is the alignment the
// block must have and the hook receives. enlarged is the size the hook receives, which is also the
// count of bytes that must read zero and be writable.
struct AllocCase
{
    uint64_t size, alignment, effectiveAlignment, enlarged;
};

// Alignments below 8 become 8, as in 1 at 4 giving 8. Every row fits enlarged = (size / alignment
// + 1) × alignment in integer division: 100 at 128 gives 128, 128 gives 256, 17 at 16 gives 32,
// 5000 at 64 gives 79 × 64 = 5056, and size 0 still gets 16.
const AllocCase kCases[] = {
    {100, 128, 128, 128}, {128, 128, 128, 256}, {1, 4, 8, 8},     {0, 16, 16, 16},
    {17, 16, 16, 32},     {5000, 64, 64, 5056}, {3, 1, 8, 8},     {1000, 4096, 4096, 4096},
};

TEST_F(EngineMemory, BlocksAreAlignedZeroFilledAndReleasedThroughTheHook)
{
    // The same cases run first on the built-in path and then through the hooks. Alignment and zero
    // filling must hold on both paths, and only the hooked pass counts a free.
    for (bool hook : {false, true})
    {
        if (hook)
            Zel::setEngineAllocator(&DirtyAlloc, &CountingFree);
        for (const AllocCase& c : kCases)
        {
            SCOPED_TRACE(::testing::Message() << "hook " << hook << " size " << c.size << " alignment " << c.alignment);
            auto* block = static_cast<unsigned char*>(Zel::engineAlloc(c.size, c.alignment));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.effectiveAlignment, 0u);
            // Every byte up to enlarged, not only up to size, must read zero, even though the hook
            // filled the block with 0xCD.
            for (uint64_t i = 0; i < c.enlarged; ++i)
                ASSERT_EQ(block[i], 0) << "byte " << i;
            if (hook)
            {
                EXPECT_EQ(g_Log.lastSize, c.enlarged);
                EXPECT_EQ(g_Log.lastAlignment, c.effectiveAlignment);
            }
            std::memset(block, 0x5A, c.enlarged); // the whole enlarged block is ours (ASan checks)
            const int freesBefore = g_Log.frees;
            Zel::engineRelease(block);
            EXPECT_EQ(g_Log.frees, freesBefore + (hook ? 1 : 0));
        }
    }
    // Covers both passes; only the hooked pass adds entries to the map.
    EXPECT_TRUE(g_Log.live.empty());
}

// Alignments 24 and 129 are not powers of two. A size near UINT64_MAX would overflow 64 bits when
// enlarged to a multiple of 128. Each of these returns null.
TEST_F(EngineMemory, RefusesAlignmentsThatAreNoPowerOfTwoAndHugeSizes)
{
    EXPECT_EQ(Zel::engineAlloc(64, 24), nullptr);
    EXPECT_EQ(Zel::engineAlloc(64, 129), nullptr);
    EXPECT_EQ(Zel::engineAlloc(UINT64_MAX - 4, 128), nullptr);
}

// Setting one hook at a time installs nothing: an alloc hook set first is not paired with a free
// hook set later. The block therefore comes from the built-in path, and its release calls no hook.
TEST_F(EngineMemory, InstallsHooksOnlyAsAPair)
{
    Zel::setEngineAllocator(&DirtyAlloc, nullptr);
    Zel::setEngineAllocator(nullptr, &CountingFree);
    void* block = Zel::engineAlloc(10, 16);
    EXPECT_TRUE(g_Log.live.empty()); // still the malloc path
    Zel::engineRelease(block);
    EXPECT_EQ(g_Log.frees, 0);
}

// Both has two polymorphic bases, so its Other subobject lies past the start of the block.
// engineDelete, given that pointer, must still release the whole block exactly once through the
// hook. engineNew's block here is 128-aligned.
TEST_F(EngineMemory, EngineNewConstructsInAnAlignedBlockAndEngineDeleteReleasesIt)
{
    struct Base
    {
        virtual ~Base() = default;
        int a = 1;
    };
    struct Other
    {
        virtual ~Other() = default;
        int b = 2;
    };
    struct Both : Base, Other
    {
        explicit Both(int v) { b = v; }
    };
    Zel::setEngineAllocator(&DirtyAlloc, &CountingFree);
    Both* object = Zel::engineNew<Both>(7);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % 128, 0u);
    Other* second = object; // not at the start of the block
    EXPECT_EQ(second->b, 7);
    Zel::engineDelete(second);
    EXPECT_EQ(g_Log.frees, 1);
    EXPECT_TRUE(g_Log.live.empty());
}

// A default EngineString has a null text and length 0, while assigning "" gives a real, empty text
// rather than null.
TEST(EngineString, AssignCopyAndRelease)
{
    Zel::EngineString s;
    EXPECT_EQ(s.text(), nullptr);
    EXPECT_EQ(s.length(), 0u);

    s.assign("");
    ASSERT_NE(s.text(), nullptr);
    EXPECT_EQ(s.text()[0], '\0');
    EXPECT_EQ(s.length(), 0u);

    s.assign("Hips");
    EXPECT_STREQ(s.text(), "Hips");
    EXPECT_EQ(s.length(), 4u);
    // The text block is 128-aligned, like engineNew's object.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.text()) % 128, 0u);

    // Assigning null keeps the old text.
    s.assign(nullptr);
    EXPECT_STREQ(s.text(), "Hips");

    s.assign(s.text() + 1); // a text inside the string itself
    EXPECT_STREQ(s.text(), "ips");

    Zel::EngineString copy(s);
    // A copy owns its own text, and assigning a string to itself through a reference leaves the
    // text intact.
    EXPECT_NE(copy.text(), s.text());
    EXPECT_STREQ(copy.text(), "ips");
    Zel::EngineString& alias = copy;
    copy = alias;
    EXPECT_STREQ(copy.text(), "ips");

    Zel::EngineString empty;
    copy = empty; // copying an empty string empties the copy
    EXPECT_EQ(copy.text(), nullptr);
    copy = s;

    // release empties only s; the copy keeps its own text.
    s.release();
    EXPECT_EQ(s.text(), nullptr);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_STREQ(copy.text(), "ips");
}

} // namespace
