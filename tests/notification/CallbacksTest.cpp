// The callback holders: registration, order, self-removal, postals and exceptions.
#include <gtest/gtest.h>

#include "VMultiCallback.h"

#include <boost/thread/thread.hpp>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

using namespace NotificationSystem;
using Mgrp::VDeregisterWeakCallbackException;

namespace
{

// Matches the function type that IPostal::Post receives, so posted functions can be stored and
// called later.
typedef boost::function<void()> Fn;
// Names recorded in call order, compared whole against the expected sequence.
typedef std::vector<std::string> Log;

// Keeps posted functions until the test runs them.
class QueuePostal : public Mgrp::IPostal
{
public:
    // The log may be null, and then posts are queued without being recorded.
    QueuePostal(Log* log, std::string name) : m_Log(log), m_Name(std::move(name)) {}

    void Post(const Fn& function, int value) override
    {
        // Every post made by the holders in these tests is expected to pass 0 as the second
        // argument.
        EXPECT_EQ(value, 0);
        if (m_Log)
            m_Log->push_back("post " + m_Name);
        m_Queue.push_back(function);
    }

    size_t RunAll()
    {
        // Swapping first means functions posted while the queue runs wait in the emptied member
        // for the next RunAll; the count returned is of those that ran now.
        std::vector<Fn> queue;
        queue.swap(m_Queue);
        for (const Fn& f : queue)
            f();
        return queue.size();
    }

private:
    Log* m_Log;
    std::string m_Name;
    std::vector<Fn> m_Queue;
};

Fn Record(Log& log, const std::string& name)
{
    // The log is captured by reference, so it must outlive the function, including any copy still
    // waiting in a postal queue.
    return [&log, name] { log.push_back(name); };
}

Fn RecordAndLeave(Log& log, const std::string& name)
{
    return [&log, name] {
        log.push_back(name);
        // Throwing this exception after recording is how a callback asks its holder to drop it, as
        // the tests below check.
        throw VDeregisterWeakCallbackException();
    };
}

} // namespace

TEST(Callbacks, NotifyWithoutRegistrationsIsFalse)
{
    auto postal = std::make_shared<QueuePostal>(nullptr, "p");
    VCallback<void()> single;
    VCallbackPostal<void()> singlePostal(postal);
    VMultiCallback<void()> multi;
    VMultiCallbackPostal<void()> multiPostal(postal);
    // With a null postal these holders have nothing to post to.
    VCallbackPostal<void()> serverLike(nullptr);
    VMultiCallbackPostal<void()> serverLikeMulti(nullptr);
    EXPECT_FALSE(single.Notify());
    EXPECT_FALSE(singlePostal.Notify());
    EXPECT_FALSE(multi.Notify());
    EXPECT_FALSE(multiPostal.Notify());
    EXPECT_FALSE(serverLike.Notify());
    EXPECT_FALSE(serverLikeMulti.Notify());
    // No holder posted anything to the shared postal.
    EXPECT_EQ(postal->RunAll(), 0u);
}

TEST(Callbacks, SingleHolderSelfRemoval)
{
    // Direct holder, postal holder run directly, and postal holder run through the postal.
    for (int form = 0; form < 3; ++form)
    {
        SCOPED_TRACE(form);
        Log log;
        auto postal = std::make_shared<QueuePostal>(nullptr, "p");
        VCallback<void()> direct;
        VCallbackPostal<void()> posting(postal);
        // Forms 1 and 2 use the same posting holder through the interface; only form 1 registers
        // directly, so its Notify runs the callback at once.
        Mgrp::ICallback<void()>& holder = form == 0 ? static_cast<Mgrp::ICallback<void()>&>(direct) : posting;
        if (form == 1)
            posting.SetCallbackDirect(RecordAndLeave(log, "cb"));
        else
            holder.SetCallback(RecordAndLeave(log, "cb"));

        // Forms 0 and 1 run the only callback, which leaves, so Notify reports false; form 2 only
        // posts and reports true.
        const bool result = form == 0 ? direct.Notify() : posting.Notify();
        if (form == 2)
        {
            // Posted: still registered until the posted call runs.
            EXPECT_TRUE(result);
            EXPECT_TRUE(log.empty());
            EXPECT_TRUE(holder.HasCallback());
            EXPECT_EQ(postal->RunAll(), 1u);
        }
        else
        {
            EXPECT_FALSE(result);
        }
        EXPECT_EQ(log, Log{"cb"});
        EXPECT_FALSE(holder.HasCallback());
        // A second Notify finds nothing registered, and the log keeps its single entry.
        EXPECT_FALSE(form == 0 ? direct.Notify() : posting.Notify());
        EXPECT_EQ(log.size(), 1u);
    }
}

TEST(Callbacks, PostalHolderRegistrationReplacesThePostal)
{
    Log log;
    auto postal = std::make_shared<QueuePostal>(nullptr, "p");
    VCallbackPostal<void()> holder(postal);
    // SetCallback takes the holder's postal, so Notify only queues the call.
    holder.SetCallback(Record(log, "default"));
    EXPECT_TRUE(holder.Notify());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(postal->RunAll(), 1u);
    EXPECT_EQ(log, Log{"default"});

    // The direct registration replaces the postal one, so the call runs inside Notify and the
    // queue stays empty.
    holder.SetCallbackDirect(Record(log, "direct"));
    EXPECT_TRUE(holder.Notify());
    EXPECT_EQ(log, (Log{"default", "direct"}));
    EXPECT_EQ(postal->RunAll(), 0u);

    holder.ClearCallback();
    EXPECT_FALSE(holder.HasCallback());
    EXPECT_FALSE(holder.Notify());
}

TEST(Callbacks, ListRunsAllInOrderAndRemovesThoseThatAskAfterwards)
{
    Log log;
    VMultiCallback<void()> holder;
    holder.AddCallback(Record(log, "A"));
    holder.AddCallback(RecordAndLeave(log, "B"));
    holder.AddCallback(Record(log, "C"));
    // B's removal is applied only after the whole list has run, so C still runs in the first pass
    // and the count drops from 3 to 2.
    EXPECT_TRUE(holder.Notify());
    EXPECT_EQ(log, (Log{"A", "B", "C"}));
    EXPECT_EQ(holder.NumberOfCallbacks(), 2u);
    EXPECT_TRUE(holder.Notify());
    EXPECT_EQ(log, (Log{"A", "B", "C", "A", "C"}));

    // All asking for removal: false, and the list ends empty.
    VMultiCallback<void()> leaving;
    leaving.AddCallback(RecordAndLeave(log, "D"));
    // Notify reports false when every callback asked to leave.
    EXPECT_FALSE(leaving.Notify());
    EXPECT_EQ(leaving.NumberOfCallbacks(), 0u);
}

TEST(Callbacks, ListNamesAndHandles)
{
    Log log;
    VMultiCallback<void()> holder;
    // A named registration returns true only when the name is still free.
    EXPECT_TRUE(holder.AddCallback(Record(log, "first"), "name"));
    EXPECT_FALSE(holder.AddCallback(Record(log, "second"), "name"));
    EXPECT_EQ(holder.NumberOfCallbacks(), 1u);

    // Cleared registrations leave their names taken.
    holder.ClearCallbacks();
    EXPECT_EQ(holder.NumberOfCallbacks(), 0u);
    // ClearCallbacks drops the registrations but keeps the name reserved until RemoveCallback with
    // that name frees it; a second removal of the name finds nothing.
    EXPECT_FALSE(holder.AddCallback(Record(log, "third"), "name"));
    EXPECT_TRUE(holder.RemoveCallback("name"));
    EXPECT_FALSE(holder.RemoveCallback("name"));
    EXPECT_TRUE(holder.AddCallback(Record(log, "fourth"), "name"));

    const Mgrp::CallbackHandle a = holder.AddCallback(Record(log, "a"));
    holder.AddCallback(Record(log, "b"));
    // Removing by the same handle twice changes nothing the second time: "fourth" and "b" remain.
    holder.RemoveCallback(a);
    holder.RemoveCallback(a);
    EXPECT_EQ(holder.NumberOfCallbacks(), 2u);
    holder.Notify();
    // "first" was cleared, "second" and "third" were refused and "a" was removed, so only these
    // two run.
    EXPECT_EQ(log, (Log{"fourth", "b"}));

    // A name whose registration left through its handle stays taken.
    VMultiCallback<void()> selfRemoving;
    selfRemoving.AddCallback(RecordAndLeave(log, "x"), "x");
    selfRemoving.Notify();
    EXPECT_FALSE(selfRemoving.AddCallback(Record(log, "y"), "x"));
}

TEST(Callbacks, OtherExceptionsReachTheNotifierAndStopTheList)
{
    Log log;
    VMultiCallback<void()> holder;
    holder.AddCallback(RecordAndLeave(log, "A"));
    // A different exception propagates out of Notify: C never runs, and A's pending removal is
    // abandoned, so all three stay registered.
    holder.AddCallback([] { throw std::runtime_error("fault"); });
    holder.AddCallback(Record(log, "C"));
    EXPECT_THROW(holder.Notify(), std::runtime_error);
    EXPECT_EQ(log, Log{"A"});
    EXPECT_EQ(holder.NumberOfCallbacks(), 3u);

    VCallback<void()> empty;
    // An empty function still counts as a registration, and calling it throws
    // boost::bad_function_call.
    empty.SetCallback(Fn());
    EXPECT_TRUE(empty.HasCallback());
    EXPECT_THROW(empty.Notify(), boost::bad_function_call);
    VMultiCallback<void()> emptyInList;
    emptyInList.AddCallback(Fn());
    EXPECT_THROW(emptyInList.Notify(), boost::bad_function_call);
}

TEST(Callbacks, CallbacksMayUseTheirHolder)
{
    // Called with no lock held: registering, removing and notifying again do not block.
    Log log;
    VCallback<void()> single;
    single.SetCallback([&] {
        log.push_back("old");
        // Replacing the callback from inside itself takes effect for the next Notify, which runs
        // "new".
        single.SetCallback(Record(log, "new"));
    });
    EXPECT_TRUE(single.Notify());
    EXPECT_TRUE(single.Notify());
    EXPECT_EQ(log, (Log{"old", "new"}));

    VMultiCallback<void()> multi;
    bool nested = false;
    // The outer call adds one callback and, the first time only, notifies again, and that nested
    // call adds another: one original plus two added gives 3.
    multi.AddCallback([&] {
        multi.AddCallback(Record(log, "added"));
        if (!nested)
        {
            nested = true;
            multi.Notify();
        }
    });
    EXPECT_TRUE(multi.Notify());
    EXPECT_EQ(multi.NumberOfCallbacks(), 3u);
}

TEST(Callbacks, PostalListNotifiesDirectFirstThenPostsByPostalAddress)
{
    Log log;
    auto p1 = std::make_shared<QueuePostal>(&log, "p1");
    auto p2 = std::make_shared<QueuePostal>(&log, "p2");
    // Posts go out in order of postal address, so the expected order is computed from the two
    // pointers.
    const std::string low = p1.get() < p2.get() ? "p1" : "p2";
    const std::string high = low == "p1" ? "p2" : "p1";

    VMultiCallbackPostal<void()> holder(p1);
    // This one is posted to p2; the next two use the holder's default postal p1, and the direct
    // one runs inside Notify.
    holder.AddCallback(Record(log, "on p2"), Mgrp::PostalPtr(p2));
    holder.AddCallback(Record(log, "on p1, named"), "named");
    holder.AddCallback(RecordAndLeave(log, "on p1, leaving"));
    holder.AddCallbackDirect(Record(log, "direct"));
    EXPECT_EQ(holder.NumberOfCallbacks(), 4u);

    EXPECT_TRUE(holder.Notify());
    // The direct callback runs first, then each postal gets one post for all its callbacks, lower
    // address first.
    EXPECT_EQ(log, (Log{"direct", "post " + low, "post " + high}));
    log.clear();
    p1->RunAll();
    p2->RunAll();
    // p1's list runs in registration order and the leaving callback is removed afterwards, leaving
    // three.
    EXPECT_EQ(log, (Log{"on p1, named", "on p1, leaving", "on p2"}));
    EXPECT_EQ(holder.NumberOfCallbacks(), 3u);

    // A removal by name reports true only when it empties a postal's list, which is dropped.
    EXPECT_TRUE(holder.RemoveCallback("named"));
    EXPECT_EQ(holder.NumberOfCallbacks(), 2u);
    EXPECT_TRUE(holder.AddCallback(Record(log, "named again"), "named"));
    holder.AddCallback(Record(log, "unnamed"));
    // With "unnamed" still on p1 the list survives, so removal returns false even though the count
    // drops from 4 to 3.
    EXPECT_FALSE(holder.RemoveCallback("named"));
    EXPECT_EQ(holder.NumberOfCallbacks(), 3u);
    const Mgrp::CallbackHandle direct = holder.AddCallbackDirect(Record(log, "direct 2"));
    // Removing the direct registration by handle brings the count back from 4 to 3.
    holder.RemoveCallback(direct);
    EXPECT_EQ(holder.NumberOfCallbacks(), 3u);

    holder.ClearCallbacks();
    EXPECT_EQ(holder.NumberOfCallbacks(), 0u);
    EXPECT_FALSE(holder.Notify());
    // After ClearCallbacks nothing was posted to either postal.
    EXPECT_EQ(p1->RunAll() + p2->RunAll(), 0u);
}

TEST(Callbacks, PostedNotifyKeepsItsListAliveAndRunsOnThePostalsThread)
{
    // A postal that runs posted functions on a thread of its own, after the holder is gone.
    class ThreadPostal : public Mgrp::IPostal
    {
    public:
        // Each post starts a new thread and keeps only the latest; this test makes a single post,
        // which Join waits for.
        void Post(const Fn& function, int) override { m_Thread = boost::thread(function); }
        void Join() { m_Thread.join(); }

    private:
        boost::thread m_Thread;
    };
    auto postal = std::make_shared<ThreadPostal>();
    boost::thread::id ranOn;
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    {
        VMultiCallbackPostal<void()> holder(postal);
        // The shared future is copied into the callback so it can wait on it from the postal's
        // thread; ranOn is written by reference and read only after Join.
        holder.AddCallback([&, released] {
            released.wait();
            ranOn = boost::this_thread::get_id();
        });
        // Notify only starts the thread, which blocks until released; the holder is then destroyed
        // while the posted function is still waiting.
        EXPECT_TRUE(holder.Notify());
    }
    // Released only after the holder is gone, so the callback runs with the holder already
    // destroyed.
    go.set_value();
    postal->Join();
    // The callback ran, and on the postal's thread rather than the test's.
    EXPECT_NE(ranOn, boost::thread::id());
    EXPECT_NE(ranOn, boost::this_thread::get_id());
}
