// Initrd loading: the firmware's load-file-2 provider first, the "initrd="
// files only when there is none; then measurement and the location table.
#include "boot/initrd/initrd.h"

#include "boot/efi/guids.h"
#include "boot/efi/load_file.h"
#include "boot/efi/loaded_image.h"
#include "boot/cmdline/options.h"
#include "boot/files/load_option_files.h"
#include "boot/measure/measured_boot.h"
#include "boot/memory/pages.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

namespace {

// The provider route. EFI_NOT_FOUND from the lookups or the allocation means
// "no provider here" and sends the caller to the files.
[[nodiscard]] efi_status load_from_provider(uint64_t hard_limit, efi_physical_address* base,
                                            uint64_t* size, uint64_t* allocated) {
    efi_boot_services* bs = stub_boot_services();
    // The firmware only moves the pointer; the path itself is never written.
    auto* path = reinterpret_cast<efi_device_path_protocol*>(
        const_cast<initrd_media_device_path_record*>(&initrd_media_device_path));
    efi_handle handle = nullptr;
    efi_status status = bs->locate_device_path(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
    if (efi_is_error(status)) return status;
    void* interface = nullptr;
    status = bs->handle_protocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
    if (efi_is_error(status)) return status;
    auto* load_file = static_cast<efi_load_file2_protocol*>(interface);

    uint64_t probed = 0;
    status = load_file->load_file(load_file, path, 0, &probed, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;

    efi_physical_address pages = 0;
    status = stub_alloc_pages_below(probed, &pages, hard_limit);
    if (efi_is_error(status)) return status;

    uint64_t loaded = probed;
    status = load_file->load_file(load_file, path, 0, &loaded, reinterpret_cast<void*>(pages));
    // A size past the probed one would make the table describe memory beyond the pages.
    if (efi_is_error(status) || loaded > probed) {
        stub_free_pages(probed, pages);
        return EFI_LOAD_ERROR;
    }
    stub_log(STUB_LOG_INFO "Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path\n");
    *base = pages;
    *size = loaded;
    *allocated = probed;
    return EFI_SUCCESS;
}

[[nodiscard]] efi_status fail(efi_status status) {
    stub_log(STUB_LOG_ERR "ERROR: Failed to load initrd: 0x%lx\n", status);
    return status;
}

}  // namespace

extern "C" efi_status stub_obtain_initrd(efi_loaded_image_protocol* loaded_image,
                                         uint64_t soft_limit, uint64_t hard_limit,
                                         initrd_location_record** record_out) {
    if (stub_options.noinitrd) return EFI_SUCCESS;

    efi_physical_address base = 0;
    uint64_t size = 0;
    // Pages to give back on a later failure (the file loader rounds the same way).
    uint64_t allocated = 0;
    efi_status status = load_from_provider(hard_limit, &base, &size, &allocated);
    if (status == EFI_NOT_FOUND) {
        // No provider: the "initrd=" files, when there is an image to read them from.
        if (loaded_image == nullptr) return EFI_SUCCESS;
        static constexpr char16 option[] = u"initrd=";
        status = stub_load_option_files(loaded_image, option, sizeof option - sizeof(char16),
                                        soft_limit, hard_limit, &base, &size);
        if (status == EFI_UNSUPPORTED || status == EFI_NOT_READY) return EFI_SUCCESS;
        if (efi_is_error(status)) return fail(status);
        stub_log(STUB_LOG_INFO "Loaded initrd from command line option\n");
        allocated = size;
    } else if (efi_is_error(status)) {
        return fail(status);
    }

    if (size != 0 && stub_measure_buffer(base, size, MEASURED_EVENT_INITRD) == EFI_SUCCESS)
        stub_log(STUB_LOG_INFO "Measured initrd data into PCR 9\n");

    efi_boot_services* bs = stub_boot_services();
    void* pool = nullptr;
    status = bs->allocate_pool(EfiLoaderData, sizeof(initrd_location_record), &pool);
    if (efi_is_error(status)) {
        stub_free_pages(allocated, base);
        return fail(status);
    }
    auto* record = static_cast<initrd_location_record*>(pool);
    record->base = base;
    record->size = size;
    status = bs->install_configuration_table(&TAVRO_EFI_INITRD_MEDIA_GUID, record);
    if (efi_is_error(status)) {
        (void)bs->free_pool(record);
        stub_free_pages(allocated, base);
        return fail(status);
    }
    if (record_out != nullptr) *record_out = record;
    return EFI_SUCCESS;
}
