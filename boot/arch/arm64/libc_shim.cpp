// The few C library routines that zstd and libfdt call, supplied by the boot
// image itself. Copies go through the boot stub's memmove, so they reach the
// firmware's CopyMem while boot services exist. The libraries only allocate when
// given no static context; the boot stub never does that, so allocation fails.
#include <stddef.h>
#include <stdint.h>

#include "boot/lib/mem_primitives.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t length) {
    return memmove(destination, source, length);
}

int memcmp(const void* a, const void* b, size_t length) {
    const auto* pa = static_cast<const unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < length; ++i)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    return 0;
}

void* memchr(const void* s, int c, size_t length) {
    const auto* p = static_cast<const unsigned char*>(s);
    for (size_t i = 0; i < length; ++i)
        if (p[i] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p + i);
    return nullptr;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

size_t strnlen(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
}

char* strrchr(const char* s, int c) {
    const char* last = nullptr;
    for (;; ++s) {
        if (*s == static_cast<char>(c)) last = s;
        if (*s == '\0') return const_cast<char*>(last);
    }
}

void* malloc(size_t) { return nullptr; }
void* calloc(size_t, size_t) { return nullptr; }
void free(void*) {}

uintptr_t __stack_chk_guard = 0x5a17c0dedeadbeefull;

[[noreturn]] void __stack_chk_fail(void) {
    for (;;) __asm__ volatile("wfi");
}

}  // extern "C"
