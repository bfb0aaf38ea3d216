// The copy, fill and stack-guard routines libfdt calls, supplied by the payload
// itself (the comparisons are in lib/freestanding/string.cpp).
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

uintptr_t __stack_chk_guard = 0x7a11c0de5eedf00dull;

[[noreturn]] void __stack_chk_fail(void) {
    for (;;) __asm__ volatile("wfi");
}

}  // extern "C"
