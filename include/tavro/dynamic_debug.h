#pragma once
// Dynamic-debug sites: each site is a NOP with a patch record and a debug
// record; the host turns the NOP into a branch to the out-of-line call while
// the record is enabled.
#include "include/tavro/module.h"

struct device;

extern "C" void __dynamic_dev_dbg(_ddebug* descriptor, const device* dev, const char* fmt, ...);
extern "C" void dump_stack(void);

// True when the host asks the site for the call stack too. The host writes the
// flags byte at run time, so it is read afresh at every call. (A pointer, not
// a reference: the type encoder of the module build knows no references.)
static inline __attribute__((always_inline)) bool ddebug_wants_stack(const _ddebug* descriptor) {
    return ddebug_flags(*static_cast<const volatile uint32_t*>(&descriptor->lineno_class_flags)) &
           DDEBUG_FLAG_STACK;
}

// True once the host has patched the site's NOP into a branch.
#define TAVRO_DDEBUG_SITE(desc)                                                   \
    ({                                                                            \
        __label__ on_; /* one label per site, so a function may hold several */  \
        bool enabled_ = false;                                                    \
        asm goto("1: nop\n"                                                       \
                 "  .pushsection __jump_table, \"aw\"\n"                          \
                 "  .balign 8\n"                                                  \
                 "  .long 1b - ., %l[on_] - .\n"                                  \
                 "  .quad %c0 - .\n"                                              \
                 "  .popsection\n"                                                \
                 : : "i"(&(desc).key) : : on_);                                   \
        if (false) {                                                              \
        on_:                                                                      \
            enabled_ = true;                                                      \
        }                                                                         \
        enabled_;                                                                 \
    })

// Source path recorded in debug records; a module may name its own.
#ifndef TAVRO_DDEBUG_FILE
#define TAVRO_DDEBUG_FILE __FILE__
#endif

#define TAVRO_DDEBUG_STR2(x) #x
#define TAVRO_DDEBUG_STR(x) TAVRO_DDEBUG_STR2(x)
// The record is a local symbol "__UNIQUE_ID_ddebug<n>" (no C++ mangling).
#define TAVRO_DDEBUG_RECORD(name, fmt, counter)                                   \
    static _ddebug name asm("__UNIQUE_ID_ddebug" TAVRO_DDEBUG_STR(counter))       \
        __attribute__((section("__dyndbg"), used, aligned(8))) = {                \
        .modname = TAVRO_MODNAME,                                                 \
        .function = __func__,                                                     \
        .filename = TAVRO_DDEBUG_FILE,                                            \
        .format = fmt,                                                            \
        .lineno_class_flags = ddebug_line(__LINE__) | (DDEBUG_CLASS_DEFAULT << 18), \
        .reserved = 0,                                                            \
        .key = {0, 0, 0},                                                         \
    }

// A debug-message site whose call block prints through `print` (the host's
// __dynamic_dev_dbg or __dynamic_netdev_dbg), then dumps the stack when the
// record's flags ask for it; off until the host enables the record.
#define TAVRO_DDEBUG_CALL(print, dev, fmt, ...)                                   \
    do {                                                                          \
        TAVRO_DDEBUG_RECORD(tavro_ddebug_, fmt, __COUNTER__);                     \
        if (TAVRO_DDEBUG_SITE(tavro_ddebug_)) {                                   \
            print(&tavro_ddebug_, dev, fmt __VA_OPT__(, ) __VA_ARGS__);           \
            if (ddebug_wants_stack(&tavro_ddebug_)) dump_stack();                 \
        }                                                                         \
    } while (0)

// dev_dbg(dev, fmt, ...): a debug-message site on a device.
#define dev_dbg(dev, fmt, ...) TAVRO_DDEBUG_CALL(__dynamic_dev_dbg, dev, fmt __VA_OPT__(, ) __VA_ARGS__)
