// Test helpers for code on the stand-in engine layer: printing engine values, comparing poses,
// a check handler that throws so that a failed check can be expected, and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "CoreMinimal.h"
#include "Logging/LogMacros.h"

inline void PrintTo(const FString& Value, std::ostream* Out)
{
    *Out << '"' << TCHAR_TO_ANSI(*Value) << '"';
}

inline void PrintTo(const FName& Value, std::ostream* Out)
{
    *Out << TCHAR_TO_ANSI(*Value.ToString());
}

inline void PrintTo(const FVector& V, std::ostream* Out)
{
    *Out << '(' << V.X << ", " << V.Y << ", " << V.Z << ')';
}

inline void PrintTo(const FQuat& Q, std::ostream* Out)
{
    *Out << '(' << Q.X << ", " << Q.Y << ", " << Q.Z << ", " << Q.W << ')';
}

inline void PrintTo(const FTransform& T, std::ostream* Out)
{
    *Out << "{R ";
    PrintTo(T.GetRotation(), Out);
    *Out << " T ";
    PrintTo(T.GetTranslation(), Out);
    *Out << " S ";
    PrintTo(T.GetScale3D(), Out);
    *Out << '}';
}

// Rotations compare up to sign (q and -q are one rotation).
inline testing::AssertionResult TransformsNear(const FTransform& Actual, const FTransform& Expected,
                                               float Tolerance = 1e-5f)
{
    if (Actual.Equals(Expected, Tolerance))
    {
        return testing::AssertionSuccess();
    }
    std::ostringstream Text;
    PrintTo(Actual, &Text);
    Text << " is not within " << Tolerance << " of ";
    PrintTo(Expected, &Text);
    return testing::AssertionFailure() << Text.str();
}

// Every component the same to the bit, so signs of zero count too.
inline testing::AssertionResult TransformsIdentical(const FTransform& Actual, const FTransform& Expected)
{
    const FQuat A = Actual.GetRotation();
    const FQuat B = Expected.GetRotation();
    const FVector At = Actual.GetTranslation();
    const FVector Bt = Expected.GetTranslation();
    const FVector As = Actual.GetScale3D();
    const FVector Bs = Expected.GetScale3D();
    const float Left[] = {A.X, A.Y, A.Z, A.W, At.X, At.Y, At.Z, As.X, As.Y, As.Z};
    const float Right[] = {B.X, B.Y, B.Z, B.W, Bt.X, Bt.Y, Bt.Z, Bs.X, Bs.Y, Bs.Z};
    if (std::memcmp(Left, Right, sizeof(Left)) == 0)
    {
        return testing::AssertionSuccess();
    }
    std::ostringstream Text;
    PrintTo(Actual, &Text);
    Text << " is not bit for bit ";
    PrintTo(Expected, &Text);
    return testing::AssertionFailure() << Text.str();
}

// Collects the messages that categories let through while it lives.
class FLogCapture : public FOutputDevice
{
public:
    FLogCapture() { FOutputDeviceRedirector::AddOutputDevice(this); }
    ~FLogCapture() override { FOutputDeviceRedirector::RemoveOutputDevice(this); }
    FLogCapture(const FLogCapture&) = delete;
    FLogCapture& operator=(const FLogCapture&) = delete;

    void Serialize(const FLogRecord& Record) override
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        Records.Add(Record);
    }
    TArray<FLogRecord> GetRecords() const
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return Records;
    }
    // The message texts alone, in order.
    TArray<FString> GetMessages() const
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        TArray<FString> Messages;
        for (const FLogRecord& Record : Records)
        {
            Messages.Add(Record.Message);
        }
        return Messages;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        Records.Empty();
    }

private:
    mutable std::mutex Mutex;
    TArray<FLogRecord> Records;
};

// What a failed check throws while a FThrowingChecks lives.
struct FCheckFailure : std::runtime_error
{
    FCheckFailure(const std::string& InExpr, const std::string& InFile, int InLine)
        : std::runtime_error("check failed: " + InExpr), Expr(InExpr), File(InFile), Line(InLine)
    {
    }
    std::string Expr;
    std::string File;
    int Line;
};

class FThrowingChecks
{
public:
    FThrowingChecks() : Previous(FDebug::SetCheckFailureHandler(&Throw)) {}
    ~FThrowingChecks() { FDebug::SetCheckFailureHandler(Previous); }
    FThrowingChecks(const FThrowingChecks&) = delete;
    FThrowingChecks& operator=(const FThrowingChecks&) = delete;

private:
    static void Throw(const ANSICHAR* Expr, const ANSICHAR* File, int32 Line) { throw FCheckFailure(Expr, File, Line); }
    FDebug::FCheckFailureHandler Previous;
};
