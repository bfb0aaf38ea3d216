#pragma once
// Inline instruction sequences of the host that carry alternative-instruction
// records: the host patches them at load by its processor capabilities.
#include "include/tavro/module.h"

// One record; the replacement sits in a later subsection of the same section.
#define TAVRO_ALT_RECORD(cap, alt_expr)                                          \
    "  .pushsection .altinstructions, \"a\"\n"                                   \
    "  .balign 4\n"                                                              \
    "  .long 661b - .\n"                                                         \
    "  .long " alt_expr " - .\n"                                                 \
    "  .hword " cap "\n"                                                         \
    "  .byte 662b - 661b\n"                                                      \
    "  .byte 664f - 663f\n"                                                      \
    "  .popsection\n"

#define TAVRO_STR2(x) #x
#define TAVRO_STR(x) TAVRO_STR2(x)

// Per-CPU offset of this processor: TPIDR_EL1, or TPIDR_EL2 on hosts that run
// the kernel at EL2.
static inline unsigned long tavro_my_cpu_offset(void) {
    unsigned long off;
    asm volatile("661: mrs %0, tpidr_el1\n"
                 "662:\n" TAVRO_ALT_RECORD("12", "663f")
                 "  .subsection 1\n"
                 "663: mrs %0, tpidr_el2\n"
                 "664:\n"
                 "  .previous\n"
                 : "=r"(off));
    return off;
}
static_assert(ARM64_HAS_VIRT_HOST_EXTN == 12);

extern "C" void alt_cb_patch_nops(struct alt_instr* alt, int32_t* origptr, int32_t* updptr, int nr_inst);

// A barrier the host removes at load (patch callback turning it into NOPs).
static inline void tavro_speculation_barrier(void) {
    asm volatile("661: dsb nsh\n"
                 "  isb\n"
                 "662:\n" TAVRO_ALT_RECORD("(1 | 0x8000)", "alt_cb_patch_nops")
                 "663:\n"
                 "664:\n" ::: "memory");
}
static_assert(ARM64_ALWAYS_SYSTEM == 1 && ALT_CB_FLAG == 0x8000);
