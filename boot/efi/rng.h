#pragma once
// Random number generator protocol (UEFI 2.10, 37.5).
#include "boot/efi/efi_types.h"

extern "C" {

struct efi_rng_protocol {
    efi_status (*get_info)(efi_rng_protocol* self, uint64_t* rng_algorithm_list_size,
                           efi_guid* rng_algorithm_list);
    // A null algorithm asks for the firmware's default.
    efi_status (*get_rng)(efi_rng_protocol* self, const efi_guid* rng_algorithm,
                          uint64_t rng_value_length, uint8_t* rng_value);
};
static_assert(offsetof(efi_rng_protocol, get_rng) == 8);
static_assert(sizeof(efi_rng_protocol) == 16);

}  // extern "C"
