// Clock of the VRPN stand-in.
#include "vrpn_Shared.h"

int vrpn_gettimeofday(struct timeval* tp, void* tz)
{
    if (tz != nullptr)
        return -1;
    return gettimeofday(tp, nullptr);
}
