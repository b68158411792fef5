// Crash handler stand-in: reports fatal signals on standard error and names threads.
#pragma once

#include <string>

namespace Crashwatch
{

// Constructed first in main and destroyed last. While it lives, a fatal signal prints one
// line on standard error and then takes its default action, so exit codes are unchanged.
class VCrashHandler
{
public:
    explicit VCrashHandler(int companyId);
    ~VCrashHandler();

    VCrashHandler(const VCrashHandler&) = delete;
    VCrashHandler& operator=(const VCrashHandler&) = delete;

    int CompanyId() const { return m_CompanyId; }
    // False where the sanitizers keep the fatal signals to themselves.
    bool Installed() const { return m_Installed; }

private:
    int m_CompanyId;
    bool m_Installed = false;
};

// Names the calling thread; the kernel keeps at most 15 characters.
void SetThreadName(const std::string& name);

} // namespace Crashwatch
