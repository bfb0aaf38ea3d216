#pragma once
// Firmware-node properties over the bound device tree: string-list matching
// and phandle references with their argument cells.
#include <cstddef>
#include <string>

#include "include/tavro/host.h"

namespace tavro::host::soc {

// Referred nodes handed out by reference lookups (the host keeps them until
// reset_fwnode; holders need not release them).
size_t referred_nodes();
void reset_fwnode();
// Path of a device's node or of a referred node; empty for anything else.
std::string fwnode_path(const fwnode_handle* fwnode);

}  // namespace tavro::host::soc
