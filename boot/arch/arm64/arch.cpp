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

[[noreturn]] void stub_arch_enter_kernel(uint64_t entry, uint64_t x0, uint64_t x1, uint64_t x2,
                                         uint64_t x3) {
    register uint64_t r0 __asm__("x0") = x0;
    register uint64_t r1 __asm__("x1") = x1;
    register uint64_t r2 __asm__("x2") = x2;
    register uint64_t r3 __asm__("x3") = x3;
    __asm__ volatile("blr %4" : : "r"(r0), "r"(r1), "r"(r2), "r"(r3), "r"(entry) : "memory", "x30");
    // The kernel never comes back; should it, park the processor.
    for (;;) __asm__ volatile("wfi");
}

}  // extern "C"
