// Reads a CG stream server's frames for the demo's summary and the tests.
#include "OutputReader.h"

#include <iomanip>
#include <ostream>

#include "VCGClient.h"

namespace StreamSummary
{

namespace sc = BrantixCGStream;

// Scans the names in segment-id order and stops at the first match. It then looks up that id's
// pose in global. The result is null when no segment has the name, or when the frame held no pose
// for the matching id. With two segments of the same name, only the lower id is tried.
const sc::VSegmentPose* Subject::find(const std::string& segment) const
{
    for (const auto& entry : segmentNames)
    {
        if (entry.second != segment)
            continue;
        const auto pose = global.find(entry.first);
        return pose == global.end() ? nullptr : &pose->second;
    }
    return nullptr;
}

// Subjects are kept in a map by id, so "first" means the one with the lowest subject id.
const Subject* Snapshot::find(const std::string& name) const
{
    for (const auto& entry : subjects)
        if (entry.second.name == name)
            return &entry.second;
    return nullptr;
}

OutputReader::OutputReader(const std::string& host, uint16_t port)
{
    // Three callbacks are passed. The connection callback ignores its flag. The factory builds an
    // item object only for the three type ids handled in onFrame and returns null for any other.
    // The frame callback hands each frame to onFrame.
    m_pClient.reset(new BrantixCGStreamUtils::VCGClient(
        [](bool) {},
        [](uint32_t type) -> std::shared_ptr<sc::VItem> {
            switch (type)
            {
            case sc::VSubjectInfo::kTypeID:
                return std::make_shared<sc::VSubjectInfo>();
            case sc::VGlobalSegments::kTypeID:
                return std::make_shared<sc::VGlobalSegments>();
            case sc::VFrameRateInfo::kTypeID:
                return std::make_shared<sc::VFrameRateInfo>();
            default:
                return nullptr;
            }
        },
        [this](const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame) { onFrame(frame); }));
    // The filter lists the same three type ids that the factory builds.
    m_pClient->SetFilter({sc::VSubjectInfo::kTypeID, sc::VGlobalSegments::kTypeID, sc::VFrameRateInfo::kTypeID});
    m_pClient->Connect(host, port, 2);
}

OutputReader::~OutputReader()
{
    // Waits for the client's thread, which calls onFrame.
    m_pClient->Disconnect();
    // Resetting here destroys the client while the mutex, condition variable and snapshots it
    // reaches through onFrame are still alive.
    m_pClient.reset();
}

void OutputReader::onFrame(const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame)
{
    // A frame without a global segments item leaves the count and all three snapshots untouched.
    if (frame->m_Items.count(sc::VGlobalSegments::kTypeID) == 0)
        return;
    // The frame is built outside the lock, from empty, so a subject missing from this frame is
    // also missing from m_Last.
    Snapshot next;
    for (const auto& entry : frame->m_Items)
    {
        if (const auto* info = dynamic_cast<const sc::VSubjectInfo*>(entry.second.get()))
        {
            // operator[] creates the entry if needed. Info and poses with the same subject id end
            // up in one Subject, whichever item comes first.
            Subject& subject = next.subjects[info->SubjectID];
            subject.name = info->Name;
            for (const sc::VSegmentDescription& segment : info->Segments)
                subject.segmentNames[segment.SegmentID] = segment.Name;
        }
        else if (const auto* poses = dynamic_cast<const sc::VGlobalSegments*>(entry.second.get()))
        {
            // Poses for a subject without an info item give a Subject with an empty name and no
            // segment names.
            for (const sc::VSegmentPose& pose : poses->Segments)
                next.subjects[poses->SubjectID].global[pose.SegmentID] = pose;
        }
        else if (const auto* rates = dynamic_cast<const sc::VFrameRateInfo*>(entry.second.get()))
            next.rates = rates->Rates;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Counts data frames only. m_Last.frames starts at 0, so the first data frame gets 1 and is
    // also kept as m_First.
    next.frames = m_Last.frames + 1;
    if (next.frames == 1)
        m_First = next;
    m_Seen.frames = next.frames;
    // Each subject id's entry is replaced whole, never merged per segment, and no id is ever
    // removed. m_Seen therefore keeps subjects that later frames dropped.
    for (const auto& subject : next.subjects)
        m_Seen.subjects[subject.first] = subject.second;
    for (const auto& rate : next.rates)
        m_Seen.rates[rate.first] = rate.second;
    m_Last = std::move(next);
    // Called after the update and while still holding the lock, so a woken waitFor sees the new
    // m_Last.
    m_Changed.notify_all();
}

Snapshot OutputReader::snapshot()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Last;
}

Snapshot OutputReader::first()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_First;
}

Snapshot OutputReader::seen()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Seen;
}

bool OutputReader::waitFor(const std::function<bool(const Snapshot&)>& condition, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The predicate is checked before the first wait, so this returns true at once if m_Last
    // already satisfies it. The condition runs with m_Mutex held, so it must not call snapshot,
    // first or seen.
    return m_Changed.wait_for(lock, timeout, [&] { return condition(m_Last); });
}

void Describe(const Snapshot& snapshot, double seconds, std::ostream& out)
{
    // Only the format flags are saved and restored on exit.
    const std::ios::fmtflags flags = out.flags();
    out << std::fixed << std::setprecision(1);
    out << snapshot.frames << " frames in " << seconds << " s";
    // Guards the division. For example, 360 frames in 3.0 s prints "360 frames in 3.0 s (120.0 per
    // second)".
    if (seconds > 0)
        out << " (" << snapshot.frames / seconds << " per second)";
    out << '\n';
    for (const auto& rate : snapshot.rates)
        out << "  rate " << rate.first << ": " << rate.second << " frames/s\n";
    for (const auto& entry : snapshot.subjects)
    {
        const Subject& subject = entry.second;
        out << "  subject " << entry.first << " \"" << subject.name << "\": " << subject.segmentNames.size()
            << " segments";
        // "Root" here is the lowest segment id that has a pose, which need not be a parentless
        // segment.
        const auto root = subject.global.begin();
        if (root != subject.global.end())
        {
            const auto name = subject.segmentNames.find(root->first);
            // Falls back to a fixed label when the pose's id has no name.
            out << ", " << (name == subject.segmentNames.end() ? std::string("segment 1") : name->second) << " at ("
                << root->second.Translation[0] << ", " << root->second.Translation[1] << ", "
                << root->second.Translation[2] << ")";
        }
        out << '\n';
    }
    out.flags(flags);
}

} // namespace StreamSummary
