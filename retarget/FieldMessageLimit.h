// The unreadable-field messages of one channel, rate-limited: a source that sends NaN poses
// would otherwise write a line per field, tens of thousands a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ios>
#include <string>

class FieldMessageLimit
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::seconds kSummaryInterval{1};

    // channelName names the channel in the summary lines; now is settable for tests.
    explicit FieldMessageLimit(std::string channelName, Now now = &Clock::now);
    // Says what the last summary has not said yet.
    ~FieldMessageLimit();

    FieldMessageLimit(const FieldMessageLimit&) = delete;
    FieldMessageLimit& operator=(const FieldMessageLimit&) = delete;

    // The channel's first unreadable field is printed as it is; later ones are counted.
    void unreadable(const std::string& field);
    // Prints the count once kSummaryInterval has passed since the last line printed.
    void poll();

    uint64_t unreadableCount() const { return m_Total; }

private:
    void printSummary();

    std::string m_ChannelName;
    Now m_Now;
    uint64_t m_Total = 0;
    uint64_t m_Pending = 0;  // counted since the last line printed
    std::string m_LastField; // of those, the last
    Clock::time_point m_LastLine;
};

// The channel's limit travels with the channel's input stream, so every reader of the channel
// shares it. A stream without one prints every message.
void attachFieldMessageLimit(std::ios_base& stream, FieldMessageLimit* limit);
FieldMessageLimit* fieldMessageLimitOf(std::ios_base& stream);
