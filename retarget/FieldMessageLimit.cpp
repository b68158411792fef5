// Rate limit of the unreadable-field messages, kept per channel on its input stream.
#include "FieldMessageLimit.h"

#include <utility>

namespace
{

const BrantixCGStream::VMessageKind kUnreadableField{"unreadable field", "unreadable fields"};

} // namespace

// A field is the source's text, quoted whole in the summaries even when it begins with the
// channel's name.
FieldMessageLimit::FieldMessageLimit(std::string channelName, Now now)
    : m_Limit(std::move(channelName), std::move(now), BrantixCGStream::VMessageLimit::Lines::OwnText)
{
}

void FieldMessageLimit::unreadable(const std::string& field) { m_Limit.Report(kUnreadableField, field); }

void FieldMessageLimit::poll() { m_Limit.Poll(); }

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
