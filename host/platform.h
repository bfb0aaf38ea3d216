#pragma once
// The platform bus of the host: devices made from the nodes of a device tree
// (a .dtb), driver registration and matching, probe and remove, and
// device-managed resources released in reverse order.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "include/tavro/host.h"

// The host's device-tree node (opaque to modules).
struct device_node {
    const void* fdt;
    int offset;
    std::string full_name;  // path in the tree
    std::string name;       // node name with its unit address
    std::vector<std::string> compatibles;
};

namespace tavro::host {

struct devres {
    std::function<void()> release;
    std::string what;
};

struct host_device {
    platform_device pdev{};
    std::string dev_name;
    std::unique_ptr<device_node> node;
    platform_driver* driver = nullptr;  // bound driver
    bool probing = false;
    std::vector<platform_driver*> failed;  // drivers whose probe failed (not deferred)
    std::vector<devres> resources;
};

// Loads a tree (the bytes are copied) and creates one platform device per node
// with a "compatible" property whose "status" is absent or "okay".
[[nodiscard]] int bind_device_tree(std::span<const uint8_t> dtb, std::string* error);
void reset_platform();

// Adds a device-managed resource to a device; released in reverse order.
void devres_add(device* dev, std::string what, std::function<void()> release);
host_device* host_device_of(const device* dev);
const std::vector<std::unique_ptr<host_device>>& platform_devices();
std::vector<platform_driver*> platform_drivers();
// Drivers a module registered (by owner), to report and to drop at unload.
std::vector<platform_driver*> drivers_of(const module* owner);
void drop_drivers_of(const module* owner);
// Identity used as the log prefix: "<driver> <device>".
std::string device_identity(const device* dev);

}  // namespace tavro::host
