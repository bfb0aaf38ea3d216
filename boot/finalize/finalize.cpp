// Image finalisation and kernel entry. Runs with boot services available (the
// attribute step) and, for the jump, after they have been exited; no system
// register is written and no translation or interrupt state changed.
#include "boot/finalize/finalize.h"

#include "boot/arch/arch.h"
#include "boot/efi/guids.h"
#include "boot/efi/memory_attribute.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

#if defined(STUB_NATIVE)
// The boot image reads this from its payload trailer; this build's value.
extern "C" {
uint8_t kernel_code_size[4] = {0x00, 0x00, 0x61, 0x02};
}
#endif

namespace {

// The data cache needs no cleaning for instruction fetch when CTR_EL0.IDC says
// so, or when CLIDR_EL1 shows no cache level that would need it.
bool idc_in_effect() {
    if ((stub_arch_read_ctr_el0() & ARCH_CTR_IDC) != 0) return true;
    const uint64_t clidr = stub_arch_read_clidr_el1();
    if (arch_clidr_level(clidr, ARCH_CLIDR_LOC_SHIFT) == 0) return true;
    return arch_clidr_level(clidr, ARCH_CLIDR_LOUIS_SHIFT) == 0 &&
           arch_clidr_level(clidr, ARCH_CLIDR_LOUU_SHIFT) == 0;
}

// Clean and invalidate whole lines of the code region to the point of coherency;
// at least one line, never a partial line past the last whole one.
void clean_code_region(efi_physical_address image, uint64_t code_size) {
    const uint64_t line = 4ull << arch_ctr_dminline(stub_arch_read_ctr_el0());
    uint64_t address = image;
    uint64_t remaining = code_size;
    do {
        stub_arch_dc_civac(address);
        address += line;
        remaining = remaining > line ? remaining - line : 0;
    } while (remaining >= line);
}

}  // namespace

extern "C" {

void stub_finalize_image(efi_physical_address image, uint64_t image_size) {
    const uint32_t code_size = stub_kernel_code_size();
    if (!idc_in_effect()) clean_code_region(image, code_size);
    stub_arch_ic_ialluis();
    stub_arch_dsb_ish();
    stub_arch_isb();
    stub_set_image_memory_attributes(image, static_cast<uint32_t>(image_size), code_size);
}

void stub_set_image_memory_attributes(efi_physical_address image, uint32_t image_size,
                                      uint64_t code_size) {
    void* interface = nullptr;
    if (efi_is_error(stub_boot_services()->locate_protocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID,
                                                           nullptr, &interface)))
        return;
    auto* memory = static_cast<efi_memory_attribute_protocol*>(interface);

    uint64_t attributes = 0;
    efi_status status = memory->get_memory_attributes(memory, image, image_size, &attributes);
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_WARN
                 "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
                 status);
        return;
    }
    status = memory->set_memory_attributes(memory, image, code_size, EFI_MEMORY_RO);
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_WARN "WARNING: Failed to remap code region read-only\n");
        return;
    }
    if ((attributes & EFI_MEMORY_XP) != 0) {
        status = memory->clear_memory_attributes(memory, image, code_size, EFI_MEMORY_XP);
        if (efi_is_error(status))
            stub_log(STUB_LOG_WARN "WARNING: Failed to remap code region executable\n");
    } else {
        status = memory->set_memory_attributes(memory, image + code_size, image_size - code_size,
                                               EFI_MEMORY_XP);
        if (efi_is_error(status))
            stub_log(STUB_LOG_WARN "WARNING: Failed to remap data region non-executable\n");
    }
}

uint64_t stub_kernel_entry_offset() { return 0; }

uint32_t stub_kernel_code_size() {
    return static_cast<uint32_t>(kernel_code_size[0]) |
           static_cast<uint32_t>(kernel_code_size[1]) << 8 |
           static_cast<uint32_t>(kernel_code_size[2]) << 16 |
           static_cast<uint32_t>(kernel_code_size[3]) << 24;
}

void stub_jump_to_kernel(efi_physical_address image, efi_physical_address fdt, uint64_t fdt_size) {
    (void)fdt_size;
    stub_arch_enter_kernel(image + stub_kernel_entry_offset(), fdt, 0, 0, 0);
}

}  // extern "C"
