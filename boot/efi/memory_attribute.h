/*
 * Reads and changes access protection on ranges of physical memory. Setting and clearing are
 * separate calls, so changing a range from writable to executable takes one of each.
 */
#pragma once
// Memory attribute protocol (UEFI 2.10, 7.6): page attributes RO, XP, RP of a
// range of memory.
#include "boot/efi/efi_types.h"

extern "C" {

struct efi_memory_attribute_protocol {
    efi_status (*get_memory_attributes)(efi_memory_attribute_protocol* self,
                                        efi_physical_address base_address, uint64_t length,
                                        uint64_t* attributes);
    // Adds the given bits and leaves the others in place. Base and length must be multiples of the
    // 4096-byte page.
    efi_status (*set_memory_attributes)(efi_memory_attribute_protocol* self,
                                        efi_physical_address base_address, uint64_t length,
                                        uint64_t attributes);
    // Removes the given restrictions: clearing EFI_MEMORY_XP makes the range executable.
    efi_status (*clear_memory_attributes)(efi_memory_attribute_protocol* self,
                                          efi_physical_address base_address, uint64_t length,
                                          uint64_t attributes);
};
static_assert(offsetof(efi_memory_attribute_protocol, set_memory_attributes) == 8);
static_assert(offsetof(efi_memory_attribute_protocol, clear_memory_attributes) == 16);
static_assert(sizeof(efi_memory_attribute_protocol) == 24);

}  // extern "C"
