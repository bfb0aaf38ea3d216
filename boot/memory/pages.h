#pragma once
// Page allocation of the boot stub: EfiLoaderData in 64 KiB granules below a
// limit, and the random placement of the kernel image.
#include <stdint.h>

#include "boot/efi/memory.h"

extern "C" {

constexpr uint64_t STUB_ALLOC_ALIGN = 0x10000;
constexpr uint64_t STUB_ALLOC_CEILING = 0xffffffffffffull;

[[nodiscard]] efi_status stub_alloc_pages_below(uint64_t size, efi_physical_address* address,
                                                uint64_t limit);
[[nodiscard]] efi_status stub_alloc_aligned_below(uint64_t size, efi_physical_address* address,
                                                  uint64_t maximum, uint64_t alignment,
                                                  efi_memory_type memory_type);
void stub_free_pages(uint64_t size, efi_physical_address address);
[[nodiscard]] efi_status stub_place_at_random_slot(uint64_t size, uint64_t alignment,
                                                   efi_physical_address* address, uint32_t seed,
                                                   efi_memory_type memory_type, uint64_t minimum,
                                                   uint64_t maximum);
}
