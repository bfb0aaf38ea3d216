// The boot stub's UEFI entry, reached from stub_pe_entry once the image has
// applied its own relocations. Boot services are available, the MMU and caches
// are on as the firmware set them; the firmware console is usable throughout.
#include "boot/cmdline/options.h"
#include "boot/decompress/decompress.h"
#include "boot/handoff/handoff.h"
#include "boot/random/random.h"
#include "boot/memory/pages.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

namespace {

// Slot alignments in bytes: 64 KiB by default, 2 MiB when nokaslr was set before placement. The
// ceiling is 2^48 - 1, the highest 48-bit address.
constexpr uint64_t KASLR_ALIGN = 0x10000;
constexpr uint64_t NOKASLR_ALIGN = 0x200000;
constexpr uint64_t IMAGE_CEILING = 0xffffffffffffull;

}  // namespace

// Resources are taken in the order command line, workspace, image, and the labels at the end
// release in reverse, so a failing step jumps to the label that frees just what is held by then.
extern "C" efi_status stub_image_entry(efi_handle image_handle, efi_system_table* system_table) {
    // Stored before any helper runs, because the helpers called below are not passed the table.
    stub_state.system_table = system_table;
    char* cmdline = nullptr;
    efi_boot_services* bs = system_table->boot_services;

    void* loaded_image_interface = nullptr;
    efi_status status =
        bs->handle_protocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_interface);
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to locate parent's loaded image protocol\n");
        return status;
    }
    auto* loaded_image = static_cast<efi_loaded_image_protocol*>(loaded_image_interface);

    status = stub_get_cmdline(loaded_image, &cmdline);
    if (efi_is_error(status)) return status;

    stub_log(STUB_LOG_INFO "Decompressing Tavro Kernel...\n");

    // These are declared ahead of the first goto because C++ forbids jumping forward past an
    // initialisation into its scope.
    uint64_t image_size = 0;
    efi_physical_address image = 0;
    uint64_t alignment = KASLR_ALIGN;
    uint32_t seed = 0xffffffffu;

    status = stub_alloc_decompress_workspace(&image_size);
    if (efi_is_error(status)) goto free_cmdline;

    if (stub_options.nokaslr) {
        stub_log(STUB_LOG_INFO "KASLR disabled on kernel command line\n");
        alignment = NOKASLR_ALIGN;
    } else {
        // The result has its own variable because a failure here does not stop the boot: it sets
        // nokaslr for later code, while alignment stays at 64 KiB.
        const efi_status rng = efi_get_random_bytes(sizeof seed, reinterpret_cast<uint8_t*>(&seed));
        if (rng == EFI_NOT_FOUND) {
            stub_log(STUB_LOG_INFO "EFI_RNG_PROTOCOL unavailable\n");
            stub_options.nokaslr = 1;
        } else if (efi_is_error(rng)) {
            stub_log(STUB_LOG_ERR "ERROR: efi_get_random_bytes() failed (0x%lx)\n", rng);
            stub_options.nokaslr = 1;
        }
    }

    status = stub_place_at_random_slot(image_size, alignment, &image, seed, EfiLoaderCode, 0,
                                       IMAGE_CEILING);
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to allocate memory\n");
        // Only the decompression would free the workspace; it never runs now.
        stub_free_pages(stub_state.workspace_size, stub_state.workspace);
        goto free_cmdline;
    }

    status = stub_decompress_kernel(image, image_size);
    // The workspace is not freed here, since decompression takes charge of it once called.
    if (efi_is_error(status)) goto free_image;

    status = stub_post_decompress_sequence(image_handle, loaded_image, image, cmdline);

// Also reached by fall-through when the post-decompress sequence returns, whatever its status.
free_image:
    stub_free_pages(image_size, image);
free_cmdline:
    // The free result is dropped so that the caller gets the status of the boot step.
    if (cmdline != nullptr) (void)bs->free_pool(cmdline);
    return status;
}
