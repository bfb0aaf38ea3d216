#pragma once
// General host services beyond the platform bus: the slab allocator with its
// size-class caches, sleeping mutexes, the ID allocator, spinlocks taken with
// local interrupts disabled, preemption and the string helpers.
#include "include/tavro/host.h"

// A sleeping lock; zero-filled is not a valid state, mutex_init_generic sets it up.
struct mutex {
    uint32_t locked;
    uint32_t owner;
    uint64_t magic;  // set by mutex_init_generic; a lock without it was never initialised
    uint64_t host_private[2];
};
static_assert(sizeof(mutex) == 32);

#ifndef TAVRO_NETDEVICE_SPINLOCK
#define TAVRO_NETDEVICE_SPINLOCK
// Zero-filled is unlocked.
struct spinlock_t {
    uint32_t locked;
    uint32_t owner;
    uint64_t host_private;
};
static_assert(sizeof(spinlock_t) == 16);
#endif

// An ID allocator; zero-filled is empty with base 0.
struct idr {
    void* host_private;
    unsigned int idr_base;
    unsigned int idr_next;
};
static_assert(sizeof(idr) == 16);

struct kmem_cache;
inline constexpr int KMALLOC_TYPES = 4;
inline constexpr int KMALLOC_SHIFT_HIGH = 13;  // the largest cache holds 8 KiB
inline constexpr int KMALLOC_SHIFT_LOW = 3;

// Task layout read by inline preemption helpers: thread-info flags at 0, the
// preemption word at 8 (count in the low half, "no reschedule due" in bit 32).
inline constexpr unsigned long TASK_PREEMPT_OFFSET = 8;
inline constexpr unsigned long PREEMPT_NEED_RESCHED = 1ul << 32;

extern "C" {
extern kmem_cache* kmalloc_caches[KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
void* __kmalloc_cache_noprof(kmem_cache* s, gfp_t flags, size_t size);
void kfree(const void* p);

void mutex_init_generic(mutex* lock);
void mutex_lock(mutex* lock);
void mutex_unlock(mutex* lock);

void _raw_spin_lock_irq(spinlock_t* lock);
void _raw_spin_unlock_irq(spinlock_t* lock);

void idr_preload(gfp_t gfp);
int idr_alloc(idr* idr, void* ptr, int start, int end, gfp_t gfp);
void* idr_remove(idr* idr, unsigned long id);
void preempt_schedule(void);

#ifndef TAVRO_HOST_BUILD  // hosted builds take these from the C library
int sprintf(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int sscanf(const char* buf, const char* fmt, ...) __attribute__((format(scanf, 2, 3)));
size_t strnlen(const char* s, size_t max);
#endif
long sized_strscpy(char* dest, const char* src, size_t count);
}

#ifndef TAVRO_HOST_BUILD
// Size class of a small allocation: the smallest power of two that holds it.
constexpr int kmalloc_index(size_t size) {
    int shift = KMALLOC_SHIFT_LOW;
    while ((size_t{1} << shift) < size) ++shift;
    return shift;
}

// Allocation from the normal size-class cache that holds `size` bytes.
inline void* kmalloc_small(size_t size, gfp_t flags) {
    return __kmalloc_cache_noprof(kmalloc_caches[0][kmalloc_index(size)], flags, size);
}

// Ends the preemption-off section that idr_preload began: drops the count and
// reschedules when that made it zero with a reschedule due.
inline void idr_preload_end() {
    unsigned char* task;
    asm volatile("mrs %0, sp_el0" : "=r"(task));
    auto* word = reinterpret_cast<volatile unsigned long*>(task + TASK_PREEMPT_OFFSET);
    unsigned long pc = *word - 1;
    *word = pc;
    if (pc == 0) preempt_schedule();
}

inline void local_irq_fiq_mask() { asm volatile("msr daifset, #3" : : : "memory"); }
inline void local_irq_fiq_unmask() { asm volatile("msr daifclr, #3" : : : "memory"); }
#endif
