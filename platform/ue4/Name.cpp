// The process-wide name table behind FName.
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "NameTypes.h"

namespace
{

// Spellings is a deque, so appending never moves the strings already stored. ByFolded maps each
// lowercase form to the index of the spelling that first used it.
struct FNameTable
{
    std::mutex Mutex;
    std::deque<std::wstring> Spellings;               // by index; the first spelling added
    std::unordered_map<std::wstring, int32> ByFolded; // case-folded text to index

    FNameTable()
    {
        // Index 0 is None; empty text and every casing of "none" map to it.
        Spellings.emplace_back(L"None");
        ByFolded.emplace(L"", 0);
        ByFolded.emplace(L"none", 0);
    }
};

// Never destroyed, so names stay readable from static destructors.
FNameTable& Table()
{
    static FNameTable* const Instance = new FNameTable;
    return *Instance;
}

// Names compare without regard to ASCII case, and the first spelling wins. FName(L"Bone") and then
// FName(L"BONE") both give the same index, and ToString gives "Bone".
int32 FindOrAdd(const TCHAR* Text)
{
    // Null text is treated as empty, so it gives index 0.
    std::wstring Folded = Text != nullptr ? Text : L"";
    for (TCHAR& C : Folded)
    {
        C = ToLowerAscii(C);
    }
    FNameTable& Names = Table();
    std::lock_guard<std::mutex> Lock(Names.Mutex);
    const auto Found = Names.ByFolded.find(Folded);
    if (Found != Names.ByFolded.end())
    {
        return Found->second;
    }
    // The new index is the count before appending, so it matches the slot where the spelling
    // lands.
    const int32 Index = static_cast<int32>(Names.Spellings.size());
    Names.Spellings.emplace_back(Text);
    Names.ByFolded.emplace(std::move(Folded), Index);
    return Index;
}

} // namespace

FName::FName(const TCHAR* Name) : Index(FindOrAdd(Name)) {}

FName::FName(const ANSICHAR* Name) : Index(FindOrAdd(FANSIToTCHAR(Name).Get())) {}

FString FName::ToString() const
{
    FNameTable& Names = Table();
    // Locked because another thread may be appending to the table at the same time.
    std::lock_guard<std::mutex> Lock(Names.Mutex);
    return FString(Names.Spellings[static_cast<SIZE_T>(Index)].c_str());
}
