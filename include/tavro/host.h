#pragma once
// The host kernel's interface that modules compile against: result
// conventions, allocation flags, the platform bus and device records, logging,
// dynamic debug, delays and the hardening hooks.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#ifdef TAVRO_HOST_BUILD
#include <errno.h>
#include <string.h>
#endif

#include "include/tavro/module.h"

#ifndef TAVRO_HOST_BUILD  // hosted builds take these from <cerrno>
inline constexpr int EIO = 5;
inline constexpr int ENOMEM = 12;
inline constexpr int EBUSY = 16;
inline constexpr int ENODEV = 19;
inline constexpr int EINVAL = 22;
inline constexpr int EADDRNOTAVAIL = 99;
#endif
inline constexpr int EPROBE_DEFER = 517;
inline constexpr unsigned long MAX_ERRNO = 4095;

inline void* ERR_PTR(long error) { return reinterpret_cast<void*>(error); }
inline long PTR_ERR(const void* ptr) { return reinterpret_cast<long>(ptr); }
inline bool IS_ERR(const void* ptr) {
    return reinterpret_cast<unsigned long>(ptr) >= static_cast<unsigned long>(-MAX_ERRNO);
}
inline bool IS_ERR_OR_NULL(const void* ptr) { return !ptr || IS_ERR(ptr); }

using gfp_t = unsigned int;
inline constexpr gfp_t GFP_KERNEL = 0xcc0;
inline constexpr gfp_t GFP_KERNEL_ZERO = 0xdc0;  // GFP_KERNEL | __GFP_ZERO
inline constexpr gfp_t GFP_ATOMIC = 0x820;
inline constexpr gfp_t GFP_NOWAIT_NOWARN = 0x2800;

// Level marks at the start of a `_printk` format.
#define KERN_SOH "\001"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"

struct device_node;
struct fwnode_handle;

// The host's device record; modules touch only parent, driver_data, of_node
// and fwnode. The rest belongs to the host.
struct device {
    device* parent;
    void* driver_data;
    device_node* of_node;
    fwnode_handle* fwnode;
    const char* init_name;
    void* host_private;
};
static_assert(sizeof(device) == 48);

struct platform_device {
    const char* name;
    int id;
    device dev;
    void* host_private;
};

struct of_device_id {
    char name[32];
    char type[32];
    char compatible[128];
    const void* data;
};
static_assert(sizeof(of_device_id) == 200);
static_assert(offsetof(of_device_id, compatible) == 64);
static_assert(offsetof(of_device_id, data) == 192);

struct device_driver {
    const char* name;
    const of_device_id* of_match_table;
    bool suppress_bind_attrs;
    module* owner;
    void* host_private;
};

// In `.data`, written by the host when registered.
struct platform_driver {
    int (*probe)(platform_device* pdev);
    void (*remove)(platform_device* pdev);
    device_driver driver;
};

// Published match table: MODULE_DEVICE_TABLE_OF(table) makes a local object
// __mod_device_table__kmod_<module>__of__<table> covering the whole table (its
// zero terminator included), from which the module build checks the "alias"
// strings. The table needs an assembler name of its own (asm label); the
// module build makes the alias local after linking.
#define TAVRO_DEVICE_TABLE_STR2(x) #x
#define TAVRO_DEVICE_TABLE_STR(x) TAVRO_DEVICE_TABLE_STR2(x)
#define TAVRO_DEVICE_TABLE_NAME2(mod, table) __mod_device_table__kmod_##mod##__of__##table
#define TAVRO_DEVICE_TABLE_NAME(mod, table) TAVRO_DEVICE_TABLE_NAME2(mod, table)
#define MODULE_DEVICE_TABLE_OF(table)                                                      \
    extern const of_device_id TAVRO_DEVICE_TABLE_NAME(TAVRO_MODSYM, table)                 \
        [sizeof(table) / sizeof(table[0])]                                                 \
        asm(TAVRO_DEVICE_TABLE_STR(TAVRO_DEVICE_TABLE_NAME(TAVRO_MODSYM, table)))          \
        __attribute__((alias(#table), used))

extern "C" {
int __platform_driver_register(platform_driver* drv, module* owner);
void platform_driver_unregister(platform_driver* drv);

void* devm_kmalloc(device* dev, size_t size, gfp_t gfp);

int _printk(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void _dev_err(const device* dev, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void _dev_info(const device* dev, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void dump_stack(void);

void __const_udelay(unsigned long xloops);
#ifndef TAVRO_HOST_BUILD
void* memset(void* s, int c, size_t n);
#endif

[[noreturn]] void __stack_chk_fail(void);
void __ubsan_handle_out_of_bounds(void* data, void* index);

extern const kernel_param_ops param_ops_int;
}

inline void platform_set_drvdata(platform_device* pdev, void* data) { pdev->dev.driver_data = data; }
inline void* platform_get_drvdata(const platform_device* pdev) { return pdev->dev.driver_data; }
inline void* devm_kzalloc(device* dev, size_t size, gfp_t gfp) { return devm_kmalloc(dev, size, gfp | 0x100); }

// Busy-waits; never sleeps.
#define udelay(us) __const_udelay(static_cast<unsigned long>(us) * 4295UL)

// Interrupt masking on the current processor (DAIF I and F bits).
static inline unsigned long arch_local_irq_save(void) {
    unsigned long flags;
    asm volatile("mrs %0, daif\n  msr daifset, #3" : "=r"(flags) : : "memory");
    return flags;
}
static inline void arch_local_irq_restore(unsigned long flags) {
    asm volatile("msr daif, %0" : : "r"(flags) : "memory");
}
