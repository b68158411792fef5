// The service's adapter over the client SDK: connection, subject channels and the reader thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "FlowlaneClient.h"
#include "StreamPack.h"

// A subject channel could not be registered.
class StreamNotInitialized : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Threads: the main thread does everything up to StartReader, then Stop and destruction; the
// reader thread runs ReaderLoop; the streaming thread calls WaitForFrame, decrements
// FramesReady() and calls Disconnect. Operations returning int give 0 on success, 1 on failure,
// and leave their outputs unchanged on failure.
class BrantixStream
{
public:
    explicit BrantixStream(const BrantixFlowlaneSDK::CPP::String& host);
    ~BrantixStream();

    BrantixStream(const BrantixStream&) = delete;
    BrantixStream& operator=(const BrantixStream&) = delete;

    // Connects with the stored host and asks for segments, markers, server push and the native
    // axes (x forward, y left, z up).
    int Connect();

    // A count answered with "no frame yet" is asked once more after a frame.
    int GetSubjectCount(unsigned int& count);
    int GetSubjectName(unsigned int index, std::string& name);

    // True with the non-zero count that ended the wait: at once, or after up to five tries 100 ms
    // apart, each fetching a frame first.
    bool WaitForSubjects(unsigned int& count);

    // Throws StreamNotInitialized "Wrong subject name" when the server does not know the subject.
    int RegisterSubject(const std::string& subjectName);
    // The stream the subject's skeleton reads; registers the channel first if needed. The
    // channel counts as followed from then on (see stream_pack::followed).
    std::istream& GetSubjectInput(const std::string& subjectName);

    // Waits (without a time limit) for a frame, then writes the header lines of every channel.
    // Throws std::runtime_error when no subject shows up.
    void WriteSubjectHeaders();
    // Main thread, before the reader starts: the header lines of every channel that has none yet
    // (registered after WriteSubjectHeaders), so that its skeleton finds them.
    void WriteMissingHeaders();
    // Main thread, before the reader starts: drops whatever the subject's channel still holds and
    // writes its header lines again, for the next skeleton that reads it from the start; until
    // one takes its input again, the channel is not followed.
    void RestoreSubjectHeader(const std::string& subjectName);

    // Starts the reader thread and gives it 10 ms to begin. Called once.
    void StartReader();

    // True when the stop ended the wait, false when a frame is ready. The caller decrements
    // FramesReady() itself.
    bool WaitForFrame();
    void InterruptWait();
    // Frames written into every channel and not yet consumed. A frame whose line does not fit
    // into a followed channel goes into none and is not counted.
    std::atomic<std::int32_t>& FramesReady() { return m_FramesReady; }
    // When a GetFrame last found the connection lost (the data server ended it or restarted,
    // or stalled past the client SDK's limit): what was received from the data server before
    // then is older than every frame counted after it. A push wait that ran out while the
    // connection lives is only a slow data server. The clock's earliest time while that never
    // happened.
    std::chrono::steady_clock::time_point LastConnectionLoss() const;

    // Streaming thread, at the stop: makes a GetFrame of the reader return.
    void Disconnect();
    // Main thread: joins the reader and disconnects if the client is still connected.
    int Stop();

    // In registration order; fixed once the reader thread runs.
    const std::vector<std::shared_ptr<stream_pack>>& Channels() const { return m_Channels; }

private:
    enum class FrameOutcome
    {
        Frame,        // GetFrame answered success
        Reconnected,  // it answered "not connected" and the reconnect succeeded
        None,
    };

    FrameOutcome GetFrameWithReconnect();
    void ReaderLoop();
    void NotifyFrame();

    BrantixFlowlaneSDK::CPP::Client m_Client; // first: destroyed last
    std::atomic<bool> m_Running{true};
    std::vector<std::shared_ptr<stream_pack>> m_Channels;
    std::unordered_map<std::string, std::size_t> m_ChannelIndex;
    std::thread m_Reader;
    std::mutex m_Mutex;
    std::condition_variable m_FrameCondition;
    // The host text lives here, so the String that borrows it cannot outlive it.
    const std::string m_HostText;
    const BrantixFlowlaneSDK::CPP::String m_Host;
    std::atomic<std::int32_t> m_FramesReady{0};
    // LastConnectionLoss, as the clock's count since its epoch.
    std::atomic<std::chrono::steady_clock::rep> m_LastConnectionLoss{
        std::chrono::steady_clock::time_point::min().time_since_epoch().count()};
    bool m_StopRequested = false; // guarded by m_Mutex
};
