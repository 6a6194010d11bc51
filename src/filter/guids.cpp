/*
 * Gives IID_IUdpMulticast its value from the constant in guids.h.
 */
#include "filter/guids.h"

#include "filter/udp_multicast.h"

const IID IID_IUdpMulticast = IID_IUdpMulticastValue;
