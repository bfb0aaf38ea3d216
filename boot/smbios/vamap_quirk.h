#pragma once
// The processor check that decides whether the runtime services may be given
// virtual addresses, and the SMBIOS record access it uses.
#include <stdint.h>

#include "boot/efi/efi_types.h"

extern "C" {

struct efi_smbios_table_header;

// The first SMBIOS record of the type, or null.
const efi_smbios_table_header* stub_smbios_record_by_type(uint8_t type);

// The string that *number names in the record's string set (0 and 1 both the
// first), or null when the set ends before it.
const char* stub_smbios_nth_string(const efi_smbios_table_header* record, const uint8_t* number);

// Sets "novamap" unless the first processor record names a listed processor, for
// which it warns instead. Always EFI_SUCCESS.
[[nodiscard]] efi_status stub_check_vamap_quirk();
}
