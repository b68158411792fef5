// Log categories, the device list and the formatted log call.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "Logging.h"

namespace
{

// Two registries with a mutex each, so looking up categories and dispatching log records never
// wait on each other. Both hold raw pointers that their owners add and remove themselves.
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

} // namespace

// Values outside the listed levels give "Unknown" instead of failing.
const TCHAR* ToString(ELogVerbosity::Type Verbosity)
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
    return TEXT("Unknown");
}

// The starting level is the smaller of the default and the compile-time level. With the engine's
// ordering, Fatal < Error < Warning < Display < Log < Verbose, a default of Log with compile-time
// Warning stores Warning.
FLogCategoryBase::FLogCategoryBase(const TCHAR* CategoryName, ELogVerbosity::Type DefaultVerbosity,
                                   ELogVerbosity::Type InCompileTimeVerbosity)
    : Verbosity(static_cast<uint8>(std::min(DefaultVerbosity, InCompileTimeVerbosity))),
      CompileTimeVerbosity(InCompileTimeVerbosity), CategoryFName(CategoryName)
{
    FLogState& Log = State();
    std::lock_guard<std::mutex> Lock(Log.CategoriesMutex);
    // The registry keeps the raw pointer, so the destructor must take it out again before the
    // object goes away.
    Log.Categories.push_back(this);
}

FLogCategoryBase::~FLogCategoryBase()
{
    FLogState& Log = State();
    std::lock_guard<std::mutex> Lock(Log.CategoriesMutex);
    Log.Categories.erase(std::remove(Log.Categories.begin(), Log.Categories.end(), this), Log.Categories.end());
}

void FLogCategoryBase::SetVerbosity(ELogVerbosity::Type NewVerbosity)
{
    // Clamped like the constructor, so a category can never be set more verbose than its
    // compile-time level.
    Verbosity = static_cast<uint8>(std::min(NewVerbosity, CompileTimeVerbosity));
}

// Linear search under the lock; the first registered category with an equal name wins, and null
// means none matched.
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
    // Null and already listed devices are ignored, so each device gets each record once.
    if (Device != nullptr && std::find(Log.Devices.begin(), Log.Devices.end(), Device) == Log.Devices.end())
    {
        Log.Devices.push_back(Device);
    }
}

void FOutputDeviceRedirector::RemoveOutputDevice(FOutputDevice* Device)
{
    FLogState& Log = State();
    std::lock_guard<std::mutex> Lock(Log.DevicesMutex);
    // Removing a device that is not listed does nothing.
    Log.Devices.erase(std::remove(Log.Devices.begin(), Log.Devices.end(), Device), Log.Devices.end());
}

FLogCapture::FLogCapture()
{
    // A capture is listed for exactly its lifetime, from construction to destruction.
    FOutputDeviceRedirector::AddOutputDevice(this);
}

FLogCapture::~FLogCapture()
{
    FOutputDeviceRedirector::RemoveOutputDevice(this);
}

// Records has its own mutex because Logf may call this from any thread while a reader copies or
// clears the list.
void FLogCapture::Serialize(const FLogRecord& Record)
{
    std::lock_guard<std::mutex> Lock(Mutex);
    Records.Add(Record);
}

TArray<FLogRecord> FLogCapture::GetRecords() const
{
    std::lock_guard<std::mutex> Lock(Mutex);
    // Returns a copy, so the caller reads it without holding the lock.
    return Records;
}

TArray<FString> FLogCapture::GetMessages() const
{
    std::lock_guard<std::mutex> Lock(Mutex);
    TArray<FString> Messages;
    for (const FLogRecord& Record : Records)
    {
        Messages.Add(Record.Message);
    }
    return Messages;
}

void FLogCapture::Clear()
{
    std::lock_guard<std::mutex> Lock(Mutex);
    Records.Empty();
}

// The message is formatted before the device lock is taken, so formatting does not hold up other
// threads.
void FMsg::Logf(const ANSICHAR* File, int32 Line, const FName& Category, ELogVerbosity::Type Verbosity,
                const TCHAR* Format, ...)
{
    FLogRecord Record;
    Record.Category = Category;
    Record.Verbosity = Verbosity;
    Record.File = File;
    Record.Line = Line;
    va_list Args;
    va_start(Args, Format);
    Record.Message = FormatTextV(Format, Args);
    va_end(Args);

    FLogState& Log = State();
    // Holding the device lock for the stderr line and every Serialize call keeps each record whole
    // and keeps the list fixed while it is walked. For that reason a device's Serialize must not
    // add or remove devices.
    std::lock_guard<std::mutex> Lock(Log.DevicesMutex);
    const FString Text = Category.ToString() + TEXT(": ") + ToString(Verbosity) + TEXT(": ") + Record.Message;
    // Every record reaches stderr as "Category: Verbosity: message", whatever devices are listed
    // and whatever its level.
    std::fprintf(stderr, "%s\n", TCHAR_TO_ANSI(*Text));
    for (FOutputDevice* Device : Log.Devices)
    {
        Device->Serialize(Record);
    }
}
