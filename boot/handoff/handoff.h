#pragma once
// What the boot stub does once the kernel is decompressed: the firmware tables
// the kernel expects, the device tree it is entered with, the exit and the jump.
#include <stdint.h>

#include "boot/efi/config_tables.h"
#include "boot/efi/guids.h"
#include "boot/efi/system_table.h"

extern "C" {

struct efi_loaded_image_protocol;

// The kernel's memory-reservation list head: empty, the kernel links its own.
struct reservation_list_head {
    uint32_t size;
    uint32_t count;
    uint64_t next;
};
static_assert(sizeof(reservation_list_head) == 16);
static_assert(offsetof(reservation_list_head, count) == 4);
static_assert(offsetof(reservation_list_head, next) == 8);

constexpr uint64_t STUB_FDT_BUFFER_SIZE = 0x200000;

void* stub_find_config_table(const efi_guid* guid);
void* stub_get_fdt_from_config_table(uint64_t* size);

[[nodiscard]] efi_status stub_post_decompress_sequence(efi_handle image_handle,
                                                       efi_loaded_image_protocol* loaded_image,
                                                       efi_physical_address image,
                                                       const char* cmdline);
[[nodiscard]] efi_status stub_build_fdt_and_exit(efi_handle image_handle,
                                                 efi_loaded_image_protocol* loaded_image,
                                                 efi_physical_address image, const char* cmdline);
}
