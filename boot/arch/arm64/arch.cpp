// The arm64 processor interface. Runs in the firmware's boot context (MMU and
// caches on, at the firmware's exception level); no system register is written.
#include "boot/arch/arch.h"

extern "C" {

uint64_t stub_arch_read_ctr_el0() {
    uint64_t value;
    __asm__ volatile("mrs %0, ctr_el0" : "=r"(value));
    return value;
}

uint64_t stub_arch_read_clidr_el1() {
    uint64_t value;
    __asm__ volatile("mrs %0, clidr_el1" : "=r"(value));
    return value;
}

void stub_arch_dc_civac(uint64_t address) {
    __asm__ volatile("dc civac, %0" : : "r"(address) : "memory");
}

void stub_arch_ic_ialluis() { __asm__ volatile("ic ialluis" : : : "memory"); }

void stub_arch_dsb_ish() { __asm__ volatile("dsb ish" : : : "memory"); }

void stub_arch_isb() { __asm__ volatile("isb" : : : "memory"); }

// stub_arch_enter_kernel is in start.S: it opens the code section, so that the
// PE entry point behind it lies at 0x1020.

}  // extern "C"
