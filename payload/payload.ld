/* Payload test kernel: code first, padded to 64 KiB, then data. Position
   independent: it runs wherever the boot stub placed it. */
OUTPUT_FORMAT("elf64-littleaarch64")
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : { KEEP(*(.text.start)) *(.text .text.*) *(.rodata .rodata.*) }
    . = ALIGN(0x10000);
    .data : { *(.data .data.* .got .got.*) }
    .bss : { *(.bss .bss.* COMMON) }
    /DISCARD/ : { *(.interp) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.dynamic) *(.rela.dyn) *(.comment) *(.note*) *(.eh_frame*) }
}
