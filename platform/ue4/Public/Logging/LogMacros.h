// Log categories with a run-time verbosity, UE_LOG, and the output devices that receive messages.
#pragma once

#include <atomic>

#include "CoreTypes.h"
#include "Containers/UnrealString.h"
#include "UObject/NameTypes.h"

namespace ELogVerbosity
{
// Lower is more severe; a category lets through every level up to its verbosity.
enum Type : uint8
{
    NoLogging = 0,
    Fatal,
    Error,
    Warning,
    Display,
    Log,
    Verbose,
    VeryVerbose,
    All = VeryVerbose
};
} // namespace ELogVerbosity

class FLogCategoryBase
{
public:
    FLogCategoryBase(const TCHAR* CategoryName, ELogVerbosity::Type DefaultVerbosity,
                     ELogVerbosity::Type CompileTimeVerbosity);
    ~FLogCategoryBase();
    FLogCategoryBase(const FLogCategoryBase&) = delete;
    FLogCategoryBase& operator=(const FLogCategoryBase&) = delete;

    bool IsSuppressed(ELogVerbosity::Type Verbosity) const { return Verbosity > GetVerbosity(); }
    ELogVerbosity::Type GetVerbosity() const { return static_cast<ELogVerbosity::Type>(Verbosity.load()); }
    // Capped at the compile-time verbosity.
    void SetVerbosity(ELogVerbosity::Type NewVerbosity);
    const FName& GetCategoryName() const { return CategoryFName; }
    ELogVerbosity::Type GetCompileTimeVerbosity() const { return CompileTimeVerbosity; }

private:
    std::atomic<uint8> Verbosity;
    const ELogVerbosity::Type CompileTimeVerbosity;
    const FName CategoryFName;
};

template <ELogVerbosity::Type InDefaultVerbosity, ELogVerbosity::Type InCompileTimeVerbosity>
class FLogCategory : public FLogCategoryBase
{
public:
    static constexpr ELogVerbosity::Type CompileTimeVerbosity = InCompileTimeVerbosity;

    explicit FLogCategory(const TCHAR* CategoryName)
        : FLogCategoryBase(CategoryName, InDefaultVerbosity, InCompileTimeVerbosity)
    {
    }
};

// Every category that exists now, by name; null when there is none.
FLogCategoryBase* FindLogCategory(const FName& CategoryName);

struct FLogRecord
{
    FName Category;
    ELogVerbosity::Type Verbosity = ELogVerbosity::Log;
    FString Message;
    FString File;
    int32 Line = 0;
};

// Receives every message that a category lets through. Serialize runs under the log lock, so
// a device must not log itself; it may be called from any thread.
class FOutputDevice
{
public:
    virtual ~FOutputDevice();
    virtual void Serialize(const FLogRecord& Record) = 0;
};

// The devices that messages go to. Standard error always gets "Category: Verbosity: Message".
struct FOutputDeviceRedirector
{
    static void AddOutputDevice(FOutputDevice* Device);
    static void RemoveOutputDevice(FOutputDevice* Device);
};

struct FMsg
{
    // Formats like printf, with %s taking engine text and %d an int; any other conversion stands
    // as written and takes no argument. Hands the message to every device.
    static void Logf(const ANSICHAR* File, int32 Line, const FName& Category, ELogVerbosity::Type Verbosity,
                     const TCHAR* Format, ...);
};

#define DECLARE_LOG_CATEGORY_EXTERN(CategoryName, DefaultVerbosity, CompileTimeVerbosity)                 \
    extern struct FLogCategory##CategoryName                                                              \
        : public FLogCategory<ELogVerbosity::DefaultVerbosity, ELogVerbosity::CompileTimeVerbosity>       \
    {                                                                                                     \
        FLogCategory##CategoryName() : FLogCategory(TEXT(#CategoryName)) {}                               \
    } CategoryName

#define DEFINE_LOG_CATEGORY(CategoryName) FLogCategory##CategoryName CategoryName

#define DEFINE_LOG_CATEGORY_STATIC(CategoryName, DefaultVerbosity, CompileTimeVerbosity)                  \
    static struct FLogCategory##CategoryName                                                              \
        : public FLogCategory<ELogVerbosity::DefaultVerbosity, ELogVerbosity::CompileTimeVerbosity>       \
    {                                                                                                     \
        FLogCategory##CategoryName() : FLogCategory(TEXT(#CategoryName)) {}                               \
    } CategoryName

// The arguments are evaluated only when the message is let through.
#define UE_LOG(CategoryName, Verbosity, Format, ...)                                                      \
    do                                                                                                    \
    {                                                                                                     \
        if (ELogVerbosity::Verbosity <= decltype(CategoryName)::CompileTimeVerbosity &&                   \
            !CategoryName.IsSuppressed(ELogVerbosity::Verbosity))                                         \
        {                                                                                                 \
            FMsg::Logf(__FILE__, __LINE__, CategoryName.GetCategoryName(), ELogVerbosity::Verbosity,      \
                       Format, ##__VA_ARGS__);                                                            \
        }                                                                                                 \
    } while (false)
