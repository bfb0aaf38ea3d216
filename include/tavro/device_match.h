#pragma once
// Match data of a bound device: what its driver's match table gives for it.
#include "include/tavro/host.h"

extern "C" {
// The data of the bound driver's match-table entry that matches the device's
// node (the node's first compatible first), or null.
const void* device_get_match_data(const device* dev);
}
