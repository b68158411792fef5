// Solver definition files: every key with its type and default, the counts, the cache and the
// loader's messages.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SolvantaDef.h"
#include "TempFiles.h"

namespace
{

// The file format, written out independently of the reader: key, type (s string, i integer,
// f float, b flag, t float truncated to an integer) and default ("max": the largest float).
struct KeyRow
{
    // The key exactly as the file spells it and as the reader passes it to the visitor; Expect
    // matches on the whole string, so a trailing character makes it a different key.
    const char* key;
    // One of the letters listed above; row() checks that the overload Expect was called through
    // has this same letter, so a key read into a field of another C++ type fails.
    char type;
    // The default as text, turned into a value by the overload that checks it: atoi for 'i' and
    // 't', floatOf for 'f', a comparison with "1" for 'b', a plain string comparison for 's'.
    const char* def;
};
using KeyTable = std::vector<KeyRow>;

// Keys of the [Solver] section. Keys must be unique within a table: row() takes the first row with
// a name, and m_Seen counts a name once. A row's position also sets the value valueOf writes for
// it.
const KeyTable kSolverKeys = {
    {"Name", 's', ""}, {"MaxIterations", 'i', "100"}, {"ContinuouslySolving", 'b', "1"},
    {"PoseTolerance", 'f', "max"}, {"SolutionTolerance", 'f', "max"}, {"TranslateRoot", 'b', "1"},
    {"RootTranslationWeight", 'f', "max"}, {"RootTargetTranslationX", 'f', "max"},
    {"RootTargetTranslationY", 'f', "max"}, {"RootTargetTranslationZ", 'f', "max"},
    {"RootTranslationDofX", 'b', "0"}, {"RootTranslationDofY", 'b', "0"}, {"RootTranslationDofZ", 'b', "0"},
    {"Retargeting", 'b', "0"}, {"ScaleRetargetingTasksX", 'f', "1"}, {"ScaleRetargetingTasksY", 'f', "1"},
    {"ScaleRetargetingTasksZ", 'f', "1"}, {"RetargetingOffsetX", 'f', "0"}, {"RetargetingOffsetY", 'f', "0"},
    {"RetargetingOffsetZ", 'f', "0"}, {"EnableRootTargetTranslation", 'b', "1"}, {"EnableMoments", 'b', "0"},
    {"MomentsWeight", 'f', "max"}, {"MomentsPriority", 'f', "max"}, {"FigureMass", 'f', "max"},
    {"UseDefaultZMP", 'b', "0"}, {"UseShadowPose", 'b', "0"}, {"ZeroMomentPointX", 'f', "max"},
    {"ZeroMomentPointY", 'f', "max"}, {"ZeroMomentPointZ", 'f', "max"}, {"TasksPrecision", 'f', "max"},
    {"RescaleTasks", 'b', "0"}, {"LimitsGain", 'f', "max"}, {"RetargetingGain", 'f', "max"},
    {"SecondaryTaskWeight", 'f', "max"}, {"SecondaryTaskPrecision", 'f', "max"}, {"PCoefficient", 'f', "max"},
};

// Keys of the [COM] section, visited through forEachComKey on the record's Com member.
const KeyTable kComKeys = {
    {"DegreeOfFreedomX", 'b', "1"}, {"DegreeOfFreedomY", 'b', "1"}, {"DegreeOfFreedomZ", 'b', "1"},
    {"WeightX", 'f', "1"}, {"WeightY", 'f', "1"}, {"WeightZ", 'f', "1"},
    {"PrecisionX", 'f', "1"}, {"PrecisionY", 'f', "1"}, {"PrecisionZ", 'f', "1"},
    {"Priority", 'i', "0"},
};

// Keys of each [BoneN] section; LimitAxis is the only 't' row in any table, which the
// TruncatedFloat overload's fixed expectations rely on.
const KeyTable kBoneKeys = {
    {"Name", 's', ""}, {"ParentName", 's', ""},
    {"RestTransX", 'f', "max"}, {"RestTransY", 'f', "max"}, {"RestTransZ", 'f', "max"},
    {"RestQuatX", 'f', "max"}, {"RestQuatY", 'f', "max"}, {"RestQuatZ", 'f', "max"}, {"RestQuatW", 'f', "max"},
    {"MatchTransX", 'f', "max"}, {"MatchTransY", 'f', "max"}, {"MatchTransZ", 'f', "max"},
    {"MatchQuatX", 'f', "max"}, {"MatchQuatY", 'f', "max"}, {"MatchQuatZ", 'f', "max"}, {"MatchQuatW", 'f', "max"},
    {"MatchScaleX", 'f', "1"}, {"MatchScaleY", 'f', "1"}, {"MatchScaleZ", 'f', "1"},
    {"MatchTransSrcX", 'f', "max"}, {"MatchTransSrcY", 'f', "max"}, {"MatchTransSrcZ", 'f', "max"},
    {"MatchQuatSrcX", 'f', "max"}, {"MatchQuatSrcY", 'f', "max"}, {"MatchQuatSrcZ", 'f', "max"},
    {"MatchQuatSrcW", 'f', "max"},
    {"MatchScaleSrcX", 'f', "max"}, {"MatchScaleSrcY", 'f', "max"}, {"MatchScaleSrcZ", 'f', "max"},
    {"RotFromSrcX", 'f', "0"}, {"RotFromSrcY", 'f', "0"}, {"RotFromSrcZ", 'f', "0"}, {"RotFromSrcW", 'f', "0"},
    {"RotFromSrcParX", 'f', "0"}, {"RotFromSrcParY", 'f', "0"}, {"RotFromSrcParZ", 'f', "0"},
    {"RotFromSrcParW", 'f', "0"},
    {"DofX", 'b', "1"}, {"DofY", 'b', "1"}, {"DofZ", 'b', "1"},
    {"MinLimitX", 'f', "max"}, {"MaxLimitX", 'f', "max"}, {"MinLimitY", 'f', "max"}, {"MaxLimitY", 'f', "max"},
    {"MinLimitZ", 'f', "max"}, {"MaxLimitZ", 'f', "max"}, {"LimitAxis", 't', "0"},
    {"EnforceLimit", 'b', "0"}, {"WeightX", 'f', "max"}, {"WeightY", 'f', "max"}, {"WeightZ", 'f', "max"},
    {"Mass", 'f', "max"}, {"EnableLimits", 'b', "0"}, {"MaxVelocity", 'f', "max"}, {"Active", 'b', "1"},
    {"EnableRetargeting", 'b', "0"}, {"RetargetingGain", 'f', "0"},
};

// Keys of each [TaskN] section. The three BindBoneOffset keys end in a comma and only RotateDofX
// is listed, so a reader that visited BindBoneOffsetX or RotateDofY/Z by those plain names would
// reach row()'s unknown-key failure.
const KeyTable kTaskKeys = {
    {"Name", 's', ""}, {"Pos", 'b', "0"}, {"Rot", 'b', "0"}, {"Force", 'b', "0"}, {"Support", 'b', "0"},
    {"Retargeting", 'b', "0"}, {"RootAsScalePivot", 'b', "1"}, {"BoneIndex", 'i', "-1"},
    {"PositionDofX", 'b', "1"}, {"PositionDofY", 'b', "1"}, {"PositionDofZ", 'b', "1"},
    {"PositionDepth", 'i', "-1"},
    {"PositionWeightX", 'f', "max"}, {"PositionWeightY", 'f', "max"}, {"PositionWeightZ", 'f', "max"},
    {"PositionPrecisionX", 'f', "max"}, {"PositionPrecisionY", 'f', "max"}, {"PositionPrecisionZ", 'f', "max"},
    {"PositionPriority", 'i', "-1"},
    {"TipOffsetX", 'f', "0"}, {"TipOffsetY", 'f', "0"}, {"TipOffsetZ", 'f', "0"},
    {"ScaleRetargetingX", 'f', "1"}, {"ScaleRetargetingY", 'f', "1"}, {"ScaleRetargetingZ", 'f', "1"},
    {"OffsetRetargetingX", 'f', "0"}, {"OffsetRetargetingY", 'f', "0"}, {"OffsetRetargetingZ", 'f', "0"},
    {"BindBoneOffsetX,", 'f', "0"}, {"BindBoneOffsetY,", 'f', "0"}, {"BindBoneOffsetZ,", 'f', "0"},
    {"BindBonePosX", 'f', "0"}, {"BindBonePosY", 'f', "0"}, {"BindBonePosZ", 'f', "0"},
    {"PointConstraintOffsetX", 'f', "0"}, {"PointConstraintOffsetY", 'f', "0"},
    {"PointConstraintOffsetZ", 'f', "0"},
    {"RotateDofX", 'b', "1"}, {"RotateDepth", 'i', "-1"},
    {"RotateWeightX", 'f', "max"}, {"RotateWeightY", 'f', "max"}, {"RotateWeightZ", 'f', "max"},
    {"RotatePrecisionX", 'f', "max"}, {"RotatePrecisionY", 'f', "max"}, {"RotatePrecisionZ", 'f', "max"},
    {"RotatePriority", 'i', "-1"},
    {"OrientConstraintOffsetX", 'f', "0"}, {"OrientConstraintOffsetY", 'f', "0"},
    {"OrientConstraintOffsetZ", 'f', "0"},
};

// Keys of each [ForceN] section.
const KeyTable kForceKeys = {
    {"BoneIndex", 'i', "-1"}, {"SupportSite", 'b', "0"}, {"SupportRatio", 'f', "max"},
    {"ForceX", 'f', "max"}, {"ForceY", 'f', "max"}, {"ForceZ", 'f', "max"},
    {"WorldForceX", 'f', "max"}, {"WorldForceY", 'f', "max"}, {"WorldForceZ", 'f', "max"},
};

// A value unlike the default and unlike every other row's, so a key read into the wrong
// field shows.
std::string valueOf(const KeyTable& table, size_t row)
{
    // The value depends on the row index, so two keys of one type never share a value. For
    // example, in kSolverKeys row 1 (MaxIterations, 'i') gives "1001" and row 3 (PoseTolerance,
    // 'f') gives "3.25".
    const KeyRow& r = table[row];
    switch (r.type)
    {
    case 's': return "S" + std::to_string(row);
    case 'i': return std::to_string(1000 + row);
    // Every value ends in .25, which a float holds exactly, so Expect can compare floats with
    // EXPECT_EQ rather than a tolerance.
    case 'f': return std::to_string(row) + ".25";
    // The opposite of the default: a flag whose default is "1" is written as "0", and one whose
    // default is "0" as "2", which Expect takes as set because it is not "0". So a nonzero value
    // other than 1 must still set the flag.
    case 'b': return std::string(r.def) == "1" ? "0" : "2";
    // Expect expects -2 for this -2.7, so the reader must truncate toward zero, not round to -3 or
    // floor.
    default: return "-2.7"; // 't'
    }
}

// Writes "[name]" and then one key=value line per row, in table order. For example, section("COM",
// kComKeys) begins "[COM]\nDegreeOfFreedomX=0\n", because row 0 is a flag whose default is "1".
std::string section(const std::string& name, const KeyTable& table)
{
    std::string text = "[" + name + "]\n";
    for (size_t row = 0; row < table.size(); ++row)
        text += std::string(table[row].key) + "=" + valueOf(table, row) + "\n";
    return text;
}

// "max" stands for FLT_MAX; any other text goes through strtof, so "1" gives 1.0f and "12.25"
// gives 12.25f.
float floatOf(const std::string& text) { return text == "max" ? FLT_MAX : std::strtof(text.c_str(), nullptr); }

// Visits a record's fields through the reader's key table and checks each against the table
// above: same key, same type, same default, and the value the file wrote (or the default).
class Expect
{
public:
    // Keeps a reference to the table, so the table must outlive the Expect. fromFile chooses
    // between the values valueOf wrote and the defaults.
    Expect(const KeyTable& table, bool fromFile) : m_Table(table), m_FromFile(fromFile) {}
    // Runs when this Expect is destroyed. Any row whose key no call of row() recorded is reported
    // by name.
    ~Expect()
    {
        for (const KeyRow& r : m_Table)
            EXPECT_TRUE(m_Seen.count(r.key)) << "the reader never reads " << r.key;
    }

    // One overload per field type. Each one finds the row, checks that the reader's default
    // matches the table, and then checks the field's value.
    void operator()(const char* key, const std::string& field, const char* def)
    {
        if (const KeyRow* r = row(key, 's'))
        {
            EXPECT_STREQ(def, r->def) << key;
            EXPECT_EQ(field, expected(*r)) << key;
        }
    }
    void operator()(const char* key, int32_t field, int32_t def)
    {
        if (const KeyRow* r = row(key, 'i'))
        {
            EXPECT_EQ(def, std::atoi(r->def)) << key;
            EXPECT_EQ(field, std::atoi(expected(*r).c_str())) << key;
        }
    }
    // Exact float comparison is enough: the defaults are 0, 1 or FLT_MAX, and the file values end
    // in .25.
    void operator()(const char* key, float field, float def)
    {
        if (const KeyRow* r = row(key, 'f'))
        {
            EXPECT_EQ(def, floatOf(r->def)) << key;
            EXPECT_EQ(field, floatOf(expected(*r))) << key;
        }
    }
    void operator()(const char* key, bool field, bool def)
    {
        if (const KeyRow* r = row(key, 'b'))
        {
            EXPECT_EQ(def, std::string(r->def) == "1") << key;
            EXPECT_EQ(field, expected(*r) != "0") << key;
        }
    }
    // The field is checked against fixed numbers, -2 for the "-2.7" valueOf writes and 0 for the
    // default. These hold because LimitAxis, whose default is "0", is the only 't' row.
    void operator()(const char* key, TruncatedFloat field, int32_t def)
    {
        if (const KeyRow* r = row(key, 't'))
        {
            EXPECT_EQ(def, std::atoi(r->def)) << key;
            EXPECT_EQ(field.field, m_FromFile ? -2 : 0) << key;
        }
    }

private:
    // The key is recorded as seen before the lookup, so an unknown or mistyped key still counts
    // for the destructor's check. A row with the wrong type is reported but still returned, so its
    // value is checked as well.
    const KeyRow* row(const char* key, char type)
    {
        m_Seen.insert(key);
        for (const KeyRow& r : m_Table)
            if (std::string(r.key) == key)
            {
                EXPECT_EQ(r.type, type) << key;
                return &r;
            }
        // Returning null makes the calling overload skip its checks, so an unknown key gives just
        // this one failure.
        ADD_FAILURE() << "the reader reads the unknown key " << key;
        return nullptr;
    }
    // The row index comes back from the pointer's offset in m_Table. This holds only because r
    // always comes from row(), which returns an element of m_Table itself.
    std::string expected(const KeyRow& r) const
    {
        return m_FromFile ? valueOf(m_Table, static_cast<size_t>(&r - m_Table.data())) : r.def;
    }

    const KeyTable& m_Table;
    bool m_FromFile;
    // Names of every key the reader visited through this Expect, whatever their type or whether
    // they were known.
    std::set<std::string> m_Seen;
};

// Writes text to a temporary file named name and loads it while stdout is captured. Without
// output, anything printed fails the test; with output, the caller checks the text.
const SolvantaDef* load(const std::string& name, const std::string& text, std::string* output = nullptr)
{
    const std::string path = TestSupport::WriteTempFile(name, text);
    testing::internal::CaptureStdout();
    const SolvantaDef* def = nullptr;
    try
    {
        def = loadSolverDefinition(path);
    }
    catch (...)
    {
        // Ends the capture before the exception leaves, so no capture is left open for the next
        // load. The bad_alloc cases below rely on this, since each of them loads twice.
        testing::internal::GetCapturedStdout();
        throw;
    }
    // Read after the load returns, so the text holds exactly what the loader printed.
    const std::string printed = testing::internal::GetCapturedStdout();
    if (output)
        *output = printed;
    else
        EXPECT_EQ(printed, "");
    return def;
}

TEST(SolvantaDef, EveryKeyIsReadWithItsTypeAndDefault)
{
    // Bone2, Task2 and Force2 are missing; the flags and keys after each section are ones the
    // reader must not take: no Y or Z rotation axis keys, and the offset keys end in a comma.
    const std::string text = section("Solver", kSolverKeys) + "BonesCount=4\nTasksCount=2\nForcesCount=2\n" +
                             section("COM", kComKeys) + "Active=1\n" + section("Bone1", kBoneKeys) +
                             "[Bone3]\nName=Hand\nLimitAxis=2.7\n[Bone4]\nLimitAxis=-1e10\n" + section("Task1", kTaskKeys) +
                             "RotateDofY=1\nRotateDofZ=1\nBindBoneOffsetX=9\n" + section("Force1", kForceKeys);
    const SolvantaDef* def = load("every-key.def", text);
    ASSERT_NE(def, nullptr);
    // A copy, so the checks below read a record the test owns.
    SolvantaDef d = *def;

    // Each Expect is a temporary, so its coverage check runs at the end of its statement.
    forEachSolverKey(d, Expect(kSolverKeys, true));
    forEachComKey(d.Com, Expect(kComKeys, true));
    EXPECT_TRUE(d.ComActive);

    ASSERT_EQ(d.Bones.size(), 4u);
    forEachBoneKey(d.Bones[0], Expect(kBoneKeys, true));
    // BonesCount=4 but no [Bone2] section, so the second bone must hold every default.
    forEachBoneKey(d.Bones[1], Expect(kBoneKeys, false));
    EXPECT_EQ(d.Bones[2].Name, "Hand");
    // 2.7 truncates to 2.
    EXPECT_EQ(d.Bones[2].Limits.twistAxis, 2);
    // Beyond the integer range: the value an x86 conversion gives, an unknown axis.
    EXPECT_EQ(d.Bones[3].Limits.twistAxis, INT32_MIN);

    ASSERT_EQ(d.Tasks.size(), 2u);
    forEachTaskKey(d.Tasks[0], Expect(kTaskKeys, true));
    // The RotateDofY and RotateDofZ lines after [Task1] must leave both flags false.
    EXPECT_FALSE(d.Tasks[0].RotateDofY || d.Tasks[0].RotateDofZ);
    // No [Task2] section, so the second task must hold every default.
    forEachTaskKey(d.Tasks[1], Expect(kTaskKeys, false));

    ASSERT_EQ(d.Forces.size(), 2u);
    forEachForceKey(d.Forces[0], Expect(kForceKeys, true));
    // No [Force2] section, so the second force must hold every default.
    forEachForceKey(d.Forces[1], Expect(kForceKeys, false));
}

TEST(SolvantaDef, ANameAloneLoadsWithDefaults)
{
    const SolvantaDef* def = load("name-only.def", "[Solver]\nName=Walker\n");
    ASSERT_NE(def, nullptr);
    SolvantaDef d = *def;
    EXPECT_EQ(d.Name, "Walker");
    // The name's default is "", so clearing the name lets the defaults-only Expect pass on every
    // other key.
    d.Name.clear();
    forEachSolverKey(d, Expect(kSolverKeys, false));
    forEachComKey(d.Com, Expect(kComKeys, false));
    EXPECT_FALSE(d.ComActive);
    // No counts were given, so all three lists stay empty.
    EXPECT_TRUE(d.Bones.empty() && d.Tasks.empty() && d.Forces.empty());
}

TEST(SolvantaDef, TheCacheKeepsTheFirstRecordOfAPath)
{
    const std::string path = TestSupport::WriteTempFile("cached.def", "[Solver]\nName=First\n");
    const SolvantaDef* first = loadSolverDefinition(path);
    ASSERT_NE(first, nullptr);

    // Overwrites the same path with a different name; the second load must return the first record
    // unchanged.
    TestSupport::WriteTempFile("cached.def", "[Solver]\nName=Second\n");
    EXPECT_EQ(loadSolverDefinition(path), first);
    EXPECT_EQ(first->Name, "First");

    // The path is the key as written: another spelling of the same file reads it again.
    const std::string spelling = TestSupport::TempPath("./cached.def");
    const SolvantaDef* other = loadSolverDefinition(spelling);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(other->Name, "Second");
}

TEST(SolvantaDef, ASolverNameOrACountIsNeeded)
{
    struct Case
    {
        const char* file;
        const char* text;
        bool loads;
    };
    // Counts without a name load. A name of a single space with no counts fails, as do a file with
    // no [Solver] section and an empty file.
    const Case cases[] = {
        {"counts-only.def", "[Solver]\nForcesCount=1\n", true},
        {"no-name.def", "[Solver]\nMaxIterations=5\nName= \n", false},
        {"no-solver.def", "[COM]\nActive=1\n[Bone1]\nName=Hips\n", false},
        {"empty.def", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = TestSupport::TempPath(c.file);
        // Each case loads twice. A failed load prints its error both times, so failures are not
        // kept.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            std::string printed;
            const SolvantaDef* def = load(c.file, c.text, &printed);
            EXPECT_EQ(def != nullptr, c.loads);
            // The message names the path as TempPath spells it, so path is built from the same
            // file name.
            EXPECT_EQ(printed, c.loads ? "" : "ERROR: Unable to read Solvanta definition from: " + path + "\n");
        }
    }

    // Not cached: once the file is mended, it loads.
    EXPECT_NE(load("no-name.def", "[Solver]\nName=Mended\n"), nullptr);
}

TEST(SolvantaDef, AMissingFileIsReportedAtEveryLoad)
{
    // The "%s" in the name must come out as written in both lines of the message.
    const std::string path = TestSupport::TempPath("missing %s.def");
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(loadSolverDefinition(path), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "WARNING: Unable to read options file: " + path + ".\n" +
                      "ERROR: Unable to parse Solvanta definition from: " + path + "\n");
    }
}

TEST(SolvantaDef, CountsAboveTheCapFailWithBadAlloc)
{
    const std::string cap = std::to_string(kMaxDefinitionRecords);
    const std::string above = std::to_string(kMaxDefinitionRecords + 1);

    // BonesCount at the cap with only the last section present: every bone before it holds the
    // defaults, and the last one is named.
    const SolvantaDef* atCap = load("at-cap.def", "[Solver]\nBonesCount=" + cap + "\n[Bone" + cap + "]\nName=Last\n");
    ASSERT_NE(atCap, nullptr);
    ASSERT_EQ(atCap->Bones.size(), kMaxDefinitionRecords);
    EXPECT_EQ(atCap->Bones.back().Name, "Last");

    // A negative count, one above the cap, INT32_MIN, and INT32_MAX after a valid bone count: each
    // must throw bad_alloc instead of loading.
    const std::string failing[] = {
        "[Solver]\nName=N\nBonesCount=-1\n",
        "[Solver]\nName=N\nBonesCount=" + above + "\n",
        "[Solver]\nName=N\nTasksCount=-2147483648\n",
        "[Solver]\nName=N\nBonesCount=2\nForcesCount=2147483647\n",
    };
    for (size_t i = 0; i < sizeof failing / sizeof failing[0]; ++i)
    {
        SCOPED_TRACE(failing[i]);
        const std::string file = "count-" + std::to_string(i) + ".def";
        // Nothing is cached: the second load reads the file again and fails again.
        EXPECT_THROW(load(file, failing[i]), std::bad_alloc);
        EXPECT_THROW(load(file, failing[i]), std::bad_alloc);
    }
}

// A float written as nan or inf (or beyond the float range) gives its key's default, with one line
// per key naming section, key and file, in whatever order the keys are read.
TEST(SolvantaDef, NonFiniteFloatsGiveTheirDefaults)
{
    struct Row
    {
        const char* section;
        const char* key;
        const char* value;
        std::function<float(const SolvantaDef&)> field;
        float def;
    };
    const Row rows[] = {
        {"Solver", "PCoefficient", "inf", [](const SolvantaDef& d) { return d.PCoefficient; }, FLT_MAX},
        {"Solver", "SolutionTolerance", "-nan", [](const SolvantaDef& d) { return d.SolutionTolerance; }, FLT_MAX},
        {"Solver", "RootTargetTranslationX", "1e39",
         [](const SolvantaDef& d) { return d.RootTargetTranslationX; }, FLT_MAX},
        {"COM", "WeightX", "NAN", [](const SolvantaDef& d) { return d.Com.WeightX; }, 1.0f},
        {"Bone1", "RestTransZ", "nan", [](const SolvantaDef& d) { return d.Bones[0].RestTransZ; }, FLT_MAX},
        {"Bone1", "RestTransX", "inf", [](const SolvantaDef& d) { return d.Bones[0].RestTransX; }, FLT_MAX},
        {"Bone1", "MaxVelocity", "nan", [](const SolvantaDef& d) { return d.Bones[0].MaxVelocity; }, FLT_MAX},
        {"Bone1", "LimitAxis", "nan", [](const SolvantaDef& d) { return float(d.Bones[0].Limits.twistAxis); }, 0.0f},
        {"Bone1", "RetargetingGain", "-infinity", [](const SolvantaDef& d) { return d.Bones[0].RetargetingGain; }, 0.0f},
        {"Task1", "PositionWeightX", "nan", [](const SolvantaDef& d) { return d.Tasks[0].PositionWeightX; }, FLT_MAX},
        {"Task1", "TipOffsetY", "inf", [](const SolvantaDef& d) { return d.Tasks[0].TipOffsetY; }, 0.0f},
        {"Force1", "ForceZ", "nan", [](const SolvantaDef& d) { return d.Forces[0].ForceZ; }, FLT_MAX},
    };
    // A std::map orders the sections by name: Bone1, COM, Force1, Solver, Task1. So [Solver],
    // which holds the counts, comes after the sections it counts.
    std::map<std::string, std::string> sections = {
        {"Solver", "Name=NonFinite\nBonesCount=1\nTasksCount=1\nForcesCount=1\nMaxIterations=7\n"},
        {"Bone1", "Name=Hips\nRestTransY=2.5\n"}};
    // Each row's key is added to its own section's body, after the finite keys set above.
    for (const Row& r : rows)
        sections[r.section] += std::string(r.key) + "=" + r.value + "\n";
    std::string text;
    for (const auto& [name, body] : sections)
        text += "[" + name + "]\n" + body;

    const std::string path = TestSupport::TempPath("nonfinite.def");
    std::string printed;
    const SolvantaDef* def = load("nonfinite.def", text, &printed);
    ASSERT_NE(def, nullptr);
    // A multiset, because the warnings may come in any order but each must appear exactly once.
    std::multiset<std::string> lines, expected;
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    for (const Row& r : rows)
    {
        SCOPED_TRACE(std::string(r.section) + " " + r.key);
        // LimitAxis is compared as float(twistAxis) against 0.0f, which is its default.
        EXPECT_EQ(r.field(*def), r.def);
        expected.insert(std::string("WARNING: Not a finite number, default used: [") + r.section + "] " + r.key +
                        " in options file: " + path + ".");
    }
    EXPECT_EQ(lines, expected) << printed;
    // The finite values around them are read as ever.
    EXPECT_EQ(def->MaxIterations, 7);
    EXPECT_EQ(def->Bones[0].Name, "Hips");
    EXPECT_EQ(def->Bones[0].RestTransY, 2.5f);
}

// A definition whose reading passes the options reader's cap is refused as an unreadable one is,
// at every load: /dev/zero never ends and has no line end.
TEST(SolvantaDef, AnEndlessFileIsRefusedAtEveryLoad)
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(loadSolverDefinition("/dev/zero"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "WARNING: Options file larger than " + std::to_string(kMaxOptionsBytes) +
                      " bytes, not read: /dev/zero.\nERROR: Unable to parse Solvanta definition from: /dev/zero\n");
    }
}

} // namespace
