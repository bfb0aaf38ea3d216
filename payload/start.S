// Payload test kernel entry. The boot stub branches here, to the image's first
// byte, with x0 = packed device tree, x1..x3 = 0, boot services exited and the
// MMU, exception level and interrupt masks as the firmware left them (a direct
// QEMU boot enters the same way with the MMU off). Nothing of the caller's
// stack is trusted: the kernel switches to its own, applies its own relative
// relocations and calls payload_main, which never returns.
        .section .text.start, "ax"
        .globl  _start
_start:
        mov     x19, x0
        mov     x20, x1
        mov     x21, x2
        mov     x22, x3
        adr     x23, _start                 // where we were placed
        adrp    x9, payload_stack_top
        add     x9, x9, :lo12:payload_stack_top
        mov     sp, x9
        mov     x24, #0                     // relocations of another type than RELATIVE
        adrp    x9, payload_rela_start
        add     x9, x9, :lo12:payload_rela_start
        adrp    x10, payload_rela_end
        add     x10, x10, :lo12:payload_rela_end
1:      cmp     x9, x10
        b.hs    3f
        ldp     x11, x12, [x9]              // r_offset, r_info
        ldr     x13, [x9, #16]              // r_addend
        add     x9, x9, #24
        cmp     w12, #1027                  // R_AARCH64_RELATIVE
        b.ne    2f
        add     x13, x13, x23
        str     x13, [x23, x11]
        b       1b
2:      add     x24, x24, #1
        b       1b
3:      mov     x0, x19
        mov     x1, x20
        mov     x2, x21
        mov     x3, x22
        mov     x4, x23
        mov     x5, x24
        bl      payload_main
4:      wfi
        b       4b

// PSCI call through the conduit the device tree names: x0 = function id,
// x1 = 1 for smc, else hvc.
        .text
        .globl  payload_psci_call
        .type   payload_psci_call, %function
payload_psci_call:
        cbnz    x1, 5f
        mov     x1, #0
        hvc     #0
        ret
5:      mov     x1, #0
        smc     #0
        ret

        .section .bss.stack, "aw", %nobits
        .balign 16
        .space  65536
        .globl  payload_stack_top
payload_stack_top:
