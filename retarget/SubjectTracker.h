// One solved character as a VRPN tracker: a pose report per segment under its sensor number.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <istream>
#include <map>
#include <string>

#include <vrpn_Tracker.h>

#include "VRPNPoseSource.h"

class SubjectTracker : public vrpn_Tracker
{
public:
    using SensorMap = std::map<std::string, int32_t, std::less<>>;

    // Reads the sensor file of the working directory; zUp turns the reports +90 degrees about x.
    SubjectTracker(vrpn_Connection* connection, VRPNPoseSource* skeleton, const std::string& name, bool zUp);
    ~SubjectTracker() override;

    // Packs this frame's reports and answers pings; the connection's mainloop sends them.
    void mainloop() override;

    // False when the device could not be registered on the connection (its name refused, or the
    // connection full); such a tracker must not be used.
    bool isRegistered() const { return m_Registered; }
    bool isStreaming() const { return m_Streaming; }
    const SensorMap& sensorMap() const { return m_SensorMap; }

    // Entries "name separator number" separated by whitespace, up to the first incomplete one;
    // a later entry of a name replaces an earlier one.
    static void readSensorStream(std::istream& in, SensorMap& map);

    static const char* const kSensorFileName;

private:
    VRPNPoseSource* m_pSkeleton;
    float m_Rotation[4]; // x, y, z, w
    SensorMap m_SensorMap;
    bool m_Registered = false;
    bool m_Streaming = false;
    timeval m_Timestamp = {0, 0};
};
