// The check failure path and its replaceable handler.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Misc/AssertionMacros.h"

namespace
{

// Fallback reporter, used when no handler is set. It flushes standard error so the message is
// written out before the abort that follows.
void ReportOnStandardError(const ANSICHAR* Expr, const ANSICHAR* File, int32 Line)
{
    std::fprintf(stderr, "Assertion failed: %s [File:%s] [Line: %d]\n", Expr, File, static_cast<int>(Line));
    std::fflush(stderr);
}

std::atomic<FDebug::FCheckFailureHandler> GHandler{nullptr};

} // namespace

FDebug::FCheckFailureHandler FDebug::SetCheckFailureHandler(FCheckFailureHandler Handler)
{
    // Returns the handler it replaces so a caller can restore it later. Passing null brings back
    // the standard-error reporter.
    return GHandler.exchange(Handler);
}

void FDebug::CheckFailed(const ANSICHAR* Expr, const ANSICHAR* File, int32 Line)
{
    const FCheckFailureHandler Handler = GHandler.load();
    (Handler != nullptr ? Handler : &ReportOnStandardError)(Expr, File, Line);
    // The abort comes after any handler, so the process still ends even when a handler returns
    // normally.
    std::abort();
}
