// What the VRPN output reads of one solved character: its name and its segments' global poses.
#pragma once

#include <cstdint>
#include <string>

struct VRPNSegmentPose
{
    const char* name;      // valid until the next read of the same source
    float position[3];     // global joint position, in the solver's unit
    float orientation[4];  // global orientation x, y, z, w
};

// Read on the streaming thread only, after the frame's solves have finished.
class VRPNPoseSource
{
public:
    virtual ~VRPNPoseSource() = default;

    virtual std::string getName() const = 0;
    virtual bool hasSolver() const = 0;
    virtual uint32_t numSegments() const = 0;
    // False when the solver has no segment at that index.
    virtual bool getSegmentPose(uint32_t index, VRPNSegmentPose& pose) = 0;
};
