// The device tree the kernel is entered with: chosen from a "dtb=" file, the
// firmware's table or nothing, rebuilt in a 2 MiB buffer with the "/chosen"
// properties, then the exit from boot services, the runtime map and the jump.
#include <libfdt.h>

#include "boot/cmdline/options.h"
#include "boot/handoff/handoff.h"
#include "boot/files/load_option_files.h"
#include "boot/random/random.h"
#include "boot/secure_boot/secure_boot.h"
#include "boot/memory/exit.h"
#include "boot/finalize/finalize.h"
#include "boot/lib/mem_primitives.h"
#include "boot/memory/pages.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

namespace {

// Does the work that can fail before boot services end: it gets the runtime-map buffer, finds a
// source tree, builds an enlarged copy with the kernel's properties, then exits and jumps. The
// source tree is only read; changes go into the new buffer. The handoff_context carries that tree
// and the map buffer to the exit and its callback. Success never returns to the caller, so any
// return from stub_build_fdt_and_exit is a failure.
bool contains(const char* text, const char* word) {
    for (; *text != '\0'; ++text) {
        uint64_t i = 0;
        while (word[i] != '\0' && text[i] == word[i]) ++i;
        if (word[i] == '\0') return true;
    }
    return false;
}

uint64_t text_length(const char* text) {
    uint64_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// Fills the new tree from the given one (or an empty one) and writes "/chosen".
// False means the tree could not be built.
bool fill_new_tree(void* fdt, const void* given, uint64_t given_size, const char* cmdline) {
    if (given != nullptr) {
        if (fdt_check_header(given) != 0) {
            stub_log(STUB_LOG_ERR "ERROR: Device Tree header not valid!\n");
            return false;
        }
        if (given_size != 0 && given_size < fdt_totalsize(given)) {
            stub_log(STUB_LOG_ERR "ERROR: Truncated device tree! foo!\n");
            return false;
        }
        // A header can be sound over a structure that is not.
        if (fdt_check_full(given, fdt_totalsize(given)) != 0) {
            stub_log(STUB_LOG_ERR "ERROR: Device Tree header not valid!\n");
            return false;
        }
        if (fdt_open_into(given, fdt, STUB_FDT_BUFFER_SIZE) != 0) return false;
    } else {
        if (fdt_create_empty_tree(fdt, STUB_FDT_BUFFER_SIZE) != 0) return false;
        const int root = fdt_path_offset(fdt, "/");
        (void)fdt_setprop_u32(fdt, root, "#address-cells", 2);
        (void)fdt_setprop_u32(fdt, root, "#size-cells", 2);
    }

    // The kernel gets no reservations of the source tree; it keeps its own list.
    for (int n = fdt_num_mem_rsv(fdt); n > 0; --n) (void)fdt_del_mem_rsv(fdt, n - 1);

    int node = fdt_subnode_offset(fdt, 0, "chosen");
    if (node < 0) node = fdt_add_subnode(fdt, 0, "chosen");
    if (node < 0) return false;

    if (cmdline[0] != '\0' &&
        fdt_setprop(fdt, node, "bootargs", cmdline, static_cast<int>(text_length(cmdline) + 1)) != 0)
        return false;

    // Adding "bootargs" may have moved the node.
    node = fdt_subnode_offset(fdt, 0, "chosen");
    if (node < 0) return false;
    const uint64_t system_table = reinterpret_cast<uintptr_t>(stub_state.system_table);
    if (fdt_setprop_u64(fdt, node, "tavro,uefi-system-table", system_table) != 0) return false;
    // Placeholders of their final lengths, patched in place by the exit's callback.
    const uint64_t unset = ~0ull;
    if (fdt_setprop(fdt, node, "tavro,uefi-mmap-start", &unset, 8) != 0 ||
        fdt_setprop(fdt, node, "tavro,uefi-mmap-size", &unset, 4) != 0 ||
        fdt_setprop(fdt, node, "tavro,uefi-mmap-desc-size", &unset, 4) != 0 ||
        fdt_setprop(fdt, node, "tavro,uefi-mmap-desc-ver", &unset, 4) != 0)
        return false;

    if (!stub_options.nokaslr) {
        uint8_t seed[8];
        if (efi_get_random_bytes(sizeof seed, seed) == EFI_SUCCESS &&
            fdt_setprop(fdt, node, "kaslr-seed", seed, sizeof seed) != 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" {

void* stub_get_fdt_from_config_table(uint64_t* size) {
    void* fdt = stub_find_config_table(&EFI_DTB_TABLE_GUID);
    if (fdt == nullptr) return nullptr;
    if (fdt_check_header(fdt) != 0 || fdt_check_full(fdt, fdt_totalsize(fdt)) != 0) {
        stub_log(STUB_LOG_ERR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *size = fdt_totalsize(fdt);
    return fdt;
}

efi_status stub_build_fdt_and_exit(efi_handle image_handle, efi_loaded_image_protocol* loaded_image,
                                   efi_physical_address image, const char* cmdline) {
    // Zeroed so that the cleanup can tell from a null runtime_map that there is no buffer to free,
    // as with novamap.
    handoff_context context = {};
    if (!stub_options.novamap) {
        const efi_status status =
            stub_alloc_runtime_map_buffer(&context.runtime_map, &context.descriptor_size,
                                          &context.descriptor_version, &context.runtime_map_size);
        // Nothing else is held yet, so this returns directly and passes on the real status; later
        // failures return EFI_LOAD_ERROR.
        if (efi_is_error(status)) {
            stub_log(STUB_LOG_ERR "ERROR: Unable to retrieve UEFI memory map.\n");
            stub_log(STUB_LOG_ERR "ERROR: Failed to update FDT and exit boot services\n");
            return status;
        }
    }

    // "dtb=" files count only while Secure Boot is known to be off.
    efi_physical_address file_tree = 0;
    uint64_t given_size = 0;
    if (stub_secure_boot_state() == secure_boot_disabled) {
        const efi_status status = stub_load_option_files(loaded_image, u"dtb=", 8, ~0ull, ~0ull,
                                                         &file_tree, &given_size);
        // EFI_NOT_READY does not stop the boot: with no file tree loaded, the firmware's table is
        // tried next.
        if (efi_is_error(status) && status != EFI_NOT_READY) {
            stub_log(STUB_LOG_ERR "ERROR: Failed to load device tree!\n");
            // Cleared so that the cleanup does not free pages for a failed load.
            file_tree = 0;
            given_size = 0;
            goto fail;
        }
    } else if (contains(cmdline, "dtb=")) {
        // Only a message: the text is searched for "dtb=" anywhere, and no file is read.
        stub_log(STUB_LOG_ERR "ERROR: Ignoring DTB from command line.\n");
    }

    {
        // The block ends the scope of these locals before the label, because C++ forbids a goto
        // past their initialisation into their scope.
        const void* given = reinterpret_cast<const void*>(file_tree);
        if (given != nullptr) {
            stub_log(STUB_LOG_INFO "Using DTB from command line\n");
        } else {
            given = stub_get_fdt_from_config_table(&given_size);
            if (given != nullptr)
                stub_log(STUB_LOG_INFO "Using DTB from configuration table\n");
            else
                stub_log(STUB_LOG_INFO "Generating empty DTB\n");
        }

        stub_log(STUB_LOG_INFO "Exiting boot services...\n");

        efi_physical_address new_tree = 0;
        if (efi_is_error(stub_alloc_pages_below(STUB_FDT_BUFFER_SIZE, &new_tree, ~0ull))) {
            stub_log(STUB_LOG_ERR "ERROR: Unable to allocate memory for new device tree.\n");
            goto fail;
        }
        void* fdt = reinterpret_cast<void*>(new_tree);
        if (!fill_new_tree(fdt, given, given_size, cmdline)) {
            stub_log(STUB_LOG_ERR "ERROR: Unable to construct new device tree.\n");
            // Freed here because the cleanup below knows only the file's tree and the map buffer.
            stub_free_pages(STUB_FDT_BUFFER_SIZE, new_tree);
            goto fail;
        }
        (void)fdt_pack(fdt);

        // The tree has just been packed to its used size, so the callback has no spare room and
        // must keep property lengths unchanged.
        context.device_tree = fdt;
        if (efi_is_error(stub_leave_boot_services(image_handle, &context, stub_handoff_callback))) {
            stub_log(STUB_LOG_ERR "ERROR: Exit boot services failed.\n");
            stub_free_pages(STUB_FDT_BUFFER_SIZE, new_tree);
            goto fail;
        }

        // Boot services are gone: at most one runtime call, nothing printed.
        stub_set_runtime_virtual_map(&context);
        // Control does not come back from here, so the cleanup below runs only for failures.
        stub_jump_to_kernel(image, new_tree, fdt_totalsize(fdt));
    }

fail:
    // A non-zero file_tree means the firmware's table was not consulted, so given_size is still
    // the file's own size.
    if (file_tree != 0) stub_free_pages(given_size, file_tree);
    if (context.runtime_map != nullptr)
        (void)stub_state.system_table->boot_services->free_pool(context.runtime_map);
    stub_log(STUB_LOG_ERR "ERROR: Failed to update FDT and exit boot services\n");
    return EFI_LOAD_ERROR;
}
}
