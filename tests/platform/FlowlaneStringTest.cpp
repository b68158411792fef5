// Ownership of the client SDK's String: borrowed text is never copied, owned text goes back to its allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "FlowlaneString.h"

using BrantixFlowlaneSDK::CPP::IStringAllocator;
using BrantixFlowlaneSDK::CPP::String;

namespace
{

// Counts and checks: every text freed was made here and is freed once.
class CountingAllocator final : public IStringAllocator
{
public:
    // The destructor fails the test when any copy from AllocateCopy never reached Free, so a leak
    // shows up as soon as the allocator leaves scope; this is why each test declares its allocator
    // before the Strings that use it.
    ~CountingAllocator() override { EXPECT_TRUE(m_Live.empty()) << m_Live.size() << " texts leaked"; }

    char* AllocateCopy(const char* text) override
    {
        ++allocations;
        // failNext refuses only the next request: it returns null without recording anything, then
        // clears itself so later copies succeed.
        if (failNext)
        {
            failNext = false;
            return nullptr;
        }
        char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        std::strcpy(copy, text);
        m_Live.insert(copy);
        return copy;
    }

    void Free(char* text) override
    {
        ++frees;
        // erase returns 1 only for a pointer that is still live, so a double free or a pointer
        // from elsewhere fails this expectation.
        EXPECT_EQ(m_Live.erase(text), 1u) << "freed a text this allocator does not own";
        std::free(text);
    }

    int allocations = 0;
    int frees = 0;
    bool failNext = false;

private:
    // Pointers handed out by AllocateCopy and not yet given to Free.
    std::set<char*> m_Live;
};

} // namespace

TEST(FlowlaneString, BorrowedTextIsSharedNeverCopied)
{
    const char* text = "127.0.0.1:801";
    String borrowed(text);
    String copy(borrowed);
    String assigned;
    assigned = borrowed;

    // EXPECT_EQ on the pointers checks identity, so all three Strings hold the literal itself and
    // none holds a copy.
    for (const String* s : {&borrowed, &copy, &assigned})
    {
        EXPECT_EQ(s->Text(), text);
        EXPECT_FALSE(s->Owned());
    }
    // Default and null construction both read back as an empty text rather than a null pointer,
    // and the null one also reports Empty.
    EXPECT_STREQ(String().Text(), "");
    EXPECT_STREQ(String(nullptr).Text(), "");
    EXPECT_TRUE(String(nullptr).Empty());
}

TEST(FlowlaneString, OwnedTextIsCopiedAndReleasedThroughItsAllocator)
{
    CountingAllocator allocator;
    {
        char source[] = "Hips";
        String owned(source, allocator);
        source[0] = 'X'; // the String keeps its own copy
        EXPECT_STREQ(owned.Text(), "Hips");
        EXPECT_EQ(owned.Allocator(), &allocator);

        String copy(owned);
        EXPECT_STREQ(copy.Text(), "Hips");
        EXPECT_NE(copy.Text(), owned.Text());

        String other("Spine", allocator);
        other = owned; // frees "Spine", copies "Hips"
        EXPECT_STREQ(other.Text(), "Hips");
        const String& alias = other;
        // Assigning a String to itself leaves its text readable and unchanged.
        other = alias; // self-assignment
        EXPECT_STREQ(other.Text(), "Hips");

        String moved(std::move(copy)); // takes the text over, no new copy
        EXPECT_STREQ(moved.Text(), "Hips");
        // The moved-from String reads as empty.
        EXPECT_STREQ(copy.Text(), "");

        String borrowedOverOwned("borrowed");
        // Moving owned text into a String that borrowed its text makes the target owned.
        borrowedOverOwned = std::move(other);
        EXPECT_TRUE(borrowedOverOwned.Owned());

        std::vector<String> names;
        for (int i = 0; i < 20; ++i) // growth copies or moves every element
            names.push_back(owned);
        EXPECT_STREQ(names.back().Text(), "Hips");

        std::ostringstream out;
        out << owned << ',' << String("none");
        EXPECT_EQ(out.str(), "Hips,none");
    }
    // Once the block has closed, every allocation, including those made while the vector grew, has
    // been freed exactly once.
    EXPECT_GT(allocator.allocations, 0);
    EXPECT_EQ(allocator.frees, allocator.allocations);
}

TEST(FlowlaneString, FailedAllocationGivesEmptyText)
{
    CountingAllocator allocator;
    allocator.failNext = true;
    // The allocation is refused, so the String holds empty text, copying it gives empty text, and
    // nothing has been freed.
    String owned("Hips", allocator);
    EXPECT_STREQ(owned.Text(), "");
    String copy(owned);
    EXPECT_STREQ(copy.Text(), "");
    EXPECT_EQ(allocator.frees, 0);
}

TEST(FlowlaneString, DefaultAllocatorRoundTrip)
{
    // DefaultStringAllocator returns a reference that is used like any other allocator, and a copy
    // made through it gets its own buffer.
    auto& allocator = BrantixFlowlaneSDK::CPP::DefaultStringAllocator();
    String owned("Spine", allocator);
    String copy = owned;
    EXPECT_STREQ(copy.Text(), "Spine");
    EXPECT_NE(copy.Text(), owned.Text());
}
