// The copy, allocation and stack-guard routines that zstd and libfdt call,
// supplied by the boot image itself (the comparisons are shared, in
// lib/freestanding/string.cpp). Copies go through the boot stub's memmove, so
// they reach the firmware's CopyMem while boot services exist. The libraries
// only allocate when given no static context; the boot stub never does that,
// so allocation fails.
#include <stddef.h>
#include <stdint.h>

#include "boot/lib/mem_primitives.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t length) {
    return memmove(destination, source, length);
}

void* malloc(size_t) { return nullptr; }
void* calloc(size_t, size_t) { return nullptr; }
void free(void*) {}

uintptr_t __stack_chk_guard = 0x5a17c0dedeadbeefull;

[[noreturn]] void __stack_chk_fail(void) {
    for (;;) __asm__ volatile("wfi");
}

}  // extern "C"
