/* Boot image layout: header page, then one code region holding the stub's
   code, the payload blob (compressed kernel, size trailer, code size) and the
   read-only data, then the writable data. File offsets equal virtual
   addresses, so objcopy -O binary yields the PE file directly. */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(stub_pe_entry)

/* Three load segments, none writable and executable at once: the header page
   (read-only), the code section (read, execute) and the writable data. */
PHDRS
{
    head PT_LOAD FLAGS(4);
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS
{
    . = 0;
    .head : { KEEP(*(.head.text)) } :head

    . = 0x1000;
    __pe_text_start_sym = .;
    .text : {
        KEEP(*(.text.head))
        KEEP(*(.text.entry))
        *(.text .text.*)
    } :text
    .payload : {
        __payload_start = .;
        KEEP(*(.payload))
        __payload_blob_end = .;
    }
    .rodata : { *(.rodata .rodata.* .srodata .srodata.*) }
    .rela.dyn : ALIGN(8) {
        __rela_start = .;
        *(.rela .rela.*)
        __rela_end = .;
    }
    . = ALIGN(0x1000);
    __pe_text_end_sym = .;

    .data : {
        __pe_data_start_sym = .;
        *(.data.rel.ro .data.rel.ro.* .got .got.plt .dynamic)
        *(.data .data.*)
        . = ALIGN(0x200);
        __pe_data_file_end_sym = .;
    } :data
    .bss (NOLOAD) : {
        *(.bss .bss.* COMMON)
        . = ALIGN(0x200);
        __pe_data_end_sym = .;
    } :data

    /* Payload blob: compressed frame, u32 decompressed size, u32 code size. */
    __payload_trailer = __payload_blob_end - 8;
    kernel_code_size = __payload_blob_end - 4;

    __pe_payload_offset = ABSOLUTE(__payload_start);
    __pe_payload_size = ABSOLUTE(__payload_blob_end - 8 - __payload_start);
    __pe_entry = ABSOLUTE(stub_pe_entry);
    __pe_text_start = ABSOLUTE(__pe_text_start_sym);
    __pe_text_size = ABSOLUTE(__pe_text_end_sym - __pe_text_start_sym);
    __pe_data_start = ABSOLUTE(__pe_data_start_sym);
    __pe_data_size = ABSOLUTE(__pe_data_file_end_sym - __pe_data_start_sym);
    __pe_data_vsize = ABSOLUTE(__pe_data_end_sym - __pe_data_start_sym);
    __pe_image_size = ABSOLUTE(__pe_data_end_sym);

    ASSERT(stub_arch_enter_kernel == 0x1000, "the kernel branch must open the code section")
    ASSERT(stub_pe_entry == 0x1020, "the PE entry point must lie at 0x1020")

    /DISCARD/ : { *(.interp) *(.note .note.*) *(.comment) *(.eh_frame .eh_frame_hdr) *(.gnu.property)
                /* Nothing looks symbols up at run time: the image relocates itself. */
                *(.dynsym .dynstr .hash .gnu.hash) }
}
