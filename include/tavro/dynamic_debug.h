#pragma once
// Dynamic-debug sites: each site is a NOP with a patch record and a debug
// record; the host turns the NOP into a branch to the out-of-line call while
// the record is enabled.
#include "include/tavro/module.h"

struct device;

extern "C" void __dynamic_dev_dbg(_ddebug* descriptor, const device* dev, const char* fmt, ...);

// True once the host has patched the site's NOP into a branch.
#define TAVRO_DDEBUG_SITE(desc)                                                   \
    ({                                                                            \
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

#define TAVRO_DDEBUG_RECORD(name, fmt)                                            \
    static _ddebug name __attribute__((section("__dyndbg"), used, aligned(8))) = { \
        .modname = TAVRO_MODNAME,                                                 \
        .function = __func__,                                                     \
        .filename = __FILE__,                                                     \
        .format = fmt,                                                            \
        .lineno_class_flags = ddebug_line(__LINE__) | (DDEBUG_CLASS_DEFAULT << 18), \
        .reserved = 0,                                                            \
        .key = {0, 0, 0},                                                         \
    }

// dev_dbg(dev, fmt, ...): a debug-message site, off until the host enables it.
#define dev_dbg(dev, fmt, ...)                                                    \
    do {                                                                          \
        TAVRO_DDEBUG_RECORD(tavro_ddebug_, fmt);                                  \
        if (TAVRO_DDEBUG_SITE(tavro_ddebug_))                                     \
            __dynamic_dev_dbg(&tavro_ddebug_, dev, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
