// Payload test kernel entry: the boot stub branches here, to the image's first
// byte, with x0 = device tree, x1..x3 = 0, boot services exited, MMU as the
// firmware left it. It reports on the PL011 console and powers off via PSCI.
        .section .text.start, "ax"
        .globl  _start
_start:
        adr     x1, message
        mov     x2, #0x09000000         // PL011 data register on the virt board
1:      ldrb    w3, [x1], #1
        cbz     w3, 2f
        strb    w3, [x2]
        b       1b
2:      movz    w0, #0x0008
        movk    w0, #0x8400, lsl #16    // PSCI SYSTEM_OFF
        hvc     #0
3:      wfi
        b       3b
message:
        .asciz  "tavro-payload: entered\n"
