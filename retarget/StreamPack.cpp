// The subject text channel: ring buffer devices and the comma-separated line format.
#include "StreamPack.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <locale>
#include <ostream>
#include <utility>

#include "ChannelText.h"

namespace sdk = BrantixFlowlaneSDK::CPP;

// The clamp matters beyond the byte count: every position below is reduced modulo capacity, and a
// capacity of 0 would divide by zero.
ringbuffer::ringbuffer(std::uint64_t capacityBytes)
    : capacity(std::max<std::uint64_t>(capacityBytes, 1)), data(new char[capacity])
{
}

std::uint64_t ringbuffer::writableBytes() const
{
    // Adding capacity before subtracting keeps the unsigned difference from wrapping when writePos
    // is below readPos: capacity 8, writePos 2, readPos 6 gives (2 + 8 - 6) % 8 = 4 unread, so 8 -
    // 1 - 4 = 3 bytes are writable. The relaxed load is enough because only the writer stores
    // writePos.
    const std::uint64_t unread = (writePos.load(std::memory_order_relaxed) + capacity -
                                  readPos.load(std::memory_order_acquire)) % capacity;
    // The sink drops a line that would make the unread bytes reach the capacity.
    return capacity - 1 - unread;
}

// m_Pending starts at the published write position, so a sink over a ring that already holds lines
// continues after them.
sink_dev::sink_dev(std::shared_ptr<ringbuffer> buffer)
    : m_pBuffer(std::move(buffer)), m_Pending(m_pBuffer->writePos.load(std::memory_order_relaxed))
{
}

// Example with capacity 16 and an empty ring: writing "abc\n" plus a 14-byte line stores the first
// piece and publishes writePos 4. For the second piece 4 + 14 >= 16, so it is dropped and
// m_DroppedLines becomes 1. Its '\n' ends the drop, and the next line is tried afresh.
std::streamsize sink_dev::write(const char* s, std::streamsize n)
{
    ringbuffer& ring = *m_pBuffer;
    const std::uint64_t capacity = ring.capacity;
    std::uint64_t readPos = ring.readPos.load(std::memory_order_acquire);
    // A negative count is treated as an empty write.
    const char* const end = s + (n < 0 ? 0 : n);
    // A piece at a time: the rest of a line, up to and with its '\n', or the end of this write.
    while (s < end)
    {
        const char* const lineEnd = static_cast<const char*>(std::memchr(s, '\n', std::size_t(end - s)));
        const char* const pieceEnd = lineEnd ? lineEnd + 1 : end;
        const std::uint64_t length = std::uint64_t(pieceEnd - s);
        if (!m_Dropping)
        {
            // Room is measured from m_Pending, not writePos, so the unpublished pieces of the
            // current line count against the space.
            std::uint64_t unread = (m_Pending + capacity - readPos) % capacity;
            // The test is >= because filling the ring to exactly capacity would make writePos
            // equal readPos, which reads as empty.
            if (unread + length >= capacity)
            {
                // The reader may have made room since the last look.
                readPos = ring.readPos.load(std::memory_order_acquire);
                unread = (m_Pending + capacity - readPos) % capacity;
            }
            if (unread + length >= capacity)
            {
                // The drop covers the whole line: later pieces of it skip the room test until its
                // '\n'.
                m_Dropping = true;
                ++m_DroppedLines;
                // Rewinding to the published position discards the pieces of this line already
                // copied; the reader never saw them.
                m_Pending = ring.writePos.load(std::memory_order_relaxed);
            }
            else
            {
                // The copy splits at the end of the array. With capacity 8, m_Pending 6 and length
                // 4, 2 bytes go to 6 and 7, 2 bytes go to 0 and 1, and m_Pending becomes 2. When
                // nothing wraps, the second copy moves 0 bytes.
                const std::uint64_t first = std::min(length, capacity - m_Pending);
                std::memcpy(&ring.data[m_Pending], s, first);
                std::memcpy(&ring.data[0], s + first, length - first);
                m_Pending = (m_Pending + length) % capacity;
                // This release store pairs with the reader's acquire load, so the reader sees
                // every byte of the line before the new position.
                if (lineEnd)
                    ring.writePos.store(m_Pending, std::memory_order_release);
            }
        }
        if (m_Dropping && lineEnd)
            m_Dropping = false;
        s = pieceEnd;
    }
    return n;
}

source_dev::source_dev(std::shared_ptr<ringbuffer> buffer) : m_pBuffer(std::move(buffer)) {}

std::streamsize source_dev::read(char* s, std::streamsize n)
{
    ringbuffer& ring = *m_pBuffer;
    const std::uint64_t capacity = ring.capacity;
    // This acquire load pairs with the writer's release, so every byte before writePos is visible
    // here.
    const std::uint64_t writePos = ring.writePos.load(std::memory_order_acquire);
    const std::uint64_t readPos = ring.readPos.load(std::memory_order_relaxed);
    // Example of the wrapped case: capacity 8, writePos 3, readPos 6 gives 3 + 8 - 6 = 5 bytes
    // available.
    const std::uint64_t available =
        writePos >= readPos ? writePos - readPos : writePos + capacity - readPos;
    const std::uint64_t k = std::min<std::uint64_t>(available, n < 0 ? 0 : std::uint64_t(n));
    if (k == 0)
        return 0;
    // Consumed bytes are zeroed, in at most two runs: up to the end of the ring, then from 0.
    const std::uint64_t first = std::min(k, capacity - readPos);
    std::memcpy(s, &ring.data[readPos], first);
    std::memset(&ring.data[readPos], 0, first);
    std::memcpy(s + first, &ring.data[0], k - first);
    std::memset(&ring.data[0], 0, k - first);
    // The release store orders the copy and the zeroing before the writer can see the freed room
    // and overwrite those bytes.
    ring.readPos.store((readPos + k) % capacity, std::memory_order_release);
    return static_cast<std::streamsize>(k);
}

// The initialisers depend on buffer being declared before input and output in the struct, since
// both devices are built from it.
stream_pack::stream_pack(std::uint64_t capacity, const std::string& name)
    : buffer(std::make_shared<ringbuffer>(capacity)),
      input(source_dev(buffer)),
      output(sink_dev(buffer)),
      subjectName(name),
      fieldMessages(name)
{
    // Text written into the stream by others still carries a point, whatever the global locale.
    output.imbue(std::locale::classic());
    attachFieldMessageLimit(input, &fieldMessages);
}

namespace
{

constexpr std::uint32_t kSuccess = sdk::Result::Success;

// Every value is followed by a comma, including the last: {1, 2, 3} appends "1,2,3,".
template <std::size_t N>
void appendValues(std::string& line, const double (&values)[N])
{
    for (double value : values)
    {
        ChannelText::appendNumber(line, value);
        line += ',';
    }
}

// A name with a comma or a line end in it would shift every later field of its line.
void appendName(stream_pack& channel, const sdk::String& name)
{
    // A true result from appendFieldText triggers the warning; nameReplacementReported limits it
    // to one per subject.
    if (ChannelText::appendFieldText(channel.lineText, name.Text()) && !channel.nameReplacementReported)
    {
        channel.nameReplacementReported = true;
        std::cerr << "Segment names of subject " << channel.subjectName
                  << " hold a comma, a line end or a NUL; the channel carries them with _ in their place"
                  << std::endl;
    }
}

} // namespace

// One whole line into the ring: the output stream's buffer is empty after every line.
void writeLineText(stream_pack& channel)
{
    // sink_dev publishes only up to the last '\n', so lineText must end with one to become
    // readable now.
    channel.output.write(channel.lineText.data(), static_cast<std::streamsize>(channel.lineText.size()));
    channel.output.flush();
}

bool lineTextFits(const stream_pack& channel)
{
    // This holds only between lines, where writePos equals the sink's pending position. With
    // capacity 16 and 4 bytes unread, 11 bytes fit, and a 12-byte line would be dropped.
    return channel.lineText.size() <= channel.buffer->writableBytes();
}

bool writeSubjectHeader(stream_pack& channel, const sdk::Client& client,
                        StaticRotationFill rotationFill)
{
    const sdk::String subject(channel.subjectName.c_str());
    const sdk::Output_GetSegmentCount count = client.GetSegmentCount(subject);
    // Returning here leaves headerWritten and the previous segmentNames untouched.
    if (count.Result != kSuccess)
        return false;

    std::string& line = channel.lineText;
    std::vector<sdk::String>& names = channel.segmentNames;
    names.clear();
    // The names line starts with "frame," and then gives one field per segment index.
    line = "frame,";
    for (unsigned int j = 0; j < count.SegmentCount; ++j)
    {
        sdk::Output_GetSegmentName name = client.GetSegmentName(subject, j);
        if (name.Result == kSuccess)
            appendName(channel, name.SegmentName);
        line += ',';
        // The name is kept even when its query failed, so segmentNames keeps one entry per index
        // and the frame lines stay aligned with the names line.
        names.push_back(std::move(name.SegmentName));
    }
    line += '\n';
    writeLineText(channel);

    // The parents line starts with -2. A segment without a parent, or with a failed query, is
    // written as "none".
    line = "-2,";
    for (const sdk::String& name : names)
    {
        const sdk::Output_GetSegmentParentName parent = client.GetSegmentParentName(subject, name);
        if (parent.Result == kSuccess && !parent.SegmentName.Empty())
        {
            appendName(channel, parent.SegmentName);
            line += ',';
        }
        else
        {
            line += "none,";
        }
    }
    line += '\n';
    writeLineText(channel);

    const char* rotationFiller =
        rotationFill == StaticRotationFill::StartUp ? "0,0,0,1," : "0,0,0,0,";
    // The static pose line starts with -1 and holds 7 fields per segment: 3 for translation, then
    // 4 for rotation x, y, z, w.
    line = "-1,";
    for (const sdk::String& name : names)
    {
        const auto translation = client.GetSegmentStaticTranslation(subject, name);
        if (translation.Result == kSuccess)
            appendValues(line, translation.Translation);
        else
            line += "0,0,0,";
        const auto rotation = client.GetSegmentStaticRotationQuaternion(subject, name);
        if (rotation.Result == kSuccess)
            appendValues(line, rotation.Rotation);
        else
            line += rotationFiller;
    }
    line += '\n';
    writeLineText(channel);

    // The flag is set even if the sink dropped one of the three lines for want of room.
    channel.headerWritten = true;
    return true;
}

void formatFrameLine(stream_pack& channel, const sdk::Client& client)
{
    const sdk::String subject(channel.subjectName.c_str());
    std::string& line = channel.lineText;
    line.clear();
    // The frame number goes out whatever its result says.
    ChannelText::appendNumber(line, client.GetFrameNumber().FrameNumber);
    line += ',';
    // Fields follow the last names line: with 2 segments a frame line is the frame number plus 14
    // value fields.
    for (const sdk::String& name : channel.segmentNames)
    {
        const auto translation = client.GetSegmentLocalTranslation(subject, name);
        if (translation.Result == kSuccess && !translation.Occluded)
            appendValues(line, translation.Translation);
        else
            line += "0,0,0,";
        const auto rotation = client.GetSegmentLocalRotationQuaternion(subject, name);
        // An occluded or failed rotation becomes 0,0,0,0, which is not a unit quaternion, unlike
        // the start-up header's identity filler.
        if (rotation.Result == kSuccess && !rotation.Occluded)
            appendValues(line, rotation.Rotation);
        else
            line += "0,0,0,0,";
    }
    line += '\n';
}

void writeFrameLine(stream_pack& channel, const sdk::Client& client)
{
    formatFrameLine(channel, client);
    writeLineText(channel);
}
