// One subject's text channel: a lock-free single-writer, single-reader byte ring with a writing
// and a reading stream over it, and the header and frame lines that the adapter writes into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/stream.hpp>

#include "FieldMessageLimit.h"
#include "FlowlaneClient.h"

// Positions are indices in [0, capacity); writePos == readPos means empty, so at most
// capacity - 1 bytes are unread. The writer stores bytes, then publishes writePos (release);
// the reader loads writePos (acquire), copies and zeroes, then publishes readPos (release).
struct ringbuffer
{
    // A capacity below 1 is taken as 1 (a ring that never holds a byte).
    explicit ringbuffer(std::uint64_t capacity);

    ringbuffer(const ringbuffer&) = delete;
    ringbuffer& operator=(const ringbuffer&) = delete;

    // Writer side, between lines: the longest line that goes in without being dropped. Only
    // grows until the writer writes, since the reader can only make room.
    std::uint64_t writableBytes() const;

    const std::uint64_t capacity;
    std::unique_ptr<char[]> data;
    std::atomic<std::uint64_t> writePos{0};
    std::atomic<std::uint64_t> readPos{0};
};

// The writer's device. A line becomes visible to the reader only when its '\n' is stored, so the
// reader never meets a torn line, even when the line reaches the device in several writes. A line
// that does not fit beside the unread bytes is dropped whole: the writer never waits for room.
class sink_dev
{
public:
    using char_type = char;
    using category = boost::iostreams::sink_tag;

    explicit sink_dev(std::shared_ptr<ringbuffer> buffer);

    // Always returns n: dropped bytes count as written.
    std::streamsize write(const char* s, std::streamsize n);

    // Lines dropped for want of room since construction.
    std::uint64_t droppedLines() const { return m_DroppedLines; }

private:
    std::shared_ptr<ringbuffer> m_pBuffer;
    std::uint64_t m_Pending = 0;  // next index to store; ahead of writePos inside a line
    bool m_Dropping = false;      // the current line did not fit: skip up to its '\n'
    std::uint64_t m_DroppedLines = 0;
};

// The reader's device. Returns 0 when nothing is unread, which the stream reports as the end of
// the data; the reading side clears that state and reads on once the writer has added a line.
class source_dev
{
public:
    using char_type = char;
    using category = boost::iostreams::source_tag;

    explicit source_dev(std::shared_ptr<ringbuffer> buffer);

    std::streamsize read(char* s, std::streamsize n);

private:
    std::shared_ptr<ringbuffer> m_pBuffer;
};

using ChannelInput = boost::iostreams::stream<source_dev>;
using ChannelOutput = boost::iostreams::stream<sink_dev>;

// One registered subject. The segment names and headerWritten belong to the writer side.
struct stream_pack
{
    stream_pack(std::uint64_t capacity, const std::string& subjectName);

    stream_pack(const stream_pack&) = delete;
    stream_pack& operator=(const stream_pack&) = delete;

    std::shared_ptr<ringbuffer> buffer;
    ChannelInput input;
    ChannelOutput output;
    std::string subjectName;
    bool headerWritten = false;
    // A skeleton reads one line of it per pass (set by the main thread before the reader
    // starts): the reader keeps the frame lines of followed channels in step.
    bool followed = false;
    // The names of the last names line written, in segment index order, as the client gave
    // them: the queries use these, the lines carry them with line-breaking characters replaced.
    std::vector<BrantixFlowlaneSDK::CPP::String> segmentNames;
    // A replacement in the names has been reported (once per subject).
    bool nameReplacementReported = false;
    // The writer's line, formatted in full before it goes into the output stream.
    std::string lineText;
    // The unreadable-field messages of the reading side; attached to the input stream.
    FieldMessageLimit fieldMessages;
};

// What a static rotation that cannot be fetched is written as: the start-up header step writes
// the identity (0,0,0,1), the reader thread writes 0,0,0,0.
enum class StaticRotationFill
{
    StartUp,
    ReaderThread,
};

// Writes the names, parents and static pose lines of the channel's subject and sets
// headerWritten. False, with nothing written, when the segment count cannot be read.
bool writeSubjectHeader(stream_pack& channel, const BrantixFlowlaneSDK::CPP::Client& client,
                        StaticRotationFill rotationFill);

// Formats one frame line for the segments of the last names line into lineText (reader thread
// only).
void formatFrameLine(stream_pack& channel, const BrantixFlowlaneSDK::CPP::Client& client);
// Writer side: lineText would go into the ring whole, not be dropped.
bool lineTextFits(const stream_pack& channel);
// Writes lineText into the ring as one line.
void writeLineText(stream_pack& channel);
// formatFrameLine, then writeLineText.
void writeFrameLine(stream_pack& channel, const BrantixFlowlaneSDK::CPP::Client& client);
