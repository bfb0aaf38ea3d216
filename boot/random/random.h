#pragma once
// Random bytes from the firmware's RNG, and the seed table for the kernel.
#include <stdint.h>

#include "boot/efi/efi_types.h"

extern "C" {

// Seed material for the kernel, installed under TAVRO_EFI_ENTROPY_SEED_GUID in
// an EfiACPIReclaimMemory pool: `length` bytes follow the header.
struct seed_table_record {
    uint32_t length;
    uint8_t bytes[];
};
static_assert(sizeof(seed_table_record) == 4);

constexpr uint32_t SEED_RNG_BYTES = 32;
// A previous table's bytes are taken over only up to this length.
constexpr uint32_t SEED_TAKE_OVER_MAX = 512;

// GetRNG with the firmware's default algorithm; the RNG lookup's failure is
// returned unchanged (EFI_NOT_FOUND: no RNG).
[[nodiscard]] efi_status efi_get_random_bytes(uint64_t size, uint8_t* out);

// Gathers RNG bytes, the "RandomSeed" variable and an earlier loader's seed
// table into one new table. The caller ignores the status.
[[nodiscard]] efi_status stub_install_seed_table();
}
