// Rate limit of the unreadable-field messages, kept per channel on its input stream.
#include "FieldMessageLimit.h"

#include <iostream>
#include <utility>

FieldMessageLimit::FieldMessageLimit(std::string channelName, Now now)
    : m_ChannelName(std::move(channelName)), m_Now(std::move(now))
{
}

FieldMessageLimit::~FieldMessageLimit()
{
    if (m_Pending > 0)
        printSummary();
}

void FieldMessageLimit::unreadable(const std::string& field)
{
    if (m_Total++ == 0)
    {
        std::cerr << field << std::endl;
        m_LastLine = m_Now();
        return;
    }
    ++m_Pending;
    m_LastField = field;
    poll();
}

void FieldMessageLimit::poll()
{
    if (m_Pending == 0)
        return;
    const Clock::time_point now = m_Now();
    if (now - m_LastLine < kSummaryInterval)
        return;
    printSummary();
    m_LastLine = now;
}

void FieldMessageLimit::printSummary()
{
    std::cerr << m_ChannelName << ": " << m_Pending << " more unreadable field" << (m_Pending == 1 ? "" : "s")
              << ", the last: " << m_LastField << std::endl;
    m_Pending = 0;
}

namespace
{

int limitSlot()
{
    static const int slot = std::ios_base::xalloc();
    return slot;
}

} // namespace

void attachFieldMessageLimit(std::ios_base& stream, FieldMessageLimit* limit) { stream.pword(limitSlot()) = limit; }

FieldMessageLimit* fieldMessageLimitOf(std::ios_base& stream)
{
    return static_cast<FieldMessageLimit*>(stream.pword(limitSlot()));
}
