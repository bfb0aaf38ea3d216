// FIXME: test-only stand-ins for pieces on other branches (page
// allocation); each goes when its real definition is merged.
#include "boot/cmdline/options.h"
#include "boot/memory/pages.h"
#include "boot/stub_state.h"

extern "C" {

// The size is rounded up to whole STUB_ALLOC_ALIGN blocks before it is turned into EFI pages.
efi_status stub_alloc_pages_below(uint64_t size, efi_physical_address* address, uint64_t limit) {
    const uint64_t top = limit < STUB_ALLOC_CEILING ? limit : STUB_ALLOC_CEILING;
    const uint64_t pages = (size + STUB_ALLOC_ALIGN - 1) / STUB_ALLOC_ALIGN * (STUB_ALLOC_ALIGN / EFI_PAGE_SIZE);
    // AllocateMaxAddress takes the limit from this variable and replaces it with the result.
    // Working on a local keeps the caller's address unchanged on failure.
    efi_physical_address result = top;
    efi_status status = stub_boot_services()->allocate_pages(AllocateMaxAddress, EfiLoaderData, pages, &result);
    if (status == EFI_SUCCESS) *address = result;
    return status;
}

void stub_free_pages(uint64_t size, efi_physical_address address) {
    if (size == 0) return;
    // This must round exactly as the allocation does, or part of the block would stay allocated.
    const uint64_t pages = (size + STUB_ALLOC_ALIGN - 1) / STUB_ALLOC_ALIGN * (STUB_ALLOC_ALIGN / EFI_PAGE_SIZE);
    (void)stub_boot_services()->free_pages(address, pages);
}

}
