// The exit from boot services. Between the GetMemoryMap whose key reaches
// ExitBootServices and that call, nothing allocates, frees or prints: the
// callback writes only into memory prepared before the map was read.
#include "boot/memory/exit.h"

#include <libfdt.h>

#include "boot/cmdline/options.h"
#include "boot/memory/runtime_map.h"
#include "boot/pci/quiesce.h"
#include "boot/stub_state.h"

extern "C" {

efi_status stub_leave_boot_services(efi_handle image_handle, handoff_context* context,
                                    stub_exit_callback callback) {
    if (stub_options.disable_early_pci_dma != 0) stub_quiesce_pci_dma();

    memory_map_record* record = nullptr;
    efi_status status = stub_fetch_memory_map(&record, true);
    if (efi_is_error(status)) return status;

    status = callback(record, context);
    if (efi_is_error(status)) {
        stub_release_memory_map(record, true);
        return status;
    }

    // From here on the firmware allows only memory-map and allocation services,
    // even when the call below fails: the memory primitives stop using CopyMem
    // and SetMem.
    stub_state.exit_boot_services_called = 1;
    status = stub_boot_services()->exit_boot_services(image_handle, record->map_key);
    if (status != EFI_INVALID_PARAMETER) return status;

    // The key went stale: read the map again into the same record (no
    // allocation), refill the hand-off and try once more.
    status = stub_reread_memory_map(record);
    if (efi_is_error(status)) return status;
    status = callback(record, context);
    if (efi_is_error(status)) return status;
    return stub_boot_services()->exit_boot_services(image_handle, record->map_key);
}

efi_status stub_handoff_callback(memory_map_record* record, handoff_context* context) {
    context->memory_map = record;
    context->descriptor_size = record->descriptor_size;
    context->descriptor_version = record->descriptor_version;
    context->runtime_map_short =
        stub_build_runtime_map(record->descriptors, record->map_size, record->descriptor_size,
                               context->runtime_map, context->runtime_map_size,
                               &context->runtime_count)
            ? 1
            : 0;

    void* fdt = context->device_tree;
    const int chosen = fdt_path_offset(fdt, "/chosen");
    if (chosen < 0) return EFI_LOAD_ERROR;

    const fdt64_t start = cpu_to_fdt64(reinterpret_cast<uintptr_t>(record->descriptors));
    const fdt32_t size = cpu_to_fdt32(static_cast<uint32_t>(record->map_size));
    const fdt32_t descriptor_size = cpu_to_fdt32(static_cast<uint32_t>(record->descriptor_size));
    const fdt32_t descriptor_version = cpu_to_fdt32(record->descriptor_version);
    if (fdt_setprop_inplace(fdt, chosen, "tavro,uefi-mmap-start", &start, sizeof(start)) != 0 ||
        fdt_setprop_inplace(fdt, chosen, "tavro,uefi-mmap-size", &size, sizeof(size)) != 0 ||
        fdt_setprop_inplace(fdt, chosen, "tavro,uefi-mmap-desc-size", &descriptor_size,
                            sizeof(descriptor_size)) != 0 ||
        fdt_setprop_inplace(fdt, chosen, "tavro,uefi-mmap-desc-ver", &descriptor_version,
                            sizeof(descriptor_version)) != 0)
        return EFI_LOAD_ERROR;
    return EFI_SUCCESS;
}

void stub_set_runtime_virtual_map(handoff_context* context) {
    if (stub_options.novamap != 0 || context->runtime_map_short != 0) return;
    const int32_t count = static_cast<int32_t>(context->runtime_count);
    const efi_status status = stub_state.system_table->runtime_services->set_virtual_address_map(
        static_cast<uint64_t>(static_cast<int64_t>(count)) * context->descriptor_size,
        context->descriptor_size, context->descriptor_version,
        static_cast<efi_memory_descriptor*>(context->runtime_map));
    if (!efi_is_error(status)) return;
    // The runtime regions have no usable virtual addresses: say so to the kernel.
    memory_map_for_each(context->memory_map, [](efi_memory_descriptor& d) {
        if ((d.attribute & EFI_MEMORY_RUNTIME) != 0) d.virtual_start = ~0ull;
    });
}

}  // extern "C"
