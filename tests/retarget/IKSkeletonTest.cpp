// The character skeleton base: character file, initialisation flows, bone paths, solver creation,
// settings applied to the engine, task bindings and their offsets.
#include "IKSkeleton.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "HumanoidFixture.h"
#include "IKSegment.h"
#include "QuatAssert.h"
#include "TempFiles.h"
#include "ScopedWorkingFolder.h"

namespace
{

using TestSupport::FloatsNear;
using TestSupport::QuatEqualUpToSign;
using TestSupport::TempPath;
using TestSupport::WriteTempFile;

constexpr float kHalf = 0.70710678f;

// A kind of skeleton whose sources are a map the test fills. Like the real kinds it reads its
// character file from its constructor's body, where init reaches this class.
class TestSkeleton : public IKSkeleton
{
public:
    // Reads nothing and leaves the skeleton empty. Tests then set a definition with use() and call
    // createSolver, applySolverSettings and setupTasks themselves.
    TestSkeleton() = default;
    // Reads the character file from the constructor body, so readActor reaches the init override
    // below and initCalls counts it. readResult keeps what readActor returned. The flow tests
    // compare it, and the printed messages, against each case.
    explicit TestSkeleton(const char* path) { readResult = readActor(path); }

    int32_t getFrameNumber() const override { return 1; }
    // Counts each call before passing to the base. initCalls stays 0 when reading stopped before
    // init, as for a missing, unnamed or oversized character file.
    bool init(const OptionsFile& options) override
    {
        ++initCalls;
        return IKSkeleton::init(options);
    }
    // Binds the tasks into this object's own bindings map so tests can inspect and edit the
    // entries.
    bool setupTasks(const OptionsFile& options) override { return setupTaskBindings(options, bindings); }
    // Looks each binding's source name up in the sources map. A name without an entry returns
    // false, and the offset test uses that to reach the "Bone not found" path after the earlier
    // bindings were already updated.
    bool setTaskOffset() override
    {
        return computeTaskOffsets(bindings, [this](const std::string& name, SourcePose& pose) {
            const auto found = sources.find(name);
            if (found == sources.end())
                return false;
            pose = found->second;
            return true;
        });
    }

    // Sets the protected members directly, without any file, so solver creation and settings can
    // run against a definition held in memory. p is the value the solver later reports as its P
    // coefficient, not the definition's PCoefficient.
    void use(const SolvantaDef* def, float scale, float p = 1.0f)
    {
        m_pDef = def;
        m_Scale = scale;
        m_PCoefficient = p;
    }

    // Set only by the path constructor; the default constructor leaves it false.
    bool readResult = false;
    int initCalls = 0;
    TaskBindings bindings;
    // Source poses by name, filled by the test before setTaskOffset; an absent name counts as a
    // source that is not found.
    std::map<std::string, SourcePose> sources;
};

// Shorthands that pull one component out of an engine vector for the comparisons below.
float x(Zel::Vec4 v) { return Zel::getX(v); }
float y(Zel::Vec4 v) { return Zel::getY(v); }
float z(Zel::Vec4 v) { return Zel::getZ(v); }
float w(Zel::Vec4 v) { return Zel::getW(v); }

::testing::AssertionResult Vec4Near(Zel::Vec4 v, float ex, float ey, float ez, float ew = 0.0f, float tolerance = 1e-5f)
{
    // Compares all four components. w defaults to 0, so a position check also expects a zero w. A
    // tolerance of 0 asks for an exact copy.
    const float actual[4] = {x(v), y(v), z(v), w(v)};
    const float expected[4] = {ex, ey, ez, ew};
    return FloatsNear(actual, expected, 4, tolerance);
}

::testing::AssertionResult QuatNear(const Quatf& q, float ex, float ey, float ez, float ew, float tolerance = 1e-6f)
{
    // Compares component by component, so q and -q count as different here; QuatEqualUpToSign is
    // used where either sign is acceptable.
    const float actual[4] = {q.x, q.y, q.z, q.w};
    const float expected[4] = {ex, ey, ez, ew};
    return FloatsNear(actual, expected, 4, tolerance);
}

// A bone section of a definition file with an upright rest pose and usable settings.
std::string boneSection(int k, const char* name, const char* parent, float tz)
{
    // Each bone sits only along z from its parent, by tz, with an identity rest rotation, unit
    // weights, mass 10 and a maximum velocity of 0.1.
    std::ostringstream s;
    s << "[Bone" << k << "]\nName=" << name << "\nParentName=" << parent << "\nRestTransX=0\nRestTransY=0\nRestTransZ="
      << tz << "\nRestQuatX=0\nRestQuatY=0\nRestQuatZ=0\nRestQuatW=1\nWeightX=1\nWeightY=1\nWeightZ=1\nMass=10\n"
      << "MaxVelocity=0.1\n";
    return s.str();
}

// Three bones Hips, Spine, Spine1 and one position task on Spine1.
std::string writeMiniDefinition(const std::string& name)
{
    // Hips stands at z=100 with Spine 10 and Spine1 12 above it. BoneIndex=2 is the third bone,
    // Spine1, so bone indices count from 0. The initialisation flow test expects PCoefficient=0.75
    // on the skeleton once this file has loaded.
    const std::string text = "[Solver]\nName=Mini\nBonesCount=3\nTasksCount=1\nMaxIterations=10\nPCoefficient=0.75\n"
                             "SolutionTolerance=0.001\nRootTranslationWeight=1\nRootTargetTranslationX=0\n"
                             "RootTargetTranslationY=0\nRootTargetTranslationZ=0\nMomentsWeight=1\nFigureMass=80\n"
                             "ZeroMomentPointX=0\nZeroMomentPointY=0\nZeroMomentPointZ=0\nLimitsGain=1\n"
                             "RetargetingGain=1\nSecondaryTaskWeight=1\nSecondaryTaskPrecision=1\n" +
                             boneSection(1, "Hips", "", 100) + boneSection(2, "Spine", "Hips", 10) +
                             boneSection(3, "Spine1", "Spine", 12) +
                             "[Task1]\nName=Chest\nPos=1\nBoneIndex=2\nPositionWeightX=1\nPositionWeightY=1\n"
                             "PositionWeightZ=1\nPositionPrecisionX=1\nPositionPrecisionY=1\nPositionPrecisionZ=1\n";
    // Returns the path of the written file, which the character files then name as their
    // SolvantaDef.
    return WriteTempFile(name, text);
}

// keys is text placed under an [Actor] header; the other fields are what the skeleton should
// report after reading it.
struct ActorCase
{
    const char* keys;
    float scale, sourceScale;
    Quatf rotation;
    Vec3f translation;
};

TEST(IKSkeletonTest, ActorSectionSetsScalesAndSourceTransform)
{
    // The empty case gives the defaults: both scales 1, the identity rotation and zero
    // translation. A single 90-degree turn about x gives (kHalf, 0, 0, kHalf); x and z together
    // compose to (0.5, 0.5, 0.5, 0.5). Translation and scale keys are read as given.
    const ActorCase cases[] = {
        {"", 1.0f, 1.0f, {0, 0, 0, 1}, {0, 0, 0}},
        {"SourceRotationX=90\n", 1.0f, 1.0f, {kHalf, 0, 0, kHalf}, {0, 0, 0}},
        // x first, then the fixed z axis; the opposite order would give (0.5, -0.5, 0.5, 0.5).
        {"SourceRotationX=90\nSourceRotationZ=90\n", 1.0f, 1.0f, {0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0}},
        {"SourceRotationX=90\nSourceRotationY=90\nSourceRotationZ=90\n", 1.0f, 1.0f, {0, kHalf, 0, kHalf}, {0, 0, 0}},
        {"SourceRotationX=30\nSourceRotationY=45\nSourceRotationZ=60\n", 1.0f, 1.0f,
         {0.02226003f, 0.43967974f, 0.36042341f, 0.82236317f}, {0, 0, 0}},
        {"SourceRotationZ=-90\n", 1.0f, 1.0f, {0, 0, -kHalf, kHalf}, {0, 0, 0}},
        {"Scale=2.5\nSourceScale=0.1\nSourceTranslationX=10\nSourceTranslationY=-2\nSourceTranslationZ=3.5\n", 2.5f,
         0.1f, {0, 0, 0, 1}, {10, -2, 3.5f}},
    };
    // Numbers the temporary files so each case reads its own file.
    int k = 0;
    for (const ActorCase& c : cases)
    {
        SCOPED_TRACE(c.keys);
        const std::string path = WriteTempFile("actor" + std::to_string(k++) + ".ini", std::string("[Actor]\n") + c.keys);
        // No case names a definition, so reading prints errors. They are captured to keep them out
        // of the test output.
        testing::internal::CaptureStdout();
        TestSkeleton skeleton(path.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        // The read fails for want of a definition, yet the [Actor] values were already stored, and
        // the checks below see them.
        EXPECT_FALSE(skeleton.readResult) << "no definition named";
        EXPECT_FLOAT_EQ(skeleton.getScale(), c.scale);
        EXPECT_FLOAT_EQ(skeleton.getSourceScale(), c.sourceScale);
        EXPECT_TRUE(QuatNear(skeleton.getSourceRotation(), c.rotation.x, c.rotation.y, c.rotation.z, c.rotation.w));
        EXPECT_FLOAT_EQ(skeleton.getSourceTranslation().x, c.translation.x);
        EXPECT_FLOAT_EQ(skeleton.getSourceTranslation().y, c.translation.y);
        EXPECT_FLOAT_EQ(skeleton.getSourceTranslation().z, c.translation.z);
    }
}

// Character file values that do not read as finite numbers give their keys' defaults, one line
// each; a character file that never ends is refused as an unreadable one is.
TEST(IKSkeletonTest, NonFiniteActorValuesGiveDefaultsAndEndlessFilesAreRefused)
{
    // The message tail printed when [Actor] names no definition: the empty path after "options
    // file:" is the definition key's empty default.
    const std::string noDefinition = "WARNING: Unable to read options file: .\n"
                                     "ERROR: Unable to parse Solvanta definition from: \n"
                                     "ERROR: Unable to init Actor from kvoActor.ini\n";
    // badKey is the one key each case expects a warning for; every other key in the case still
    // takes its written value.
    const struct
    {
        ActorCase values;
        const char* badKey;
    } cases[] = {
        {{"Scale=nan\nSourceScale=0.1\n", 1.0f, 0.1f, {0, 0, 0, 1}, {0, 0, 0}}, "Scale"},
        {{"SourceScale=inf\n", 1.0f, 1.0f, {0, 0, 0, 1}, {0, 0, 0}}, "SourceScale"},
        {{"SourceRotationX=nan\nSourceRotationZ=90\n", 1.0f, 1.0f, {0, 0, kHalf, kHalf}, {0, 0, 0}},
         "SourceRotationX"},
        {{"SourceTranslationX=2\nSourceTranslationY=-inf\n", 1.0f, 1.0f, {0, 0, 0, 1}, {2, 0, 0}},
         "SourceTranslationY"},
    };
    int k = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.values.keys);
        const std::string path =
            WriteTempFile("nonfinite" + std::to_string(k++) + ".ini", std::string("[Actor]\n") + c.values.keys);
        testing::internal::CaptureStdout();
        TestSkeleton skeleton(path.c_str());
        // Exactly one warning line for the bad key, naming section, key and file, followed by the
        // no-definition lines.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("WARNING: Not a finite number, default used: [Actor] ") +
                                                               c.badKey + " in options file: " + path + ".\n" +
                                                               noDefinition);
        // Exact equality is used because the defaults and the written values are exactly
        // representable.
        EXPECT_EQ(skeleton.getScale(), c.values.scale);
        EXPECT_EQ(skeleton.getSourceScale(), c.values.sourceScale);
        EXPECT_TRUE(QuatNear(skeleton.getSourceRotation(), c.values.rotation.x, c.values.rotation.y,
                             c.values.rotation.z, c.values.rotation.w));
        EXPECT_EQ(skeleton.getSourceTranslation().x, c.values.translation.x);
        EXPECT_EQ(skeleton.getSourceTranslation().y, c.values.translation.y);
        EXPECT_EQ(skeleton.getSourceTranslation().z, c.values.translation.z);
    }

    testing::internal::CaptureStdout();
    // /dev/zero never ends, so reading stops at kMaxOptionsBytes. The refusal reads as a missing
    // file does: init is never called, and the scale stays 0 rather than the default 1 that a read
    // [Actor] section would give.
    TestSkeleton endless("/dev/zero");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: Options file larger than " + std::to_string(kMaxOptionsBytes) +
                  " bytes, not read: /dev/zero.\nERROR: Unable to parse Actor from: kvoActor.ini\n");
    EXPECT_FALSE(endless.readResult);
    EXPECT_EQ(endless.initCalls, 0);
    EXPECT_EQ(endless.getScale(), 0.0f);
}

// One initialisation path through a character file, with the output, result, scale and P
// coefficient it should leave.
struct FlowCase
{
    const char* what;
    // Null: the character file does not exist. "$DEF" stands for the definition's path.
    const char* actor;
    // "$CHAR" and "$DEF" stand for the two paths.
    const char* stdoutText;
    // Also the expected result of readActor, whether a solver and a definition exist, and whether
    // one binding was made.
    bool result;
    float scale;
    // Copied from the definition once it has loaded, whatever follows.
    float pCoefficient;
};

// Replaces every occurrence of each key, "$CHAR" first and then "$DEF", always searching again
// from the start of the text.
std::string substituted(std::string text, const std::string& character, const std::string& definition)
{
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"$CHAR", character}, {"$DEF", definition}})
    {
        for (std::string::size_type at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    }
    return text;
}

TEST(IKSkeletonTest, InitialisationFlowsAndTheirMessages)
{
    const std::string definition = writeMiniDefinition("flows.def");
    // The cases fail at successive steps. A missing file stops before init, leaving scale 0. With
    // no definition key the [Actor] defaults give scale 1. A definition that does not load leaves
    // P at 0. Without a task mapping the definition was read, so P is 0.75, yet no solver or
    // definition pointer remains. Only the complete file succeeds.
    const FlowCase cases[] = {
        {"missing file", nullptr,
         "WARNING: Unable to read options file: $CHAR.\nERROR: Unable to parse Actor from: kvoActor.ini\n", false, 0.0f,
         0.0f},
        {"no definition key", "[Actor]\n",
         "WARNING: Unable to read options file: .\nERROR: Unable to parse Solvanta definition from: \n"
         "ERROR: Unable to init Actor from kvoActor.ini\n",
         false, 1.0f, 0.0f},
        {"definition missing", "[Actor]\nSolvantaDef=$DEF.absent\nTaskDataSourceName=Tasks\n",
         "WARNING: Unable to read options file: $DEF.absent.\nERROR: Unable to parse Solvanta definition from: "
         "$DEF.absent\nERROR: Unable to init Actor from kvoActor.ini\n",
         false, 1.0f, 0.0f},
        {"no task mapping", "[Actor]\nScale=2\nSolvantaDef=$DEF\n", "ERROR: Unable to init Actor from kvoActor.ini\n",
         false, 2.0f, 0.75f},
        {"complete", "[Actor]\nSolvantaDef=$DEF\nTaskDataSourceName=Tasks\n[Tasks]\nChest=Actor|Chest\n", "", true, 1.0f,
         0.75f},
    };
    int k = 0;
    for (const FlowCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string name = "walk" + std::to_string(k++) + ".ini";
        // A null actor gets a path that is never written, so the file does not exist. The other
        // texts have $DEF replaced before they are written.
        const std::string path =
            c.actor ? WriteTempFile(name, substituted(c.actor, "", definition)) : TempPath(name);
        testing::internal::CaptureStdout();
        TestSkeleton skeleton(path.c_str());
        // The expected text is built only now, when the character file's path is known.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), substituted(c.stdoutText, path, definition));
        EXPECT_EQ(skeleton.readResult, c.result);
        // init runs only once the character file itself was read.
        EXPECT_EQ(skeleton.initCalls, c.actor ? 1 : 0);
        EXPECT_EQ(skeleton.getSolver() != nullptr, c.result);
        EXPECT_EQ(skeleton.getDefinition() != nullptr, c.result);
        EXPECT_FLOAT_EQ(skeleton.getScale(), c.scale);
        EXPECT_FLOAT_EQ(skeleton.getPCoefficient(), c.pCoefficient);
        // The complete case maps its one task, Chest, to a source, giving exactly one binding.
        EXPECT_EQ(skeleton.bindings.size(), c.result ? 1u : 0u);
    }

    testing::internal::CaptureStdout();
    // With no path at all, nothing is printed and init is never reached.
    TestSkeleton unnamed(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(unnamed.readResult);
    EXPECT_EQ(unnamed.initCalls, 0);
}

// Two characters on one definition share its record but not their solvers.
TEST(IKSkeletonTest, SkeletonsShareTheDefinitionButNotTheSolver)
{
    const std::string definition = writeMiniDefinition("shared.def");
    const std::string character =
        WriteTempFile("shared.ini", "[Actor]\nSolvantaDef=" + definition + "\nTaskDataSourceName=Tasks\n");
    // Both skeletons read the same character file and therefore the same definition file.
    TestSkeleton first(character.c_str()), second(character.c_str());
    ASSERT_TRUE(first.readResult && second.readResult);
    // The same pointer: the definition record is shared rather than loaded once per skeleton.
    EXPECT_EQ(first.getDefinition(), second.getDefinition());
    EXPECT_NE(first.getSolver(), second.getSolver());
    // Each skeleton owns its solver, so changing the first one's P coefficient leaves the second
    // at the definition's 0.75.
    first.getSolver()->setPCoefficient(0.2f);
    EXPECT_FLOAT_EQ(second.getSolver()->getPCoefficient(), 0.75f);

    first.setName("Alpha");
    // Setting the name to the skeleton's own current name keeps it intact.
    first.setName(first.getName());
    EXPECT_EQ(first.getName(), "Alpha");
    EXPECT_EQ(second.getName(), "");
}

// The VRPN output reads a skeleton through its pose-source face: names and the global poses that
// the last solve left, nothing past the last segment, nothing without a solver.
TEST(IKSkeletonTest, ServesTheVRPNOutputAsAPoseSource)
{
    const std::string definition = writeMiniDefinition("posesource.def");
    const std::string character =
        WriteTempFile("posesource.ini", "[Actor]\nSolvantaDef=" + definition + "\nTaskDataSourceName=Tasks\n");
    TestSkeleton skeleton(character.c_str());
    ASSERT_TRUE(skeleton.readResult);
    skeleton.setName("Alice");
    Zel::IKSolver& solver = *skeleton.getSolver();
    // A quarter-turn of Spine about z, followed by forward kinematics, gives Spine and Spine1
    // global poses that differ from their rest poses.
    solver.getSegment("Spine")->setLocalOrientation(0.0f, 0.0f, kHalf, kHalf);
    solver.updateForwardKinematics();

    // The checks go through the VRPNPoseSource base to test the interface the VRPN output sees.
    VRPNPoseSource& source = skeleton;
    EXPECT_EQ(source.getName(), "Alice");
    EXPECT_TRUE(source.hasSolver());
    ASSERT_EQ(source.numSegments(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        Zel::IKSegment* segment = solver.getSegmentByIndex(i);
        VRPNSegmentPose pose;
        ASSERT_TRUE(source.getSegmentPose(i, pose));
        EXPECT_STREQ(pose.name, segment->getName());
        // A tolerance of 0: the position is the segment's global position exactly.
        EXPECT_TRUE(Vec4Near(*segment->getGlobalPosition(), pose.position[0], pose.position[1], pose.position[2], 0, 0));
        // The orientation was copied: the segment's shared result slot may change afterwards.
        const float copied[4] = {pose.orientation[0], pose.orientation[1], pose.orientation[2], pose.orientation[3]};
        segment->getLocalOrientation();
        EXPECT_TRUE(FloatsNear(copied, pose.orientation, 4, 0));
        EXPECT_TRUE(Vec4Near(*segment->getGlobalOrientation(), copied[0], copied[1], copied[2], copied[3], 0));
    }
    VRPNSegmentPose pose;
    // Index 3 is one past the last segment, and UINT32_MAX is far past it. Both are refused.
    EXPECT_FALSE(source.getSegmentPose(3, pose));
    EXPECT_FALSE(source.getSegmentPose(UINT32_MAX, pose));

    testing::internal::CaptureStdout();
    // The character file does not exist, so this skeleton has no solver. Its printed errors are
    // captured and discarded.
    TestSkeleton failed(TempPath("posesource-absent.ini").c_str());
    testing::internal::GetCapturedStdout();
    const VRPNPoseSource& empty = failed;
    EXPECT_FALSE(empty.hasSolver());
    EXPECT_EQ(empty.numSegments(), 0u);
    EXPECT_FALSE(failed.getSegmentPose(0, pose));
}

TEST(IKSkeletonTest, BonePathsNameEveryAncestor)
{
    const std::string definition = writeMiniDefinition("paths.def");
    const std::string character =
        WriteTempFile("paths.ini", "[Actor]\nSolvantaDef=" + definition + "\nTaskDataSourceName=Tasks\n");
    TestSkeleton skeleton(character.c_str());
    ASSERT_TRUE(skeleton.readResult);
    Zel::IKSolver& solver = *skeleton.getSolver();
    // The path lists every ancestor from the root down, each preceded by "|". A null segment gives
    // an empty path.
    EXPECT_EQ(IKSkeleton::getBonePath(solver.getSegment("Hips")), "|Hips");
    EXPECT_EQ(IKSkeleton::getBonePath(solver.getSegment("Spine")), "|Hips|Spine");
    EXPECT_EQ(IKSkeleton::getBonePath(solver.getSegment("Spine1")), "|Hips|Spine|Spine1");
    EXPECT_EQ(IKSkeleton::getBonePath(nullptr), "");

    // A second creation keeps the solver that is there.
    Zel::IKSolver* before = skeleton.getSolver();
    testing::internal::CaptureStdout();
    // createSolver refuses while a solver exists, prints this message and keeps the existing
    // solver.
    EXPECT_FALSE(skeleton.createSolver());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: m_pSolver is not 0 !\n");
    EXPECT_EQ(skeleton.getSolver(), before);
}

// A definition in memory whose every value the settings test can see in the solver.
BoneDef bone(const char* name, const char* parent, Vec3f rest, Quatf rotation)
{
    BoneDef b;
    b.Name = name;
    b.ParentName = parent;
    b.RestTransX = rest.x;
    b.RestTransY = rest.y;
    b.RestTransZ = rest.z;
    b.RestQuatX = rotation.x;
    b.RestQuatY = rotation.y;
    b.RestQuatZ = rotation.z;
    b.RestQuatW = rotation.w;
    b.Limits = {-180, 180, -180, 180, -180, 180, 0};
    b.WeightX = b.WeightY = b.WeightZ = 1.0f;
    b.Mass = 10.0f;
    b.MaxVelocity = 0.1f;
    return b;
}

// FLT_MAX marks a component as absent. PCoefficient=9 lets the tests show that the solver takes
// the skeleton's own P coefficient instead. UseDefaultZMP and the zero moment point are paired so
// the settings test can show which one the solver reports.
SolvantaDef settingsDefinition()
{
    SolvantaDef def;
    def.Name = "Settings";
    def.MaxIterations = 10;
    def.SolutionTolerance = 0.002f;
    def.TranslateRoot = false;
    def.RootTranslationWeight = 5.0f;
    def.RootTargetTranslationX = 1.0f;
    def.RootTargetTranslationY = 2.0f;
    def.RootTargetTranslationZ = 3.0f;
    def.RootTranslationDofX = true;
    def.EnableRootTargetTranslation = true;
    def.MomentsWeight = 3.0f;
    def.FigureMass = 70.0f;
    def.UseDefaultZMP = true;
    def.ZeroMomentPointX = 1.0f;
    def.ZeroMomentPointY = 2.0f;
    def.ZeroMomentPointZ = 3.0f;
    def.RescaleTasks = true;
    def.LimitsGain = 2.0f;
    def.RetargetingGain = 3.0f;
    def.SecondaryTaskWeight = 4.0f;
    def.SecondaryTaskPrecision = 0.1f;
    def.PCoefficient = 9.0f;
    // Order gives indices Hips 0, Spine 1, Spine1 2, Neck 3. Spine's rotation (0,0,2,2) is
    // unnormalised. Spine1's w and Neck's x translation are absent, and Neck's rotation is all
    // zero.
    def.Bones = {bone("Hips", "", {0, 0, 95}, {0, 0, 0, 1}), bone("Spine", "Hips", {10, 0, 0}, {0, 0, 2, 2}),
                 bone("Spine1", "Spine", {0, 0, 12}, {0, 0, 0, FLT_MAX}), bone("Neck", "Spine1", {FLT_MAX, 0, 8}, {0, 0, 0, 0})};
    // Spine carries every non-default bone setting, so the settings test can find each one on a
    // single segment.
    BoneDef& spine = def.Bones[1];
    spine.DofY = false;
    spine.WeightX = 2.0f;
    spine.WeightY = 3.0f;
    spine.WeightZ = 4.0f;
    spine.Mass = 6.0f;
    spine.EnableRetargeting = true;
    spine.RetargetingGain = 0.5f;
    spine.MaxVelocity = 0.3f;
    // Spine1 has a gain but retargeting is not enabled, so the retargeting tests expect it to stay
    // off unless the shadow pose is in use.
    def.Bones[2].RetargetingGain = 0.7f;
    BoneDef& neck = def.Bones[3];
    // Neck is inactive yet limited and enforced, so the test can show that the limit settings and
    // active DOFs stay while the bone itself is switched off.
    neck.Active = false;
    neck.Limits = {-45, 45, -30, 30, -20, 20, 2};
    neck.EnableLimits = true;
    neck.EnforceLimit = true;
    return def;
}

TEST(IKSkeletonTest, CreateSolverBuildsTheScaledRestPose)
{
    const SolvantaDef def = settingsDefinition();
    TestSkeleton skeleton;
    // A scale of 2 doubles every rest translation below.
    skeleton.use(&def, 2.0f);
    ASSERT_TRUE(skeleton.createSolver());
    Zel::IKSolver& solver = *skeleton.getSolver();
    ASSERT_EQ(solver.numSegments(), 4u);
    EXPECT_STREQ(solver.getRootSegment()->getName(), "Hips");
    // Each segment's user data is the address of its BoneDef, so segment i is definition bone i.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(solver.getSegmentByIndex(i)->getUserData(), reinterpret_cast<uintptr_t>(&def.Bones[i]));

    // Scaled rest translations, an absent component 0; rotations normalised, handed over w
    // first; an absent or all-zero rotation is the identity. Every later application keeps them.
    for (int application = 0; application < 3; ++application)
    {
        SCOPED_TRACE(application);
        EXPECT_TRUE(Vec4Near(*solver.getSegment("Hips")->getRestTranslation(), 0, 0, 190));
        EXPECT_TRUE(Vec4Near(*solver.getSegment("Spine")->getRestTranslation(), 20, 0, 0));
        EXPECT_TRUE(Vec4Near(*solver.getSegment("Neck")->getRestTranslation(), 0, 0, 16));
        EXPECT_TRUE(Vec4Near(*solver.getSegment("Spine")->getRestOrientation(), 0, 0, kHalf, kHalf));
        EXPECT_TRUE(Vec4Near(*solver.getSegment("Spine1")->getRestOrientation(), 0, 0, 0, 1));
        EXPECT_TRUE(Vec4Near(*solver.getSegment("Neck")->getRestOrientation(), 0, 0, 0, 1));
        ASSERT_TRUE(skeleton.applySolverSettings(false));
    }

    // Without a definition both steps fail and print nothing, and no solver is created.
    TestSkeleton bare;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(bare.createSolver());
    EXPECT_FALSE(bare.applySolverSettings(false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(bare.getSolver(), nullptr);
}

TEST(IKSkeletonTest, SettingsReachTheSolverAndItsSegments)
{
    const SolvantaDef def = settingsDefinition();
    TestSkeleton skeleton;
    // The skeleton's P coefficient is 1.5, against the definition's 9.
    skeleton.use(&def, 2.0f, 1.5f);
    ASSERT_TRUE(skeleton.createSolver());
    ASSERT_TRUE(skeleton.applySolverSettings(false));
    Zel::IKSolver& solver = *skeleton.getSolver();

    EXPECT_FLOAT_EQ(solver.getSolutionTolerance(), 0.002f);
    Zel::IKSegment* root = solver.getRootSegment();
    // Weights 3 to 5 are the root's translation DOFs. They take RootTranslationWeight 5.
    for (uint32_t k = 3; k < 6; ++k)
        EXPECT_FLOAT_EQ(root->getWeight(k), 5.0f);
    // The root target (1,2,3) is scaled by 2, while the zero moment point below stays (1,2,3).
    EXPECT_TRUE(Vec4Near(*solver.getRootTargetTranslation(), 2, 4, 6));
    EXPECT_TRUE(solver.isRootTargetTranslationEnabled());
    EXPECT_FLOAT_EQ(solver.getMomentsWeight(), 3.0f);
    // The bones' own masses follow the figure mass and make up the total.
    EXPECT_FLOAT_EQ(solver.getTotalFigureMass(), 10.0f + 6.0f + 10.0f + 10.0f);
    EXPECT_FALSE(solver.isDefaultZMP());
    EXPECT_TRUE(Vec4Near(solver.getZMP(), 1, 2, 3));
    EXPECT_TRUE(solver.isRescaleTasks());
    EXPECT_NEAR(solver.getLimitsGain(), 2.0f, 1e-6f);
    EXPECT_NEAR(solver.getRetargetingGain(), 3.0f, 1e-6f);
    EXPECT_NEAR(solver.getSecondaryTaskWeight(), 4.0f, 1e-6f);
    // Expected as 0.2, twice the definition's 0.1.
    EXPECT_NEAR(solver.getSecondaryTaskPrecision(), 0.2f, 1e-6f);
    // The skeleton's 1.5 reaches the solver; the definition's 9 does not.
    EXPECT_FLOAT_EQ(solver.getPCoefficient(), 1.5f);
    EXPECT_FALSE(solver.isTranslateRoot());

    // Root: translation DOFs from the definition's three flags.
    EXPECT_TRUE(root->isDOFActive(3));
    EXPECT_FALSE(root->isDOFActive(4));
    EXPECT_FALSE(root->isDOFActive(5));

    Zel::IKSegment* spine = solver.getSegment("Spine");
    EXPECT_TRUE(spine->isDOFActive(0));
    // DofY=false switches off rotation DOF 1 alone.
    EXPECT_FALSE(spine->isDOFActive(1));
    EXPECT_TRUE(spine->isDOFActive(2));
    EXPECT_FLOAT_EQ(spine->getWeight(0), 2.0f);
    EXPECT_FLOAT_EQ(spine->getWeight(1), 3.0f);
    EXPECT_FLOAT_EQ(spine->getWeight(2), 4.0f);
    EXPECT_FLOAT_EQ(spine->getMass(), 6.0f);
    EXPECT_TRUE(spine->isRetargetingEnabled());
    EXPECT_FLOAT_EQ(spine->getRetargetingGain(), 0.5f);
    EXPECT_FALSE(spine->isLimitsEnabled());
    EXPECT_FALSE(spine->isEnforceLimits());
    EXPECT_FLOAT_EQ(spine->getMaxVelocity(), 0.3f);
    EXPECT_TRUE(spine->isActive());
    EXPECT_FALSE(spine->isShadowPose());

    // Spine1 has only a gain, and its mass stays the default 10.
    Zel::IKSegment* spine1 = solver.getSegment("Spine1");
    EXPECT_FALSE(spine1->isRetargetingEnabled());
    EXPECT_FALSE(spine1->isLimitsEnabled());
    EXPECT_FLOAT_EQ(spine1->getMass(), 10.0f);

    // Limited and inactive, but its DOF flags stay as the settings set them.
    Zel::IKSegment* neck = solver.getSegment("Neck");
    // Neck's limits are enabled and enforced, yet every rotation DOF stays active and the bone
    // itself is inactive.
    EXPECT_TRUE(neck->isLimitsEnabled());
    EXPECT_TRUE(neck->isEnforceLimits());
    EXPECT_FALSE(neck->isActive());
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_TRUE(neck->isDOFActive(k));
}

TEST(IKSkeletonTest, KeepRootRestProtectsTheLearntRootTranslation)
{
    const SolvantaDef def = settingsDefinition();
    TestSkeleton skeleton;
    skeleton.use(&def, 2.0f);
    ASSERT_TRUE(skeleton.createSolver());
    Zel::IKSegment* root = skeleton.getSolver()->getRootSegment();
    // Stands in for a root rest translation that was learnt after creation.
    root->setRestTranslation(5, 6, 7);
    // Keeping the root rest leaves (5,6,7). Without it, the definition's value scaled by 2, 0 0
    // 190, returns.
    ASSERT_TRUE(skeleton.applySolverSettings(true));
    EXPECT_TRUE(Vec4Near(*root->getRestTranslation(), 5, 6, 7));
    ASSERT_TRUE(skeleton.applySolverSettings(false));
    EXPECT_TRUE(Vec4Near(*root->getRestTranslation(), 0, 0, 190));
}

// With the shadow pose the solver's own retargeting set-up stays; without it each bone's
// flag and gain come from the definition.
TEST(IKSkeletonTest, ShadowPoseLeavesRetargetingAlone)
{
    // With the shadow pose, Spine1 reports retargeting on with gain 0.1, neither of which comes
    // from its definition. Without it, the definition's disabled flag and 0.7 gain apply.
    for (bool shadow : {false, true})
    {
        SCOPED_TRACE(shadow);
        SolvantaDef def = settingsDefinition();
        def.UseShadowPose = shadow;
        TestSkeleton skeleton;
        skeleton.use(&def, 1.0f);
        ASSERT_TRUE(skeleton.createSolver());
        ASSERT_TRUE(skeleton.applySolverSettings(false));
        Zel::IKSegment* spine1 = skeleton.getSolver()->getSegment("Spine1");
        EXPECT_EQ(spine1->isShadowPose(), shadow);
        EXPECT_EQ(spine1->isRetargetingEnabled(), shadow);
        EXPECT_FLOAT_EQ(spine1->getRetargetingGain(), shadow ? 0.1f : 0.7f);
    }
}

// TranslateRoot turns on all three root translation DOFs even though RootTranslationDofX is false.
TEST(IKSkeletonTest, TranslateRootIsOnlyEverSwitchedOn)
{
    SolvantaDef def = settingsDefinition();
    def.RootTranslationDofX = false;
    def.TranslateRoot = true;
    TestSkeleton skeleton;
    skeleton.use(&def, 1.0f);
    ASSERT_TRUE(skeleton.createSolver());
    ASSERT_TRUE(skeleton.applySolverSettings(false));
    Zel::IKSolver& solver = *skeleton.getSolver();
    EXPECT_TRUE(solver.isTranslateRoot());
    for (uint32_t k = 3; k < 6; ++k)
        EXPECT_TRUE(solver.getRootSegment()->isDOFActive(k));

    // Clearing TranslateRoot and applying again switches neither the flag nor the DOFs back off.
    def.TranslateRoot = false;
    ASSERT_TRUE(skeleton.applySolverSettings(true));
    EXPECT_TRUE(solver.isTranslateRoot());
    for (uint32_t k = 3; k < 6; ++k)
        EXPECT_TRUE(solver.getRootSegment()->isDOFActive(k));
}

// An absent zero-moment-point component counts as 0: the base frame stays where it was.
TEST(IKSkeletonTest, AbsentZeroMomentPointLeavesTheBaseFrameAlone)
{
    SolvantaDef def = settingsDefinition();
    // All three components are absent, so the zero moment point is (0,0,0), not the FLT_MAX
    // values.
    def.ZeroMomentPointX = def.ZeroMomentPointY = def.ZeroMomentPointZ = FLT_MAX;
    TestSkeleton skeleton;
    skeleton.use(&def, 1.0f);
    ASSERT_TRUE(skeleton.createSolver());
    ASSERT_TRUE(skeleton.applySolverSettings(false));
    Zel::IKSolver& solver = *skeleton.getSolver();
    EXPECT_FALSE(solver.isDefaultZMP());
    EXPECT_TRUE(Vec4Near(solver.getZMP(), 0, 0, 0));
    solver.updateForwardKinematics();
    // With scale 1 the root stays at its rest translation, 0 0 95.
    EXPECT_TRUE(Vec4Near(*solver.getRootSegment()->getGlobalPosition(), 0, 0, 95));
}

TaskDef task(const char* name, int32_t boneIndex, bool pos, bool rot)
{
    TaskDef t;
    t.Name = name;
    t.BoneIndex = boneIndex;
    t.Pos = pos;
    t.Rot = rot;
    t.PositionWeightX = t.PositionWeightY = t.PositionWeightZ = 1.0f;
    t.PositionPrecisionX = t.PositionPrecisionY = t.PositionPrecisionZ = 1.0f;
    t.RotateWeightX = t.RotateWeightY = t.RotateWeightZ = 1.0f;
    t.RotatePrecisionX = t.RotatePrecisionY = t.RotatePrecisionZ = 1.0f;
    return t;
}

// Seven task records on the four bones of settingsDefinition. Bone indices -1 and 4 name no bone.
// Unmapped has no mapping entry, and Neither asks for neither position nor rotation.
SolvantaDef taskDefinition()
{
    SolvantaDef def = settingsDefinition();
    TaskDef both = task("RightHandTask", 1, true, true);
    both.PositionDofY = false;
    both.PositionDepth = 2;
    both.PositionWeightX = 1.5f;
    both.PositionWeightY = 2.5f;
    both.PositionWeightZ = 3.5f;
    both.PositionPrecisionX = 0.5f;
    both.PositionPrecisionZ = 3.0f;
    both.TipOffsetX = 1.0f;
    both.TipOffsetY = 2.0f;
    both.TipOffsetZ = 3.0f;
    both.PointConstraintOffsetX = 4.0f;
    both.PointConstraintOffsetY = 5.0f;
    both.PointConstraintOffsetZ = 6.0f;
    both.RotateDofX = both.RotateDofY = both.RotateDofZ = false;
    both.RotateDepth = 1;
    both.RotateWeightY = 4.0f;
    both.RotatePrecisionY = 0.25f;
    // The same Euler angles as the Actor rotation case 30, 45, 60, so the expected offset
    // quaternion is the same.
    both.OrientConstraintOffsetX = 30.0f;
    both.OrientConstraintOffsetY = 45.0f;
    both.OrientConstraintOffsetZ = 60.0f;
    // Rotation only, on Neck. A 90-degree x offset gives (kHalf, 0, 0, kHalf).
    TaskDef head = task("HeadTask", 3, false, true);
    head.OrientConstraintOffsetX = 90.0f;
    def.Tasks = {task("LeftHandTask", 2, true, false), both,           head,
                 task("NoBone", -1, true, true),       task("OutOfRange", 4, true, true),
                 task("Unmapped", 0, true, false),     task("Neither", 1, false, false)};
    return def;
}

std::unique_ptr<OptionsFile> parsed(const std::string& text)
{
    // Parses text from memory, so task setup can run without a character file on disk.
    auto options = std::make_unique<OptionsFile>();
    std::istringstream in(text);
    options->parse(in);
    return options;
}

// The source name is the text after the last "|". L|Hand and R|Hand share Hand, A|B|Nothing gives
// Nothing, and Head, having no "|", is used whole.
const char* const kTaskMapping = "[Actor]\nTaskDataSourceName=Tasks\n[Tasks]\nLeftHandTask=L|Hand\n"
                                 "RightHandTask=R|Hand\nHeadTask=Head\nNoBone=X|NoBone\nOutOfRange=X|Out\n"
                                 "Neither=A|B|Nothing\n";

TEST(IKSkeletonTest, TasksAreCreatedConfiguredAndBoundBySourceName)
{
    const SolvantaDef def = taskDefinition();
    TestSkeleton skeleton;
    skeleton.use(&def, 1.0f);
    ASSERT_TRUE(skeleton.createSolver());
    ASSERT_TRUE(skeleton.setupTasks(*parsed(kTaskMapping)));
    Zel::IKSolver& solver = *skeleton.getSolver();

    // Left hand, right hand (two), head, unmapped; the records without a bone make none.
    EXPECT_EQ(solver.getNumTasks(), 5u);
    std::vector<std::string> names;
    for (const auto& entry : skeleton.bindings)
        names.push_back(entry.first);
    // The keys come back in sorted order. Neither still gets an entry, and Unmapped is bound under
    // the empty name.
    EXPECT_EQ(names, (std::vector<std::string>{"", "Hand", "Head", "Nothing"}));

    // The later task on the same source wins; the earlier one exists but is bound to nothing.
    const TaskBinding& hand = skeleton.bindings.at("Hand");
    ASSERT_NE(hand.positionTask, nullptr);
    ASSERT_NE(hand.orientationTask, nullptr);
    EXPECT_STREQ(hand.positionTask->getSegment()->getName(), "Spine");
    EXPECT_STREQ(hand.orientationTask->getSegment()->getName(), "Spine");
    EXPECT_FLOAT_EQ(hand.positionOffset.x, 4.0f);
    EXPECT_FLOAT_EQ(hand.positionOffset.y, 5.0f);
    EXPECT_FLOAT_EQ(hand.positionOffset.z, 6.0f);
    EXPECT_TRUE(QuatNear(hand.orientationOffset, 0.02226003f, 0.43967974f, 0.36042341f, 0.82236317f));

    Zel::IKPositionTask& position = *hand.positionTask;
    EXPECT_TRUE(position.isActive());
    EXPECT_TRUE(position.isAxisActive(0));
    EXPECT_FALSE(position.isAxisActive(1));
    EXPECT_TRUE(position.isAxisActive(2));
    EXPECT_EQ(position.getDepth(), 2);
    EXPECT_FLOAT_EQ(position.getWeight(0u), 1.5f);
    EXPECT_FLOAT_EQ(position.getWeight(1u), 2.5f);
    EXPECT_FLOAT_EQ(position.getWeight(2u), 3.5f);
    // The X precision 0.5 and Z precision come back as checked here.
    EXPECT_FLOAT_EQ(position.getPrecision(0u), 0.5f);
    EXPECT_FLOAT_EQ(position.getPrecision(2u), 2.0f);
    EXPECT_TRUE(Vec4Near(*position.getTipOffset(), 1, 2, 3));

    Zel::IKOrientationTask& orientation = *hand.orientationTask;
    EXPECT_TRUE(orientation.isActive());
    for (uint32_t axis = 0; axis < 3; ++axis)
        EXPECT_FALSE(orientation.isAxisActive(axis));
    // A depth of 1 is kept even though all three rotation axes are off.
    EXPECT_EQ(orientation.getDepth(), 1);
    EXPECT_FLOAT_EQ(orientation.getWeight(1u), 4.0f);
    EXPECT_FLOAT_EQ(orientation.getPrecision(1u), 0.25f);

    // A value without "|" names its source whole.
    const TaskBinding& head = skeleton.bindings.at("Head");
    EXPECT_EQ(head.positionTask, nullptr);
    ASSERT_NE(head.orientationTask, nullptr);
    EXPECT_STREQ(head.orientationTask->getSegment()->getName(), "Neck");
    EXPECT_TRUE(QuatNear(head.orientationOffset, 0.7071068f, 0, 0, 0.7071068f));
    EXPECT_FLOAT_EQ(head.positionOffset.x, 0.0f);

    // No mapping entry: bound under the empty name, which no source has.
    ASSERT_NE(skeleton.bindings.at("").positionTask, nullptr);
    EXPECT_STREQ(skeleton.bindings.at("").positionTask->getSegment()->getName(), "Hips");

    // Neither made no tasks, yet its name still has a binding with both task pointers null.
    const TaskBinding& neither = skeleton.bindings.at("Nothing");
    EXPECT_EQ(neither.positionTask, nullptr);
    EXPECT_EQ(neither.orientationTask, nullptr);
}

TEST(IKSkeletonTest, TaskSetupNeedsTheMappingSectionName)
{
    const SolvantaDef def = taskDefinition();
    TestSkeleton skeleton;
    skeleton.use(&def, 1.0f);
    ASSERT_TRUE(skeleton.createSolver());
    testing::internal::CaptureStdout();
    // Without a TaskDataSourceName key, setup fails silently and creates neither tasks nor
    // bindings, even though [Tasks] exists.
    EXPECT_FALSE(skeleton.setupTasks(*parsed("[Actor]\n[Tasks]\nHeadTask=Head\n")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(skeleton.getSolver()->getNumTasks(), 0u);
    EXPECT_TRUE(skeleton.bindings.empty());

    SolvantaDef noTasks = settingsDefinition();
    TestSkeleton plain;
    plain.use(&noTasks, 1.0f);
    ASSERT_TRUE(plain.createSolver());
    // A definition with no tasks sets up successfully, with an empty binding map.
    EXPECT_TRUE(plain.setupTasks(*parsed(kTaskMapping)));
    EXPECT_TRUE(plain.bindings.empty());
}

TEST(IKSkeletonTest, TaskOffsetsCarryTheSourceOntoTheCurrentPose)
{
    const SolvantaDef def = taskDefinition();
    TestSkeleton skeleton;
    skeleton.use(&def, 1.0f);
    ASSERT_TRUE(skeleton.createSolver());
    ASSERT_TRUE(skeleton.applySolverSettings(false));
    ASSERT_TRUE(skeleton.setupTasks(*parsed(kTaskMapping)));
    // These bindings' sources would never be found, and setTaskOffset would fail on them, so they
    // are removed.
    skeleton.bindings.erase("");
    skeleton.bindings.erase("Nothing");
    skeleton.sources["Hand"] = {{1, 2, 3}, eulerRotation(10, 20, 30)};
    skeleton.sources["Head"] = {{-4, 0, 50}, eulerRotation(0, 0, 90)};
    Zel::IKSolver& solver = *skeleton.getSolver();
    // A quarter-turn of Spine about y, so its global pose, and with it the offsets, differ from
    // the rest pose.
    solver.getSegment("Spine")->setLocalOrientation(0, kHalf, 0, kHalf);

    testing::internal::CaptureStdout();
    // Every remaining binding finds its source, so the call succeeds and prints nothing.
    ASSERT_TRUE(skeleton.setTaskOffset());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // source pose composed with the offsets gives the bones' global pose.
    for (const char* name : {"Hand", "Head"})
    {
        SCOPED_TRACE(name);
        const TaskBinding& binding = skeleton.bindings.at(name);
        const SourcePose& source = skeleton.sources.at(name);
        Zel::IKSegment* seg = binding.orientationTask->getSegment();
        // Each offset is what carries the source pose onto the bone's current global pose.
        // Rotation: source rotation times offset, compared up to sign. Position: source position
        // plus offset.
        const Quatf target = quatMul(source.rotation, binding.orientationOffset);
        const float composed[4] = {target.x, target.y, target.z, target.w};
        float global[4];
        Zel::store4(global, *seg->getGlobalOrientation());
        EXPECT_TRUE(QuatEqualUpToSign(composed, global, 1e-5f));
        if (binding.positionTask)
        {
            const Vec3f p = source.position + binding.positionOffset;
            EXPECT_TRUE(Vec4Near(*seg->getGlobalPosition(), p.x, p.y, p.z));
        }
    }

    // Hand comes first by name and keeps its new offsets; Head's source is gone.
    skeleton.sources.erase("Head");
    skeleton.sources["Hand"].position = {0, 0, 0};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(skeleton.setTaskOffset());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in setTaskOffset, Bone not found\n");
    const Vec3f& handOffset = skeleton.bindings.at("Hand").positionOffset;
    EXPECT_TRUE(Vec4Near(*solver.getSegment("Spine")->getGlobalPosition(), handOffset.x, handOffset.y, handOffset.z));
}

// The character file under data/ names its definition relative to the source folder.
struct InSourceFolder : TestSupport::ScopedWorkingFolder
{
    // Moves the working folder to the source folder for as long as the object lives, so relative
    // paths in the character file resolve there.
    InSourceFolder() : ScopedWorkingFolder(ORVANE_SOURCE_DIR) {}
};

// Built from data/humanoid.ini, the skeleton is configured as the engine tests' fixture is: the
// same walk gives the same poses.
TEST(IKSkeletonTest, HumanoidCharacterSolvesTheWalkAsTheFixtureDoes)
{
    // Built inside the block so the relative character file and the definition it names resolve
    // against the source folder.
    std::unique_ptr<TestSkeleton> skeleton;
    {
        InSourceFolder folder;
        testing::internal::CaptureStdout();
        skeleton = std::make_unique<TestSkeleton>("data/humanoid.ini");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    ASSERT_TRUE(skeleton->readResult);
    EXPECT_FLOAT_EQ(skeleton->getScale(), 1.0f);
    EXPECT_FLOAT_EQ(skeleton->getSourceScale(), 0.1f);
    Zel::IKSolver& solver = *skeleton->getSolver();
    ASSERT_EQ(solver.numSegments(), TestSupport::kHumanoidBoneCount);
    // The humanoid definition creates 11 tasks.
    EXPECT_EQ(solver.getNumTasks(), 11u);

    // Every bone but the end sites follows the subject's segment of its own name.
    OptionsFile options;
    // Loaded by absolute path, since the working folder has already been restored.
    ASSERT_TRUE(options.load(ORVANE_SOURCE_DIR "/data/humanoid.ini"));
    for (uint32_t i = 0; i < solver.numSegments(); ++i)
    {
        const std::string name = solver.getSegmentByIndex(i)->getName();
        const std::string path = IKSkeleton::getBonePath(solver.getSegmentByIndex(i));
        const bool endSite = name == "HeadTop" || name == "LeftHandTip" || name == "RightHandTip";
        // Each bone's full path keys the HumanoidBones section, mapping to "Actor|" plus its name.
        // The three end sites have no entry.
        EXPECT_EQ(options.getString("HumanoidBones", path.c_str(), ""), endSite ? "" : "Actor|" + name) << path;
    }

    TestSupport::Humanoid humanoid;
    TestSupport::HumanoidWalk walk;
    // Each frame sets the same walk targets on the fixture and on this skeleton's bound tasks,
    // solves the fixture, then updates this skeleton.
    for (uint32_t frame = 0; frame < 60; ++frame)
    {
        walk.pose(frame);
        walk.applyTargets(humanoid);
        for (uint32_t t = 0; t < TestSupport::kHumanoidTaskCount; ++t)
        {
            const TaskBinding& binding = skeleton->bindings.at(TestSupport::kHumanoidTasks[t].name);
            // A position task exists exactly where the fixture's task has one; every binding is
            // expected to have an orientation task.
            ASSERT_EQ(binding.positionTask != nullptr, TestSupport::kHumanoidTasks[t].position);
            const Zel::Vec4 position = walk.targetPosition(t), orientation = walk.targetOrientation(t);
            if (binding.positionTask)
                binding.positionTask->setTarget(&position);
            binding.orientationTask->setTarget(&orientation);
        }
        ASSERT_TRUE(humanoid.solve()) << "frame " << frame;
        skeleton->update();
        // The P coefficient stays at 2 through every update.
        ASSERT_FLOAT_EQ(solver.getPCoefficient(), 2.0f) << "frame " << frame;
    }
    // Half a second of walking at 120 cm/s.
    EXPECT_GT(Zel::getX(*solver.getRootSegment()->getLocalTranslation()), 50.0f);
    for (uint32_t i = 0; i < solver.numSegments(); ++i)
    {
        SCOPED_TRACE(solver.getSegmentByIndex(i)->getName());
        float ours[4], theirs[4];
        // Orientations may differ in sign and still be the same rotation. Translations compare
        // only x, y and z, to within 1e-3.
        Zel::store4(ours, *solver.getSegmentByIndex(i)->getLocalOrientation());
        Zel::store4(theirs, *humanoid.solver.getSegmentByIndex(i)->getLocalOrientation());
        EXPECT_TRUE(QuatEqualUpToSign(ours, theirs, 1e-5f));
        Zel::store4(ours, *solver.getSegmentByIndex(i)->getLocalTranslation());
        Zel::store4(theirs, *humanoid.solver.getSegmentByIndex(i)->getLocalTranslation());
        EXPECT_TRUE(FloatsNear(ours, theirs, 3, 1e-3f));
    }
}

} // namespace
