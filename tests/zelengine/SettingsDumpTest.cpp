// The solver settings file: its number format, and whole files of configured solvers against golden copies.
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "IKTask.h"
#include "SettingsFormat.h"
#include "SolverTestUtil.h"
#include "TempFolder.h"

namespace
{

using namespace Zel;

// Opens in binary mode, so the comparison with the golden copy is byte for byte, line endings
// included.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Golden copies are read from the directory that the ZEL_GOLDEN_DIR macro names, with the file
// name appended after a slash.
std::string golden(const char* name) { return readFile(std::string(ZEL_GOLDEN_DIR) + "/" + name); }

// Formats into a 32-byte stack buffer. The size argument is the limit handed to
// formatSettingsNumber, so a smaller size shows how the output is cut short.
std::string format(double value, uint32_t size = 32)
{
    char out[32];
    formatSettingsNumber(value, out, size);
    return out;
}

// Each value is written as a float literal and widened to double, so the expected texts are what
// float settings produce. They keep six significant digits and drop trailing zeros. From 1e6
// upward or below 1e-4 they switch to an exponent of at least three digits, so 1234567 becomes
// 1.23457e+006 and 26.737968 becomes 26.738. Negative zero keeps its sign.
TEST(SettingsDump, NumberFormat)
{
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {80.0f, "80"},
        {0.001f, "0.001"},
        {0.0001f, "0.0001"},
        {-2.0f, "-2"},
        {-0.0f, "-0"},
        {26.737968f, "26.738"},
        {123456.0f, "123456"},
        {1e6f, "1e+006"},
        {1234567.0f, "1.23457e+006"},
        {1e-5f, "1e-005"},
        {FLT_MAX, "3.40282e+038"},
        {-1.5e-30f, "-1.5e-030"},
        {1e100, "1e+100"},
        {0.03f, "0.03"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format(c.value), c.text) << c.text;
    // A short buffer keeps what fits.
    EXPECT_EQ(format(1e-5, 4), "1e-");
}

// A freshly set-up single bone, never rebuilt and with no tasks, pins the default contents of the
// file.
TEST(SettingsDump, NewOneBoneSolver)
{
    TestSupport::TempFolder folder;
    IKSolver solver;
    ZelTest::setupBones(solver, {{"Hips", nullptr, 0, 0, 0}});
    const std::string path = folder / "Solver_one.txt";
    solver.dumpSettings(path.c_str());
    EXPECT_EQ(readFile(path), golden("one_bone.txt"));
}

TEST(SettingsDump, ConfiguredThreeBoneSolver)
{
    TestSupport::TempFolder folder;
    IKSolver solver;
    // The values reuse the number-format cases: 26.737968 here, and -0.0, 123456, FLT_MAX,
    // 1234567, 1e6, -2, 0.001, 0.0001 and 1e-5 below. That way each formatting path also appears
    // inside a whole file.
    ZelTest::setupBones(solver, {{"Hips", "", 0, 0, 95}, {"Spine", "Hips", 0, 0, 10}, {"Head", "Spine", 0, 0.5f, 26.737968f}});
    ASSERT_TRUE(solver.rebuild());

    IKPositionTask* position = solver.addPositionTask("Head", 0);
    position->setForceTask(true, false);
    position->setPoleVector(true);
    position->setDepth(2);
    position->setWeight(1, 0.25f);
    position->setPrecision(5.0f);
    IKOrientationTask* orientation = solver.addOrientationTask("Spine", 3);
    orientation->setActiveAxes(true, false, true);
    orientation->setPrecision(0.0001f);
    solver.addBalanceTask(2, true, true, 0);

    solver.setSolutionTolerance(1e-5f);
    solver.setRootTranslationWeight(10.0f);
    solver.setRootTargetTranslation(-0.0f, 123456.0f, FLT_MAX);
    solver.enableRootTargetTranslation(true);
    solver.setMomentsWeight(0.5f);
    solver.setTotalFigureMass(1234567.0f);
    solver.useDefaultZMP(true);
    solver.setZMP(1e6f, -2.0f, 0.001f);
    solver.setRescaleTasks(true);
    solver.setLimitsGain(2.0f);
    solver.setRetargetingGain(0.5f);
    solver.setSecondaryTaskWeight(2.0f);
    solver.setSecondaryTaskPrecision(3.0f);
    solver.setPCoefficient(26.737968f);
    solver.setTaskPrecision(-1.5f);

    IKSegment* spine = solver.getSegment("Spine");
    spine->setActiveDOFs(true, false, true, true);
    spine->setWeight(0, 0.5f);
    spine->setMaxVelocity(0.0001f);
    spine->enableRetargeting(true, false);
    spine->setLimitsGain(0.25f);
    spine->enforceLimits(true);
    spine->setLimits(3, -90.0f, 45.0f);
    spine->enableStretchLimits(true);
    spine->enforceStretchLimits(true);
    spine->setStretchLimits(0, -1.0f, 2.5f);
    IKSegment* head = solver.getSegment("Head");
    head->setActive(false, false);
    ASSERT_TRUE(solver.rebuild());
    solver.setTranslateRoot(true);

    const std::string path = folder / "Solver_three.txt";
    solver.dumpSettings(path.c_str());
    const std::string first = readFile(path);
    EXPECT_EQ(first, golden("three_bones.txt"));
    // The second dump replaces the first.
    solver.dumpSettings(path.c_str());
    EXPECT_EQ(readFile(path), first);
}

// None of the three targets can be written: a file in a missing directory, a directory, and a null
// path. dumpSettings returns nothing, so the test only checks that each call returns and that no
// file is created.
TEST(SettingsDump, UnwritablePathsAreIgnored)
{
    TestSupport::TempFolder folder;
    IKSolver solver;
    ZelTest::setupBones(solver, {{"Hips", nullptr, 0, 0, 0}, {"Head", "Hips", 0, 0, 10}});
    solver.addPositionTask("Head", 0);
    solver.addBalanceTask(2, true, false, 0);
    const std::string missing = folder / "missing/Solver_x.txt";
    solver.dumpSettings(missing.c_str());
    solver.dumpSettings(folder.Path().c_str()); // a directory
    solver.dumpSettings(nullptr);
    EXPECT_FALSE(std::filesystem::exists(missing));
    // The folder is still a directory, so the dump did not replace it with a file.
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path()));
}

} // namespace
