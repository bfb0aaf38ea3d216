/*
 * Simulates the platform bus: it turns device-tree nodes and requests by name into devices and
 * pairs them with registered drivers. Adding a device or a driver ends in attach_all, so either
 * side may come first. Probe and remove run through run_guarded, and what a driver acquires is
 * recorded on its device, then released after a failed probe or a remove. The lists of devices and
 * drivers and the tree copy are shared by all of this. A tree can be bound only while no device
 * exists, a state that reset_platform restores.
 */
#include "host/platform.h"

#include "host/class/class.h"

#include <libfdt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/el1.h"
#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/registry.h"

namespace tavro::host {

namespace {
// The nodes keep pointers into this buffer, so it must not change while devices made from it
// exist.
std::vector<uint8_t>& tree() {
    static std::vector<uint8_t> t;
    return t;
}
// Held by pointer so that a host_device keeps its address when the vector grows: its own fields,
// and callers, point into it.
std::vector<std::unique_ptr<host_device>>& devices() {
    static std::vector<std::unique_ptr<host_device>> d;
    return d;
}
// Not owned: the records belong to whoever registered them and must be unregistered before their
// memory goes away.
std::vector<platform_driver*>& drivers() {
    static std::vector<platform_driver*> d;
    return d;
}

// Releases the newest first, as later resources may depend on earlier ones. Each entry leaves the
// list before its release runs, so it cannot run twice.
void release_resources(host_device& hd) {
    while (!hd.resources.empty()) {
        devres r = std::move(hd.resources.back());
        hd.resources.pop_back();
        r.release();
    }
}

bool matches(const platform_driver* drv, const host_device& hd) {
    // The table ends at an entry whose three fields are all empty. Only `compatible` is compared;
    // name and type merely help to find the end. Without a hit the driver's name is still tried.
    if (const of_device_id* t = drv->driver.of_match_table; t && hd.node) {
        for (const auto& c : hd.node->compatibles)
            for (const of_device_id* e = t; e->compatible[0] || e->name[0] || e->type[0]; ++e)
                if (c == e->compatible) return true;
    }
    return drv->driver.name && hd.pdev.name && std::strcmp(drv->driver.name, hd.pdev.name) == 0;
}

// Probes one device with one driver; 0, or the probe's error.
int probe_one(platform_driver* drv, host_device& hd) {
    // Set before the probe runs because driver code may already need it: device_get_match_data
    // finds the match table through this field.
    hd.driver = drv;
    // Keeps a nested attach_all, started when the probe adds a device, from taking this one again.
    hd.probing = true;
    // A driver without a probe function binds successfully.
    auto r = run_guarded([&] { return static_cast<long>(drv->probe ? drv->probe(&hd.pdev) : 0); });
    hd.probing = false;
    int err = r.completed ? static_cast<int>(r.value) : -EIO;
    if (!r.completed) log_add(3, "platform " + hd.dev_name + ": probe aborted: " + r.fault);
    if (err) {
        // Undoes everything the attempt left, so that another driver, or a later retry, finds the
        // device unbound.
        release_resources(hd);
        hd.driver = nullptr;
        hd.pdev.dev.driver_data = nullptr;
        // A driver that failed is not tried on this device again until it is unregistered. A
        // deferral is left out, so the next pass retries it.
        if (err != -EPROBE_DEFER) hd.failed.push_back(drv);
        if (err != -EPROBE_DEFER)
            log_add(4, std::string(drv->driver.name) + " " + hd.dev_name + ": probe with driver " +
                           drv->driver.name + " failed with error " + std::to_string(err));
    }
    return err;
}

// Binds every unbound device that a driver matches; retries deferred probes
// of other drivers after each success.
void attach_all() {
    // Passes repeat until one binds nothing. If A defers until B is bound, the first pass binds B,
    // the second binds A, and the third finds nothing and stops.
    bool progress = true;
    while (progress) {
        progress = false;
        // By index: a probe may add devices (a child made by name) as it runs.
        for (size_t d = 0; d < drivers().size(); ++d)
            for (size_t i = 0; i < devices().size(); ++i)
                if (platform_driver* drv = drivers()[d]; host_device* hd = devices()[i].get())
                    if (!hd->driver && !hd->probing && matches(drv, *hd) &&
                    std::find(hd->failed.begin(), hd->failed.end(), drv) == hd->failed.end() &&
                        probe_one(drv, *hd) == 0)
                        progress = true;
    }
}

void unbind(host_device& hd) {
    platform_driver* drv = hd.driver;
    // Runs while the resources are still held, because remove may use them. An aborted remove is
    // logged and the teardown goes on.
    if (drv && drv->remove) {
        auto r = run_guarded([&] {
            drv->remove(&hd.pdev);
            return 0L;
        });
        if (!r.completed) log_add(3, "platform " + hd.dev_name + ": remove aborted: " + r.fault);
    }
    release_resources(hd);
    hd.driver = nullptr;
    hd.pdev.dev.driver_data = nullptr;
}
}  // namespace

int bind_device_tree(std::span<const uint8_t> dtb, std::string* error) {
    // The size test comes first so that the header check never reads past a short buffer; 40 bytes
    // is the header's size. The total size must also fit, since libfdt relies on it.
    if (dtb.size() < 40 || fdt_check_header(dtb.data()) != 0 || fdt_totalsize(dtb.data()) > dtb.size()) {
        if (error) *error = "not a valid device tree blob";
        return -EINVAL;
    }
    // Replacing the tree would leave existing nodes pointing into freed memory. Devices made by
    // name count here as well.
    if (!devices().empty()) {
        if (error) *error = "a device tree is bound already";
        return -EBUSY;
    }
    // A private copy, because nodes refer to the blob long after the caller's span may be gone.
    tree().assign(dtb.begin(), dtb.end());
    const void* fdt = tree().data();
    for (int off = fdt_next_node(fdt, -1, nullptr); off >= 0; off = fdt_next_node(fdt, off, nullptr)) {
        // Offset 0 is the root, whose compatible describes the board and not a device.
        if (off == 0) continue;
        int len = 0;
        const char* compat = static_cast<const char*>(fdt_getprop(fdt, off, "compatible", &len));
        if (!compat || len <= 0) continue;
        const char* status = static_cast<const char*>(fdt_getprop(fdt, off, "status", nullptr));
        // A missing status means enabled. Children of a skipped node are still visited, since the
        // walk goes on by offset.
        if (status && std::strcmp(status, "okay") != 0 && std::strcmp(status, "ok") != 0) continue;
        auto hd = std::make_unique<host_device>();
        auto node = std::make_unique<device_node>();
        node->fdt = fdt;
        node->offset = off;
        char path[512];
        if (fdt_get_path(fdt, off, path, sizeof path) == 0) node->full_name = path;
        node->name = fdt_get_name(fdt, off, nullptr);
        // The property holds strings back to back, each with its NUL: "a,b" and "c" take 6 bytes
        // and are read at 0 and 4. strnlen stops at the property's end if the last NUL is missing.
        for (int i = 0; i < len;) {
            std::string c(compat + i, strnlen(compat + i, static_cast<size_t>(len - i)));
            i += static_cast<int>(c.size()) + 1;
            node->compatibles.push_back(c);
        }
        // Device name as the platform bus makes it: "<unit address>.<name>".
        std::string n = node->name;
        // "serial@9000000" becomes "9000000.serial"; a name without '@' is kept as it is.
        auto at = n.find('@');
        hd->dev_name = at == std::string::npos ? n : n.substr(at + 1) + "." + n.substr(0, at);
        hd->node = std::move(node);
        // Points into dev_name's own storage, so dev_name must not change from here on.
        hd->pdev.name = hd->dev_name.c_str();
        hd->pdev.id = -1;
        hd->pdev.dev.of_node = hd->node.get();
        hd->pdev.dev.fwnode = reinterpret_cast<fwnode_handle*>(hd->node.get());
        hd->pdev.dev.init_name = hd->dev_name.c_str();
        hd->pdev.dev.host_private = hd.get();
        hd->pdev.host_private = hd.get();
        devices().push_back(std::move(hd));
    }
    // Runs after the whole walk, so a probe can find devices that come later in the tree.
    attach_all();
    return 0;
}

void reset_platform() {
    // One at a time, earliest first: a remove may delete the children it made.
    for (;;) {
        // The search restarts after each unbind because a remove may have changed the list.
        auto it = std::find_if(devices().begin(), devices().end(), [](auto& hd) { return hd->driver != nullptr; });
        if (it == devices().end()) break;
        unbind(**it);
    }
    // Devices go before the tree that their nodes point into.
    devices().clear();
    drivers().clear();
    tree().clear();
}

void devres_add(device* dev, std::string what, std::function<void()> release) {
    // For a device without a host record nothing is stored, and `release` is not called.
    if (host_device* hd = host_device_of(dev)) hd->resources.push_back({std::move(release), std::move(what)});
}

// The cast is unchecked: host_private must be null or point to a host_device.
host_device* host_device_of(const device* dev) {
    return dev ? static_cast<host_device*>(dev->host_private) : nullptr;
}

const std::vector<std::unique_ptr<host_device>>& platform_devices() { return devices(); }
std::vector<platform_driver*> platform_drivers() { return drivers(); }

// Returns a new list, which lets drop_drivers_of unregister drivers while it walks the result.
std::vector<platform_driver*> drivers_of(const module* owner) {
    std::vector<platform_driver*> out;
    for (platform_driver* d : drivers())
        if (d->driver.owner == owner) out.push_back(d);
    return out;
}

std::string device_identity(const device* dev) {
    // A class device's identity takes precedence. Otherwise the text is driver and device, such as
    // "uart 9000000.serial", with "platform" for the driver while none is bound.
    std::string cls = class_device_identity(dev);
    if (!cls.empty()) return cls;
    host_device* hd = host_device_of(dev);
    if (!hd) return "(no device)";
    std::string drv = hd->driver && hd->driver->driver.name ? hd->driver->driver.name : "platform";
    return drv + " " + hd->dev_name;
}

void drop_drivers_of(const module* owner) {
    for (platform_driver* d : drivers_of(owner)) {
        log_add(4, std::string("platform: driver ") + (d->driver.name ? d->driver.name : "?") +
                       " left registered by its module; unregistering it");
        platform_driver_unregister(d);
    }
}

}  // namespace tavro::host

using namespace tavro::host;

extern "C" {

static int host_platform_driver_register(platform_driver* drv, module* owner) {
    if (int e = fault_check("__platform_driver_register")) return e;
    if (!drv || !drv->driver.name) return -EINVAL;
    // A module's driver record names the module as its owner, and its name and
    // match table lie in the module's image: the host reads them long after
    // this call and drops the driver with its owner.
    if (loaded_module* m = module_containing(reinterpret_cast<uintptr_t>(drv))) {
        if (owner != m->record || !in_module_image(*m, drv, sizeof *drv) || !module_string(*m, drv->driver.name))
            return -EINVAL;
        // Each entry is checked to lie in the image before its fields are read, so a table without
        // an end entry is refused at the image's edge. A null table skips the loop.
        for (const of_device_id* e = drv->driver.of_match_table; e; ++e) {
            if (!in_module_image(*m, e, sizeof *e)) return -EINVAL;
            if (!e->compatible[0] && !e->name[0] && !e->type[0]) break;
        }
    }
    if (std::find(drivers().begin(), drivers().end(), drv) != drivers().end()) return -EBUSY;
    drv->driver.owner = owner;
    drivers().push_back(drv);
    // Failed probes do not fail the registration; they are logged and the driver stays registered.
    attach_all();
    return 0;
}

void platform_driver_unregister(platform_driver* drv) {
    (void)fault_check("platform_driver_unregister");
    auto it = std::find(drivers().begin(), drivers().end(), drv);
    if (it == drivers().end()) return;
    // Bound devices first: a remove may delete devices it made.
    std::vector<host_device*> bound;
    for (auto& hd : devices())
        if (hd->driver == drv) bound.push_back(hd.get());
    // An earlier remove may have deleted a device in this snapshot, so its address is looked up in
    // the live list before it is dereferenced.
    for (host_device* b : bound)
        if (std::any_of(devices().begin(), devices().end(), [&](auto& hd) { return hd.get() == b; }) &&
            b->driver == drv)
            unbind(*b);
    // Searched again because the removes may have changed the vector and made `it` invalid.
    drivers().erase(std::find(drivers().begin(), drivers().end(), drv));
    // Forgets past failures, so the driver is tried afresh if it registers again.
    for (auto& hd : devices()) std::erase(hd->failed, drv);
}

// A device made by name (no device-tree node) as a child of `parent`; bound
// at once to a registered driver of that name.
static platform_device* host_platform_device_register_data(device* parent, const char* name, int id,
                                                           const void* data, size_t size) {
    if (int e = fault_check("platform_device_register_data")) return static_cast<platform_device*>(ERR_PTR(e));
    // Platform data is not supported: a non-null pointer or a nonzero size is refused.
    if (!name || !*name || data || size) return static_cast<platform_device*>(ERR_PTR(-EINVAL));
    auto hd = std::make_unique<host_device>();
    // A negative id gives the bare name; "leds" with id 2 becomes "leds.2".
    hd->dev_name = id < 0 ? std::string(name) : std::string(name) + "." + std::to_string(id);
    for (auto& other : devices())
        if (other->dev_name == hd->dev_name) return static_cast<platform_device*>(ERR_PTR(-EEXIST));
    // The caller's string itself, which must outlive the device. Matching uses it and not
    // dev_name, so "leds.2" still finds the driver "leds".
    hd->pdev.name = name;
    hd->pdev.id = id;
    hd->pdev.dev.parent = parent;
    hd->pdev.dev.init_name = hd->dev_name.c_str();
    hd->pdev.dev.host_private = hd.get();
    hd->pdev.host_private = hd.get();
    // Taken before the move below, which leaves `hd` empty.
    platform_device* pdev = &hd->pdev;
    devices().push_back(std::move(hd));
    attach_all();
    return pdev;
}

// Unbinds a device made by name and deletes it.
static void host_platform_device_unregister(platform_device* pdev) {
    (void)fault_check("platform_device_unregister");
    if (IS_ERR_OR_NULL(pdev)) return;
    // Compares addresses only, so an unknown pointer is ignored without being read. Devices from
    // the tree have a node and are left alone.
    auto it = std::find_if(devices().begin(), devices().end(), [&](auto& hd) { return &hd->pdev == pdev; });
    if (it == devices().end() || (*it)->node) return;
    if ((*it)->driver) unbind(**it);
    devices().erase(it);
}

static void* host_devm_kmalloc(device* dev, size_t size, gfp_t gfp) {
    if (fault_check("devm_kmalloc")) return nullptr;
    host_device* hd = host_device_of(dev);
    if (!hd || size == 0) return nullptr;
    void* p = std::malloc(size);
    if (!p) return nullptr;
    // Without __GFP_ZERO the memory is not zero: make reliance on it show.
    std::memset(p, (gfp & 0x100) ? 0 : 0xa5, size);
    // Ties the memory to the device: release_resources frees it after a failed probe or on unbind.
    hd->resources.push_back({[p] { std::free(p); }, "devm_kmalloc(" + std::to_string(size) + ")"});
    return p;
}

}  // extern "C"

TAVRO_HOST_EXPORTS(platform_bus,
    {.name = "__platform_driver_register", .address = reinterpret_cast<const void*>(&host_platform_driver_register), .flags = 0},
    {.name = "platform_driver_unregister", .address = reinterpret_cast<const void*>(&platform_driver_unregister), .flags = 0},
    {.name = "devm_kmalloc", .address = reinterpret_cast<const void*>(&host_devm_kmalloc), .flags = 0},
    {.name = "platform_device_register_data", .address = reinterpret_cast<const void*>(&host_platform_device_register_data), .flags = 0},
    {.name = "platform_device_unregister", .address = reinterpret_cast<const void*>(&host_platform_device_unregister), .flags = 0})
