#pragma once
// After decompression: the kernel's code made visible to instruction fetch and,
// where the firmware offers it, mapped read-only and executable; then, as the
// boot stub's last act, the branch into the kernel.
#include <stdint.h>

#include "boot/efi/efi_types.h"

extern "C" {

// Length of the leading code part of the decompressed kernel image: a 32-bit
// little-endian value that the build stores behind the payload, where it need
// not be aligned, so it is read byte by byte. Tests of the native build set it.
#if defined(STUB_NATIVE)
extern uint8_t kernel_code_size[4];
#else
extern const uint8_t kernel_code_size[4];
#endif
uint32_t stub_kernel_code_size();

void stub_finalize_image(efi_physical_address image, uint64_t image_size);
void stub_set_image_memory_attributes(efi_physical_address image, uint32_t image_size,
                                      uint64_t code_size);
uint64_t stub_kernel_entry_offset();
// Enters the kernel with x0 = the device tree and x1..x3 = 0; never returns.
[[noreturn]] void stub_jump_to_kernel(efi_physical_address image, efi_physical_address fdt,
                                      uint64_t fdt_size);
}
