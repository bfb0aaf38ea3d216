#pragma once
// UEFI Secure Boot state and the TCG memory-overwrite request.
#include <stdint.h>

extern "C" {

enum secure_boot_state : uint32_t {
    secure_boot_unknown = 1,   // "SecureBoot" cannot be read
    secure_boot_disabled = 2,  // off, setup mode, or turned off through "MokSBStateRT"
    secure_boot_enabled = 3,
};

secure_boot_state stub_secure_boot_state();

// Asks the firmware to clear memory at the next reset unless the system shuts
// down cleanly. Never fails the boot and never prints.
void stub_request_memory_overwrite();
}
