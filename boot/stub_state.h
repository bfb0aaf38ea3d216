#pragma once
// The boot stub's global state: recorded by the entry before anything else and
// read by every firmware call, the memory primitives included.
#include "boot/efi/system_table.h"

extern "C" {

struct efi_device_path_from_text_protocol;

struct stub_state_record {
    efi_system_table* system_table;
    uint64_t workspace_size;
    efi_physical_address workspace;
    efi_device_path_from_text_protocol* device_path_from_text;
    // Set just before the first ExitBootServices call. From then on the UEFI
    // specification allows only memory-map and allocation services, even when
    // that call fails, so memmove and memset use their plain loops.
    uint8_t exit_boot_services_called;
};

extern stub_state_record stub_state;

}  // extern "C"

// The boot services, or null once they have been exited.
inline efi_boot_services* stub_boot_services() { return stub_state.system_table->boot_services; }
