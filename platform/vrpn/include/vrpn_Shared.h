// VRPN's fixed-size types and its clock, as VRPN 07.32 declares them on POSIX.
#pragma once

#include <sys/time.h>

typedef char vrpn_int8;
typedef unsigned char vrpn_uint8;
typedef short vrpn_int16;
typedef unsigned short vrpn_uint16;
typedef int vrpn_int32;
typedef unsigned int vrpn_uint32;
typedef float vrpn_float32;
typedef double vrpn_float64;
typedef bool vrpn_bool;

// On POSIX VRPN's clock is the system's: gettimeofday(timeval*, void*), both arguments given.
#define vrpn_gettimeofday gettimeofday
