/* Section order of a module file (ld -r). Empty sections are dropped. */
SECTIONS {
    __ksymtab 0 : { *(__ksymtab) }
    __kflagstab 0 : { *(__kflagstab) }
    .altinstructions 0 : { *(.altinstructions) }
    __jump_table 0 : { *(__jump_table) }
    __patchable_function_entries 0 : { *(__patchable_function_entries) }
    .text 0 : { *(.text .text.[!f]*) }
    .init.text 0 : { *(.init.text) }
    .exit.text 0 : { *(.exit.text) }
    .bss 0 : { *(.bss .bss.*) }
    .data 0 : { *(.data .data.[!.]* .data.rel*) }
    .data..read_mostly 0 : { *(.data..read_mostly) }
    __dyndbg 0 : { *(__dyndbg) }
    .exit.data 0 : { *(.exit.data) }
    .init.data 0 : { *(.init.data) }
    .gnu.linkonce.this_module 0 : { *(.gnu.linkonce.this_module) }
    .rodata 0 : { *(.rodata .rodata.*) }
    .modinfo 0 : { *(.modinfo) }
    __param 0 : { *(__param) }
    __ksymtab_strings 0 : { *(__ksymtab_strings) }
    .plt 0 : { *(.plt) }
    .init.plt 0 : { *(.init.plt) }
    .text.ftrace_trampoline 0 : { *(.text.ftrace_trampoline) }
    .init.text.ftrace_trampoline 0 : { *(.init.text.ftrace_trampoline) }
    .note.gnu.property 0 : { *(.note.gnu.property) }
    .note.gnu.build-id 0 : { *(.note.gnu.build-id) }
    .note.Tavro 0 : { *(.note.Tavro) }
    .note.GNU-stack 0 : { *(.note.GNU-stack) }
    .comment 0 : { *(.comment) }
}
