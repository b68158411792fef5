// Records what a CG stream client hands its callbacks, with bounded waits for it.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Sync.h"
#include "VCGClient.h"
#include "VItems.h"

namespace CGTest
{

// Held by the client's callbacks, so it outlives the client's thread whoever ends last.
class ClientRecorder
{
public:
    // Run on the client's thread after each record, with no lock held; set before Connect.
    std::function<void(bool)> m_OnConnection;
    std::function<void(const std::shared_ptr<BrantixCGStreamUtils::VCGData>&)> m_OnFrame;

    void Connection(bool up)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Connections.push_back(up);
        }
        m_Changed.notify_all();
        if (m_OnConnection)
            m_OnConnection(up);
    }

    void Frame(const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Frames.push_back(frame);
        }
        m_Changed.notify_all();
        if (m_OnFrame)
            m_OnFrame(frame);
    }

    bool WaitConnections(size_t count) { return Wait([&] { return m_Connections.size() >= count; }); }
    bool WaitFrames(size_t count) { return Wait([&] { return m_Frames.size() >= count; }); }

    std::vector<bool> Connections()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Connections;
    }

    std::vector<std::shared_ptr<BrantixCGStreamUtils::VCGData>> Frames()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Frames;
    }

private:
    template <typename Condition>
    bool Wait(Condition condition)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, TestSupport::kGenerousWait, condition);
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<bool> m_Connections;
    std::vector<std::shared_ptr<BrantixCGStreamUtils::VCGData>> m_Frames;
};

// A client that builds items with MakeItem and reports to the recorder.
inline std::shared_ptr<BrantixCGStreamUtils::VCGClient> MakeRecordedClient(const std::shared_ptr<ClientRecorder>& recorder)
{
    return std::make_shared<BrantixCGStreamUtils::VCGClient>(
        [recorder](bool up) { recorder->Connection(up); },
        [](uint32_t type) { return BrantixCGStream::MakeItem(type); },
        [recorder](const std::shared_ptr<BrantixCGStreamUtils::VCGData>& frame) { recorder->Frame(frame); });
}

// The items of one type in a frame, in their order.
inline std::vector<std::shared_ptr<BrantixCGStream::VItem>> ItemsOf(const BrantixCGStreamUtils::VCGData& frame,
                                                                     uint32_t type)
{
    std::vector<std::shared_ptr<BrantixCGStream::VItem>> items;
    const auto range = frame.m_Items.equal_range(type);
    for (auto item = range.first; item != range.second; ++item)
        items.push_back(item->second);
    return items;
}

} // namespace CGTest
