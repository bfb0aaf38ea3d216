#pragma once
// Device classes and class devices, and the attribute layer that reads and
// writes their attribute files the way user space would. The layer passes
// offsets and counts to binary attributes as given (one page at most), so the
// attribute's own bounds checks are what decides.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "include/tavro/device_class.h"

namespace tavro::host {

struct attr_result {
    long ret;           // the operation's result
    std::string data;   // the text shown or the bytes read
};

std::vector<std::string> class_names();
std::vector<std::string> class_device_names(const std::string& cls);
device* find_class_device(const std::string& name);
// Attribute and binary-attribute names of a class device, in creation order.
std::vector<std::string> attribute_names(const std::string& dev);
std::optional<unsigned> attribute_mode(const std::string& dev, const std::string& attr);
// File size of a binary attribute, as fixed when the device was created.
std::optional<size_t> bin_attribute_size(const std::string& dev, const std::string& attr);

attr_result attr_show(const std::string& dev, const std::string& attr);
long attr_store(const std::string& dev, const std::string& attr, const std::string& text);
attr_result bin_read(const std::string& dev, const std::string& attr, loff_t off, size_t count);
long bin_write(const std::string& dev, const std::string& attr, loff_t off, const std::string& bytes);

// Log prefix of a class device ("<class> <device>"), or empty for other devices.
std::string class_device_identity(const device* dev);
const std::vector<std::string>& class_violations();
void reset_classes();

}  // namespace tavro::host
