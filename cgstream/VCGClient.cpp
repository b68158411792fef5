// The CG stream client: keeps the callbacks and the filter, and starts and ends connections.
#include "VCGClient.h"

#include <boost/thread/locks.hpp>

#include <algorithm>

#include "VCGClientImpl.h"

namespace BrantixCGStreamUtils
{

// Only stores the callbacks; no connection exists until Connect.
VCGClient::VCGClient(ConnectionCallback connectionCallback, ItemFactory itemFactory, FrameCallback frameCallback)
    : m_ConnectionCallback(std::move(connectionCallback))
    , m_ItemFactory(std::move(itemFactory))
    , m_FrameCallback(std::move(frameCallback))
{
}

VCGClient::~VCGClient()
{
    // Ends any live connection, with Disconnect's waiting rules.
    Disconnect();
}

// The filter is kept under the lock for later Connects, then passed to a live connection outside
// the lock.
void VCGClient::SetFilter(const std::set<uint32_t>& types)
{
    std::shared_ptr<VCGClientImpl> impl;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_Filter = types;
        impl = m_pImpl.lock();
    }
    if (impl)
        impl->SetFilter(types);
}

void VCGClient::Connect(const std::string& host, uint16_t port, int mode)
{
    // Ends the previous connection first, so this client drives one connection at a time.
    Disconnect();
    std::set<uint32_t> filter;
    std::chrono::milliseconds stallTimeout;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        filter = m_Filter;
        stallTimeout = m_StallTimeout;
    }
    // The connection takes copies of the callbacks and a snapshot of the filter and stall timeout,
    // so a later SetStallTimeout does not reach it.
    auto impl = std::make_shared<VCGClientImpl>(m_ConnectionCallback, m_ItemFactory, m_FrameCallback, host, port, mode,
                                                stallTimeout);
    // Its posted connect holds it from here on.
    impl->Start(filter);
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    // Held weakly: once the connection's handlers release it, lock() yields null and the calls
    // here do nothing.
    m_pImpl = impl;
}

void VCGClient::RequestFrame()
{
    std::shared_ptr<VCGClientImpl> impl;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        impl = m_pImpl.lock();
    }
    if (impl)
        impl->RequestFrame();
}

void VCGClient::SetStallTimeout(std::chrono::milliseconds timeout)
{
    boost::lock_guard<boost::mutex> lock(m_Mutex);
    // A negative timeout becomes zero, which turns the stall check off.
    m_StallTimeout = std::max(timeout, std::chrono::milliseconds(0));
}

void VCGClient::Disconnect()
{
    std::shared_ptr<VCGClientImpl> impl;
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        impl = m_pImpl.lock();
        // Taken and cleared under one lock, so of two concurrent Disconnects only one gets the
        // connection to stop.
        m_pImpl.reset();
    }
    // Not under the lock: a callback that runs meanwhile may call in too.
    if (impl)
        impl->Stop();
}

} // namespace BrantixCGStreamUtils
