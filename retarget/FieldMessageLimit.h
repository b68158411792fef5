// The unreadable-field messages of one channel, rate-limited: a source that sends NaN poses
// would otherwise write a line per field, tens of thousands a second.
#pragma once

#include <cstdint>
#include <functional>
#include <ios>
#include <string>

#include "VMessageLimit.h"

class FieldMessageLimit
{
public:
    using Clock = BrantixCGStream::VMessageLimit::Clock;
    using Now = BrantixCGStream::VMessageLimit::Now;

    // channelName names the channel in the summary lines; now is settable for tests.
    explicit FieldMessageLimit(std::string channelName, Now now = &Clock::now);

    FieldMessageLimit(const FieldMessageLimit&) = delete;
    FieldMessageLimit& operator=(const FieldMessageLimit&) = delete;

    // The channel's first unreadable field is printed as it is; later ones are counted.
    void unreadable(const std::string& field);
    // Prints the count once a second has passed since the last line printed.
    void poll();

    uint64_t unreadableCount() const { return m_Limit.Count(); }

private:
    // Says what the last summary has not said yet when the channel ends.
    BrantixCGStream::VMessageLimit m_Limit;
};

// The channel's limit travels with the channel's input stream, so every reader of the channel
// shares it. A stream without one prints every message.
void attachFieldMessageLimit(std::ios_base& stream, FieldMessageLimit* limit);
FieldMessageLimit* fieldMessageLimitOf(std::ios_base& stream);
