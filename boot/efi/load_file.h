#pragma once
// Load-file-2 protocol (UEFI 2.10, 13.2).
#include "boot/efi/device_path.h"
#include "boot/efi/efi_types.h"

extern "C" {

struct efi_load_file2_protocol {
    efi_status (*load_file)(efi_load_file2_protocol* self, efi_device_path_protocol* file_path,
                            boolean boot_policy, uint64_t* buffer_size, void* buffer);
};
static_assert(sizeof(efi_load_file2_protocol) == 8);

}  // extern "C"
