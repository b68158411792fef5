// What the server's connections share per frame: interned profiles, and packets cached per
// frame that a retire drops without waiting for an encode.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "Sync.h"
#include "VCGServerFanout.h"
#include "VItems.h"

using namespace BrantixCGStream;
using BrantixCGStreamUtils::VBufferedFrame;
using BrantixCGStreamUtils::VBufferedFramePool;
using BrantixCGStreamUtils::VCGServerFrame;
using BrantixCGStreamUtils::VDeltaProfile;
using BrantixCGStreamUtils::VEncodedPacket;
using BrantixCGStreamUtils::VPacketPool;
using BrantixCGStreamUtils::VProfileTable;

namespace
{

VFilter FilterOf(std::map<uint32_t, std::set<uint32_t>> entries)
{
    VFilter filter;
    filter.Filters = std::move(entries);
    return filter;
}

TEST(VProfileTable, EqualRequestsAndFiltersShareOneProfile)
{
    VProfileTable table;
    const auto a = table.Intern({5, 8}, FilterOf({{8, {3}}}));
    const auto b = table.Intern({5, 8}, FilterOf({{8, {3}}}));
    EXPECT_EQ(a, b);
    struct Case
    {
        const char* name;
        std::set<uint32_t> requested;
        std::map<uint32_t, std::set<uint32_t>> filter;
    };
    const Case others[] = {
        {"OtherType", {5, 9}, {{8, {3}}}},
        {"MoreTypes", {5, 8, 9}, {{8, {3}}}},
        {"OtherId", {5, 8}, {{8, {4}}}},
        {"NothingPasses", {5, 8}, {{8, {}}}},
        {"OtherFilteredType", {5, 8}, {{9, {3}}}},
        {"NoFilter", {5, 8}, {}},
    };
    for (const Case& other : others)
    {
        SCOPED_TRACE(other.name);
        const auto made = table.Intern(other.requested, FilterOf(other.filter));
        EXPECT_NE(made, a);
        EXPECT_EQ(table.Intern(other.requested, FilterOf(other.filter)), made);
    }
}

TEST(VProfileTable, EndedProfilesAreSweptOut)
{
    VProfileTable table;
    // A client changing its filter without end leaves the table no larger than twice what is in
    // use, give or take the first sweep's size.
    const auto kept = table.Intern({5}, VFilter());
    for (uint32_t round = 0; round < 10000; ++round)
        table.Intern({5}, FilterOf({{8, {round}}}));
    EXPECT_LE(table.Size(), 128u);
    EXPECT_EQ(table.Intern({5}, VFilter()), kept);
}

// An item whose encoding waits until the test lets it go on.
class GatedItem : public VFrameInfo
{
public:
    void Write(VItemBuffer& buffer) const override
    {
        ++writes;
        entered.set_value();
        gate.wait();
        VFrameInfo::Write(buffer);
    }

    mutable std::atomic<int> writes{0};
    mutable std::promise<void> entered;
    std::shared_future<void> gate;
};

TEST(VBufferedFrame, RetireDoesNotWaitForAnEncodeAndDropsItsPacket)
{
    std::promise<void> open;
    auto item = std::make_shared<GatedItem>();
    item->gate = open.get_future().share();
    auto frame = VCGServerFrame::Create();
    frame->m_Items.push_back(item);
    VBufferedFramePool frames;
    VPacketPool packets;
    const std::shared_ptr<VBufferedFrame> buffered = frames.Acquire();
    buffered->Reset(frame);
    buffered->SetNumber(1);
    VProfileTable table;
    const auto profile = table.Intern({VFrameInfo::kTypeID}, VFilter());

    auto encoding = std::async(std::launch::async, [&] { return buffered->Packet(profile, {}, nullptr, packets); });
    ASSERT_EQ(item->entered.get_future().wait_for(TestSupport::kGenerousWait), std::future_status::ready);
    // The encode holds the frame's lock now.
    auto retiring = std::async(std::launch::async, [&] { buffered->Retire(); });
    EXPECT_TRUE(TestSupport::Ready(retiring)) << "the retire waited for the encode";
    open.set_value();
    ASSERT_TRUE(TestSupport::Ready(encoding));
    EXPECT_GT(encoding.get()->Buffer.Size(), 8u);

    // Nothing of the retired frame is kept: the same packet is encoded again.
    item->entered = std::promise<void>();
    buffered->Packet(profile, {}, nullptr, packets);
    EXPECT_EQ(item->writes, 2);
}

TEST(VBufferedFrame, ARetireRacingAnEncodeNeverLeavesAPacketCached)
{
    // An encode and a retire started together, round after round: whichever way they meet,
    // the retired frame keeps no packet, so the encode's is the last pointer to it.
    constexpr int kRounds = 20000;
    auto frame = VCGServerFrame::Create();
    frame->m_Items.push_back(std::make_shared<VFrameInfo>());
    VBufferedFramePool frames;
    VPacketPool packets;
    VProfileTable table;
    const auto profile = table.Intern({VFrameInfo::kTypeID}, VFilter());
    std::shared_ptr<VBufferedFrame> buffered;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::thread retiring([&] {
        for (int round = 1; round <= kRounds; ++round)
        {
            while (started.load() < round)
                std::this_thread::yield();
            buffered->Retire();
            finished.fetch_add(1);
        }
    });
    int kept = 0;
    for (int round = 1; round <= kRounds; ++round)
    {
        buffered = frames.Acquire();
        buffered->Reset(frame);
        buffered->SetNumber(uint64_t(round));
        started.store(round);
        std::weak_ptr<const VEncodedPacket> packet = buffered->Packet(profile, {}, nullptr, packets);
        while (finished.load() < round)
            std::this_thread::yield();
        if (!packet.expired())
            ++kept;
        buffered.reset();
    }
    retiring.join();
    EXPECT_EQ(kept, 0) << "of " << kRounds << " rounds";
}

} // namespace
