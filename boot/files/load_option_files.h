#pragma once
// Loading the files that one option ("initrd=", "dtb=") names in the boot
// image's UTF-16 load options into one contiguous page buffer.
#include <stdint.h>

#include "boot/efi/efi_types.h"

extern "C" {

struct efi_loaded_image_protocol;

// Work area for one path: an EFI_FILE_INFO record whose FileName part also
// holds the path being opened (at most 255 units and a NUL).
constexpr uint64_t FILE_INFO_BUFFER_SIZE = 592;
constexpr uint64_t FILE_INFO_NAME_OFFSET = 80;
constexpr uint32_t FILE_PATH_MAX_UNITS = 255;

// Loads every file named by `option` (UTF-16, `option_size` bytes without a
// terminator) back to back into EfiLoaderData pages below the limits.
// EFI_NOT_READY: no such option, or only empty files (address and size 0).
[[nodiscard]] efi_status stub_load_option_files(efi_loaded_image_protocol* loaded_image,
                                                const char16* option, uint64_t option_size,
                                                uint64_t soft_limit, uint64_t hard_limit,
                                                efi_physical_address* load_address,
                                                uint64_t* load_size);
}
