// Server side of a VRPN tracker with VRPN 07.32's signatures: its pose report and message types.
#pragma once

#include "vrpn_BaseClass.h"

class vrpn_Tracker : public vrpn_BaseClass
{
public:
    // Registers the device on the connection. As in VRPN, a failure leaves the connection set:
    // the ids of the device's sender and types are then not the connection's.
    vrpn_Tracker(const char* name, vrpn_Connection* c = NULL);
    ~vrpn_Tracker() override;

protected:
    int register_types() override;
    // The pose report of d_sensor, pos and d_quat into buf (VRPN's devices hand it 1000 bytes);
    // its length.
    virtual int encode_to(char* buf);

    vrpn_int32 position_m_id = -1;
    vrpn_int32 num_sensors = 1;
    vrpn_int32 d_sensor = 0;
    vrpn_float64 pos[3] = {0.0, 0.0, 0.0};
    vrpn_float64 d_quat[4] = {0.0, 0.0, 0.0, 1.0}; // x, y, z, w
    struct timeval timestamp = {0, 0};
};
