// The solver definition record, read from its INI-like file and cached by path for the run.
#include "SolvantaDef.h"

#include <cstdio>
#include <map>
#include <memory>
#include <new>

namespace
{

// Ignores the key and stores the default, so a record that was never read holds the same values as
// one read from a file without any of its keys.
struct AssignDefault
{
    void operator()(const char*, std::string& field, const char* def) const { field = def; }
    // T is deduced from both the field and the default, so the default must have the field's exact
    // type.
    template <class T>
    void operator()(const char*, T& field, T def) const
    {
        field = def;
    }
    void operator()(const char*, TruncatedFloat field, int32_t def) const { field.field = def; }
};

// Toward zero; a value outside the 32-bit range (or not a number) gives the minimum, as the
// processor's own conversion does, which the twist axis treats like any other unknown value.
int32_t truncateToInt(float value)
{
    // The negated test also catches nan. The upper bound is exclusive because 2^31 does not fit.
    // For example, 3e9 gives INT32_MIN and -2.7 gives -2.
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Writes every field, so an absent key sets the field back to its default rather than keeping its
// earlier value.
struct ReadKey
{
    const OptionsFile& options;
    const char* section;

    void operator()(const char* key, std::string& field, const char* def) const
    {
        field = options.getString(section, key, def);
    }
    void operator()(const char* key, int32_t& field, int32_t def) const
    {
        field = options.getInt(section, key, def);
    }
    void operator()(const char* key, float& field, float def) const
    {
        field = options.getFloat(section, key, def);
    }
    void operator()(const char* key, bool& field, bool def) const
    {
        field = options.getBool(section, key, def);
    }
    void operator()(const char* key, TruncatedFloat field, int32_t def) const
    {
        // Read as a float, so "1e3" gives 1000, where getInt would stop at the e and give 1.
        field.field = truncateToInt(options.getFloat(section, key, static_cast<float>(def)));
    }
};

// The bad_alloc is not caught in this file, so it leaves loadSolverDefinition.
uint32_t checkedCount(int32_t count)
{
    // A negative count reads as a huge unsigned one and lands here too.
    const uint32_t size = static_cast<uint32_t>(count);
    if (size > kMaxDefinitionRecords)
        throw std::bad_alloc();
    return size;
}

// Sections are numbered from 1: a count of 3 reads [Bone1] to [Bone3] into records 0 to 2. A
// missing section leaves its record at the defaults, and the reader's result is ignored. The count
// is returned as read.
template <class Record, class Reader>
int32_t readNumbered(std::vector<Record>& records, const OptionsFile& options, const char* countKey,
                     const char* sectionWord, Reader read)
{
    const int32_t count = options.getInt("Solver", countKey, 0);
    records.resize(checkedCount(count));
    for (size_t k = 1; k <= records.size(); ++k)
        read(records[k - 1], options, (sectionWord + std::to_string(k)).c_str());
    return count;
}

// Entries are never removed, so pointers handed out stay valid for the whole run.
std::map<std::string, std::unique_ptr<SolvantaDef>>& definitionCache()
{
    static std::map<std::string, std::unique_ptr<SolvantaDef>> cache;
    return cache;
}

} // namespace

ComDef::ComDef() { forEachComKey(*this, AssignDefault{}); }
BoneDef::BoneDef() { forEachBoneKey(*this, AssignDefault{}); }
TaskDef::TaskDef() { forEachTaskKey(*this, AssignDefault{}); }
ForceDef::ForceDef() { forEachForceKey(*this, AssignDefault{}); }

SolvantaDef::SolvantaDef() : ComActive(false)
{
    forEachSolverKey(*this, AssignDefault{});
}

// True only when the section's Name changed the name the record held before; an absent Name gives
// false.
bool readBoneDef(BoneDef& bone, const OptionsFile& options, const char* section)
{
    const std::string before = bone.Name;
    forEachBoneKey(bone, ReadKey{options, section});
    return bone.Name != before;
}

bool readTaskDef(TaskDef& task, const OptionsFile& options, const char* section)
{
    const std::string before = task.Name;
    forEachTaskKey(task, ReadKey{options, section});
    return task.Name != before;
}

void readForceDef(ForceDef& force, const OptionsFile& options, const char* section)
{
    forEachForceKey(force, ReadKey{options, section});
}

void readComDef(ComDef& com, const OptionsFile& options, const char* section)
{
    forEachComKey(com, ReadKey{options, section});
}

bool readSolverSection(SolvantaDef& def, const OptionsFile& options)
{
    forEachSolverKey(def, ReadKey{options, "Solver"});
    def.ComActive = options.getBool("COM", "Active", false);
    readComDef(def.Com, options, "COM");

    const int32_t bones = readNumbered(def.Bones, options, "BonesCount", "Bone", readBoneDef);
    const int32_t tasks = readNumbered(def.Tasks, options, "TasksCount", "Task", readTaskDef);
    const int32_t forces = readNumbered(def.Forces, options, "ForcesCount", "Force", readForceDef);

    // A file with no solver name and only zero counts is not taken as a solver definition.
    return !def.Name.empty() || bones != 0 || tasks != 0 || forces != 0;
}

// The cache is keyed by the path string exactly as given. Failed loads are not cached, so each
// later call tries the file again and reports the failure again. The caller borrows the pointer,
// and the cache owns it.
const SolvantaDef* loadSolverDefinition(const std::string& path)
{
    auto& cache = definitionCache();
    const auto cached = cache.find(path);
    if (cached != cache.end())
        return cached->second.get();

    OptionsFile options;
    if (!options.load(path))
    {
        std::printf("ERROR: Unable to parse Solvanta definition from: %s\n", path.c_str());
        return nullptr;
    }

    std::unique_ptr<SolvantaDef> def(new (std::nothrow) SolvantaDef);
    if (!def)
    {
        std::printf("ERROR: Unable to allocate memory for SolvantaDef\n");
        return nullptr;
    }

    if (!readSolverSection(*def, options))
    {
        std::printf("ERROR: Unable to read Solvanta definition from: %s\n", path.c_str());
        // The unique_ptr frees the partly read definition here.
        return nullptr;
    }

    const SolvantaDef* result = def.get();
    cache.emplace(path, std::move(def));
    return result;
}
