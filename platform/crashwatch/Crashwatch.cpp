// Crash handler stand-in over POSIX signals, thread names through pthread_setname_np.
#include "Crashwatch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Either the GCC macros or Clang's __has_feature can disable the handler code below.
#define CRASHWATCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CRASHWATCH_SANITIZED 1
#endif
#endif

namespace Crashwatch
{
#ifndef CRASHWATCH_SANITIZED
namespace
{

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// One saved action per entry of kSignals, at the same index, for the destructor to restore.
struct sigaction g_Previous[sizeof(kSignals) / sizeof(kSignals[0])];

void WriteAll(const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0)
    {
        // write may take fewer bytes than asked, so the loop resumes after them; an error or a
        // zero-byte write gives up.
        ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Async-signal-safe: only write(2) and a hand-made number.
void OnFatalSignal(int sig)
{
    // Eleven digits and a terminator fit any 32-bit unsigned value. Digits fill from the end:
    // signal 11 puts '1' at indexes 10 and 9, and number + 9 reads "11".
    char number[12];
    int pos = sizeof(number) - 1;
    number[pos] = '\0';
    unsigned value = static_cast<unsigned>(sig);
    do
    {
        number[--pos] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && pos > 0);
    WriteAll("Crashwatch: fatal signal ");
    WriteAll(number + pos);
    WriteAll("\n");
    // SA_RESETHAND restored the default action; raising again ends the process as it would have.
    ::raise(sig);
}

} // namespace
#endif

VCrashHandler::VCrashHandler(int companyId)
    : m_CompanyId(companyId)
{
#ifndef CRASHWATCH_SANITIZED
    // The sanitizers report these signals better than we can.
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER leaves the signal unblocked in the handler, so the raise is delivered at once
    // rather than after the handler returns.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        ::sigaction(kSignals[i], &action, &g_Previous[i]);
    m_Installed = true;
#endif
}

VCrashHandler::~VCrashHandler()
{
#ifndef CRASHWATCH_SANITIZED
    if (!m_Installed)
        return;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        ::sigaction(kSignals[i], &g_Previous[i], nullptr);
#endif
}

void SetThreadName(const std::string& name)
{
    // Fifteen characters and a terminator; strncpy writes no terminator for a long name, hence the
    // next line. "NetworkReceiverThread" becomes "NetworkReceiver".
    char shortName[16];
    std::strncpy(shortName, name.c_str(), sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = '\0';
    ::pthread_setname_np(::pthread_self(), shortName);
}

} // namespace Crashwatch
