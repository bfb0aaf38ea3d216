#pragma once
// The processor check that decides whether the runtime services may be given
// virtual addresses, and the SMBIOS record access it uses.
#include <stdint.h>

#include "boot/efi/efi_types.h"

extern "C" {

struct efi_smbios_table_header;

// The first SMBIOS record of the type, or null.
const efi_smbios_table_header* stub_smbios_record_by_type(uint8_t type);

// The record as it stands in a structure table that an SMBIOS 3 or SMBIOS 2
// entry point publishes (the record itself when it lies there, else the
// structure of that table with its type and handle), with the end of that
// table in *end; null when no published table holds it.
const efi_smbios_table_header* stub_smbios_table_copy(const efi_smbios_table_header* record,
                                                      const uint8_t** end);

// The string that *number names in the record's string set (0 and 1 both the
// first), or null when the set ends before it or when the string, or one
// before it, is not terminated before `end`.
const char* stub_smbios_nth_string(const efi_smbios_table_header* record, const uint8_t* number,
                                   const uint8_t* end);

// Sets "novamap" unless the first processor record names a listed processor, for
// which it warns instead. Always EFI_SUCCESS.
[[nodiscard]] efi_status stub_check_vamap_quirk();
}
