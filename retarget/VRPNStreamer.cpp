// The VRPN output of the streaming loop: one listening connection and a tracker per character.
#include "VRPNStreamer.h"

// If this constructor throws, the members built so far are still destroyed, trackers before the
// connection, because of their declaration order.
VRPNStreamer::VRPNStreamer(const SkeletonList& skeletons, int32_t port, bool zUp, const char* interfaceAddress)
    : m_Skeletons(skeletons),
      m_Connection(new vrpn_Connection_IP(static_cast<unsigned short>(port), nullptr, nullptr, interfaceAddress))
{
    if (!m_Connection->doing_okay())
        throw VRPNException("Failed to create VRPN_Connection");
    for (const auto& skeleton : m_Skeletons)
    {
        // A null skeleton gets an empty name and a null source, which the tracker's mainloop
        // skips.
        const std::string name = skeleton ? skeleton->getName() : std::string();
        m_Trackers.emplace_back(new SubjectTracker(m_Connection.get(), skeleton.get(), name, zUp));
        if (!m_Trackers.back()->isRegistered())
            throw VRPNException("Failed to create Subject tracker");
    }
}

VRPNStreamer& VRPNStreamer::operator=(VRPNStreamer&& other) noexcept
{
    if (this != &other)
    {
        // Trackers unregister from their connection: they go first.
        m_Trackers.clear();
        // The old connection goes only after its trackers are gone, and before the incoming pair
        // takes their place.
        m_Connection.reset();
        m_Trackers = std::move(other.m_Trackers);
        m_Connection = std::move(other.m_Connection);
        m_Skeletons = std::move(other.m_Skeletons);
    }
    return *this;
}

VRPNStreamer::~VRPNStreamer()
{
    m_Trackers.clear();
    m_Connection.reset();
}

void VRPNStreamer::mainloop()
{
    // Trackers pack their reports first, so the connection's mainloop sends them in this same
    // frame.
    for (const auto& tracker : m_Trackers)
        tracker->mainloop();
    if (m_Connection)
        m_Connection->mainloop();
}
