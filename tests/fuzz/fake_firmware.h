#pragma once
// A minimal firmware for the fuzz targets: pools from the host heap (counted,
// so a leak or a foreign free aborts), no protocols, a console that discards.
#include <cstdlib>
#include <set>

#include "boot/efi/system_table.h"
#include "boot/stub_state.h"

namespace fuzz {

inline std::set<void*>& live_pools() {
    static std::set<void*> pools;
    return pools;
}

inline efi_status allocate_pool(efi_memory_type, uint64_t size, void** buffer) {
    *buffer = std::malloc(size == 0 ? 1 : size);
    if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    live_pools().insert(*buffer);
    return EFI_SUCCESS;
}

inline efi_status free_pool(void* buffer) {
    if (live_pools().erase(buffer) == 0) std::abort();  // not a live pool
    std::free(buffer);
    return EFI_SUCCESS;
}

inline efi_status locate_protocol(const efi_guid*, void*, void** interface) {
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

inline void copy_mem(void* d, const void* s, uint64_t n) {
    auto* dd = static_cast<unsigned char*>(d);
    const auto* ss = static_cast<const unsigned char*>(s);
    if (dd < ss) for (uint64_t i = 0; i < n; ++i) dd[i] = ss[i];
    else for (uint64_t i = n; i > 0; --i) dd[i - 1] = ss[i - 1];
}

inline void set_mem(void* d, uint64_t n, uint8_t v) {
    auto* dd = static_cast<unsigned char*>(d);
    for (uint64_t i = 0; i < n; ++i) dd[i] = v;
}

inline efi_status output_string(efi_simple_text_output_protocol*, const char16* text) {
    // Touch every unit up to the NUL so a missing terminator shows up.
    uint64_t n = 0;
    while (text[n] != 0) ++n;
    if (n > 127) std::abort();  // the console writer's chunks hold at most 127 units
    return EFI_SUCCESS;
}

// Installs the tables in stub_state once.
inline void install() {
    static efi_boot_services bs;
    static efi_simple_text_output_protocol con_out;
    static efi_system_table st;
    bs.allocate_pool = allocate_pool;
    bs.free_pool = free_pool;
    bs.locate_protocol = locate_protocol;
    bs.copy_mem = copy_mem;
    bs.set_mem = set_mem;
    con_out.output_string = output_string;
    st.boot_services = &bs;
    st.con_out = &con_out;
    stub_state.system_table = &st;
}

inline void expect_no_pools() {
    if (!live_pools().empty()) std::abort();
}

}  // namespace fuzz
