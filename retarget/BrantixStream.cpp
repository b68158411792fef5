// The adapter over the client SDK: connect, count and register subjects, and the reader thread.
#include "BrantixStream.h"

#include <chrono>
#include <limits>

namespace sdk = BrantixFlowlaneSDK::CPP;

namespace
{

constexpr std::uint32_t kSuccess = sdk::Result::Success;
// Ring bytes per segment, with one segment's worth more for the frame number and line ends.
constexpr std::uint64_t kChannelBytesPerSegment = 700;

} // namespace

BrantixStream::BrantixStream(const sdk::String& host)
    : m_HostText(host.Text()), m_Host(m_HostText.c_str())
{
}

BrantixStream::~BrantixStream()
{
    m_Running = false;
    if (m_Reader.joinable())
        m_Reader.join();
}

int BrantixStream::Connect()
{
    const std::uint32_t result = m_Client.Connect(m_Host).Result;
    if (result != kSuccess && result != sdk::Result::ClientAlreadyConnected)
        return 1;
    m_Client.EnableSegmentData();
    m_Client.EnableMarkerData();
    m_Client.SetStreamMode(sdk::StreamMode::ServerPush);
    // The native frame: the output is the same with or without --Zup.
    m_Client.SetAxisMapping(sdk::Direction::Forward, sdk::Direction::Left, sdk::Direction::Up);
    return 0;
}

BrantixStream::FrameOutcome BrantixStream::GetFrameWithReconnect()
{
    const std::uint32_t result = m_Client.GetFrame().Result;
    if (result == kSuccess)
        return FrameOutcome::Frame;
    if (result != sdk::Result::NotConnected)
        return FrameOutcome::None;
    m_LastConnectionLoss = std::chrono::steady_clock::now().time_since_epoch().count();
    if (m_Running && Connect() == 0)
        return FrameOutcome::Reconnected;
    return FrameOutcome::None;
}

int BrantixStream::GetSubjectCount(unsigned int& count)
{
    sdk::Output_GetSubjectCount output = m_Client.GetSubjectCount();
    if (output.Result == sdk::Result::NoFrame && m_Client.GetFrame().Result == kSuccess)
        output = m_Client.GetSubjectCount();
    if (output.Result != kSuccess)
        return 1;
    count = output.SubjectCount;
    return 0;
}

int BrantixStream::GetSubjectName(unsigned int index, std::string& name)
{
    const sdk::Output_GetSubjectName output = m_Client.GetSubjectName(index);
    if (output.Result != kSuccess)
        return 1;
    name = output.SubjectName;
    return 0;
}

bool BrantixStream::WaitForSubjects(unsigned int& count)
{
    unsigned int current = 0;
    if (GetSubjectCount(current) != 0)
        return false;
    for (int attempt = 0; current == 0; ++attempt)
    {
        if (attempt == 5)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        GetFrameWithReconnect();
        if (GetSubjectCount(current) != 0)
            return false;
    }
    count = current;
    return true;
}

int BrantixStream::RegisterSubject(const std::string& subjectName)
{
    if (m_ChannelIndex.count(subjectName) != 0)
        return 0;
    const sdk::Output_GetSegmentCount segments =
        m_Client.GetSegmentCount(sdk::String(subjectName.c_str()));
    if (segments.Result == sdk::Result::InvalidSubjectName)
        throw StreamNotInitialized("Wrong subject name");
    if (segments.Result != kSuccess)
        return 1;
    const std::uint64_t capacity =
        (std::uint64_t(segments.SegmentCount) + 1) * kChannelBytesPerSegment;
    auto channel = std::make_shared<stream_pack>(capacity, subjectName);
    m_ChannelIndex.emplace(subjectName, m_Channels.size());
    m_Channels.push_back(std::move(channel));
    return 0;
}

std::istream& BrantixStream::GetSubjectInput(const std::string& subjectName)
{
    if (RegisterSubject(subjectName) != 0)
        throw StreamNotInitialized("Unable to get subject name");
    stream_pack& channel = *m_Channels[m_ChannelIndex.at(subjectName)];
    channel.followed = true;
    return channel.input;
}

void BrantixStream::WriteSubjectHeaders()
{
    while (GetFrameWithReconnect() == FrameOutcome::None)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unsigned int count = 0;
    if (!WaitForSubjects(count))
        throw std::runtime_error("Unable to get valid frame from Flowlane");
    for (const std::shared_ptr<stream_pack>& channel : m_Channels)
        writeSubjectHeader(*channel, m_Client, StaticRotationFill::StartUp);
}

void BrantixStream::WriteMissingHeaders()
{
    for (const std::shared_ptr<stream_pack>& channel : m_Channels)
        if (!channel->headerWritten)
            writeSubjectHeader(*channel, m_Client, StaticRotationFill::StartUp);
}

void BrantixStream::RestoreSubjectHeader(const std::string& subjectName)
{
    const auto found = m_ChannelIndex.find(subjectName);
    if (found == m_ChannelIndex.end())
        return;
    stream_pack& channel = *m_Channels[found->second];
    // Nothing writes meanwhile, so the end of the data is the end of what the channel holds.
    channel.input.clear();
    channel.input.ignore(std::numeric_limits<std::streamsize>::max());
    channel.input.clear();
    channel.followed = false;
    writeSubjectHeader(channel, m_Client, StaticRotationFill::StartUp);
}

void BrantixStream::StartReader()
{
    if (m_Reader.joinable())
        return;
    m_Reader = std::thread([this] { ReaderLoop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void BrantixStream::ReaderLoop()
{
    while (m_Running)
    {
        // In server push mode GetFrame waits for the next frame, so a failed one loops at once.
        // A reconnect brings no frame: the client's current state is the last frame before the
        // loss, which the skeletons have had already.
        if (GetFrameWithReconnect() != FrameOutcome::Frame)
            continue;
        bool fits = true;
        for (const std::shared_ptr<stream_pack>& channel : m_Channels)
        {
            if (!channel->headerWritten &&
                !writeSubjectHeader(*channel, m_Client, StaticRotationFill::ReaderThread))
                continue;
            formatFrameLine(*channel, m_Client);
            fits = fits && (!channel->followed || lineTextFits(*channel));
        }
        // The streaming thread is behind. A pass reads one line of every followed channel, so
        // a frame goes into all of them or none, and counts only when it went in: no pass
        // re-solves a line, and the backlog ends when the thread catches up.
        if (!fits)
            continue;
        for (const std::shared_ptr<stream_pack>& channel : m_Channels)
            if (channel->headerWritten)
                writeLineText(*channel);
        NotifyFrame();
    }
    m_Client.Disconnect();
}

void BrantixStream::NotifyFrame()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_FramesReady;
    }
    // After the unlock, so that the woken streaming thread does not at once block on the mutex;
    // the count changed under it, so the wake cannot be missed.
    m_FrameCondition.notify_all();
}

std::chrono::steady_clock::time_point BrantixStream::LastConnectionLoss() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_LastConnectionLoss.load()));
}

bool BrantixStream::WaitForFrame()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_FrameCondition.wait(lock, [this] { return m_FramesReady != 0 || m_StopRequested; });
    return m_StopRequested;
}

void BrantixStream::InterruptWait()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_StopRequested = true;
    m_FrameCondition.notify_all();
}

void BrantixStream::Disconnect()
{
    m_Running = false;
    m_Client.Disconnect();
}

int BrantixStream::Stop()
{
    m_Running = false;
    if (m_Reader.joinable())
        m_Reader.join();
    if (m_Client.IsConnected().Connected)
        m_Client.Disconnect();
    return 0;
}
