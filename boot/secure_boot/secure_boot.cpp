// Secure Boot state from the "SecureBoot", "SetupMode" and "MokSBStateRT"
// variables, and the memory-overwrite request through its control variable.
#include "boot/secure_boot/secure_boot.h"

#include "boot/efi/guids.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

namespace {

// Reads one-byte firmware variables to sort the machine into one of three Secure Boot states, and
// separately asks for memory to be cleared at reset. stub_secure_boot_state returns at the first
// variable that settles the answer, so "enabled" is reached only after all three have been
// consulted. Both functions go through the runtime services in stub_state, which must be recorded
// first.
constexpr char16 secure_boot_name[] = u"SecureBoot";
constexpr char16 setup_mode_name[] = u"SetupMode";
constexpr char16 mok_state_name[] = u"MokSBStateRT";
constexpr char16 memory_overwrite_name[] = u"MemoryOverwriteRequestControl";

constexpr uint32_t MEMORY_OVERWRITE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Bit 0: clear memory on the next reset.
constexpr uint8_t MEMORY_OVERWRITE_CLEAR = 1;

// One-byte read into a byte that starts at 0.
[[nodiscard]] efi_status read_byte(const char16* name, const efi_guid& guid, uint8_t* value,
                                   uint32_t* attributes) {
    // A variable longer than one byte fails with "buffer too small" instead of being cut, so
    // callers see an error.
    uint64_t size = 1;
    *value = 0;
    return stub_state.system_table->runtime_services->get_variable(name, &guid, attributes, &size,
                                                                   value);
}

}  // namespace

extern "C" secure_boot_state stub_secure_boot_state() {
    uint8_t secure_boot = 0;
    const efi_status status = read_byte(secure_boot_name, EFI_GLOBAL_VARIABLE, &secure_boot, nullptr);
    // Absence is a plain answer; any other error leaves the state unknown.
    if (status == EFI_NOT_FOUND) return secure_boot_disabled;
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_ERR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return secure_boot_unknown;
    }

    uint8_t setup_mode = 0;
    // An unreadable "SetupMode" leaves the byte 0.
    (void)read_byte(setup_mode_name, EFI_GLOBAL_VARIABLE, &setup_mode, nullptr);
    if (secure_boot == 0 || setup_mode == 1) return secure_boot_disabled;

    uint8_t mok_state = 0;
    uint32_t attributes = 0;
    // Accepted only as a volatile variable holding 1; a non-volatile one of the same name is
    // ignored and the state stays enabled.
    if (read_byte(mok_state_name, MOK_STATE_VENDOR_GUID, &mok_state, &attributes) == EFI_SUCCESS &&
        (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1)
        return secure_boot_disabled;

    stub_log(STUB_LOG_INFO "UEFI Secure Boot is enabled.\n");
    return secure_boot_enabled;
}

extern "C" void stub_request_memory_overwrite() {
    efi_runtime_services* rt = stub_state.system_table->runtime_services;
    uint64_t size = 0;
    const efi_status probe = rt->get_variable(memory_overwrite_name,
                                              &MEMORY_ONLY_RESET_CONTROL_GUID, nullptr, &size,
                                              nullptr);
    // The zero-size probe only asks whether the variable exists: a present one gives "buffer too
    // small" and goes on. Without this return the write below could create a variable the firmware
    // does not offer.
    if (probe == EFI_NOT_FOUND) return;
    const uint8_t value = MEMORY_OVERWRITE_CLEAR;
    (void)rt->set_variable(memory_overwrite_name, &MEMORY_ONLY_RESET_CONTROL_GUID,
                           MEMORY_OVERWRITE_ATTRIBUTES, sizeof value, &value);
}
