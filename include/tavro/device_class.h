#pragma once
// Device classes and their class devices with attribute files: the class's
// `dev_groups` give every class device its attributes and binary attributes.
#include "include/tavro/host.h"

using umode_t = unsigned short;
#ifndef TAVRO_HOST_BUILD  // hosted builds take it from the C library
using loff_t = long long;
#endif

struct file;

// The attribute directory of a class device; `dev` leads back to the device.
struct kobject {
    const char* name;
    device* dev;
};

struct attribute {
    const char* name;
    umode_t mode;
};

struct device_attribute {
    attribute attr;
    long (*show)(device* dev, device_attribute* attr, char* buf);  // buf: one page
    long (*store)(device* dev, device_attribute* attr, const char* buf, size_t count);
};
static_assert(sizeof(device_attribute) == 32);

struct vm_area_struct;
struct bin_attribute {
    attribute attr;
    size_t size;
    void* priv;
    void* f_mapping;
    long (*read)(file* f, kobject* kobj, const bin_attribute* attr, char* buf, loff_t off, size_t count);
    long (*write)(file* f, kobject* kobj, const bin_attribute* attr, char* buf, loff_t off, size_t count);
    loff_t (*llseek)(file* f, kobject* kobj, const bin_attribute* attr, loff_t off, int whence);
    int (*mmap)(file* f, kobject* kobj, const bin_attribute* attr, vm_area_struct* vma);
};
static_assert(sizeof(bin_attribute) == 72);
static_assert(offsetof(bin_attribute, read) == 40);

struct attribute_group {
    const char* name;
    umode_t (*is_visible)(kobject* kobj, attribute* attr, int n);
    umode_t (*is_bin_visible)(kobject* kobj, const bin_attribute* attr, int n);
    size_t (*bin_size)(kobject* kobj, const bin_attribute* attr, int n);
    attribute** attrs;
    const bin_attribute* const* bin_attrs;
};
static_assert(sizeof(attribute_group) == 48);

// A device class (the kernel's `struct class`).
struct device_class {
    const char* name;
    const attribute_group* const* dev_groups;
    void* host_private;
};

extern "C" {
device_class* class_create(const char* name);
void class_destroy(const device_class* cls);
device* device_create(const device_class* cls, device* parent, uint32_t devt, void* drvdata, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
void device_unregister(device* dev);
}

inline void dev_set_drvdata(device* dev, void* data) { dev->driver_data = data; }
inline void* dev_get_drvdata(const device* dev) { return dev->driver_data; }
inline device* kobj_to_dev(kobject* kobj) { return kobj->dev; }
