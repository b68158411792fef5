// The engine assertion: a failed check calls a replaceable handler and never resumes.
#pragma once

#include "CoreTypes.h"

struct FDebug
{
    using FCheckFailureHandler = void (*)(const ANSICHAR* Expr, const ANSICHAR* File, int32 Line);

    // Returns the previous handler; null restores the default, which reports on standard error.
    static FCheckFailureHandler SetCheckFailureHandler(FCheckFailureHandler Handler);

    // Calls the handler (which may throw); when it returns, the process aborts.
    [[noreturn]] static void CheckFailed(const ANSICHAR* Expr, const ANSICHAR* File, int32 Line);
};

#define check(expr)                                        \
    do                                                     \
    {                                                      \
        if (!(expr))                                       \
        {                                                  \
            ::FDebug::CheckFailed(#expr, __FILE__, __LINE__); \
        }                                                  \
    } while (false)
