// The VRPN output: the sensor file as a table, and the trackers' reports as a VRPN client of
// our own receives them over loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChainDefinition.h"
#include "FakePoseSource.h"
#include "IKSkeletonFromSource.h"
#include "StreamPack.h"
#include "SubjectTracker.h"
#include "TempFolder.h"
#include "VRPNException.h"
#include "VRPNStreamer.h"
#include "VrpnLayer.h"
#include "VrpnTestClient.h"

using TestSupport::PumpUntil;
using TestSupport::VrpnPoseReport;
using TestSupport::VrpnTestClient;

namespace
{

// Each text is parsed into a fresh map and compared with the map it must give. The rows pin the
// format: whitespace-separated tokens of name, one separator character and an int. A later
// duplicate replaces the earlier one, as Hips 4 then 7 keeps 7. Names are case-sensitive. A number
// too large for an int, as 99999999999, ends reading before anything is kept. Reading "2.5" keeps
// 2 and then stops, because ".5" is taken as a name that has no separator after it.
TEST(VRPNSensorFile, EntriesAreNameSeparatorNumberWhateverTheLines)
{
    using Map = SubjectTracker::SensorMap;
    const struct
    {
        const char* text;
        Map expected;
    } cases[] = {
        {"Hips = 1\nSpine = 2\n", {{"Hips", 1}, {"Spine", 2}}},
        {"Hips = 1\nSpine = 2", {{"Hips", 1}, {"Spine", 2}}},
        {"Hips : 3", {{"Hips", 3}}},
        {"Hips =3", {{"Hips", 3}}},
        {"Hips\n=\n3\n", {{"Hips", 3}}},
        {"Hips = 1 Spine = 2 Head = 5", {{"Hips", 1}, {"Spine", 2}, {"Head", 5}}},
        {"\tHips\t=\t1\r\n\r\nSpine = 2\r\n", {{"Hips", 1}, {"Spine", 2}}},
        {"Hips = 4\nSpine = 2\nHips = 7\n", {{"Hips", 7}, {"Spine", 2}}},
        {"Hips = -5 Head = +6", {{"Hips", -5}, {"Head", 6}}},
        {"Hips x 9", {{"Hips", 9}}},
        {"hips = 1 Hips = 2", {{"hips", 1}, {"Hips", 2}}},
        // A name run together with its separator takes it into the name; the next character
        // is then the separator.
        {"Hips= 3 4", {{"Hips=", 4}}},
        {"Hips=3", {}},
        // Reading stops at the first entry that cannot be read whole.
        {"Hips = 1 Spine = x Head = 3", {{"Hips", 1}}},
        {"Hips = 1 Spine =", {{"Hips", 1}}},
        {"Hips = 1 Spine", {{"Hips", 1}}},
        {"Hips == 3 Spine = 2", {}},
        {"Hips = 99999999999 Spine = 2", {}},
        {"Hips = 3abc = 4", {{"Hips", 3}, {"abc", 4}}},
        {"Hips = 2.5", {{"Hips", 2}}},
        {"", {}},
        {" \n\t\n", {}},
    };
    // A new map for every case, so entries from one text cannot leak into the next row's
    // comparison.
    for (const auto& c : cases)
    {
        std::istringstream in(c.text);
        Map map;
        SubjectTracker::readSensorStream(in, map);
        // The source text is printed with any mismatch, so a failing row can be told apart in the
        // loop.
        EXPECT_EQ(map, c.expected) << testing::PrintToString(std::string(c.text));
    }
}

// The text must survive both construction from a std::string and a copy, and must also be returned
// when what() is called through a std::exception reference.
TEST(VRPNException, CarriesItsTextAndCopies)
{
    const VRPNException fromString(std::string("Failed to create VRPN_Connection"));
    const VRPNException copy = fromString;
    EXPECT_STREQ(copy.what(), "Failed to create VRPN_Connection");
    EXPECT_STREQ(VRPNException("Failed to create Subject tracker").what(), "Failed to create Subject tracker");
    // Calling what() through the base reference reaches VRPNException's text only if it overrides
    // the virtual std::exception::what.
    const std::exception& base = copy;
    EXPECT_STREQ(base.what(), "Failed to create VRPN_Connection");
}

// Quaternions are ordered x, y, z, w here, so this is the identity rotation with w last.
const float kIdentity[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// Builds a segment at a position given in the source's units, with an orientation that defaults to
// the identity.
FakeSegment segment(const std::string& name, float x, float y, float z, const float (&q)[4] = kIdentity)
{
    return FakeSegment{name, {x, y, z}, {q[0], q[1], q[2], q[3]}};
}

// Runs in a folder of its own, where the sensor file is written or left out.
class VRPNOutput : public testing::Test
{
protected:
    // The sensor file is written and read under its bare name, so the working directory must be
    // this test's own folder before any streamer starts.
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_OldDirectory = cwd;
        ASSERT_EQ(chdir(m_Folder.Path().c_str()), 0);
    }
    // Returning to the saved directory keeps later tests from running inside this test's folder.
    void TearDown() override { EXPECT_EQ(chdir(m_OldDirectory.c_str()), 0); }

    // The temporary stream is closed at the end of the statement, so the whole text is on disk
    // before Start reads it.
    void WriteSensorFile(const std::string& text) { std::ofstream(SubjectTracker::kSensorFileName) << text; }

    // Port 0 is passed, and listenPort later reads back the port the connection actually listens
    // on. The output is bound to loopback only.
    std::unique_ptr<VRPNStreamer> Start(std::vector<std::shared_ptr<VRPNPoseSource>> skeletons, bool zUp)
    {
        return std::make_unique<VRPNStreamer>(skeletons, 0, zUp, "127.0.0.1");
    }

    void Step(VRPNStreamer& streamer, VrpnTestClient& client)
    {
        // One streamer frame, then one client poll, so the client can see whatever that frame
        // sent.
        streamer.mainloop();
        client.Poll(1);
    }

    // Connected, told about the device, and the ping of connecting answered.
    bool Connect(VRPNStreamer& streamer, VrpnTestClient& client)
    {
        // Connection counts as done only once the client both knows the tracker device and has its
        // single connect ping answered.
        return client.ConnectDirect(VrpnLayer::listenPort(*streamer.connection())) &&
               PumpUntil([&] { Step(streamer, client); },
                         [&] { return client.KnowsDevice() && client.Pongs() == 1; });
    }

    // Everything sent so far has arrived: a pong packed now on the client's device comes after
    // it in the one ordered stream. Only the connection runs, so no tracker adds reports.
    bool Barrier(VRPNStreamer& streamer, VrpnTestClient& client)
    {
        // A pong is packed as if from the client's own device. The client counts pongs, so the
        // arrival of this reliable message means everything packed before it has arrived too.
        vrpn_Connection* connection = streamer.connection();
        const vrpn_int32 sender = connection->register_sender(client.Device().c_str());
        const vrpn_int32 pong = connection->register_message_type("vrpn_Base pong_message");
        const int pongs = client.Pongs();
        const timeval t{0, 0};
        // Only the connection's mainloop runs while waiting, never streamer.mainloop, so no new
        // frame's reports slip in during the barrier.
        return connection->pack_message(0, t, pong, sender, nullptr, vrpn_CONNECTION_RELIABLE) == 0 &&
               PumpUntil([&] { streamer.connection()->mainloop(); client.Poll(1); },
                         [&] { return client.Pongs() > pongs; });
    }

    // The reports of exactly one frame of the streamer.
    std::vector<VrpnPoseReport> OneFrame(VRPNStreamer& streamer, VrpnTestClient& client)
    {
        // The first barrier flushes reports of earlier frames before they are cleared. The second
        // one waits until every report of the single mainloop below has landed.
        EXPECT_TRUE(Barrier(streamer, client));
        client.ClearReports();
        streamer.mainloop();
        EXPECT_TRUE(Barrier(streamer, client));
        return client.Reports();
    }

    TestSupport::TempFolder m_Folder;
    std::string m_OldDirectory;
};

TEST_F(VRPNOutput, SegmentsReportUnderTheirSensorNumbersAndUnlistedOnesUnderZero)
{
    // Hips and Spine are listed, Head is not. Positions come out divided by 100: Spine at (10, 20,
    // 30) reports (0.1, 0.2, 0.3), and Head at (-50, 0, 250) reports (-0.5, 0, 2.5).
    WriteSensorFile("Hips = 1\nSpine = 2\n");
    auto skeleton = std::make_shared<FakePoseSource>(
        "Alice", std::vector<FakeSegment>{segment("Hips", 0, 0, 100), segment("Spine", 10, 20, 30),
                                          segment("Head", -50, 0, 250)});
    testing::internal::CaptureStdout();
    auto streamer = Start({skeleton}, false);
    // Each tracker announces its name on stdout when the streamer is built.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VRPN streamed tracker name: Alice\n");

    VrpnTestClient client("Alice");
    ASSERT_TRUE(Connect(*streamer, client));
    timeval before, after;
    gettimeofday(&before, nullptr);
    const std::vector<VrpnPoseReport> reports = OneFrame(*streamer, client);
    gettimeofday(&after, nullptr);
    ASSERT_EQ(reports.size(), 3u);
    // Reports follow the segment order, with the unlisted Head under sensor 0.
    const int32_t sensors[] = {1, 2, 0};
    const double positions[3][3] = {{0, 0, 1}, {0.1, 0.2, 0.3}, {-0.5, 0, 2.5}};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(reports[i].sensor, sensors[i]);
        // The padding field is expected to repeat the sensor number.
        EXPECT_EQ(reports[i].padding, sensors[i]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(reports[i].position[k], positions[i][k], 1e-6) << "segment " << i << " axis " << k;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(reports[i].quaternion[k], kIdentity[k]);
        // One time stamp per frame, taken while it ran.
        EXPECT_EQ(reports[i].seconds, reports[0].seconds);
        EXPECT_EQ(reports[i].microseconds, reports[0].microseconds);
    }
    const double stamp = reports[0].seconds + reports[0].microseconds * 1e-6;
    // The frame stamp must fall between the clock readings taken around the frame, with a
    // microsecond of slack for rounding.
    EXPECT_GE(stamp, before.tv_sec + before.tv_usec * 1e-6 - 1e-6);
    EXPECT_LE(stamp, after.tv_sec + after.tv_usec * 1e-6 + 1e-6);
    // An unlisted segment name is added to the tracker's map with sensor 0.
    EXPECT_EQ(streamer->trackers()[0]->sensorMap().at("Head"), 0);
    EXPECT_TRUE(client.Errors().empty()) << client.Errors().front();
}

TEST_F(VRPNOutput, ZUpTurnsPositionsAndOrientationsNinetyDegreesAboutX)
{
    // An empty sensor file is readable but lists nothing, so every report in this test uses sensor
    // 0.
    WriteSensorFile("");
    // 90 degrees about z, to see that the turn is applied on the left.
    const float aboutZ[4] = {0.0f, 0.0f, 0.70710677f, 0.70710677f};
    const struct
    {
        bool zUp;
        FakeSegment segment;
        double position[3];
        double orientation[4];
    } cases[] = {
        {false, segment("Hips", 0, 0, 100), {0, 0, 1}, {0, 0, 0, 1}},
        {true, segment("Hips", 0, 0, 100), {0, -1, 0}, {0.70710677, 0, 0, 0.70710677}},
        {true, segment("Hips", 100, 200, 300), {1, -3, 2}, {0.70710677, 0, 0, 0.70710677}},
        {false, segment("Hips", 0, 0, 0, aboutZ), {0, 0, 0}, {0, 0, 0.70710677, 0.70710677}},
        // r (x) o with r about x and o about z: (0.5, -0.5, 0.5, 0.5).
        {true, segment("Hips", 0, 0, 0, aboutZ), {0, 0, 0}, {0.5, -0.5, 0.5, 0.5}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "zUp " << c.zUp << " position " << c.segment.position[0] << ", "
                                        << c.segment.position[1] << ", " << c.segment.position[2]);
        auto skeleton = std::make_shared<FakePoseSource>("Bob", std::vector<FakeSegment>{c.segment});
        testing::internal::CaptureStdout();
        auto streamer = Start({skeleton}, c.zUp);
        // The name announcement is discarded here; only the reports matter.
        testing::internal::GetCapturedStdout();
        VrpnTestClient client("Bob");
        ASSERT_TRUE(Connect(*streamer, client));
        const std::vector<VrpnPoseReport> reports = OneFrame(*streamer, client);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].sensor, 0);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(reports[0].position[k], c.position[k], 1e-6) << "axis " << k;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(reports[0].quaternion[k], c.orientation[k], 1e-7) << "component " << k;
    }
}

TEST_F(VRPNOutput, TrackersWithoutReportsStillServeTheirDevice)
{
    enum SensorFile
    {
        // No sensor file at all.
        kNone,
        kWritten,
        kEndless, // a name that never ends: refused at the size cap, as an unreadable file
        // A folder stands where the sensor file would be.
        kFolder,
    };
    // The third argument is false only in the no-solver case.
    const auto carol = [](bool solver = true) {
        return std::make_shared<FakePoseSource>("Carol", std::vector<FakeSegment>{segment("Hips", 1, 2, 3)}, solver);
    };
    // Every case that cannot read the sensor file prints this, and its tracker is not streaming.
    const char* const unreadable = "WARNING: Unable to read options stream, Not Streaming VRPN\n";
    const struct
    {
        const char* what;
        SensorFile sensorFile;
        std::shared_ptr<FakePoseSource> skeleton;
        const char* output;
    } cases[] = {
        {"no sensor file", kNone, carol(), unreadable},
        {"an endless sensor file", kEndless, carol(), unreadable},
        {"a folder for the sensor file", kFolder, carol(), unreadable},
        {"no solver", kWritten, carol(false), "VRPN streamed tracker name: Carol\n"},
        {"no segments", kWritten, std::make_shared<FakePoseSource>("Carol", std::vector<FakeSegment>{}),
         "VRPN streamed tracker name: Carol\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The previous case's file, symlink or empty folder is removed first. POSIX remove also
        // deletes an empty directory, which is what clears the folder case before the no-solver
        // case writes a file.
        std::remove(SubjectTracker::kSensorFileName);
        if (c.sensorFile == kWritten)
            WriteSensorFile("Hips = 4\n");
        if (c.sensorFile == kEndless)
        {
            ASSERT_EQ(::symlink("/dev/zero", SubjectTracker::kSensorFileName), 0);
        }
        if (c.sensorFile == kFolder)
        {
            ASSERT_EQ(::mkdir(SubjectTracker::kSensorFileName, 0700), 0);
        }
        testing::internal::CaptureStdout();
        auto streamer = Start({c.skeleton}, false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        // isStreaming depends only on whether the sensor file was read, not on having a solver or
        // segments.
        EXPECT_EQ(streamer->trackers()[0]->isStreaming(), c.sensorFile == kWritten);
        VrpnTestClient client("Carol");
        ASSERT_TRUE(Connect(*streamer, client));
        // Two frames in a row give nothing, yet Connect succeeded above, so the device is still
        // served.
        EXPECT_TRUE(OneFrame(*streamer, client).empty());
        EXPECT_TRUE(OneFrame(*streamer, client).empty());
    }
    // Nothing is left under the sensor file's name for the fixture's folder.
    std::remove(SubjectTracker::kSensorFileName);
}

TEST_F(VRPNOutput, SegmentsTheSolverDoesNotHandOutAreSkipped)
{
    WriteSensorFile("A = 1 B = 2 C = 3");
    auto skeleton = std::make_shared<FakePoseSource>(
        "Dan", std::vector<FakeSegment>{segment("A", 0, 0, 0), segment("B", 0, 0, 0), segment("C", 0, 0, 0)});
    // Index 1, segment B, is not handed out by the source, so only A and C report, under sensors 1
    // and 3.
    skeleton->m_Missing = {1};
    testing::internal::CaptureStdout();
    auto streamer = Start({skeleton}, false);
    testing::internal::GetCapturedStdout();
    VrpnTestClient client("Dan");
    ASSERT_TRUE(Connect(*streamer, client));
    const std::vector<VrpnPoseReport> reports = OneFrame(*streamer, client);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].sensor, 1);
    EXPECT_EQ(reports[1].sensor, 3);
}

TEST_F(VRPNOutput, OneTrackerPerCharacterEachUnderItsOwnName)
{
    WriteSensorFile("Hips = 1");
    auto alice = std::make_shared<FakePoseSource>("Alice", std::vector<FakeSegment>{segment("Hips", 100, 0, 0)});
    auto bob = std::make_shared<FakePoseSource>(
        "Bob", std::vector<FakeSegment>{segment("Hips", 0, 100, 0), segment("Head", 0, 200, 0)});
    testing::internal::CaptureStdout();
    auto streamer = Start({alice, bob}, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "VRPN streamed tracker name: Alice\nVRPN streamed tracker name: Bob\n");
    ASSERT_EQ(streamer->trackers().size(), 2u);

    // Both clients connect before any frame, and each must receive only its own device's reports.
    VrpnTestClient forAlice("Alice"), forBob("Bob");
    ASSERT_TRUE(Connect(*streamer, forAlice));
    ASSERT_TRUE(Connect(*streamer, forBob));
    const std::vector<VrpnPoseReport> bobs = OneFrame(*streamer, forBob);
    ASSERT_EQ(bobs.size(), 2u);
    EXPECT_EQ(bobs[0].sensor, 1);
    // Bob's Hips at y = 100 reports y = 1.0, and his Head at y = 200 reports y = 2.0.
    EXPECT_NEAR(bobs[0].position[1], 1.0, 1e-6);
    EXPECT_EQ(bobs[1].sensor, 0);
    EXPECT_NEAR(bobs[1].position[1], 2.0, 1e-6);
    const std::vector<VrpnPoseReport> alices = OneFrame(*streamer, forAlice);
    ASSERT_EQ(alices.size(), 1u);
    EXPECT_NEAR(alices[0].position[0], 1.0, 1e-6);
}

TEST_F(VRPNOutput, ConstructionFailuresThrowWithTheirTexts)
{
    WriteSensorFile("");
    testing::internal::CaptureStdout();
    // An empty skeleton list still opens a connection, with no trackers on it.
    auto first = Start({}, false);
    EXPECT_TRUE(first->trackers().empty());
    try
    {
        // Reusing the first streamer's live port must fail with the connection error text.
        VRPNStreamer second({}, VrpnLayer::listenPort(*first->connection()), false, "127.0.0.1");
        ADD_FAILURE() << "a port in use was opened";
    }
    catch (const VRPNException& e)
    {
        EXPECT_STREQ(e.what(), "Failed to create VRPN_Connection");
    }
    // A name that the VRPN library refuses.
    auto unnamed = std::make_shared<FakePoseSource>(std::string(200, 'n'), std::vector<FakeSegment>{});
    try
    {
        VRPNStreamer third({unnamed}, 0, false, "127.0.0.1");
        ADD_FAILURE() << "a tracker with an impossible name was made";
    }
    catch (const VRPNException& e)
    {
        EXPECT_STREQ(e.what(), "Failed to create Subject tracker");
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(VRPNOutput, MoveAssignedOverAnEmptyOrALiveOneKeepsServing)
{
    WriteSensorFile("Hips = 9");
    auto skeleton = std::make_shared<FakePoseSource>("Eve", std::vector<FakeSegment>{segment("Hips", 0, 0, 0)});
    testing::internal::CaptureStdout();
    // A default-built streamer has nothing to run; its mainloop must simply return.
    VRPNStreamer streamer;
    streamer.mainloop();
    // A move-assignment over the empty streamer, then another over a live one; the client below
    // reaches the last one.
    streamer = VRPNStreamer({skeleton}, 0, false, "127.0.0.1");
    // The old trackers go before the old connection that they are registered on.
    streamer = VRPNStreamer({skeleton}, 0, false, "127.0.0.1");
    testing::internal::GetCapturedStdout();
    VrpnTestClient client("Eve");
    ASSERT_TRUE(Connect(streamer, client));
    const std::vector<VrpnPoseReport> reports = OneFrame(streamer, client);
    ASSERT_EQ(reports.size(), 1u);
    // Sensor 9 comes from the file written for this test.
    EXPECT_EQ(reports[0].sensor, 9);
}

// The streaming loop hands its skeleton list to the VRPN output as it is: a subject skeleton
// reports the global poses its last solve left, under the sensor numbers of its bones' names.
TEST_F(VRPNOutput, SubjectSkeletonsReportThePosesTheirSolveLeft)
{
    WriteSensorFile("Hips = 1\nSpine1 = 3\n");
    const std::string definition =
        ChainDefinition::write("vrpn.def", 1, ChainDefinition::task(1, "Chest", 2, "Pos=1\nRot=1\n"));
    const std::string character = TestSupport::WriteTempFile(
        "vrpn.ini", "[Actor]\nSolvantaDef=" + definition +
                        "\nSourceScale=0.1\nSegDataSourceName=Bones\nTaskDataSourceName=Tasks\n[Tasks]\n"
                        "Chest=Actor|Chest\n");
    // The channel feeds the character's source data that the skeleton reads during update.
    stream_pack channel(4096, "Actor");
    channel.output << "frame,Chest,\n-2,none,\n-1,0,0,1220,0,0,0,1,\n2,150,40,1150,0,0,0.3826834,0.9238795,\n";
    channel.output.flush();

    testing::internal::CaptureStdout();
    std::vector<std::shared_ptr<IKSkeleton>> skeletons = {
        std::make_shared<IKSkeletonFromSource>(character.c_str(), channel.input)};
    skeletons[0]->setName("Carol");
    // One update runs the solve before the streamer exists, so there are poses to report.
    skeletons[0]->update();
    ASSERT_NE(skeletons[0]->getSolver(), nullptr);
    auto streamer = Start(VRPNStreamer::SkeletonList(skeletons.begin(), skeletons.end()), false);
    testing::internal::GetCapturedStdout();

    VrpnTestClient client("Carol");
    ASSERT_TRUE(Connect(*streamer, client));
    const std::vector<VrpnPoseReport> reports = OneFrame(*streamer, client);
    Zel::IKSolver& solver = *skeletons[0]->getSolver();
    ASSERT_EQ(reports.size(), 3u);
    // Solver segment order: Hips, an unlisted segment under 0, then Spine1.
    const int32_t sensors[] = {1, 0, 3};
    for (uint32_t i = 0; i < 3; ++i)
    {
        Zel::IKSegment* segment = solver.getSegmentByIndex(i);
        SCOPED_TRACE(segment->getName());
        EXPECT_EQ(reports[i].sensor, sensors[i]);
        const Zel::Vec4 p = *segment->getGlobalPosition();
        // Exact equality: the solver's float position is scaled by 0.01f in float and only then
        // widened to double.
        EXPECT_EQ(reports[i].position[0], double(Zel::getX(p) * 0.01f));
        EXPECT_EQ(reports[i].position[1], double(Zel::getY(p) * 0.01f));
        EXPECT_EQ(reports[i].position[2], double(Zel::getZ(p) * 0.01f));
        const Zel::Vec4 q = *segment->getGlobalOrientation();
        // Only the x and w components of the orientation are compared.
        EXPECT_EQ(reports[i].quaternion[0], double(Zel::getX(q)));
        EXPECT_EQ(reports[i].quaternion[3], double(Zel::getW(q)));
    }
    // The solve moved the chain toward its target.
    EXPECT_GT(reports[2].position[0], 0.001);
    EXPECT_TRUE(client.Errors().empty()) << client.Errors().front();
}

} // namespace
