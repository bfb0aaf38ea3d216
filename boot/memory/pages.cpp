// Page allocation of the boot stub: aligned EfiLoaderData pages below a limit,
// and the random placement of the kernel image over a private memory map.
#include "boot/memory/pages.h"

#include "boot/cmdline/options.h"
#include "boot/memory/memory_map.h"
#include "boot/stub_state.h"

namespace {

constexpr uint64_t round_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}
constexpr uint64_t round_down(uint64_t value, uint64_t alignment) {
    return value & ~(alignment - 1);
}
constexpr uint64_t max_u64(uint64_t a, uint64_t b) { return a > b ? a : b; }
constexpr uint64_t min_u64(uint64_t a, uint64_t b) { return a < b ? a : b; }

// A size that rounds past the address ceiling can never be satisfied; refusing it
// here also keeps the rounding from wrapping to a small size.
constexpr bool size_fits_ceiling(uint64_t size) { return size <= STUB_ALLOC_CEILING + 1; }

// Whether a descriptor may hold the kernel at all.
bool takes_part(const efi_memory_descriptor& d) {
    if (d.type != EfiConventionalMemory) return false;
    if ((d.attribute & EFI_MEMORY_HOT_PLUGGABLE) != 0) return false;
    if ((d.attribute & EFI_MEMORY_SP) != 0 && stub_soft_reserve_honoured()) return false;
    return true;
}

// Aligned starts within the descriptor at which `size` bytes fit below `maximum`.
uint64_t slot_count(const efi_memory_descriptor& d, uint64_t size, uint64_t alignment,
                    uint64_t minimum, uint64_t maximum) {
    if (d.number_of_pages == 0) return 0;
    // Computed wide so that a descriptor reaching the top of the address space
    // cannot wrap around to a small end.
    const unsigned __int128 end = static_cast<unsigned __int128>(d.physical_start) +
                                  static_cast<unsigned __int128>(d.number_of_pages) * EFI_PAGE_SIZE -
                                  1;
    const uint64_t last = end < maximum ? static_cast<uint64_t>(end) : maximum;
    if (d.physical_start > last || minimum > last || size > last) return 0;
    const uint64_t highest = round_down(last - size + 1, alignment);
    const uint64_t lowest = round_up(max_u64(d.physical_start, minimum), alignment);
    if (lowest > highest) return 0;
    return (highest - lowest) / alignment + 1;
}

}  // namespace

extern "C" {

efi_status stub_alloc_aligned_below(uint64_t size, efi_physical_address* address,
                                    uint64_t maximum, uint64_t alignment,
                                    efi_memory_type memory_type) {
    alignment = max_u64(alignment, STUB_ALLOC_ALIGN);
    if (!size_fits_ceiling(size)) return EFI_OUT_OF_RESOURCES;
    size = round_up(size, STUB_ALLOC_ALIGN);
    maximum = min_u64(maximum, STUB_ALLOC_CEILING);
    // No aligned block ends at or below a maximum under the first alignment
    // boundary; the all-ones that the arithmetic would give means no limit.
    if (round_down(maximum + 1, alignment) == 0) return EFI_OUT_OF_RESOURCES;
    maximum = round_down(maximum + 1, alignment) - 1;

    const uint64_t alignment_pages = alignment / EFI_PAGE_SIZE;
    const uint64_t slack = alignment_pages - 1;
    efi_physical_address returned = maximum;
    efi_status status = stub_boot_services()->allocate_pages(
        AllocateMaxAddress, memory_type, size / EFI_PAGE_SIZE + slack, &returned);
    if (efi_is_error(status)) return status;

    const efi_physical_address result = round_up(returned, alignment);
    *address = result;

    // Give the slack back: the head up to the aligned result first, then the tail.
    const uint64_t h = (returned - round_down(returned, alignment)) / EFI_PAGE_SIZE;
    uint64_t tail = slack;
    if (h != 0) {
        // FreePages results are not used: the allocation itself stands either way.
        (void)stub_boot_services()->free_pages(returned, alignment_pages - h);
        tail = h - 1;
    }
    if (tail != 0) (void)stub_boot_services()->free_pages(result + size, tail);
    return EFI_SUCCESS;
}

efi_status stub_alloc_pages_below(uint64_t size, efi_physical_address* address, uint64_t limit) {
    return stub_alloc_aligned_below(size, address, min_u64(limit, STUB_ALLOC_CEILING),
                                    STUB_ALLOC_ALIGN, EfiLoaderData);
}

void stub_free_pages(uint64_t size, efi_physical_address address) {
    if (size == 0) return;
    (void)stub_boot_services()->free_pages(address,
                                           round_up(size, STUB_ALLOC_ALIGN) / EFI_PAGE_SIZE);
}

efi_status stub_place_at_random_slot(uint64_t size, uint64_t alignment,
                                     efi_physical_address* address, uint32_t seed,
                                     efi_memory_type memory_type, uint64_t minimum,
                                     uint64_t maximum) {
    memory_map_record* map = nullptr;
    efi_status status = stub_fetch_memory_map(&map, false);
    if (efi_is_error(status)) return status;

    alignment = max_u64(alignment, STUB_ALLOC_ALIGN);
    if (minimum == 0) minimum = alignment;
    // No allocation of the boot stub reaches above the address ceiling.
    maximum = min_u64(maximum, STUB_ALLOC_CEILING);

    // A size beyond the address ceiling fits nowhere; every count stays 0.
    const bool size_fits = size_fits_ceiling(size);
    size = size_fits ? round_up(size, STUB_ALLOC_ALIGN) : 0;
    uint64_t total = 0;
    uint64_t reliable_total = 0;
    // First pass: each descriptor's slot count, kept in its VirtualStart.
    memory_map_for_each(map, [&](efi_memory_descriptor& d) {
        const uint64_t count = size_fits && takes_part(d)
                                   ? slot_count(d, size, alignment, minimum, maximum)
                                   : 0;
        d.virtual_start = count;
        total += count;
        if ((d.attribute & EFI_MEMORY_MORE_RELIABLE) != 0) reliable_total += count;
    });
    const bool reliable_only = reliable_total != 0;
    const uint64_t slots = reliable_only ? reliable_total : total;

    // The slot that the seed selects: seed 0 the first, 0xffffffff the last.
    uint64_t target = static_cast<uint64_t>((static_cast<unsigned __int128>(seed) * slots) >> 32);
    bool found = false;
    uint64_t holder_start = 0;
    memory_map_for_each(map, [&](efi_memory_descriptor& d) {
        if (found) return;
        if (reliable_only && (d.attribute & EFI_MEMORY_MORE_RELIABLE) == 0) return;
        if (d.virtual_start > target) {
            found = true;
            holder_start = d.physical_start;
            return;
        }
        target -= d.virtual_start;
    });

    if (!found) {
        status = EFI_OUT_OF_RESOURCES;
    } else {
        efi_physical_address slot =
            round_up(max_u64(holder_start, minimum), alignment) + target * alignment;
        status = stub_boot_services()->allocate_pages(AllocateAddress, memory_type,
                                                      size / EFI_PAGE_SIZE, &slot);
        if (!efi_is_error(status)) *address = slot;
    }
    // The private map served its purpose; nothing outside saw the slot counts.
    (void)stub_boot_services()->free_pool(map);
    return status;
}

}  // extern "C"
