#pragma once
// The processor-specific acts of the boot stub: two cache-description reads,
// the cache maintenance and barriers, and the branch into the kernel. The arm64
// build links boot/arch/arm64/arch.cpp; the native build links the simulated
// boot/arch/sim/arch.cpp, which records every operation.
#include <stdint.h>

extern "C" {

// CTR_EL0 fields read by the cache maintenance.
constexpr uint64_t ARCH_CTR_IDC = 1ull << 28;
constexpr unsigned ARCH_CTR_DMINLINE_SHIFT = 16;
constexpr uint64_t ARCH_CTR_DMINLINE_MASK = 0xf;

// CLIDR_EL1 fields: LoUIS bits 23:21, LoC bits 26:24, LoUU bits 29:27.
constexpr unsigned ARCH_CLIDR_LOUIS_SHIFT = 21;
constexpr unsigned ARCH_CLIDR_LOC_SHIFT = 24;
constexpr unsigned ARCH_CLIDR_LOUU_SHIFT = 27;
constexpr uint64_t ARCH_CLIDR_LEVEL_MASK = 0x7;

uint64_t stub_arch_read_ctr_el0();
uint64_t stub_arch_read_clidr_el1();
// Data-cache clean and invalidate to the point of coherency, by address.
void stub_arch_dc_civac(uint64_t address);
// Instruction-cache invalidate all to the point of unification, inner shareable.
void stub_arch_ic_ialluis();
void stub_arch_dsb_ish();
void stub_arch_isb();
// Branch with link to `entry` with x0..x3 set as given; never returns.
[[noreturn]] void stub_arch_enter_kernel(uint64_t entry, uint64_t x0, uint64_t x1, uint64_t x2,
                                         uint64_t x3);
}

// Field helpers over the raw register values.
inline uint64_t arch_ctr_dminline(uint64_t ctr) {
    return (ctr >> ARCH_CTR_DMINLINE_SHIFT) & ARCH_CTR_DMINLINE_MASK;
}
inline uint64_t arch_clidr_level(uint64_t clidr, unsigned shift) {
    return (clidr >> shift) & ARCH_CLIDR_LEVEL_MASK;
}
