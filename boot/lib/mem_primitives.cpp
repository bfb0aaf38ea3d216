// Block copy and fill: the firmware's CopyMem/SetMem while boot services exist,
// plain byte loops from just before the first ExitBootServices call (whatever it
// answers) and once the BootServices member is null.
// This file is built with loop-pattern recognition off so the loops never turn
// back into calls to the routines themselves.
#include "boot/lib/mem_primitives.h"

#include "boot/stub_state.h"

namespace {

// The firmware's services, or null when the byte loops must be used.
efi_boot_services* copy_services() {
    if (stub_state.exit_boot_services_called != 0) return nullptr;
    return stub_state.system_table->boot_services;
}

}  // namespace

extern "C" void* STUB_MEMMOVE(void* destination, const void* source, size_t length) {
    efi_boot_services* bs = copy_services();
    if (bs != nullptr) {
        bs->copy_mem(destination, source, length);
        return destination;
    }
    auto* d = static_cast<volatile unsigned char*>(destination);
    const auto* s = static_cast<const volatile unsigned char*>(source);
    const uintptr_t da = reinterpret_cast<uintptr_t>(destination);
    const uintptr_t sa = reinterpret_cast<uintptr_t>(source);
    if (da < sa || da >= sa + length) {
        for (size_t i = 0; i < length; ++i) d[i] = s[i];
    } else {
        for (size_t i = length; i > 0; --i) d[i - 1] = s[i - 1];
    }
    return destination;
}

extern "C" void* STUB_MEMSET(void* destination, int value, size_t length) {
    efi_boot_services* bs = copy_services();
    const auto byte = static_cast<uint8_t>(value);
    if (bs != nullptr) {
        bs->set_mem(destination, length, byte);
        return destination;
    }
    auto* d = static_cast<volatile unsigned char*>(destination);
    for (size_t i = 0; i < length; ++i) d[i] = byte;
    return destination;
}
