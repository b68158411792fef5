// The VRPN output of the streaming loop: one listening connection and a tracker per character.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <vrpn_Connection.h>

#include "SubjectTracker.h"
#include "VRPNException.h"
#include "VRPNPoseSource.h"

class VRPNStreamer
{
public:
    using SkeletonList = std::vector<std::shared_ptr<VRPNPoseSource>>;

    VRPNStreamer() = default;
    // Listens on the port (the low 16 bits) of every interface, or of interfaceAddress when
    // given; throws VRPNException when the connection or a tracker cannot be made.
    VRPNStreamer(const SkeletonList& skeletons, int32_t port, bool zUp, const char* interfaceAddress = nullptr);
    VRPNStreamer(VRPNStreamer&& other) noexcept = default;
    VRPNStreamer& operator=(VRPNStreamer&& other) noexcept;
    VRPNStreamer(const VRPNStreamer&) = delete;
    VRPNStreamer& operator=(const VRPNStreamer&) = delete;
    ~VRPNStreamer();

    // Once per frame, after the solves: every tracker's reports, then the connection's sends.
    void mainloop();

    vrpn_Connection_IP* connection() const { return m_Connection.get(); }
    const std::vector<std::unique_ptr<SubjectTracker>>& trackers() const { return m_Trackers; }

private:
    // Keeps the sources alive as long as the trackers that read them.
    SkeletonList m_Skeletons;
    // Declared before the trackers so that it is destroyed after them.
    std::unique_ptr<vrpn_Connection_IP> m_Connection;
    std::vector<std::unique_ptr<SubjectTracker>> m_Trackers;
};
