// The solver settings file: the solver's section, then one section per segment and per task.
#include <cstdio>
#include <cstring>

#include "BalanceTask.h"
#include "PositionTask.h"
#include "SegmentO.h"
#include "SettingsFormat.h"
#include "Solver.h"

namespace Zel
{

namespace
{

const char kSeparator[] = "----------------------------------------------------";
static_assert(sizeof(kSeparator) == 53, "the separator line is 52 hyphens");

// One open of the file; every write to a file that did not open, or that fails, is dropped.
class SettingsFile
{
public:
    // A null path gives no file, so every write through this object is dropped.
    SettingsFile(const char* path, const char* mode) : m_File(path ? std::fopen(path, mode) : nullptr) {}
    ~SettingsFile()
    {
        if (m_File)
            std::fclose(m_File);
    }
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    void text(const char* s)
    {
        if (m_File)
            std::fputs(s, m_File);
    }
    void endLine() { text("\n"); }
    void number(float v)
    {
        char buffer[32];
        // float promotes to double for formatSettingsNumber. The buffer bounds the output, and a
        // longer result is cut short.
        formatSettingsNumber(v, buffer, sizeof buffer);
        text(buffer);
    }
    void count(uint32_t v)
    {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%u", v);
        text(buffer);
    }
    void signedCount(int32_t v)
    {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%d", v);
        text(buffer);
    }

    void line(const char* label, const char* value)
    {
        text(label);
        text(value);
        endLine();
    }
    void line(const char* label, float v)
    {
        text(label);
        number(v);
        endLine();
    }
    void flags(const char* label, bool x)
    {
        text(label);
        text(x ? "1" : "0");
        endLine();
    }
    void flags(const char* label, bool x, bool y, bool z)
    {
        text(label);
        text(x ? "1" : "0");
        text(y ? " 1" : " 0");
        text(z ? " 1" : " 0");
        endLine();
    }
    void numbers(const char* label, const float* v, uint32_t n)
    {
        text(label);
        for (uint32_t i = 0; i < n; ++i)
        {
            if (i)
                text(" ");
            number(v[i]);
        }
        endLine();
    }
    // Stores all four lanes to an aligned array and writes the first three, so w is left out.
    void vector3(const char* label, Vec4 v)
    {
        alignas(16) float f[4];
        _mm_store_ps(f, v);
        numbers(label, f, 3);
    }
    void range(const char* label, float min, float max)
    {
        text(label);
        number(min);
        text(" max=");
        number(max);
        endLine();
    }
    // Writes the hyphen line followed by a newline.
    void separator() { line(kSeparator, ""); }
    // The break between the parts of the file: an empty line and two separators.
    void partBreak()
    {
        endLine();
        separator();
        separator();
    }
    // Writes, for example, "[Bone 3]". A negative index omits the number, giving "[CoM Task]".
    void header(const char* name, int32_t index)
    {
        text("[");
        text(name);
        if (index >= 0)
        {
            text(" ");
            signedCount(index);
        }
        text("]");
        endLine();
    }

private:
    std::FILE* m_File;
};

} // namespace

uint32_t formatSettingsNumber(double value, char* out, uint32_t size)
{
    // With no room, nothing is written and 0 is returned.
    if (!out || size == 0)
        return 0;
    char plain[40];
    const int n = std::snprintf(plain, sizeof plain, "%g", value);
    if (n < 0)
    {
        // A formatting error yields an empty string.
        out[0] = 0;
        return 0;
    }
    // Widen the exponent to three digits: "1e-05" becomes "1e-005".
    char wide[48];
    const char* e = std::strchr(plain, 'e');
    if (e && (e[1] == '+' || e[1] == '-'))
    {
        // The kept prefix runs through the exponent sign. For "1e-05", the 'e' is at index 1, so
        // "1e-" is copied. The two digits "05" get one leading '0', giving "1e-005".
        const size_t mantissa = static_cast<size_t>(e - plain) + 2;
        const char* digits = e + 2;
        const size_t digitCount = std::strlen(digits);
        std::memcpy(wide, plain, mantissa);
        size_t w = mantissa;
        // An exponent that already has three digits gets no padding.
        for (size_t i = digitCount; i < 3; ++i)
            wide[w++] = '0';
        std::memcpy(wide + w, digits, digitCount + 1);
    }
    else
    {
        // With no exponent the text is copied with its terminator, for example "0.25".
        std::memcpy(wide, plain, static_cast<size_t>(n) + 1);
    }
    const size_t length = std::strlen(wide);
    // The output is cut to size - 1 characters. For example, "1e-005" into size 4 gives "1e-", and
    // 3 is returned.
    const size_t kept = length < size ? length : size - 1;
    std::memcpy(out, wide, kept);
    out[kept] = 0;
    return static_cast<uint32_t>(kept);
}

void Segment::dump(const char* path) const
{
    // Opened for append, so this section lands after the header that dumpSettings has just
    // written.
    SettingsFile f(path, "a");
    f.line("Name=", getName());
    if (m_pParent)
        f.line("Parent Name=", m_pParent->getName());
    else
        f.line("Parent Name=", "None");
    f.vector3("Rest Translation=", m_RestTranslation);
    alignas(16) float rest[4];
    _mm_store_ps(rest, m_RestOrientation);
    f.numbers("Rest Orientation=", rest, 4);
    f.flags("Active=", m_Active);
    f.flags("Active DOF=", m_RotationDOF[0], m_RotationDOF[1], m_RotationDOF[2]);
    f.flags("Active translation DOF=", m_TranslationDOF[0], m_TranslationDOF[1], m_TranslationDOF[2]);
    f.flags("Translational=", m_Translational);
    // The six weights are written as a rotation triple and a stretch triple.
    f.numbers("Weight=", m_Weights, 3);
    f.numbers("Stretch weight=", m_Weights + 3, 3);
    f.line("Mass=", m_Mass);
    f.line("Max Velocity=", m_MaxVelocity);
    // This includes shadow pose, since isRetargeting is true under either flag.
    f.flags("Enable retargetting=", isRetargeting());
    f.line("Retargeting gaint=", m_RetargetingGain);
    f.flags("Enable limits=", m_LimitsEnabled);
    f.flags("Enable stretch limits=", isStretchLimitsEnabled());
    f.line("Limits gain=", m_LimitsGain);
    f.flags("Enforce limits=", m_LimitsEnforced);
    f.flags("Enforce stretch limits=", m_StretchLimitsEnforced);
    // Each range line reads "min=<a> max=<b>". Roll is in radians, as stored.
    f.range("Limits x min=", m_Limits[0], m_Limits[1]);
    f.range("Limits y min=", m_Limits[2], m_Limits[3]);
    f.range("Limits z min=", m_Limits[4], m_Limits[5]);
    f.range("Limits roll min=", m_Limits[6], m_Limits[7]);
    // Three lines share one label, for x, y and z in order.
    for (uint32_t axis = 0; axis < 3; ++axis)
        f.range("Stretch limits min=", m_StretchLimits[2 * axis], m_StretchLimits[2 * axis + 1]);
    f.separator();
}

void Task::dump(const char* path) const
{
    SettingsFile f(path, "a");
    f.line("Bone attached to=", m_pSegment ? m_pSegment->getName() : "");
    // Any task that is not a PositionTask is written as an orientation task.
    const auto* position = dynamic_cast<const PositionTask*>(this);
    f.line("Task type=", position ? "Position" : "Orientation");
    if (position)
    {
        f.flags("Force task=", position->isForceTask());
        f.flags("Balance Task=", position->isBalanceTask());
        f.flags("Pole Vector=", position->isPoleVector());
    }
    f.flags("Active=", m_Active);
    f.flags("Active DOF=", m_AxisActive[0], m_AxisActive[1], m_AxisActive[2]);
    f.text("Depth=");
    // The depth is written unsigned, whatever type m_Depth has.
    f.count(static_cast<uint32_t>(m_Depth));
    f.endLine();
    f.numbers("Weight=", m_AxisWeight, 3);
    f.numbers("Precision=", m_AxisPrecision, 3);
}

void Solver::dumpSettings(const char* path) const
{
    {
        // "w" truncates the file, so each dump starts afresh. The block closes the file before the
        // appends below reopen it.
        SettingsFile f(path, "w");
        f.text("Number of Bones=");
        f.count(m_Segments.count());
        f.endLine();
        f.text("Number of Tasks=");
        // The count includes the balance task, which has its own section apart from the numbered
        // tasks.
        f.signedCount(static_cast<int32_t>(m_Tasks.count() + (m_pBalanceTask ? 1 : 0)));
        f.endLine();
        f.line("Solution Tolerance=", m_SolutionTolerance);
        f.flags("Translate Root=", m_TranslateRoot);
        f.line("Root Translation Weight=", m_TranslationWeightFactor);
        f.vector3("Root Target Translation=", m_RootTargetTranslation);
        // Indices 3 to 5 are the translation flags. A non-translational or missing root writes all
        // zeros.
        if (m_pRoot && m_pRoot->isTranslational())
            f.flags("Root Translation DOF=", m_pRoot->isDOFActive(3), m_pRoot->isDOFActive(4), m_pRoot->isDOFActive(5));
        else
            f.flags("Root Translation DOF=", false, false, false);
        f.flags("Enable Root Target Translation=", m_EnableRootTargetTranslation);
        f.line("Moments Weight=", m_MomentsWeight);
        f.line("Total Figure Mass=", m_TotalMass);
        f.flags("Use default ZMP=", m_UseDefaultZMP);
        f.vector3("ZMP=", m_ZMP);
        f.flags("Rescale tasks=", m_RescaleTasks);
        // Gains and precisions are written divided by the solver's scale constants; the secondary
        // precision is written as the constant over the stored value.
        f.line("Limits gain=", m_LimitsGain / kGainScale);
        f.line("Solver retargetting gain=", m_RetargetingGain / kGainScale);
        f.line("Solver task precision=", m_TaskPrecisionNumerator / kPrecisionScale);
        f.line("Secondary task weight=", m_SecondaryTaskWeight / kSecondaryWeightScale);
        f.line("Secondary Task Precision=", kSecondaryPrecisionScale / m_SecondaryTaskPrecision);
        f.line("P coefficient=", m_PCoefficient);
        f.partBreak();
    }
    // Each section is appended by its owner: the header must be in the file before it.
    for (uint32_t i = 0; i < m_Segments.count(); ++i)
    {
        // The temporary closes at the end of the statement, so the header reaches the file before
        // the segment opens it again.
        SettingsFile(path, "a").header("Bone", static_cast<int32_t>(i));
        m_Segments[i].dump(path);
    }
    // Separates the bone sections from the task sections.
    SettingsFile(path, "a").partBreak();
    if (m_pBalanceTask)
    {
        // The balance task comes first with an unnumbered header. The numbered tasks that follow
        // still start at 0.
        SettingsFile(path, "a").header("CoM Task", -1);
        m_pBalanceTask->dump(path);
    }
    for (uint32_t i = 0; i < m_Tasks.count(); ++i)
    {
        SettingsFile(path, "a").header("Task", static_cast<int32_t>(i));
        m_Tasks[i]->dump(path);
    }
}

} // namespace Zel
