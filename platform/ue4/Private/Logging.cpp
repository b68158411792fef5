// Log categories, the device list and the formatted log call.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Logging/LogMacros.h"

namespace
{

// The categories and the devices each have their own mutex, so looking up a category never waits
// on a log call that is writing to devices.
struct FLogState
{
    std::mutex CategoriesMutex;
    std::vector<FLogCategoryBase*> Categories;
    std::mutex DevicesMutex;
    std::vector<FOutputDevice*> Devices;
};

// Never destroyed: categories of unloaded code unregister from static destructors.
FLogState& State()
{
    static FLogState* const Instance = new FLogState;
    return *Instance;
}

const TCHAR* VerbosityName(ELogVerbosity::Type Verbosity)
{
    switch (Verbosity)
    {
    case ELogVerbosity::NoLogging:
        return TEXT("NoLogging");
    case ELogVerbosity::Fatal:
        return TEXT("Fatal");
    case ELogVerbosity::Error:
        return TEXT("Error");
    case ELogVerbosity::Warning:
        return TEXT("Warning");
    case ELogVerbosity::Display:
        return TEXT("Display");
    case ELogVerbosity::Log:
        return TEXT("Log");
    case ELogVerbosity::Verbose:
        return TEXT("Verbose");
    case ELogVerbosity::VeryVerbose:
        return TEXT("VeryVerbose");
    }
    // Reached only by values outside the named cases, such as a raw number cast to the enum.
    return TEXT("Unknown");
}

// %s (engine text, "(null)" for null), %d and %%; anything else is copied as written and takes no
// argument, so a format the callers do not use cannot read a wrong argument.
std::wstring Format(const TCHAR* Text, va_list Args)
{
    std::wstring Out;
    for (const TCHAR* P = Text; *P != 0; ++P)
    {
        // Copies any other character as it is. For example, "%x" stays "%x" and uses no argument.
        // A '%' at the very end is also copied, because P[1] is then the terminator.
        if (*P != '%' || (P[1] != 's' && P[1] != 'd' && P[1] != '%'))
        {
            Out += *P;
            continue;
        }
        // Steps onto the specifier character, which the loop's ++P then passes.
        ++P;
        if (*P == '%')
        {
            Out += '%';
        }
        else if (*P == 's')
        {
            const TCHAR* Value = va_arg(Args, const TCHAR*);
            Out += Value != nullptr ? Value : L"(null)";
        }
        else
        {
            // %d reads an int, so callers must pass int-sized values.
            Out += std::to_wstring(va_arg(Args, int));
        }
    }
    return Out;
}

} // namespace

// Starts at whichever of the two verbosities has the smaller enum value, so the compile-time
// verbosity is a ceiling.
FLogCategoryBase::FLogCategoryBase(const TCHAR* CategoryName, ELogVerbosity::Type DefaultVerbosity,
                                   ELogVerbosity::Type InCompileTimeVerbosity)
    : Verbosity(static_cast<uint8>(std::min(DefaultVerbosity, InCompileTimeVerbosity))),
      CompileTimeVerbosity(InCompileTimeVerbosity), CategoryFName(CategoryName)
{
    FLogState& Log = State();
    std::lock_guard<std::mutex> Lock(Log.CategoriesMutex);
    // Stores a pointer, not a copy, so the destructor must remove it before the object dies.
    Log.Categories.push_back(this);
}

FLogCategoryBase::~FLogCategoryBase()
{
    FLogState& Log = State();
    std::lock_guard<std::mutex> Lock(Log.CategoriesMutex);
    // Erases every entry that points at this category, so a category that was somehow registered
    // twice still leaves nothing behind.
    Log.Categories.erase(std::remove(Log.Categories.begin(), Log.Categories.end(), this), Log.Categories.end());
}

void FLogCategoryBase::SetVerbosity(ELogVerbosity::Type NewVerbosity)
{
    // Uses the same compile-time ceiling as the constructor. A request above it is lowered to the
    // ceiling.
    Verbosity = static_cast<uint8>(std::min(NewVerbosity, CompileTimeVerbosity));
}

// Linear search under the lock. Returns the first category with a matching name, or null.
FLogCategoryBase* FindLogCategory(const FName& CategoryName)
{
    FLogState& Log = State();
    std::lock_guard<std::mutex> Lock(Log.CategoriesMutex);
    for (FLogCategoryBase* Category : Log.Categories)
    {
        if (Category->GetCategoryName() == CategoryName)
        {
            return Category;
        }
    }
    return nullptr;
}

FOutputDevice::~FOutputDevice() = default;

void FOutputDeviceRedirector::AddOutputDevice(FOutputDevice* Device)
{
    FLogState& Log = State();
    std::lock_guard<std::mutex> Lock(Log.DevicesMutex);
    // Ignores null and repeated devices, so each device gets each record only once.
    if (Device != nullptr && std::find(Log.Devices.begin(), Log.Devices.end(), Device) == Log.Devices.end())
    {
        Log.Devices.push_back(Device);
    }
}

void FOutputDeviceRedirector::RemoveOutputDevice(FOutputDevice* Device)
{
    FLogState& Log = State();
    std::lock_guard<std::mutex> Lock(Log.DevicesMutex);
    // Removing a device that was never added does nothing.
    Log.Devices.erase(std::remove(Log.Devices.begin(), Log.Devices.end(), Device), Log.Devices.end());
}

void FMsg::Logf(const ANSICHAR* File, int32 Line, const FName& Category, ELogVerbosity::Type Verbosity,
                const TCHAR* Text, ...)
{
    // The record is filled in and formatted before the device lock is taken.
    FLogRecord Record;
    Record.Category = Category;
    Record.Verbosity = Verbosity;
    Record.File = File;
    Record.Line = Line;
    // Null text leaves the message empty.
    if (Text != nullptr)
    {
        va_list Args;
        va_start(Args, Text);
        Record.Message = Format(Text, Args).c_str();
        va_end(Args);
    }

    FLogState& Log = State();
    // The lock is held while printing and while calling every device. Lines from different threads
    // therefore never mix, and no device can be removed during delivery. Serialize must not add or
    // remove devices or call Logf, because this mutex is not recursive.
    std::lock_guard<std::mutex> Lock(Log.DevicesMutex);
    // For example, category LogTemp at Warning with message "x" gives "LogTemp: Warning: x".
    const FString Shown = Category.ToString() + TEXT(": ") + VerbosityName(Verbosity) + TEXT(": ") + Record.Message;
    // Every call is printed, whatever the category's verbosity, because Logf does not check it.
    // Non-ASCII characters are printed as '?'.
    std::fprintf(stderr, "%s\n", TCHAR_TO_ANSI(*Shown));
    for (FOutputDevice* Device : Log.Devices)
    {
        Device->Serialize(Record);
    }
}
