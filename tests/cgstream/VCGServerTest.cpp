// The CG stream server: frame numbering and buffer, start and stop, the connection list, the
// union of requested types, and accepting through a descriptor shortage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ServerHarness.h"
#include "StderrTap.h"

using namespace BrantixCGStream;
using namespace CGTest;
using boost::asio::ip::tcp;
using TestSupport::Eventually;

namespace
{

// Port 0 lets the OS choose a free port on loopback, so tests never clash over a fixed port; each
// test reads the real port from the server.
const tcp::endpoint kLoopbackAnyPort(boost::asio::ip::address_v4::loopback(), 0);

// Precondition: the frame's first item is a VFrameInfo, as Tagged builds it; a frame from a bare
// Create() has no items and must not be passed here.
uint32_t FrameTag(const std::shared_ptr<VCGServerFrame>& frame)
{
    return static_cast<const VFrameInfo&>(*frame->m_Items.front()).Value;
}

// Builds a frame whose only item carries the tag, so a frame read back through GetFrame can be
// told apart from the others.
std::shared_ptr<VCGServerFrame> Tagged(uint32_t tag)
{
    auto frame = VCGServerFrame::Create();
    auto info = std::make_shared<VFrameInfo>();
    info->Value = tag;
    frame->m_Items.push_back(info);
    return frame;
}

} // namespace

TEST(CGServer, FramesAreNumberedFromOneAndTheNewestTenKept)
{
    auto server = VCGServer::Create();
    ASSERT_TRUE(server->Start(TypesItem({1}), kLoopbackAnyPort, 10, 1));
    for (uint32_t tag = 1; tag <= 14; ++tag)
        server->AddFrame(Tagged(tag));

    struct Case
    {
        uint64_t last;
        bool latestOnly;
        bool found;
        uint64_t number;
    };
    // Frames 1 to 14 were added and frames 5 to 14 remain. Asking after 0 or 3 yields the oldest
    // kept frame, 5, because 4 is gone. Asking after 7 yields 8. With latestOnly the answer is
    // always 14. Asking after 14 finds nothing and leaves last at 14.
    const Case cases[] = {
        {0, false, true, 5}, {0, true, true, 14}, {3, false, true, 5}, {7, false, true, 8},
        {7, true, true, 14}, {13, false, true, 14}, {14, false, false, 14}, {14, true, false, 14},
    };
    for (const Case& c : cases)
    {
        // last is in and out: GetFrame sets it to the returned frame's number, and leaves it
        // unchanged when no newer frame exists.
        uint64_t last = c.last;
        std::shared_ptr<VCGServerFrame> frame;
        EXPECT_EQ(server->GetFrame(last, c.latestOnly, frame), c.found) << c.last << " " << c.latestOnly;
        EXPECT_EQ(last, c.number);
        if (c.found && frame)
        {
            EXPECT_EQ(FrameTag(frame), c.number); // tags equal numbers here
        }
    }

    // Numbering goes on across a restart; the buffer does not.
    EXPECT_TRUE(server->Stop());
    // Stop has emptied the buffer, so even a request after 0 finds nothing.
    uint64_t last = 0;
    std::shared_ptr<VCGServerFrame> frame;
    EXPECT_FALSE(server->GetFrame(last, false, frame));
    ASSERT_TRUE(server->Start(TypesItem({1}), kLoopbackAnyPort, 10, 1));
    server->AddFrame(Tagged(99));
    EXPECT_TRUE(server->GetFrame(last, false, frame));
    // Fourteen frames were numbered before the stop, so the first frame after the restart is 15,
    // whatever its tag.
    EXPECT_EQ(last, 15u);
    EXPECT_TRUE(server->Stop());
}

TEST(CGServer, BeforeAnyStartOneFrameIsKept)
{
    auto server = VCGServer::Create();
    server->AddFrame(Tagged(1));
    server->AddFrame(Tagged(2));
    uint64_t last = 0;
    std::shared_ptr<VCGServerFrame> frame;
    // Without a started server only the newest frame is held, so frame 1 is gone and frame 2 comes
    // back.
    ASSERT_TRUE(server->GetFrame(last, false, frame));
    EXPECT_EQ(last, 2u);
    EXPECT_FALSE(server->GetFrame(last, false, frame));
}

TEST(CGServer, StartRefusesBadArgumentsATakenPortAndASecondStart)
{
    // The holder keeps a loopback port bound and listening, so a Start on that exact endpoint
    // cannot bind.
    boost::asio::io_service service;
    tcp::acceptor holder(service);
    holder.open(tcp::v4());
    holder.bind(kLoopbackAnyPort);
    holder.listen();

    auto server = VCGServer::Create();
    EXPECT_FALSE(server->Start(TypesItem({1}), holder.local_endpoint(), 10, 1));
    // A zero in either of the last two arguments is refused.
    EXPECT_FALSE(server->Start(TypesItem({1}), kLoopbackAnyPort, 10, 0));
    EXPECT_FALSE(server->Start(TypesItem({1}), kLoopbackAnyPort, 0, 1));
    // Stop reports whether the server was running, so this false shows the refused starts left
    // nothing open.
    EXPECT_FALSE(server->Stop()) << "a failed start leaves the server stopped";
    EXPECT_EQ(server->GetLocalEndpoint().port(), 0);

    ASSERT_TRUE(server->Start(TypesItem({1}), kLoopbackAnyPort, 10, 1));
    EXPECT_FALSE(server->Start(TypesItem({1}), kLoopbackAnyPort, 10, 1));
    EXPECT_TRUE(server->Stop());
    EXPECT_FALSE(server->Stop());
}

namespace
{

class CGServerClients : public ServerTest
{
protected:
    // Returns the union of types that the connected clients have requested.
    std::set<uint32_t> Requested()
    {
        VObjectEnums objects;
        m_Server->GetRequestedObjects(objects);
        return objects.Types;
    }
};

} // namespace

TEST_F(CGServerClients, ConnectionsAddressesAndTheUnionOfRequests)
{
    auto first = Streaming({kTagType, 8});
    auto second = Connect();
    const auto types = TypesItem({8, 9});
    SendHandled(*second, {&types});
    EXPECT_TRUE(Eventually([&] { return Requested() == std::set<uint32_t>{kTagType, 8, 9}; }));
    std::vector<std::string> addresses;
    m_Server->GetClientAddresses(addresses);
    EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));

    // Dropping the first client removes kTagType from the union, but 8 stays because the second
    // client still asks for it.
    first.reset();
    EXPECT_TRUE(Eventually([&] { return Requested() == std::set<uint32_t>{8, 9}; }));
    EXPECT_EQ(m_Server->GetNumberOfConnections(), 2) << "ended connections count until the fan-out has handled a later frame";
    EXPECT_TRUE(Eventually([&] {
        // Each poll adds an empty frame, so that the fan-out runs and removes the ended
        // connection.
        m_Server->AddFrame(VCGServerFrame::Create());
        return m_Server->GetNumberOfConnections() == 1;
    }));
}

TEST_F(CGServerClients, StopClosesEveryClientAlsoOneWithAWriteStuck)
{
    std::atomic<int> objectsChanged{0};
    std::atomic<int> hapticsChanged{0};
    m_Server->ObjectsChangedCallback().SetCallbackDirect([&] { ++objectsChanged; });
    m_Server->HapticsChangedCallback().AddCallbackDirect([&] { ++hapticsChanged; });

    auto silent = Connect();
    // Never reads: megabyte frames fill both socket buffers and its write waits.
    auto stuck = Streaming({8});
    for (uint32_t tag = 1; tag <= 10; ++tag)
        AddTagged(tag, {LocalSegments(3, 10000)});
    // This baseline leaves only the notifications that Stop itself causes.
    const int notifiedBefore = hapticsChanged;

    EXPECT_TRUE(m_Server->Stop());
    EXPECT_GE(hapticsChanged - notifiedBefore, 2) << "each connection's close notifies";
    EXPECT_GE(objectsChanged.load(), 2);
    EXPECT_EQ(m_Server->GetNumberOfConnections(), 0);
    EXPECT_TRUE(silent->WaitClosed());
    EXPECT_TRUE(stuck->WaitClosed());
    EXPECT_FALSE(m_Server->Stop());
}

TEST_F(CGServerClients, RequestedObjectsWhileStopping)
{
    std::vector<std::unique_ptr<RawCGClient>> clients;
    for (uint32_t type = 20; type < 24; ++type)
        clients.push_back(Streaming({type}));
    EXPECT_TRUE(Eventually([&] { return Requested() == std::set<uint32_t>{20, 21, 22, 23}; }));

    std::atomic<bool> stopped{false};
    // The reader arrives and the test thread waits, so Stop starts only once GetRequestedObjects
    // is being called in a loop and overlaps the teardown.
    TestSupport::Latch reading(2);
    std::thread reader([&] {
        reading.Arrive();
        while (!stopped)
            Requested();
    });
    ASSERT_TRUE(reading.ArriveAndWait());
    EXPECT_TRUE(m_Server->Stop());
    stopped = true;
    reader.join();
    // After the stop there are no connections, so the union is empty.
    EXPECT_TRUE(Requested().empty());
}

namespace
{

// Lowers the soft descriptor limit while it lives.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_Saved);
        rlimit lowered = m_Saved;
        // std::min only ever lowers the soft limit and never raises it above the saved one.
        lowered.rlim_cur = std::min(limit, m_Saved.rlim_cur);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_Saved); }

private:
    rlimit m_Saved;
};

// Takes every free descriptor while it lives, but as many as asked to leave.
class DescriptorHog
{
public:
    // Fills the descriptor table with duplicates of one /dev/null descriptor, then gives back
    // `leave` of them.
    explicit DescriptorHog(int leave)
    {
        const int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // If /dev/null cannot be opened, the hog holds nothing and Holding reports false.
        if (source < 0)
            return;
        m_Held.push_back(source);
        // F_DUPFD_CLOEXEC with minimum 0 takes the lowest free descriptor, so the loop ends only
        // when the table is full.
        for (int fd; (fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0)) >= 0;)
            m_Held.push_back(fd);
        for (; leave > 0 && !m_Held.empty(); --leave)
        {
            ::close(m_Held.back());
            m_Held.pop_back();
        }
    }
    ~DescriptorHog()
    {
        for (int fd : m_Held)
            ::close(fd);
    }
    // True only if at least one duplicate was taken beyond the source descriptor.
    bool Holding() const { return m_Held.size() > 1; }

private:
    std::vector<int> m_Held;
};

} // namespace

TEST_F(CGServerClients, AcceptingResumesWhenDescriptorsAreFreed)
{
#if defined(__SANITIZE_ADDRESS__)
    // That build also runs UBSan, whose type checks need a free descriptor of their own (a pipe)
    // for every type they meet: running out of descriptors makes them report false errors.
    GTEST_SKIP() << "not with the sanitizers: they need descriptors of their own";
#endif
    const std::string refused = "cannot accept a client";
    // Captures stderr, where the server writes the refusal text that the test waits for.
    TestSupport::StderrTap tap;
    // This client connects before the shortage, so it already holds its socket and must keep being
    // served.
    auto streaming = Streaming({kTagType});
    AddTagged(1);
    EXPECT_EQ(Next(*streaming).Tag(), 1u);
    // Capping the soft limit at 256 keeps the number of descriptors the hog must take small,
    // whatever the hard limit is.
    const DescriptorLimit limit(256);

    std::unique_ptr<RawCGClient> waiting;
    {
        // One descriptor left, for the client's own socket: the server has none to accept it.
        DescriptorHog hog(1);
        ASSERT_TRUE(hog.Holding());
        waiting = std::make_unique<RawCGClient>(m_Port);
        ASSERT_TRUE(tap.WaitFor(refused));
        AddTagged(2);
        EXPECT_EQ(Next(*streaming).Tag(), 2u);
    }
    // The hog released its descriptors at the closing brace. The waiting client's first packet is
    // a types item, which shows the retried accept succeeded and the client was greeted.
    EXPECT_EQ(Next(*waiting).types, std::vector<uint32_t>{VObjectEnums::kTypeID});

    // Stop ends the retries of a second shortage.
    DescriptorHog hog(1);
    RawCGClient unserved(m_Port);
    // Waits for a second refusal, so Stop is called while accept is retrying.
    ASSERT_TRUE(tap.WaitFor(refused, 2));
    EXPECT_TRUE(m_Server->Stop());
    EXPECT_TRUE(streaming->WaitClosed());
}

namespace
{

// A global, because the server creates the pool itself and the test cannot reach that instance to
// switch it.
std::atomic<bool> g_LaneThreadsFail{false};

// A lane pool whose threads cannot start while g_LaneThreadsFail is set, as at a thread limit.
class FailingPool : public UtilsThreading::VAsioServiceWrapper
{
public:
    FailingPool() : VAsioServiceWrapper("CGStreamServer") {}

protected:
    // Throws as Boost does when a thread cannot be created; otherwise it creates the thread
    // normally.
    std::shared_ptr<boost::thread> CreateThread(const boost::function<void()>& body) override
    {
        if (g_LaneThreadsFail)
            throw boost::thread_resource_error(EAGAIN, "thread limit");
        return VAsioServiceWrapper::CreateThread(body);
    }
};

class FailingLanesServer : public VCGServer
{
public:
    static std::shared_ptr<VCGServer> Create() { return std::shared_ptr<VCGServer>(new FailingLanesServer()); }

protected:
    // Replaces the server's lane pool with FailingPool, which is the only point where the failure
    // is injected.
    std::unique_ptr<UtilsThreading::VAsioServiceWrapper> CreateLaneService() override
    {
        return std::make_unique<FailingPool>();
    }
};

} // namespace

TEST(CGServer, WithoutALaneThreadAClientIsClosedAndTheLanesStartLater)
{
    TestSupport::StderrTap tap;
    auto server = FailingLanesServer::Create();
    // The weak pointer lets the test check that the server is freed once its last owner lets go.
    const std::weak_ptr<VCGServer> released = server;
    // Two runs: the first drop is reported at once and the second only in a summary, and both are
    // checked at the end.
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        g_LaneThreadsFail = true;
        ASSERT_TRUE(server->Start(TypesItem({1}), kLoopbackAnyPort, 10, 1));
        const uint16_t port = server->GetLocalEndpoint().port();
        // With no lane thread to serve it, the server closes this client instead of leaving it
        // hanging.
        RawCGClient unserved(port);
        EXPECT_TRUE(unserved.WaitClosed());

        // The threads can start again: the next client is served, on a lane that failed before.
        g_LaneThreadsFail = false;
        RawCGClient served(port);
        std::vector<char> greeting;
        // Reading the first packet proves the client is served once thread creation succeeds
        // again.
        EXPECT_TRUE(served.ReadPacket(greeting));
        EXPECT_TRUE(server->Stop());
        EXPECT_TRUE(served.WaitClosed());
    }
    // No handler left queued on a lane without a thread keeps the server alive.
    server.reset();
    EXPECT_TRUE(released.expired());
    // The first drop is said at once, the second in the summary that the second stop writes.
    const std::string said = tap.Finish();
    EXPECT_NE(said.find("CG stream server: dropped a client: no io thread runs to serve it\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find("1 more client dropped"), std::string::npos) << said;
}
