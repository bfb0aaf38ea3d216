#pragma once
// The initial RAM disk: from a load-file-2 provider on the initrd media device
// path, else from the "initrd=" files; handed to the kernel as a table.
#include <stdint.h>

#include "boot/efi/efi_types.h"

extern "C" {

struct efi_loaded_image_protocol;

// The kernel's record of where the initrd lies, installed under
// TAVRO_EFI_INITRD_MEDIA_GUID in an EfiLoaderData pool.
struct initrd_location_record {
    uint64_t base;
    uint64_t size;
};
static_assert(sizeof(initrd_location_record) == 16);
static_assert(offsetof(initrd_location_record, size) == 8);

// Absence is not failure: EFI_SUCCESS without a table when there is no initrd.
[[nodiscard]] efi_status stub_obtain_initrd(efi_loaded_image_protocol* loaded_image,
                                            uint64_t soft_limit, uint64_t hard_limit,
                                            initrd_location_record** record_out);
}
