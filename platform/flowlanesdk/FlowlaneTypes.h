// Result codes, enumerations and the output record of every call of the client SDK.
#pragma once

#include <cstdint>

#include "FlowlaneString.h"

namespace BrantixFlowlaneSDK
{
namespace CPP
{

// The first field of every output record but Output_IsConnected.
namespace Result
{
enum Enum : std::uint32_t
{
    Unknown = 0,                 // a record that no call has filled
    Success = 2,
    InvalidHostName = 3,         // Connect: not "host", "host:port" or "[v6]:port"
    ConnectionFailed = 4,        // Connect: refused, unreachable or no answer in time
    ClientAlreadyConnected = 5,  // Connect while connected; counts as connected
    InvalidStreamMode = 6,       // SetStreamMode with a value outside StreamMode::Enum
    InvalidAxisMapping = 7,      // SetAxisMapping: an axis used twice or a left-handed frame
    NotConnected = 9,            // also what a GetFrame woken by Disconnect returns
    NoFrame = 10,                // frame queries before the first GetFrame that answered 2
    InvalidIndex = 11,           // subject or segment index not below its count
    InvalidSegmentName = 12,     // no segment of that name in the subject
    InvalidSubjectName = 13,
    FrameTimeout = 14,           // GetFrame in server push mode: no frame within its bound
};
} // namespace Result

// The signed native axes (x forward, y left, z up) that SetAxisMapping points the output axes along.
namespace Direction
{
enum Enum : std::uint32_t
{
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    Forward = 4,
    Backward = 5,
};
} // namespace Direction

namespace StreamMode
{
enum Enum : std::uint32_t
{
    // GetFrame makes the newest received frame current at once; 10 when none came since the last.
    ClientPull = 0,
    // GetFrame waits for the next frame the server sends. Value 1 is not used.
    ServerPush = 2,
};
} // namespace StreamMode

// Result codes are Result::Enum values; a payload counts only when Result is Success.
struct Output_Connect
{
    std::uint32_t Result = 0;
};

struct Output_Disconnect
{
    std::uint32_t Result = 0;
};

struct Output_IsConnected
{
    bool Connected = false;
};

struct Output_EnableSegmentData
{
    std::uint32_t Result = 0;
};

struct Output_EnableMarkerData
{
    std::uint32_t Result = 0;
};

struct Output_SetStreamMode
{
    std::uint32_t Result = 0;
};

struct Output_SetAxisMapping
{
    std::uint32_t Result = 0;
};

struct Output_GetFrame
{
    std::uint32_t Result = 0;
};

struct Output_GetFrameNumber
{
    std::uint32_t Result = 0;
    std::uint32_t FrameNumber = 0;
};

struct Output_GetSubjectCount
{
    std::uint32_t Result = 0;
    std::uint32_t SubjectCount = 0;
};

struct Output_GetSubjectName
{
    std::uint32_t Result = 0;
    String SubjectName;
};

struct Output_GetSegmentCount
{
    std::uint32_t Result = 0;
    std::uint32_t SegmentCount = 0;
};

struct Output_GetSegmentName
{
    std::uint32_t Result = 0;
    String SegmentName;
};

// SegmentName is empty for a root segment.
struct Output_GetSegmentParentName
{
    std::uint32_t Result = 0;
    String SegmentName;
};

// Translations are x, y, z; quaternions x, y, z, w (w last).
struct Output_GetSegmentStaticTranslation
{
    std::uint32_t Result = 0;
    double Translation[3] = {0.0, 0.0, 0.0};
};

struct Output_GetSegmentStaticRotationQuaternion
{
    std::uint32_t Result = 0;
    double Rotation[4] = {0.0, 0.0, 0.0, 0.0};
};

struct Output_GetSegmentLocalTranslation
{
    std::uint32_t Result = 0;
    double Translation[3] = {0.0, 0.0, 0.0};
    bool Occluded = false;
};

struct Output_GetSegmentLocalRotationQuaternion
{
    std::uint32_t Result = 0;
    double Rotation[4] = {0.0, 0.0, 0.0, 0.0};
    bool Occluded = false;
};

} // namespace CPP
} // namespace BrantixFlowlaneSDK
