// Rate limit of the lines about outside parties.
#include "VMessageLimit.h"

#include <iostream>
#include <string_view>
#include <utility>

namespace BrantixCGStream
{

// Out-of-class definition of the static constexpr member, which pre-C++17 code needs because the
// comparisons below bind it to a const reference.
constexpr std::chrono::seconds VMessageLimit::kSummaryInterval;

VMessageLimit::VMessageLimit(std::string source, Now now, Lines lines)
    : m_Source(std::move(source)), m_Now(std::move(now)), m_Lines(lines)
{
    // Reports allocate nothing once the last line's text has grown: a flood may come from a
    // thread that must not allocate.
    m_Kinds.reserve(kReservedKinds);
}

VMessageLimit::~VMessageLimit() { Flush(); }

void VMessageLimit::Report(const VMessageKind& kind, const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // m_Total counts every report, first lines written at once included, so Count is the number of
    // Report calls.
    ++m_Total;
    // Kinds are matched by the address of their VMessageKind object, not by text, with a linear
    // search over the few kinds seen.
    for (Counted& counted : m_Kinds)
        if (counted.kind == &kind)
        {
            ++counted.pending;
            ++m_Pending;
            // Assignment reuses m_LastLine's capacity once it has grown, so a steady flood of
            // lines no longer than before allocates nothing here.
            m_LastLine = line;
            const Clock::time_point now = m_Now();
            // Example: a line written at t=0, then reports of that kind at 0.4 s and 0.9 s are
            // only counted; one at 1.2 s is counted too and makes a summary of 3 more.
            if (now - m_LastWritten >= kSummaryInterval)
            {
                WriteSummary();
                m_LastWritten = now;
            }
            return;
        }
    // A kind's first line is written in full, so its count starts at zero; past kReservedKinds
    // kinds this push_back may allocate.
    m_Kinds.push_back(Counted{&kind, 0});
    std::cerr << line << std::endl;
    // Writing a first line restarts the interval, so any pending summary waits a further
    // kSummaryInterval.
    m_LastWritten = m_Now();
}

void VMessageLimit::Poll()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // With nothing counted there is no line, and m_LastWritten is left as it was.
    if (m_Pending == 0)
        return;
    const Clock::time_point now = m_Now();
    if (now - m_LastWritten < kSummaryInterval)
        return;
    WriteSummary();
    m_LastWritten = now;
}

void VMessageLimit::Flush()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Pending == 0)
        return;
    WriteSummary();
    m_LastWritten = m_Now();
}

uint64_t VMessageLimit::Count() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Total;
}

void VMessageLimit::WriteSummary()
{
    std::cerr << m_Source << ":";
    const char* separator = " ";
    for (Counted& counted : m_Kinds)
    {
        if (counted.pending == 0)
            continue;
        std::cerr << separator << counted.pending << " more " << (counted.pending == 1 ? counted.kind->one : counted.kind->many);
        separator = ", ";
        counted.pending = 0;
    }
    // The source is dropped from the front of the last line because the summary already begins
    // with it: with source "cam" and last line "cam: bad value", the summary ends "the last: bad
    // value".
    std::string_view last(m_LastLine);
    if (m_Lines == Lines::NameTheSource && last.size() >= m_Source.size() + 2 &&
        last.compare(0, m_Source.size(), m_Source) == 0 && last.compare(m_Source.size(), 2, ": ") == 0)
        last.remove_prefix(m_Source.size() + 2);
    std::cerr << ", the last: " << last << std::endl;
    // Every kind's count was zeroed in the loop above, so the total goes back to zero with them.
    m_Pending = 0;
}

} // namespace BrantixCGStream
