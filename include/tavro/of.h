#pragma once
// Device-tree matching services of the host kernel.
#include "include/tavro/host.h"

extern "C" {
// The match data of the entry of the bound driver's match table that matches
// the device's node (first compatible of the node first), or null.
const void* of_device_get_match_data(const device* dev);
}
