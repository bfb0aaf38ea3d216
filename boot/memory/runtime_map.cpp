// The runtime virtual map: assigned during the exit window, so it writes only into
// the final memory map and the runtime-map buffer prepared beforehand.
#include "boot/memory/runtime_map.h"

#include "boot/cmdline/options.h"
#include "boot/lib/mem_primitives.h"
#include "boot/memory/memory_map.h"

namespace {

constexpr uint64_t SIZE_64K = 0x10000;
constexpr uint64_t SIZE_2M = 0x200000;

constexpr uint64_t round_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

bool is_runtime(const efi_memory_descriptor& d) { return (d.attribute & EFI_MEMORY_RUNTIME) != 0; }

}  // namespace

extern "C" bool stub_build_runtime_map(void* descriptors, uint64_t map_size,
                                       uint64_t descriptor_size, void* runtime_map,
                                       uint64_t runtime_map_size, uint32_t* count) {
    *count = 0;
    // The room is checked before anything is written: a map whose runtime
    // descriptors outgrew the buffer keeps identity addresses throughout.
    uint64_t needed = 0;
    memory_map_walk(descriptors, map_size, descriptor_size, [&](efi_memory_descriptor& d) {
        if (is_runtime(d)) needed += descriptor_size;
    });
    const bool novamap = stub_options.novamap != 0;
    const bool room_short =
        !novamap && needed != 0 && (runtime_map == nullptr || needed > runtime_map_size);
    const bool identity = novamap || room_short;

    auto* out = static_cast<uint8_t*>(runtime_map);
    uint64_t next = STUB_RUNTIME_VIRTUAL_BASE;
    uint32_t copied = 0;
    memory_map_walk(descriptors, map_size, descriptor_size, [&](efi_memory_descriptor& d,
                                                                uint8_t* place) {
        if (!is_runtime(d)) return;
        d.virtual_start = d.physical_start;
        if (identity) return;
        const uint64_t base = d.physical_start & ~(SIZE_64K - 1);
        const uint64_t extent = d.physical_start + d.number_of_pages * EFI_PAGE_SIZE - base;
        if ((d.physical_start & (SIZE_2M - 1)) == 0 && extent > SIZE_2M - 1)
            next = round_up(next, SIZE_2M);
        else
            next = round_up(next, SIZE_64K);
        d.virtual_start = next + (d.physical_start & (SIZE_64K - 1));
        next += extent;
        // The whole descriptor, bytes beyond the UEFI record included, with the
        // new VirtualStart.
        __builtin_memcpy(place, &d, sizeof d);
        STUB_MEMMOVE(out + static_cast<uint64_t>(copied) * descriptor_size, place, descriptor_size);
        ++copied;
    });
    *count = copied;
    return room_short;
}
