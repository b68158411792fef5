// Server side of a VRPN tracker: its pose report and message types.
#include "vrpn_Tracker.h"

#include "VrpnWire.h"

vrpn_Tracker::vrpn_Tracker(const char* name, vrpn_Connection* c) : vrpn_BaseClass(name, c)
{
    vrpn_BaseClass::init();
}

vrpn_Tracker::~vrpn_Tracker() = default;

int vrpn_Tracker::register_types()
{
    position_m_id = d_connection->register_message_type("vrpn_Tracker Pos_Quat");
    return position_m_id < 0 ? -1 : 0;
}

int vrpn_Tracker::encode_to(char* buf)
{
    // Sensor, the sensor again as padding, position x, y, z, quaternion x, y, z, w; big-endian.
    vrpn_wire::putInt32(buf, d_sensor);
    vrpn_wire::putInt32(buf + 4, d_sensor);
    for (int i = 0; i < 3; ++i)
        vrpn_wire::putFloat64(buf + 8 + 8 * i, pos[i]);
    for (int i = 0; i < 4; ++i)
        vrpn_wire::putFloat64(buf + 32 + 8 * i, d_quat[i]);
    return 64;
}
