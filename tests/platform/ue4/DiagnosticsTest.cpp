// Checks, the allocator and logging: the replaceable handler, refused allocations, verbosity, sinks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "CoreMinimal.h"
#include "UE4TestSupport.h"

// Default verbosity Warning, compile-time limit All.
DEFINE_LOG_CATEGORY_STATIC(LogStandInDefault, Warning, All);
// Default verbosity Log, compile-time limit Warning, so the category starts at Warning.
DEFINE_LOG_CATEGORY_STATIC(LogStandInCapped, Log, Warning);

namespace
{

// A handler that returns instead of stopping.
void ReturningHandler(const ANSICHAR*, const ANSICHAR*, int32) {}

} // namespace

TEST(UE4Check, FailedCheckReachesTheInstalledHandlerWithItsText)
{
    int Value = 3;
    // A check that holds does nothing.
    check(Value == 3);
    try
    {
        FThrowingChecks Checks;
        check(Value == 4);
        // Reached only if a failed check returned.
        FAIL() << "a failed check went on";
    }
    catch (const FCheckFailure& Failure)
    {
        // Expr holds the condition's source text, File includes this file's name and Line is
        // positive.
        EXPECT_EQ(Failure.Expr, "Value == 4");
        EXPECT_NE(Failure.File.find("DiagnosticsTest.cpp"), std::string::npos);
        EXPECT_GT(Failure.Line, 0);
    }
}

TEST(UE4CheckDeathTest, DefaultHandlerReportsAndAHandlerThatReturnsStillStops)
{
    // The default handler prints the condition, file and line, then ends the process. Each death
    // test runs in a child, so the handler installed below does not reach the parent.
    EXPECT_DEATH(FDebug::CheckFailed("1 == 2", "Node.cpp", 7), "Assertion failed: 1 == 2 \\[File:Node.cpp\\] \\[Line: 7\\]");
    // Even when the installed handler returns, a failed check still ends the process.
    EXPECT_DEATH(
        {
            FDebug::SetCheckFailureHandler(&ReturningHandler);
            check(false);
        },
        "");
}

TEST(UE4Memory, AllocationsAreAlignedCountedAndCanBeRefused)
{
    const int64 LiveBefore = FMemory::GetLiveAllocationCount();
    void* Default = FMemory::Malloc(24);
    void* Wide = FMemory::Malloc(3, 64);
    // A zero-byte request still returns a non-null pointer that counts as live.
    void* Empty = FMemory::Malloc(0);
    ASSERT_NE(Default, nullptr);
    ASSERT_NE(Wide, nullptr);
    ASSERT_NE(Empty, nullptr);
    // The default alignment is at least 16; a requested 64 is honoured.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Default) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Wide) % 64, 0u);
    EXPECT_EQ(FMemory::GetLiveAllocationCount(), LiveBefore + 3);
    FMemory::Free(Default);
    FMemory::Free(Wide);
    FMemory::Free(Empty);
    // Freeing null is accepted and does not change the live count.
    FMemory::Free(nullptr);
    EXPECT_EQ(FMemory::GetLiveAllocationCount(), LiveBefore);

    // The hook refuses requests of exactly 100 bytes; a refused request is not counted, and
    // passing null removes the hook.
    FMemory::SetFailureHook([](SIZE_T Count) { return Count == 100; });
    EXPECT_EQ(FMemory::Malloc(100), nullptr);
    void* Other = FMemory::Malloc(99);
    EXPECT_NE(Other, nullptr);
    FMemory::Free(Other);
    FMemory::SetFailureHook(nullptr);
    EXPECT_EQ(FMemory::GetLiveAllocationCount(), LiveBefore);

    FThrowingChecks Checks;
    // An alignment of 24 is refused by a check.
    EXPECT_THROW(FMemory::Malloc(8, 24), FCheckFailure);
}

TEST(UE4Log, CategoryLetsThroughUpToItsVerbosityAndTheSinkGetsTheWholeRecord)
{
    FLogCapture Capture;
    EXPECT_EQ(LogStandInDefault.GetVerbosity(), ELogVerbosity::Warning);
    const FString Segment(TEXT("Head"));
    // The expected line is that of the UE_LOG call just below.
    const int Line = __LINE__ + 1;
    UE_LOG(LogStandInDefault, Error, TEXT("Unknown parent joint %s for joint %s"), TEXT("Neck"), *Segment);
    UE_LOG(LogStandInDefault, Warning, TEXT("warning %d"), 2);
    // Log is below the category's Warning, so nothing is recorded.
    UE_LOG(LogStandInDefault, Log, TEXT("not let through"));

    const TArray<FLogRecord> Records = Capture.GetRecords();
    ASSERT_EQ(Records.Num(), 2);
    EXPECT_EQ(Records[0].Category, FName(TEXT("LogStandInDefault")));
    EXPECT_EQ(Records[0].Verbosity, ELogVerbosity::Error);
    EXPECT_STREQ(*Records[0].Message, TEXT("Unknown parent joint Neck for joint Head"));
    EXPECT_NE(std::string(TCHAR_TO_ANSI(*Records[0].File)).find("DiagnosticsTest.cpp"), std::string::npos);
    EXPECT_EQ(Records[0].Line, Line);
    EXPECT_STREQ(*Records[1].Message, TEXT("warning 2"));
}

TEST(UE4Log, MessagesFormatTextAndIntegersAndLeaveOtherConversionsAsWritten)
{
    FLogCapture Capture;
    // A null %s prints "(null)", and %% gives a single %.
    UE_LOG(LogStandInDefault, Error, TEXT("%s|%d|%%|%s"), TEXT("Hips"), -12, static_cast<const TCHAR*>(nullptr));
    // Nothing but %s and %d takes an argument: the %f, %x and the lone % at the end stand.
    UE_LOG(LogStandInDefault, Error, TEXT("%f %x %5s %s %"), TEXT("kept"));
    // A % at the end of the text stays as written.
    UE_LOG(LogStandInDefault, Error, TEXT("100%"));
    EXPECT_EQ(Capture.GetMessages(),
              (TArray<FString>{TEXT("Hips|-12|%|(null)"), TEXT("%f %x %5s kept %"), TEXT("100%")}));
}

TEST(UE4Log, SilencedCategoryEvaluatesNoArgumentAndVerbosityIsCappedAtCompileTime)
{
    FLogCapture Capture;
    int Evaluated = 0;
    const auto Count = [&Evaluated] {
        ++Evaluated;
        return 1;
    };
    LogStandInDefault.SetVerbosity(ELogVerbosity::Fatal);
    // At Fatal, Error is filtered out before the arguments are evaluated, so Count runs only for
    // the second call.
    UE_LOG(LogStandInDefault, Error, TEXT("%d"), Count());
    LogStandInDefault.SetVerbosity(ELogVerbosity::Warning);
    UE_LOG(LogStandInDefault, Error, TEXT("%d"), Count());
    EXPECT_EQ(Evaluated, 1);
    EXPECT_EQ(Capture.GetMessages(), TArray<FString>{TEXT("1")});

    // Default Log, compile-time Warning: starts at Warning and cannot be raised past it.
    EXPECT_EQ(LogStandInCapped.GetVerbosity(), ELogVerbosity::Warning);
    LogStandInCapped.SetVerbosity(ELogVerbosity::All);
    // SetVerbosity clamps to the compile-time limit of Warning.
    EXPECT_EQ(LogStandInCapped.GetVerbosity(), ELogVerbosity::Warning);
    UE_LOG(LogStandInCapped, Log, TEXT("never"));
    // The Log message on the capped category is dropped, so the count stays at 1.
    EXPECT_EQ(Capture.GetRecords().Num(), 1);

    EXPECT_EQ(FindLogCategory(FName(TEXT("LogStandInDefault"))), &LogStandInDefault);
    EXPECT_EQ(FindLogCategory(FName(TEXT("LogNoSuchCategory"))), nullptr);
}

TEST(UE4Log, CapturesFromManyThreadsLoseNothing)
{
    constexpr int Threads = 6;
    constexpr int PerThread = 100;
    FLogCapture Capture;
    {
        // Two captures alive at the same time each receive every record.
        FLogCapture Other;
        std::vector<std::thread> Workers;
        for (int T = 0; T < Threads; ++T)
        {
            Workers.emplace_back([T] {
                for (int N = 0; N < PerThread; ++N)
                {
                    UE_LOG(LogStandInDefault, Error, TEXT("%d/%d"), T, N);
                }
            });
        }
        for (std::thread& Worker : Workers)
        {
            Worker.join();
        }
        // Six threads each logging 100 records give 600, with none lost.
        EXPECT_EQ(Other.GetRecords().Num(), Threads * PerThread);
    }
    // The outer capture also kept all 600 after the inner one was destroyed.
    EXPECT_EQ(Capture.GetRecords().Num(), Threads * PerThread);
    // Clear forgets what came before; the capture goes on receiving.
    Capture.Clear();
    UE_LOG(LogStandInDefault, Error, TEXT("after"));
    EXPECT_EQ(Capture.GetMessages(), TArray<FString>{TEXT("after")});
}
