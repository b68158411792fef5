// Reads the frames of a CG stream server, such as the retargeting server's output, and keeps the
// last one's subjects and poses and the frame count, for the demo's summary and the tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VCGData.h"
#include "VSubjectItems.h"

namespace BrantixCGStreamUtils
{
class VCGClient;
} // namespace BrantixCGStreamUtils

namespace StreamSummary
{

struct Subject
{
    std::string name;
    // By segment id.
    std::map<uint32_t, std::string> segmentNames;
    // Global poses of the frame, by segment id; empty when the frame held none.
    std::map<uint32_t, BrantixCGStream::VSegmentPose> global;

    // The pose of the named segment, or null.
    const BrantixCGStream::VSegmentPose* find(const std::string& segment) const;
};

// What the last data frame held. A data frame is one with segment poses; the greeting and the
// keep-alives do not count.
struct Snapshot
{
    uint64_t frames = 0;
    // By subject id.
    std::map<uint32_t, Subject> subjects;
    std::map<std::string, double> rates;

    // The first subject of that name, or null.
    const Subject* find(const std::string& name) const;
};

class OutputReader
{
public:
    // Connects at once and streams; there is no reconnect.
    OutputReader(const std::string& host, uint16_t port);
    ~OutputReader();
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    // The last data frame, and the first one received.
    Snapshot snapshot();
    Snapshot first();
    // Every subject and rate as last seen, whichever frame carried it: the data server's relayed
    // items ride only on the frames that follow one of its own.
    Snapshot seen();
    // True once condition holds for a snapshot, false when timeout passes first.
    bool waitFor(const std::function<bool(const Snapshot&)>& condition, std::chrono::milliseconds timeout);

private:
    void onFrame(const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame);

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    Snapshot m_Last;  // m_Mutex
    Snapshot m_First; // m_Mutex
    Snapshot m_Seen;  // m_Mutex
    std::unique_ptr<BrantixCGStreamUtils::VCGClient> m_pClient;
};

// A few lines on what arrived in seconds: frames and rate, the server's own rates, and per
// subject its segment count and root position.
void Describe(const Snapshot& snapshot, double seconds, std::ostream& out);

} // namespace StreamSummary
