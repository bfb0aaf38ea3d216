// The few C library routines libfdt calls, supplied by the payload itself.
// Plain byte loops: the kernel may run with the MMU off, where unaligned or
// cache-zeroing accesses would fault.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memmove(void* destination, const void* source, size_t length) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    if (d < s) {
        for (size_t i = 0; i < length; ++i) d[i] = s[i];
    } else {
        for (size_t i = length; i > 0; --i) d[i - 1] = s[i - 1];
    }
    return destination;
}

void* memcpy(void* destination, const void* source, size_t length) {
    return memmove(destination, source, length);
}

void* memset(void* destination, int value, size_t length) {
    auto* d = static_cast<volatile unsigned char*>(destination);
    for (size_t i = 0; i < length; ++i) d[i] = static_cast<unsigned char>(value);
    return destination;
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

uintptr_t __stack_chk_guard = 0x7a11c0de5eedf00dull;

[[noreturn]] void __stack_chk_fail(void) {
    for (;;) __asm__ volatile("wfi");
}

}  // extern "C"
