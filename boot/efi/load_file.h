#pragma once
// Load-file protocols (UEFI 2.10, 13.1 and 13.2) and the vendor-media device
// path on which a firmware driver or earlier loader offers the initrd.
#include "boot/efi/device_path.h"
#include "boot/efi/efi_types.h"
#include "boot/efi/guids.h"

extern "C" {

// EFI_LOAD_FILE_PROTOCOL and EFI_LOAD_FILE2_PROTOCOL share this layout.
struct efi_load_file_protocol {
    efi_status (*load_file)(efi_load_file_protocol* self, efi_device_path_protocol* file_path,
                            boolean boot_policy, uint64_t* buffer_size, void* buffer);
};
using efi_load_file2_protocol = efi_load_file_protocol;
static_assert(sizeof(efi_load_file_protocol) == 8);

// A vendor media node followed by the end node: 24 bytes, byte-packed.
struct initrd_media_device_path_record {
    efi_vendor_device_path vendor;
    efi_end_device_path end;
};
static_assert(sizeof(initrd_media_device_path_record) == 24);
static_assert(offsetof(initrd_media_device_path_record, vendor.vendor_guid) == 4);
static_assert(offsetof(initrd_media_device_path_record, end) == 20);

inline constexpr initrd_media_device_path_record initrd_media_device_path = {
    .vendor = {.header = {.type = MEDIA_DEVICE_PATH, .sub_type = MEDIA_VENDOR_DP, .length = {20, 0}},
               .vendor_guid = TAVRO_EFI_INITRD_MEDIA_GUID},
    .end = {.header = {.type = END_DEVICE_PATH_TYPE,
                       .sub_type = END_ENTIRE_DEVICE_PATH_SUBTYPE,
                       .length = {4, 0}}},
};

}  // extern "C"
