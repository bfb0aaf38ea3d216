#pragma once
// Match data of a bound device, shared by the host's exported look-ups.
#include "include/tavro/host.h"

namespace tavro::host {

// The data of the entry in the bound driver's match table that matches the
// device's node, the node's first compatible taking precedence; null for a
// device bound by driver name or with no table.
const void* match_data_of(const device* dev);

}  // namespace tavro::host
