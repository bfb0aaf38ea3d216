// Match data of a bound device: the entry of its driver's match table that
// matches the device's node, the node's first compatible taking precedence.
#include <string>

#include "host/of/device_match.h"

#include "host/faults.h"
#include "host/platform.h"
#include "host/registry.h"
#include "include/tavro/device_match.h"

using namespace tavro::host;

const void* tavro::host::match_data_of(const device* dev) {
    host_device* hd = host_device_of(dev);
    if (!hd || !hd->driver || !hd->node) return nullptr;
    const of_device_id* table = hd->driver->driver.of_match_table;
    if (!table) return nullptr;
    for (const std::string& c : hd->node->compatibles)
        for (const of_device_id* e = table; e->compatible[0] || e->name[0] || e->type[0]; ++e)
            if (c == e->compatible) return e->data;
    return nullptr;
}

extern "C" {

const void* device_get_match_data(const device* dev) {
    if (fault_check("device_get_match_data")) return nullptr;
    return match_data_of(dev);
}

}  // extern "C"

TAVRO_HOST_EXPORTS(device_match_services,
    {.name = "device_get_match_data", .address = reinterpret_cast<const void*>(&device_get_match_data), .flags = 0})
