// One solved character as a VRPN tracker: a pose report per segment under its sensor number.
#include "SubjectTracker.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>

#include <vrpn_Shared.h>

#include "OptionsFile.h"

const char* const SubjectTracker::kSensorFileName = "T4Stream.ini";

namespace
{

// Reports carry the solver's positions times 0.01, whatever the import scale.
const float kReportScale = 0.01f;

void cross(const float* a, const float* b, float* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// r p r* as p + 2w (v x p) + 2 v x (v x p), v the vector part and w the scalar of r.
void rotate(const float* r, const float* p, float* out)
{
    float vp[3], vvp[3];
    cross(r, p, vp);
    cross(r, vp, vvp);
    const float twoW = 2.0f * r[3];
    for (int i = 0; i < 3; ++i)
        out[i] = p[i] + twoW * vp[i] + 2.0f * vvp[i];
}

// Hamilton product a (x) b, b turning first.
void multiply(const float* a, const float* b, float* out)
{
    out[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    out[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    out[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    out[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
}

} // namespace

SubjectTracker::SubjectTracker(vrpn_Connection* connection, VRPNPoseSource* skeleton, const std::string& name,
                               bool zUp)
    : vrpn_Tracker(name.c_str(), connection), m_pSkeleton(skeleton), m_Rotation{0.0f, 0.0f, 0.0f, 1.0f}
{
    if (zUp)
    {
        // +90 degrees about x: the axis (1, 0, 0) with half the angle.
        const float halfAngle = 0.7853982f;
        m_Rotation[0] = std::sin(halfAngle);
        m_Rotation[3] = std::cos(halfAngle);
    }
    if (m_pSkeleton && m_pSkeleton->hasSolver())
    {
        const uint32_t segments = m_pSkeleton->numSegments();
        num_sensors = segments > uint32_t(INT32_MAX) ? INT32_MAX : vrpn_int32(segments);
    }
    // VRPN keeps the connection when the device cannot register; its ids then differ from the
    // connection's for its names (registering a known name again only looks it up).
    vrpn_Connection* registeredOn = connectionPtr();
    m_Registered = registeredOn && registeredOn->doing_okay() && d_servicename && d_sender_id >= 0 &&
                   d_sender_id == registeredOn->register_sender(d_servicename) && position_m_id >= 0 &&
                   position_m_id == registeredOn->register_message_type("vrpn_Tracker Pos_Quat");

    // Bounded like every other file the server reads: a name need never end.
    std::ifstream file(kSensorFileName, std::ios::binary);
    std::string text;
    if (!file || !readBoundedText(file, text) || file.bad())
    {
        std::cout << "WARNING: Unable to read options stream, Not Streaming VRPN" << std::endl;
        return;
    }
    std::istringstream lines(text);
    readSensorStream(lines, m_SensorMap);
    m_Streaming = true;
    std::cout << "VRPN streamed tracker name: " << name << std::endl;
}

SubjectTracker::~SubjectTracker() = default;

void SubjectTracker::readSensorStream(std::istream& in, SensorMap& map)
{
    // A grouping or comma-decimal global locale must not change how the numbers read.
    in.imbue(std::locale::classic());
    std::string name;
    char separator;
    int32_t sensor;
    while (in >> name >> separator >> sensor)
        map[name] = sensor;
}

void SubjectTracker::mainloop()
{
    vrpn_gettimeofday(&m_Timestamp, NULL);
    timestamp = m_Timestamp;
    if (m_Registered && m_Streaming && m_pSkeleton && m_pSkeleton->hasSolver() && num_sensors >= 1)
    {
        // A pose report takes 64 bytes; VRPN's encoders assume a buffer of 1000.
        char message[1000];
        for (vrpn_int32 j = 0; j < num_sensors; ++j)
        {
            VRPNSegmentPose pose;
            if (!m_pSkeleton->getSegmentPose(uint32_t(j), pose))
                continue;
            float position[3], orientation[4];
            rotate(m_Rotation, pose.position, position);
            for (int i = 0; i < 3; ++i)
                pos[i] = position[i] * kReportScale;
            multiply(m_Rotation, pose.orientation, orientation);
            for (int i = 0; i < 4; ++i)
                d_quat[i] = orientation[i];
            // An unlisted name reports as sensor 0 and stays in the map with it.
            const char* name = pose.name ? pose.name : "";
            auto sensor = m_SensorMap.find(name);
            if (sensor == m_SensorMap.end())
                sensor = m_SensorMap.emplace(name, 0).first;
            d_sensor = sensor->second;

            const int length = encode_to(message);
            if (d_connection->pack_message(vrpn_uint32(length), timestamp, position_m_id, d_sender_id, message,
                                           vrpn_CONNECTION_LOW_LATENCY))
                std::fprintf(stderr, "can't write message: tossing\n");
        }
    }
    server_mainloop();
}
