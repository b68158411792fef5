// Lines on standard error about what outside parties did, rate-limited: a peer that floods a
// server with bad input, or a source that sends unreadable values, would otherwise write a line
// per event, thousands a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace BrantixCGStream
{

// What a line is about, in the words of the summary: "3 more <many>". Kinds are told apart by
// address: each is one object that lives as long as the program.
struct VMessageKind
{
    const char* one;
    const char* many;
};

// The first line of each kind is written as it is; later ones are counted, and the counts go
// out in one summary line at most once per kSummaryInterval, at the next report or poll.
// Any thread may report.
class VMessageLimit
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::seconds kSummaryInterval{1};

    // How the reported lines begin: with the source and ": ", which a summary then says once, or
    // with text of their own (a peer's), which a summary quotes whole.
    enum class Lines
    {
        NameTheSource,
        OwnText
    };

    // source begins the summary lines; now is settable for tests.
    explicit VMessageLimit(std::string source, Now now = &Clock::now, Lines lines = Lines::NameTheSource);
    // Says what the last summary has not said yet.
    ~VMessageLimit();
    VMessageLimit(const VMessageLimit&) = delete;
    VMessageLimit& operator=(const VMessageLimit&) = delete;

    void Report(const VMessageKind& kind, const std::string& line);
    // Writes the summary when one is due.
    void Poll();
    // Writes the summary now when anything is uncounted.
    void Flush();
    uint64_t Count() const;

private:
    static constexpr std::size_t kReservedKinds = 8;

    struct Counted
    {
        const VMessageKind* kind;
        uint64_t pending;
    };

    // Under m_Mutex.
    void WriteSummary();

    const std::string m_Source;
    const Now m_Now;
    const Lines m_Lines;
    mutable std::mutex m_Mutex;
    uint64_t m_Total = 0;
    uint64_t m_Pending = 0; // since the last line written
    std::vector<Counted> m_Kinds; // in the order first seen
    std::string m_LastLine;       // the last of the pending ones
    Clock::time_point m_LastWritten;
};

} // namespace BrantixCGStream
