// The subject text channel: ring buffer devices and the comma-separated line format.
#include "StreamPack.h"

#include <algorithm>
#include <locale>
#include <ostream>
#include <utility>

namespace sdk = BrantixFlowlaneSDK::CPP;

ringbuffer::ringbuffer(std::uint64_t capacityBytes)
    : capacity(std::max<std::uint64_t>(capacityBytes, 1)), data(new char[capacity])
{
}

sink_dev::sink_dev(std::shared_ptr<ringbuffer> buffer)
    : m_pBuffer(std::move(buffer)), m_Pending(m_pBuffer->writePos.load(std::memory_order_relaxed))
{
}

std::streamsize sink_dev::write(const char* s, std::streamsize n)
{
    ringbuffer& ring = *m_pBuffer;
    const std::uint64_t capacity = ring.capacity;
    std::uint64_t readPos = ring.readPos.load(std::memory_order_acquire);
    for (std::streamsize i = 0; i < n; ++i)
    {
        const char c = s[i];
        if (!m_Dropping)
        {
            std::uint64_t unread = (m_Pending + capacity - readPos) % capacity;
            if (unread + 1 >= capacity)
            {
                // The reader may have made room since the last look.
                readPos = ring.readPos.load(std::memory_order_acquire);
                unread = (m_Pending + capacity - readPos) % capacity;
            }
            if (unread + 1 >= capacity)
            {
                m_Dropping = true;
                ++m_DroppedLines;
                m_Pending = ring.writePos.load(std::memory_order_relaxed);
            }
            else
            {
                ring.data[m_Pending] = c;
                m_Pending = (m_Pending + 1) % capacity;
                if (c == '\n')
                    ring.writePos.store(m_Pending, std::memory_order_release);
            }
        }
        if (m_Dropping && c == '\n')
            m_Dropping = false;
    }
    return n;
}

source_dev::source_dev(std::shared_ptr<ringbuffer> buffer) : m_pBuffer(std::move(buffer)) {}

std::streamsize source_dev::read(char* s, std::streamsize n)
{
    ringbuffer& ring = *m_pBuffer;
    const std::uint64_t capacity = ring.capacity;
    const std::uint64_t writePos = ring.writePos.load(std::memory_order_acquire);
    std::uint64_t readPos = ring.readPos.load(std::memory_order_relaxed);
    const std::uint64_t available =
        writePos >= readPos ? writePos - readPos : writePos + capacity - readPos;
    const std::uint64_t k = std::min<std::uint64_t>(available, n < 0 ? 0 : std::uint64_t(n));
    for (std::uint64_t i = 0; i < k; ++i)
    {
        s[i] = ring.data[readPos];
        ring.data[readPos] = 0;
        readPos = (readPos + 1) % capacity;
    }
    if (k > 0)
        ring.readPos.store(readPos, std::memory_order_release);
    return static_cast<std::streamsize>(k);
}

stream_pack::stream_pack(std::uint64_t capacity, const std::string& name)
    : buffer(std::make_shared<ringbuffer>(capacity)),
      input(source_dev(buffer)),
      output(sink_dev(buffer)),
      subjectName(name)
{
    // Numbers always carry a decimal point, whatever the global locale.
    output.imbue(std::locale::classic());
}

namespace
{

constexpr std::uint32_t kSuccess = sdk::Result::Success;

template <std::size_t N>
void writeValues(std::ostream& out, const double (&values)[N])
{
    for (double value : values)
        out << value << ',';
}

} // namespace

bool writeSubjectHeader(stream_pack& channel, const sdk::Client& client,
                        StaticRotationFill rotationFill)
{
    const sdk::String subject(channel.subjectName.c_str());
    const sdk::Output_GetSegmentCount count = client.GetSegmentCount(subject);
    if (count.Result != kSuccess)
        return false;

    std::ostream& out = channel.output;
    std::vector<sdk::String>& names = channel.segmentNames;
    names.clear();
    out << "frame,";
    for (unsigned int j = 0; j < count.SegmentCount; ++j)
    {
        sdk::Output_GetSegmentName name = client.GetSegmentName(subject, j);
        if (name.Result == kSuccess)
            out << name.SegmentName;
        out << ',';
        names.push_back(std::move(name.SegmentName));
    }
    out << '\n';
    out.flush();

    out << "-2,";
    for (const sdk::String& name : names)
    {
        const sdk::Output_GetSegmentParentName parent = client.GetSegmentParentName(subject, name);
        if (parent.Result == kSuccess && !parent.SegmentName.Empty())
            out << parent.SegmentName << ',';
        else
            out << "none,";
    }
    out << '\n';
    out.flush();

    const char* rotationFiller =
        rotationFill == StaticRotationFill::StartUp ? "0,0,0,1," : "0,0,0,0,";
    out << "-1,";
    for (const sdk::String& name : names)
    {
        const auto translation = client.GetSegmentStaticTranslation(subject, name);
        if (translation.Result == kSuccess)
            writeValues(out, translation.Translation);
        else
            out << "0,0,0,";
        const auto rotation = client.GetSegmentStaticRotationQuaternion(subject, name);
        if (rotation.Result == kSuccess)
            writeValues(out, rotation.Rotation);
        else
            out << rotationFiller;
    }
    out << '\n';
    out.flush();

    channel.headerWritten = true;
    return true;
}

void writeFrameLine(stream_pack& channel, const sdk::Client& client)
{
    const sdk::String subject(channel.subjectName.c_str());
    std::ostream& out = channel.output;
    // The frame number goes out whatever its result says.
    out << client.GetFrameNumber().FrameNumber << ',';
    for (const sdk::String& name : channel.segmentNames)
    {
        const auto translation = client.GetSegmentLocalTranslation(subject, name);
        if (translation.Result == kSuccess && !translation.Occluded)
            writeValues(out, translation.Translation);
        else
            out << "0,0,0,";
        const auto rotation = client.GetSegmentLocalRotationQuaternion(subject, name);
        if (rotation.Result == kSuccess && !rotation.Occluded)
            writeValues(out, rotation.Rotation);
        else
            out << "0,0,0,0,";
    }
    out << '\n';
    out.flush();
}
