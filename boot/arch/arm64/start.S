// The first 0x20 bytes of the code section hold the branch into the kernel;
// the PE entry point follows at 0x1020 (boot.ld asserts both places).

// stub_arch_enter_kernel (entry, x0, x1, x2, x3): runs after ExitBootServices,
// MMU and caches as the firmware left them. Branches with link to the entry
// with x0..x3 as given; should the kernel come back, the processor is parked.
        .section .text.head, "ax"
        .globl  stub_arch_enter_kernel
        .type   stub_arch_enter_kernel, %function
        .p2align 5
stub_arch_enter_kernel:
        mov     x16, x0
        mov     x0, x1
        mov     x1, x2
        mov     x2, x3
        mov     x3, x4
        blr     x16
1:      wfi
        b       1b
        .size   stub_arch_enter_kernel, . - stub_arch_enter_kernel

// PE entry point. The firmware calls it with the MMU on, at the exception level
// it runs at, boot services available, x0 = image handle, x1 = system table.
// The firmware applies no relocations: the image applies its own
// R_AARCH64_RELATIVE entries before any compiled code runs.
        .section .text.entry, "ax"
        .globl  stub_pe_entry
        .type   stub_pe_entry, %function
        .p2align 5
stub_pe_entry:
        stp     x29, x30, [sp, #-32]!
        mov     x29, sp
        stp     x0, x1, [sp, #16]
        adrp    x2, __image_header
        add     x2, x2, :lo12:__image_header
        adrp    x3, __rela_start
        add     x3, x3, :lo12:__rela_start
        adrp    x4, __rela_end
        add     x4, x4, :lo12:__rela_end
1:      cmp     x3, x4
        b.hs    2f
        ldr     x5, [x3]                // r_offset
        ldr     x7, [x3, #16]           // r_addend
        add     x3, x3, #24
        add     x7, x7, x2
        str     x7, [x2, x5]
        b       1b
2:      ldp     x0, x1, [sp, #16]
        bl      stub_image_entry
        ldp     x29, x30, [sp], #32
        ret
        .size   stub_pe_entry, . - stub_pe_entry
