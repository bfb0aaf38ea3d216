#pragma once
// The memory-map record handed to the kernel, its fetch from the firmware, and
// the walk over its descriptors at the firmware's descriptor stride.
#include <stdint.h>

#include "boot/efi/memory.h"

extern "C" {

// Little-endian record: a header of 0x28 bytes, then `capacity` bytes of room of
// which the first `map_size` hold the firmware's descriptors.
struct memory_map_record {
    uint64_t map_size;            // bytes written (before a read: the room offered)
    uint64_t descriptor_size;     // stride between descriptors, as reported
    uint32_t descriptor_version;  // as reported
    uint32_t padding;             // not written
    uint64_t map_key;             // key of this map, for ExitBootServices
    uint64_t capacity;            // bytes of room for descriptors
    alignas(8) uint8_t descriptors[];
};
static_assert(offsetof(memory_map_record, map_size) == 0x00);
static_assert(offsetof(memory_map_record, descriptor_size) == 0x08);
static_assert(offsetof(memory_map_record, descriptor_version) == 0x10);
static_assert(offsetof(memory_map_record, map_key) == 0x18);
static_assert(offsetof(memory_map_record, capacity) == 0x20);
static_assert(offsetof(memory_map_record, descriptors) == 0x28);
static_assert(sizeof(memory_map_record) == 0x28);

// Room kept for descriptors beyond the probed size.
constexpr uint64_t MEMORY_MAP_SPARE_DESCRIPTORS = 32;

// Reads the current memory map into a new record (EfiACPIReclaimMemory and
// installed as the exit memory-map configuration table when `install` is set,
// else a private EfiLoaderData copy). A probe that does not answer
// EFI_BUFFER_TOO_SMALL, or whose sizes cannot describe a map, is EFI_LOAD_ERROR.
[[nodiscard]] efi_status stub_fetch_memory_map(memory_map_record** record, bool install);

// Frees a record's pool, removing its configuration-table entry first when it
// was installed; a refused removal keeps the pool, so no table dangles.
void stub_release_memory_map(memory_map_record* record, bool installed);

// Reads the map again into an existing record, within its capacity.
[[nodiscard]] efi_status stub_reread_memory_map(memory_map_record* record);

// An EfiLoaderData pool as large as the map is now, for the runtime descriptors;
// reports the probe's descriptor size and version and the buffer's size.
[[nodiscard]] efi_status stub_alloc_runtime_map_buffer(void** buffer, uint64_t* descriptor_size,
                                                       uint32_t* descriptor_version,
                                                       uint64_t* buffer_size);
}

// Calls fn(efi_memory_descriptor&, uint8_t* place) for each whole descriptor of a
// descriptor array in map order, stepping by the reported descriptor size. The
// stride need not keep descriptors aligned, so fn works on an aligned copy,
// which goes back into the map when fn returns; `place` is where the descriptor
// lies. fn may also take the copy alone.
template <typename fn_type>
inline void memory_map_walk(void* descriptors, uint64_t map_size, uint64_t descriptor_size,
                            fn_type&& fn) {
    if (descriptor_size < sizeof(efi_memory_descriptor)) return;
    auto* base = static_cast<uint8_t*>(descriptors);
    for (uint64_t offset = 0; map_size - offset >= descriptor_size; offset += descriptor_size) {
        uint8_t* place = base + offset;
        efi_memory_descriptor d;
        __builtin_memcpy(&d, place, sizeof d);
        if constexpr (requires { fn(d, place); })
            fn(d, place);
        else
            fn(d);
        __builtin_memcpy(place, &d, sizeof d);
    }
}

template <typename fn_type>
inline void memory_map_for_each(memory_map_record* record, fn_type&& fn) {
    memory_map_walk(record->descriptors, record->map_size, record->descriptor_size, fn);
}
