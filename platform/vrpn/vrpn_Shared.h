// Fixed-size types and the clock of the VRPN stand-in.
#pragma once

#include <sys/time.h>

#include <cstdint>

typedef int8_t vrpn_int8;
typedef uint8_t vrpn_uint8;
typedef int16_t vrpn_int16;
typedef uint16_t vrpn_uint16;
typedef int32_t vrpn_int32;
typedef uint32_t vrpn_uint32;
typedef float vrpn_float32;
typedef double vrpn_float64;
typedef bool vrpn_bool;

const vrpn_bool vrpn_TRUE = true;
const vrpn_bool vrpn_FALSE = false;

// Wall-clock time of day; tz must be null.
int vrpn_gettimeofday(struct timeval* tp, void* tz = nullptr);
