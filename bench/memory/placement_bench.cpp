// Placement cost against map size: stub_place_at_random_slot over maps of 100
// and of 10,000 descriptors, timed side by side in one run. The firmware's map,
// pool and page calls are scripted here so that only the boot stub's work (map
// fetch, two passes, slot arithmetic) is measured: the map is copied out of a
// prepared table, pools come from buffers prepared for the largest map, pages
// are granted without backing. Prints the median time per placement for each
// map and the median of the per-round ratios with their spread (the two cases
// alternate their order from round to round); it never fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/cmdline/options.h"
#include "boot/memory/pages.h"
#include "boot/stub_state.h"
#include "fwsim/firmware.h"

namespace {

constexpr uint64_t STRIDE = 48;
std::vector<efi_memory_descriptor> scripted_map;
// Pools from buffers prepared with the map (a few may be held at once); a free
// hands its buffer back. Nothing is filled or kept.
struct scripted_pool {
    std::vector<uint8_t> bytes;
    bool held = false;
};
std::vector<scripted_pool> scripted_pools(4);

// Conventional regions of 1 MiB, each followed by a reserved page.
void lay_out(unsigned descriptors) {
    scripted_map.clear();
    uint64_t at = 0x40000000;
    for (unsigned i = 0; i < descriptors; ++i) {
        const bool conventional = (i % 2) == 0;
        const uint64_t pages = conventional ? 256 : 1;
        scripted_map.push_back({conventional ? EfiConventionalMemory : EfiReservedMemoryType, 0,
                                at, 0, pages, EFI_MEMORY_WB});
        at += pages * EFI_PAGE_SIZE;
    }
    // Room for the map, the stub's record header and its spare descriptors.
    for (scripted_pool& p : scripted_pools) p.bytes.assign(descriptors * STRIDE + 0x10000, 0);
}

efi_status scripted_get_memory_map(uint64_t* size, efi_memory_descriptor* map, uint64_t* key,
                                   uint64_t* descriptor_size, uint32_t* version) {
    const uint64_t need = scripted_map.size() * STRIDE;
    *descriptor_size = STRIDE;
    *version = EFI_MEMORY_DESCRIPTOR_VERSION;
    if (*size < need || map == nullptr) {
        *size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    auto* out = reinterpret_cast<uint8_t*>(map);
    for (size_t i = 0; i < scripted_map.size(); ++i)
        std::memcpy(out + i * STRIDE, &scripted_map[i], sizeof(efi_memory_descriptor));
    *size = need;
    *key = 1;
    return EFI_SUCCESS;
}

efi_status scripted_allocate_pool(efi_memory_type, uint64_t size, void** buffer) {
    for (scripted_pool& p : scripted_pools) {
        if (p.held || p.bytes.size() < size) continue;
        p.held = true;
        *buffer = p.bytes.data();
        return EFI_SUCCESS;
    }
    return EFI_OUT_OF_RESOURCES;
}

efi_status scripted_free_pool(void* buffer) {
    for (scripted_pool& p : scripted_pools) {
        if (p.bytes.data() != buffer) continue;
        p.held = false;
        return EFI_SUCCESS;
    }
    return EFI_INVALID_PARAMETER;
}

// The chosen slot is accepted without backing memory: nothing reads it.
efi_status scripted_allocate_pages(efi_allocate_type, efi_memory_type, uint64_t,
                                   efi_physical_address*) {
    return EFI_SUCCESS;
}

double placement_ns(fwsim::firmware& fw, unsigned descriptors, unsigned rounds) {
    lay_out(descriptors);
    fw.boot_services()->get_memory_map = scripted_get_memory_map;
    fw.boot_services()->allocate_pages = scripted_allocate_pages;
    fw.boot_services()->allocate_pool = scripted_allocate_pool;
    fw.boot_services()->free_pool = scripted_free_pool;
    uint32_t seed = 0x9e3779b9;
    uint64_t sink = 0;
    unsigned placed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned r = 0; r < rounds; ++r) {
        efi_physical_address address = 0;
        seed = seed * 1664525u + 1013904223u;
        if (stub_place_at_random_slot(0x30000, 0x10000, &address, seed, EfiLoaderCode, 0,
                                      STUB_ALLOC_CEILING) == EFI_SUCCESS) {
            sink += address;
            ++placed;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (sink == 0 || placed != rounds) std::printf("only %u of %u placements succeeded\n", placed, rounds);
    return std::chrono::duration<double, std::nano>(elapsed).count() / rounds;
}

}  // namespace

int main() {
    fwsim::firmware fw(fwsim::options{.default_layout = false});
    stub_state = {};
    stub_state.system_table = fw.system_table();
    stub_options = {};
    constexpr unsigned placements = 500;
    constexpr unsigned rounds = 9;
    placement_ns(fw, 100, placements / 10);  // warm-up
    std::vector<double> small, large, ratio;
    for (unsigned r = 0; r < rounds; ++r) {
        double s100 = 0, s10k = 0;
        if (r % 2 == 0) {
            s100 = placement_ns(fw, 100, placements);
            s10k = placement_ns(fw, 10000, placements);
        } else {
            s10k = placement_ns(fw, 10000, placements);
            s100 = placement_ns(fw, 100, placements);
        }
        small.push_back(s100);
        large.push_back(s10k);
        ratio.push_back(s10k / s100);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%u rounds of %u placements per case, cases alternating; medians:\n", rounds, placements);
    std::printf("placement over 100 descriptors:    %10.0f ns\n", median(small));
    std::printf("placement over 10,000 descriptors: %10.0f ns\n", median(large));
    std::printf("cost ratio (10,000 / 100), median of per-round ratios: %.1f  (%.1f .. %.1f)\n", median(ratio),
                *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
    stub_state = {};
    return 0;
}
