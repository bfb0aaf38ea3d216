// The memory-map fetch: probe, one pool with room to spare, optional install as
// the kernel's configuration table, then the read into the record.
#include "boot/memory/memory_map.h"

#include "boot/efi/guids.h"
#include "boot/stub_state.h"

namespace {

// Probes the map size and descriptor layout. Sizes that cannot describe a map
// (a stride shorter than a descriptor) are refused like a failed probe.
efi_status probe_memory_map(uint64_t* map_size, uint64_t* descriptor_size,
                            uint32_t* descriptor_version) {
    uint64_t key = 0;
    *map_size = 0;
    *descriptor_size = 0;
    *descriptor_version = 0;
    const efi_status status = stub_boot_services()->get_memory_map(map_size, nullptr, &key,
                                                                   descriptor_size,
                                                                   descriptor_version);
    if (status != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
    if (*descriptor_size < sizeof(efi_memory_descriptor)) return EFI_LOAD_ERROR;
    return EFI_SUCCESS;
}

// capacity = size + 32 x stride, refused when it or the pool size would wrap.
bool record_capacity(uint64_t map_size, uint64_t descriptor_size, uint64_t* capacity) {
    uint64_t spare = 0;
    if (__builtin_mul_overflow(descriptor_size, MEMORY_MAP_SPARE_DESCRIPTORS, &spare)) return false;
    if (__builtin_add_overflow(map_size, spare, capacity)) return false;
    uint64_t pool_size = 0;
    return !__builtin_add_overflow(*capacity, sizeof(memory_map_record), &pool_size);
}

}  // namespace

extern "C" {

void stub_release_memory_map(memory_map_record* record, bool installed) {
    if (installed &&
        efi_is_error(stub_boot_services()->install_configuration_table(
            &TAVRO_EFI_EXIT_MEMORY_MAP_GUID, nullptr)))
        return;
    (void)stub_boot_services()->free_pool(record);
}

efi_status stub_reread_memory_map(memory_map_record* record) {
    record->map_size = record->capacity;
    const efi_status status = stub_boot_services()->get_memory_map(
        &record->map_size, reinterpret_cast<efi_memory_descriptor*>(record->descriptors),
        &record->map_key, &record->descriptor_size, &record->descriptor_version);
    if (efi_is_error(status)) return status;
    // A map the record cannot hold, or a stride shorter than a descriptor, cannot
    // be walked safely.
    if (record->map_size > record->capacity ||
        record->descriptor_size < sizeof(efi_memory_descriptor))
        return EFI_LOAD_ERROR;
    return EFI_SUCCESS;
}

efi_status stub_fetch_memory_map(memory_map_record** out, bool install) {
    uint64_t map_size = 0;
    uint64_t descriptor_size = 0;
    uint32_t descriptor_version = 0;
    efi_status status = probe_memory_map(&map_size, &descriptor_size, &descriptor_version);
    if (efi_is_error(status)) return status;
    uint64_t capacity = 0;
    if (!record_capacity(map_size, descriptor_size, &capacity)) return EFI_LOAD_ERROR;

    void* pool = nullptr;
    status = stub_boot_services()->allocate_pool(install ? EfiACPIReclaimMemory : EfiLoaderData,
                                                 sizeof(memory_map_record) + capacity, &pool);
    if (efi_is_error(status)) return status;
    auto* record = static_cast<memory_map_record*>(pool);

    if (install) {
        // Installed before the read: installing changes the map itself.
        status = stub_boot_services()->install_configuration_table(&TAVRO_EFI_EXIT_MEMORY_MAP_GUID,
                                                                   record);
        if (efi_is_error(status)) {
            (void)stub_boot_services()->free_pool(record);
            return status;
        }
    }

    record->capacity = capacity;
    status = stub_reread_memory_map(record);
    if (efi_is_error(status)) {
        stub_release_memory_map(record, install);
        return status;
    }
    *out = record;
    return EFI_SUCCESS;
}

efi_status stub_alloc_runtime_map_buffer(void** buffer, uint64_t* descriptor_size,
                                         uint32_t* descriptor_version, uint64_t* buffer_size) {
    uint64_t map_size = 0;
    efi_status status = probe_memory_map(&map_size, descriptor_size, descriptor_version);
    if (efi_is_error(status)) return status;
    status = stub_boot_services()->allocate_pool(EfiLoaderData, map_size, buffer);
    if (efi_is_error(status)) return status;
    *buffer_size = map_size;
    return EFI_SUCCESS;
}

}  // extern "C"
