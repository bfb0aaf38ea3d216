// FIXME: weak stand-ins for boot-stub pieces still on other branches, so the
// image links and the entry can run end to end meanwhile. Each one is deleted
// when its real definition is merged; none of them is meant to be tested.
#include "boot/cmdline/options.h"
#include "boot/handoff/pending_interfaces.h"
#include "boot/memory/pages.h"
#include "boot/stub_state.h"

#define STUB_STAND_IN __attribute__((weak))

extern "C" {

STUB_STAND_IN efi_status stub_alloc_pages_below(uint64_t size, efi_physical_address* address,
                                                uint64_t limit) {
    uint64_t top = limit < STUB_ALLOC_CEILING ? limit : STUB_ALLOC_CEILING;
    uint64_t pages = (size + STUB_ALLOC_ALIGN - 1) / STUB_ALLOC_ALIGN * (STUB_ALLOC_ALIGN / EFI_PAGE_SIZE);
    *address = top;
    return stub_boot_services()->allocate_pages(AllocateMaxAddress, EfiLoaderData, pages, address);
}

STUB_STAND_IN void stub_free_pages(uint64_t size, efi_physical_address address) {
    if (size == 0) return;
    uint64_t pages = (size + STUB_ALLOC_ALIGN - 1) / STUB_ALLOC_ALIGN * (STUB_ALLOC_ALIGN / EFI_PAGE_SIZE);
    (void)stub_boot_services()->free_pages(address, pages);
}

// Over-allocates by the alignment and gives back the unaligned head and tail.
STUB_STAND_IN efi_status stub_place_at_random_slot(uint64_t size, uint64_t alignment,
                                                   efi_physical_address* address, uint32_t,
                                                   efi_memory_type memory_type, uint64_t,
                                                   uint64_t maximum) {
    efi_boot_services* bs = stub_boot_services();
    uint64_t pages = (size + STUB_ALLOC_ALIGN - 1) / STUB_ALLOC_ALIGN * (STUB_ALLOC_ALIGN / EFI_PAGE_SIZE);
    uint64_t slack = alignment / EFI_PAGE_SIZE;
    efi_physical_address base = maximum;
    efi_status status = bs->allocate_pages(AllocateMaxAddress, memory_type, pages + slack, &base);
    if (efi_is_error(status)) return status;
    efi_physical_address aligned = (base + alignment - 1) & ~(alignment - 1);
    uint64_t head = (aligned - base) / EFI_PAGE_SIZE;
    if (head != 0) (void)bs->free_pages(base, head);
    if (slack - head != 0) (void)bs->free_pages(aligned + pages * EFI_PAGE_SIZE, slack - head);
    *address = aligned;
    return EFI_SUCCESS;
}

STUB_STAND_IN void stub_finalize_image(efi_physical_address, uint64_t) {}
STUB_STAND_IN void stub_jump_to_kernel(efi_physical_address, efi_physical_address, uint64_t) {
    for (;;) {
    }
}
STUB_STAND_IN efi_status stub_check_vamap_quirk() { return EFI_SUCCESS; }
STUB_STAND_IN efi_status stub_alloc_runtime_map_buffer(void**, uint64_t*, uint32_t*, uint64_t*) {
    return EFI_UNSUPPORTED;
}
STUB_STAND_IN void stub_set_runtime_virtual_map(handoff_context*) {}
STUB_STAND_IN efi_status stub_leave_boot_services(efi_handle, handoff_context*, stub_exit_callback) {
    return EFI_UNSUPPORTED;
}
STUB_STAND_IN efi_status stub_handoff_callback(memory_map_record*, handoff_context*) {
    return EFI_UNSUPPORTED;
}
STUB_STAND_IN framebuffer_info_record* stub_alloc_fb_info() { return nullptr; }
STUB_STAND_IN efi_status stub_configure_display(framebuffer_info_record*) { return EFI_NOT_FOUND; }
STUB_STAND_IN void stub_free_fb_info_table(framebuffer_info_record*) {}
}
