// The protocol's members take no instance pointer: one instance is current.
#include "fwsim/device_path_from_text.h"

#include <cstring>

#include "boot/efi/guids.h"
#include "fwsim/volume.h"

namespace fwsim {

namespace {
// Serves text-to-device-path conversion for the simulated firmware from a table of prepared
// answers. Construction installs the protocol on a fresh handle and makes the object current; the
// static callbacks find their state through this pointer, so the newest object answers. Each
// accepted text is recorded before the lookup.
device_path_from_text* current_instance = nullptr;
}

device_path_from_text::device_path_from_text(firmware& fw) : fw_(fw), handle_(fw.create_handle()) {
    protocol_.convert_text_to_device_node = &device_path_from_text::convert_node;
    protocol_.convert_text_to_device_path = &device_path_from_text::convert_path;
    fw_.install(handle_, EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &protocol_);
    current_instance = this;
}

device_path_from_text::~device_path_from_text() {
    // The firmware may already be gone; comparing addresses does not touch it.
    if (firmware::current() == &fw_) fw_.uninstall(handle_, EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID);
    if (current_instance == this) current_instance = nullptr;
}

void device_path_from_text::map(const std::u16string& text, std::vector<uint8_t> device_path) {
    map_[text] = std::move(device_path);
}

efi_device_path_protocol* device_path_from_text::convert_path(const char16* text) {
    device_path_from_text* self = current_instance;
    if (self == nullptr || text == nullptr) return nullptr;
    // Logs the call and lets a test inject a failure, which the caller sees as null.
    if (efi_is_error(self->fw_.enter("DevicePathFromText.ConvertTextToDevicePath"))) return nullptr;
    std::u16string given;
    for (const char16* p = text; *p; ++p) given.push_back(*p);
    self->converted_.push_back(given);
    auto it = self->map_.find(given);
    // A copy of the mapped bytes, or a file-path node built from the text.
    const std::vector<uint8_t> bytes = it != self->map_.end() ? it->second : file_path_node(given);
    // The firmware's own pool: on the ledger, not in the stub's call log.
    void* pool = self->fw_.make_pool(EfiBootServicesData, bytes.size());
    if (pool == nullptr) return nullptr;
    std::memcpy(pool, bytes.data(), bytes.size());
    return static_cast<efi_device_path_protocol*>(pool);
}

efi_device_path_protocol* device_path_from_text::convert_node(const char16* text) {
    device_path_from_text* self = current_instance;
    // Reported as a violation, so a test notices the call.
    if (self != nullptr) self->fw_.violation("DevicePathFromText.ConvertTextToDeviceNode is not simulated");
    (void)text;
    return nullptr;
}

}  // namespace fwsim
