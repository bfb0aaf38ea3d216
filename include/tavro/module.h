#pragma once
// Records of a loadable module file that the host's loader reads: the module
// record, export table entries, parameter records, debug records with their
// patch records, and alternative-instruction records. Every layout here is
// shared between module code (freestanding) and the host stand-in.
#include <stddef.h>
#include <stdint.h>

// The host build's release string; "vermagic" of every module carries it.
#define TAVRO_HOST_RELEASE "6.6.0-tavro-host"
#define TAVRO_VERMAGIC TAVRO_HOST_RELEASE " SMP preempt mod_unload aarch64"

inline constexpr size_t MODULE_NAME_LEN = 56;
inline constexpr size_t MODULE_RECORD_SIZE = 1280;
inline constexpr size_t MODULE_RECORD_ALIGN = 64;
inline constexpr size_t MODULE_RECORD_NAME_OFFSET = 24;
inline constexpr size_t MODULE_RECORD_INIT_OFFSET = 0x130;
inline constexpr size_t MODULE_RECORD_EXIT_OFFSET = 0x4a8;

// The host's module record. A module file fills `name`, `init` and `exit`;
// every other byte is zero in the file and belongs to the host.
struct module {
    uint64_t state;            // host state
    uint64_t list_next;        // host list links
    uint64_t list_prev;
    char name[MODULE_NAME_LEN];
    // Host fields: the section indices of the loader's placeholders and the
    // load addresses, filled at load.
    uint32_t plt_index;
    uint32_t init_plt_index;
    uint32_t ftrace_trampoline_index;
    uint32_t init_ftrace_trampoline_index;
    uint64_t core_base;
    uint64_t core_size;
    uint8_t host_fields_a[224 - 32];
    int (*init)(void);
    uint8_t host_fields_b[880];
    void (*exit)(void);
    uint8_t host_fields_c[80];
};
static_assert(sizeof(module) == MODULE_RECORD_SIZE);
static_assert(offsetof(module, name) == MODULE_RECORD_NAME_OFFSET);
static_assert(offsetof(module, init) == MODULE_RECORD_INIT_OFFSET);
static_assert(offsetof(module, exit) == MODULE_RECORD_EXIT_OFFSET);

// One entry of `__ksymtab`: three self-relative offsets.
struct kernel_symbol {
    int32_t value_offset;
    int32_t name_offset;
    int32_t namespace_offset;
};
static_assert(sizeof(kernel_symbol) == 12);

// Bit 0 of a `__kflagstab` byte: a binding attribute the host interprets.
inline constexpr uint8_t KSYM_FLAG_BINDING = 0x01;

struct kernel_param;
struct kernel_param_ops {
    unsigned int flags;
    int (*set)(const char* val, const kernel_param* kp);
    int (*get)(char* buffer, const kernel_param* kp);
    void (*free)(void* arg);
};

// One record of `__param`.
struct kernel_param {
    const char* name;
    module* mod;
    const kernel_param_ops* ops;
    uint16_t perm;
    int8_t level;
    uint8_t flags;
    uint32_t reserved;
    void* arg;
};
static_assert(sizeof(kernel_param) == 40);
static_assert(offsetof(kernel_param, ops) == 16);
static_assert(offsetof(kernel_param, perm) == 24);
static_assert(offsetof(kernel_param, level) == 26);
static_assert(offsetof(kernel_param, flags) == 27);
static_assert(offsetof(kernel_param, arg) == 32);

struct static_key {
    int32_t enabled;
    uint32_t reserved;
    uint64_t link;
};
static_assert(sizeof(static_key) == 16);

// One record of `__dyndbg`.
struct _ddebug {
    const char* modname;
    const char* function;
    const char* filename;
    const char* format;
    uint32_t lineno_class_flags;  // bits 0-17 line, 18-23 class, 24-31 flags
    uint32_t reserved;
    static_key key;
};
static_assert(sizeof(_ddebug) == 56);
static_assert(offsetof(_ddebug, lineno_class_flags) == 32);
static_assert(offsetof(_ddebug, key) == 40);

inline constexpr uint32_t DDEBUG_CLASS_DEFAULT = 63;
inline constexpr uint32_t DDEBUG_FLAG_PRINT = 0x01;
inline constexpr uint32_t DDEBUG_FLAG_STACK = 0x40;
constexpr uint32_t ddebug_line(uint32_t v) { return v & 0x3ffff; }
constexpr uint32_t ddebug_flags(uint32_t v) { return v >> 24; }

// One record of `__jump_table`: the site's NOP, its out-of-line block and the
// key of its debug record, each relative to the field's own address.
struct jump_entry {
    int32_t code;
    int32_t target;
    int64_t key;
};
static_assert(sizeof(jump_entry) == 16);

// One record of `.altinstructions`.
struct alt_instr {
    int32_t orig_offset;
    int32_t alt_offset;
    uint16_t cpucap;
    uint8_t orig_len;
    uint8_t alt_len;
};
static_assert(sizeof(alt_instr) == 12);
inline constexpr uint16_t ALT_CB_FLAG = 0x8000;  // replacement is a patch callback

// Processor capabilities the host's inline sequences name.
inline constexpr uint16_t ARM64_HAS_VIRT_HOST_EXTN = 12;
inline constexpr uint16_t ARM64_HAS_LSE_ATOMICS = 26;
inline constexpr uint16_t ARM64_ALWAYS_SYSTEM = 1;

// Module-code helpers; hosted builds (host stand-in, tools) define
// TAVRO_HOST_BUILD and use only the records above.
#ifndef TAVRO_HOST_BUILD
#define __init __attribute__((section(".init.text")))
// The exit function carries no tracer pad.
#define __exit __attribute__((section(".exit.text"), patchable_function_entry(0, 0)))

// module_init(fn) / module_exit(fn): fn must have the assembler name "fn"
// (extern "C", or a static function with an asm label of its own name).
#define module_init(fn) extern "C" int init_module(void) __attribute__((alias(#fn)))
#define module_exit(fn) extern "C" void cleanup_module(void) __attribute__((alias(#fn)))

#ifndef TAVRO_MODNAME
#define TAVRO_MODNAME "unknown"
#endif

extern "C" module __this_module;
#define THIS_MODULE (&__this_module)
#endif  // TAVRO_HOST_BUILD
