// The boot image's first 4 KiB: DOS header with the compressed-image fields,
// PE32+ header and two section headers. Every size and offset comes from the
// linker script, so the header always matches the image that was linked.
        .section .head.text, "a"
        .globl  __image_header
__image_header:
        .ascii  "MZ"                    // DOS magic
        .short  0
        .ascii  "zimg"                  // compressed-image magic
        .long   __pe_payload_offset     // file offset of the compressed payload
        .long   __pe_payload_size       // its length, without the size trailer
        .long   0, 0                    // reserved
        .ascii  "zstd"                  // compression method, NUL-padded to 32 bytes
        .fill   28, 1, 0
        .long   0x818223cd              // magic value
        .long   pe_header - __image_header

pe_header:
        .ascii  "PE\0\0"
        .short  0xaa64                  // machine: arm64
        .short  2                       // number of sections
        .long   0                       // time stamp
        .long   0                       // symbol table
        .long   0                       // number of symbols
        .short  section_table - optional_header
        .short  0x206                   // executable, line numbers and debug info stripped

optional_header:
        .short  0x20b                   // PE32+
        .byte   0x02, 0x14              // linker version
        .long   __pe_text_size          // size of code
        .long   __pe_data_size          // size of initialised data
        .long   0                       // size of uninitialised data
        .long   __pe_entry              // address of entry point
        .long   __pe_text_start         // base of code
        .quad   0                       // image base
        .long   0x1000                  // section alignment
        .long   0x200                   // file alignment
        .short  0, 0                    // operating system version
        .short  3, 0                    // image version
        .short  0, 0                    // subsystem version
        .long   0                       // Win32 version value
        .long   __pe_image_size         // size of image
        .long   0x1000                  // size of headers
        .long   0                       // checksum
        .short  10                      // subsystem: EFI application
        .short  0x100                   // DLL characteristics: NX compatible
        .quad   0, 0, 0, 0              // stack and heap reserve and commit
        .long   0                       // loader flags
        .long   6                       // number of data directories
        .quad   0, 0, 0, 0, 0, 0        // export, import, resource, exception, certificate, relocation

section_table:
        .ascii  ".text\0\0\0"
        .long   __pe_text_size          // virtual size
        .long   __pe_text_start         // virtual address
        .long   __pe_text_size          // size of raw data
        .long   __pe_text_start         // pointer to raw data
        .long   0, 0                    // relocations, line numbers
        .short  0, 0
        .long   0x60000020              // code, executable, readable

        .ascii  ".data\0\0\0"
        .long   __pe_data_vsize         // virtual size
        .long   __pe_data_start         // virtual address
        .long   __pe_data_size          // size of raw data
        .long   __pe_data_start         // pointer to raw data
        .long   0, 0
        .short  0, 0
        .long   0xc0000040              // initialised data, readable, writable
