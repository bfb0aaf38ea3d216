// The fixed order of preparation between decompression and the device tree.
// Every step but the last is best effort: its failure leaves the boot going.
#include "boot/cmdline/options.h"
#include "boot/handoff/handoff.h"
#include "boot/initrd/initrd.h"
#include "boot/measure/measured_boot.h"
#include "boot/random/random.h"
#include "boot/secure_boot/secure_boot.h"
#include "boot/graphics/framebuffer.h"
#include "boot/smbios/vamap_quirk.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

namespace {

constexpr uint64_t ONE_GIB = 1ull << 30;
constexpr uint64_t INITRD_HARD_WINDOW = 1ull << 47;

void install_reservation_list_head() {
    efi_boot_services* bs = stub_boot_services();
    void* pool = nullptr;
    if (efi_is_error(bs->allocate_pool(EfiLoaderData, sizeof(reservation_list_head), &pool))) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    auto* head = static_cast<reservation_list_head*>(pool);
    head->size = 0;
    head->count = 0;
    head->next = 0;
    if (efi_is_error(bs->install_configuration_table(&TAVRO_EFI_RESERVATION_LIST_GUID, head))) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to install memreserve config table!\n");
        // Nothing points at the head, so it goes back.
        (void)bs->free_pool(head);
    }
}

}  // namespace

extern "C" efi_status stub_post_decompress_sequence(efi_handle image_handle,
                                                    efi_loaded_image_protocol* loaded_image,
                                                    efi_physical_address image,
                                                    const char* cmdline) {
    efi_status status = stub_check_vamap_quirk();
    if (status != EFI_SUCCESS) return status;

    framebuffer_info_record* fb = stub_alloc_fb_info();
    if (fb != nullptr && efi_is_error(stub_configure_display(fb))) {
        stub_free_fb_info_table(fb);
        fb = nullptr;
    }

    (void)stub_locate_event_log();
    stub_request_memory_overwrite();
    (void)stub_obtain_initrd(loaded_image, ~0ull, (image & ~(ONE_GIB - 1)) + INITRD_HARD_WINDOW,
                             nullptr);
    (void)stub_install_seed_table();

    // Firmware that cannot take a virtual map says so here; novamap is never cleared.
    const auto* rt = static_cast<const efi_rt_properties_table*>(
        stub_find_config_table(&EFI_RT_PROPERTIES_TABLE_GUID));
    if (rt != nullptr && !(rt->runtime_services_supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP))
        stub_options.novamap = 1;

    install_reservation_list_head();

    status = stub_build_fdt_and_exit(image_handle, loaded_image, image, cmdline);
    stub_free_fb_info_table(fb);
    return status;
}
