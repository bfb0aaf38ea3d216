/*
 * Keeps classes and their devices in process-wide lists that two sides share: modules create and
 * remove entries through the exported C functions, and host code finds them by name and works
 * their attributes. A device's attribute files are worked out once, while it is being created,
 * from its class's groups. Each later access finds the file again by device and attribute name,
 * checks kind, mode bits and callback in that order, and then calls the module's callback with a
 * zeroed page. Misuse is logged and collected as violations until reset_classes drops everything.
 */
#include "host/class/class.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/faults.h"
#include "host/log.h"
#include "host/registry.h"

namespace tavro::host {
namespace {

// Size of the buffer every callback gets. Text must stay below it so that a NUL still fits, while
// binary transfers may fill it completely.
constexpr size_t PAGE = 4096;

// One file of a device. Just one of attr and bin is set, and that decides whether the text or the
// binary functions accept the file. The mode is the effective one, after any visibility callback.
struct attr_file {
    std::string name;
    unsigned mode;
    const device_attribute* attr = nullptr;
    const bin_attribute* bin = nullptr;
    size_t size = 0;
};

// Holds pointers into itself: kobj.dev points at dev, and both init_name and kobj.name point at
// the characters of name. It must therefore not be moved or copied, nor name changed, once
// host_device_create has filled it.
struct class_device {
    device dev{};
    kobject kobj{};
    std::string name;
    const device_class* cls = nullptr;
    std::vector<attr_file> files;
};

// cls.name points into name, and modules hold the address of cls as their class handle, so the
// object has to stay where it was allocated.
struct host_class {
    device_class cls{};
    std::string name;
};

// The lists hold unique_ptrs so that growing a vector moves only the pointers and the addresses
// given to modules stay valid.
std::vector<std::unique_ptr<host_class>> classes;
std::vector<std::unique_ptr<class_device>> devices;
std::vector<std::string> violations;

// Records the misuse and returns; callers carry on with whatever result they had.
void violation(std::string what) {
    log_add(3, "BUG: " + what);
    violations.push_back(std::move(what));
}

// Device names are unique across all classes, because host_device_create refuses a taken one, so
// the first match is the only one.
class_device* by_name(const std::string& name) {
    for (auto& d : devices)
        if (d->name == name) return d.get();
    return nullptr;
}

// Gives null both for an unknown device and for an unknown attribute. The pointer stays good while
// the device lives, since files are added only during its creation.
attr_file* file_of(const std::string& dev, const std::string& attr) {
    class_device* d = by_name(dev);
    if (!d) return nullptr;
    for (auto& f : d->files)
        if (f.name == attr) return &f;
    return nullptr;
}

// Creates the files of every group of the class, as the device appears.
void add_files(class_device& d) {
    if (!d.cls->dev_groups) return;
    for (const attribute_group* const* g = d.cls->dev_groups; *g; ++g) {
        const attribute_group& grp = **g;
        if (grp.attrs)
            for (int i = 0; grp.attrs[i]; ++i) {
                attribute* a = grp.attrs[i];
                // A visibility callback's answer replaces the declared mode, and 0 leaves the file
                // out. The index passed restarts at 0 for each group and counts text and binary
                // attributes separately.
                unsigned mode = grp.is_visible ? grp.is_visible(&d.kobj, a, i) : a->mode;
                if (!mode) continue;
                // The cast treats the attribute's address as that of the whole device_attribute,
                // so text attributes in a group have to be the leading member of one.
                d.files.push_back({.name = a->name, .mode = mode,
                                   .attr = reinterpret_cast<const device_attribute*>(a), .bin = nullptr, .size = 0});
            }
        if (grp.bin_attrs)
            for (int i = 0; grp.bin_attrs[i]; ++i) {
                const bin_attribute* b = grp.bin_attrs[i];
                unsigned mode = grp.is_bin_visible ? grp.is_bin_visible(&d.kobj, b, i) : b->attr.mode;
                if (!mode) continue;
                // The size is settled here once; a later change to the attribute's own size field
                // does not show in bin_attribute_size.
                size_t size = grp.bin_size ? grp.bin_size(&d.kobj, b, i) : b->size;
                d.files.push_back({.name = b->attr.name, .mode = mode, .attr = nullptr, .bin = b, .size = size});
            }
    }
}

}  // namespace

std::vector<std::string> class_names() {
    std::vector<std::string> out;
    for (auto& c : classes) out.push_back(c->name);
    return out;
}

std::vector<std::string> class_device_names(const std::string& cls) {
    std::vector<std::string> out;
    for (auto& d : devices)
        if (d->cls && d->cls->name && cls == d->cls->name) out.push_back(d->name);
    return out;
}

device* find_class_device(const std::string& name) {
    class_device* d = by_name(name);
    return d ? &d->dev : nullptr;
}

std::vector<std::string> attribute_names(const std::string& dev) {
    std::vector<std::string> out;
    if (class_device* d = by_name(dev))
        for (auto& f : d->files) out.push_back(f.name);
    return out;
}

std::optional<unsigned> attribute_mode(const std::string& dev, const std::string& attr) {
    attr_file* f = file_of(dev, attr);
    if (!f) return std::nullopt;
    return f->mode;
}

// An empty result means no such file or a text attribute, which keeps it apart from a binary
// attribute whose size is 0.
std::optional<size_t> bin_attribute_size(const std::string& dev, const std::string& attr) {
    attr_file* f = file_of(dev, attr);
    if (!f || !f->bin) return std::nullopt;
    return f->size;
}

// A binary file counts as missing here (-ENOENT). One read bit of the three in 0444 is enough; a
// readable file without a show callback gives -EIO.
attr_result attr_show(const std::string& dev, const std::string& attr) {
    attr_file* f = file_of(dev, attr);
    if (!f || !f->attr) return {-ENOENT, {}};
    if (!(f->mode & 0444)) return {-EACCES, {}};
    if (!f->attr->show) return {-EIO, {}};
    std::vector<char> page(PAGE, 0);
    long r = f->attr->show(&by_name(dev)->dev, const_cast<device_attribute*>(f->attr), page.data());
    if (r < 0) return {r, {}};
    // A result of 4096 is already too long, as no room is left for the NUL; 4095 is the longest
    // accepted. The caller still gets the number, but no text.
    if (static_cast<size_t>(r) >= PAGE) {
        violation("show of " + attr + " overran its page");
        return {r, {}};
    }
    return {r, std::string(page.data(), static_cast<size_t>(r))};
}

long attr_store(const std::string& dev, const std::string& attr, const std::string& text) {
    attr_file* f = file_of(dev, attr);
    if (!f || !f->attr) return -ENOENT;
    if (!(f->mode & 0222)) return -EACCES;
    if (!f->attr->store) return -EIO;
    // Refusing 4096 bytes and more leaves at least one zero byte of the page behind the text.
    if (text.size() >= PAGE) return -EINVAL;
    std::vector<char> page(PAGE, 0);  // the written text arrives NUL-terminated
    std::memcpy(page.data(), text.data(), text.size());
    return f->attr->store(&by_name(dev)->dev, const_cast<device_attribute*>(f->attr), page.data(), text.size());
}

attr_result bin_read(const std::string& dev, const std::string& attr, loff_t off, size_t count) {
    attr_file* f = file_of(dev, attr);
    if (!f || !f->bin) return {-ENOENT, {}};
    if (!(f->mode & 0444)) return {-EACCES, {}};
    if (!f->bin->read) return {-EIO, {}};
    // A request for 10000 bytes reaches the callback as 4096, and its answer is then measured
    // against 4096, not 10000. Unlike in attr_show, a full page is a valid answer.
    if (count > PAGE) count = PAGE;
    std::vector<char> buf(PAGE, 0);
    long r = f->bin->read(nullptr, &by_name(dev)->kobj, f->bin, buf.data(), off, count);
    if (r < 0) return {r, {}};
    if (static_cast<size_t>(r) > count) {
        violation("read of " + attr + " returned more than was asked");
        return {r, {}};
    }
    return {r, std::string(buf.data(), static_cast<size_t>(r))};
}

long bin_write(const std::string& dev, const std::string& attr, loff_t off, const std::string& bytes) {
    attr_file* f = file_of(dev, attr);
    if (!f || !f->bin) return -ENOENT;
    if (!(f->mode & 0222)) return -EACCES;
    if (!f->bin->write) return -EIO;
    // Longer input is cut, not refused: of 5000 bytes the callback sees the first 4096 and that
    // count.
    size_t count = bytes.size() > PAGE ? PAGE : bytes.size();
    std::vector<char> buf(PAGE, 0);
    std::memcpy(buf.data(), bytes.data(), count);
    return f->bin->write(nullptr, &by_name(dev)->kobj, f->bin, buf.data(), off, count);
}

std::string class_device_identity(const device* dev) {
    for (auto& d : devices)
        if (&d->dev == dev) return std::string(d->cls->name) + " " + d->name;
    return {};
}

const std::vector<std::string>& class_violations() { return violations; }

// Drops everything without recording violations for what was left. Device and class pointers still
// held by a module are dead afterwards.
void reset_classes() {
    devices.clear();
    classes.clear();
    violations.clear();
}

}  // namespace tavro::host

using namespace tavro::host;

extern "C" {

// The name is copied first and cls.name set to the copy, so the caller's string may go away.
// Failures come back as error pointers, not null.
static device_class* host_class_create(const char* name) {
    if (int e = fault_check("class_create")) return static_cast<device_class*>(ERR_PTR(e));
    for (auto& c : classes)
        if (c->name == name) return static_cast<device_class*>(ERR_PTR(-EEXIST));
    auto c = std::make_unique<host_class>();
    c->name = name;
    c->cls.name = c->name.c_str();
    device_class* out = &c->cls;
    classes.push_back(std::move(c));
    return out;
}

// Null and error pointers are ignored, so a failed create can be passed straight back. Devices
// still in the class give one violation each, and the class is removed all the same.
static void host_class_destroy(const device_class* cls) {
    if (IS_ERR_OR_NULL(cls)) return;
    for (auto it = classes.begin(); it != classes.end(); ++it)
        if (&(*it)->cls == cls) {
            for (auto& d : devices)
                if (d->cls == cls) violation("class " + (*it)->name + " destroyed with device " + d->name + " left");
            classes.erase(it);
            return;
        }
    violation("class_destroy of an unknown class");
}

static device* host_device_create(const device_class* cls, device* parent, uint32_t, void* drvdata, const char* fmt,
                                  ...) {
    if (int e = fault_check("device_create")) return static_cast<device*>(ERR_PTR(e));
    if (IS_ERR_OR_NULL(cls)) return static_cast<device*>(ERR_PTR(-EINVAL));
    // Names are cut to 63 characters, and the check for duplicates compares the cut name.
    char name[64];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(name, sizeof name, fmt, ap);
    va_end(ap);
    if (by_name(name)) return static_cast<device*>(ERR_PTR(-EEXIST));
    auto d = std::make_unique<class_device>();
    d->name = name;
    d->cls = cls;
    d->dev.parent = parent;
    d->dev.driver_data = drvdata;
    d->dev.init_name = d->name.c_str();
    d->kobj.name = d->name.c_str();
    d->kobj.dev = &d->dev;
    // Runs after the links and names are set, because visibility callbacks receive the kobj and
    // may follow it to the device. The device joins the list only afterwards, so a lookup by name
    // from such a callback does not find it.
    add_files(*d);
    device* out = &d->dev;
    devices.push_back(std::move(d));
    return out;
}

// Frees the device together with its files. Null is treated like any other unknown pointer and
// recorded as a violation.
static void host_device_unregister(device* dev) {
    for (auto it = devices.begin(); it != devices.end(); ++it)
        if (&(*it)->dev == dev) {
            devices.erase(it);
            return;
        }
    violation("device_unregister of an unknown device");
}

}  // extern "C"

TAVRO_HOST_EXPORTS(class_services,
    {.name = "class_create", .address = reinterpret_cast<const void*>(&host_class_create), .flags = 0},
    {.name = "class_destroy", .address = reinterpret_cast<const void*>(&host_class_destroy), .flags = 0},
    {.name = "device_create", .address = reinterpret_cast<const void*>(&host_device_create), .flags = 0},
    {.name = "device_unregister", .address = reinterpret_cast<const void*>(&host_device_unregister), .flags = 0})
