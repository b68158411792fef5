// Test helpers for code on the stand-in engine layer: printing engine values, comparing poses,
// and a check handler that throws so that a failed check can be expected.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Core.h"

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
