/* Payload test kernel: code, read-only data and its own relocation table
   first, padded to 64 KiB (the code size given to the packer), then data.
   The zero-initialised data (stack included) is kept inside the file, since
   the boot stub gives the image exactly as many bytes as the file has. */
OUTPUT_FORMAT("elf64-littleaarch64")
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : { KEEP(*(.text.start)) *(.text .text.*) *(.rodata .rodata.*) }
    . = ALIGN(8);
    .rela.dyn : { payload_rela_start = .; *(.rela.dyn) *(.rela.*) payload_rela_end = .; }
    payload_code_end = .;
    . = ALIGN(0x10000);
    .data : {
        *(.data .data.* .got .got.*)
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        BYTE(0)
    }
    /DISCARD/ : { *(.interp) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.dynamic) *(.comment) *(.note*) *(.eh_frame*) }
}
ASSERT(payload_code_end <= 0x10000, "payload code exceeds its 64 KiB code region")
