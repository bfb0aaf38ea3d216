/*
 * Gives a running image its view of how it was loaded: where it lies in memory, which device and
 * path it came from, and what options it was handed. The image reaches the rest of the firmware
 * through system_table, and device_handle is the starting point for opening the volume it was
 * loaded from.
 */
#pragma once
// Loaded-image protocol (UEFI 2.10, 9.1).
#include "boot/efi/device_path.h"
#include "boot/efi/efi_types.h"
#include "boot/efi/memory.h"

extern "C" {

struct efi_system_table;

constexpr uint32_t EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct efi_loaded_image_protocol {
    uint32_t revision;
    efi_handle parent_handle;
    efi_system_table* system_table;
    efi_handle device_handle;
    efi_device_path_protocol* file_path;
    void* reserved;
    // Bounds load_options, which is an untyped block; do not rely on a terminating NUL when
    // reading it as text.
    uint32_t load_options_size;  // in bytes
    void* load_options;
    void* image_base;
    uint64_t image_size;
    efi_memory_type image_code_type;
    efi_memory_type image_data_type;
    // Filled in by an image that supports being unloaded; null otherwise.
    efi_status (*unload)(efi_handle image_handle);
};
static_assert(offsetof(efi_loaded_image_protocol, parent_handle) == 8);
static_assert(offsetof(efi_loaded_image_protocol, system_table) == 16);
static_assert(offsetof(efi_loaded_image_protocol, device_handle) == 24);
static_assert(offsetof(efi_loaded_image_protocol, file_path) == 32);
static_assert(offsetof(efi_loaded_image_protocol, load_options_size) == 48);
static_assert(offsetof(efi_loaded_image_protocol, load_options) == 56);
static_assert(offsetof(efi_loaded_image_protocol, image_base) == 64);
static_assert(offsetof(efi_loaded_image_protocol, image_size) == 72);
static_assert(offsetof(efi_loaded_image_protocol, image_code_type) == 80);
static_assert(offsetof(efi_loaded_image_protocol, image_data_type) == 84);
static_assert(offsetof(efi_loaded_image_protocol, unload) == 88);
static_assert(sizeof(efi_loaded_image_protocol) == 96);

}  // extern "C"
