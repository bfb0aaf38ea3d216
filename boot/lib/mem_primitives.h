#pragma once
// The boot stub's only block-copy and block-fill routines. In the boot image they
// are the C library names that zstd and libfdt bind to; in the native build they
// carry their own names so they do not replace the host C library's.
#include <stddef.h>
#include <stdint.h>

#if defined(STUB_NATIVE)
#define STUB_MEMMOVE stub_memmove
#define STUB_MEMSET stub_memset
#else
#define STUB_MEMMOVE memmove
#define STUB_MEMSET memset
#endif

extern "C" {
void* STUB_MEMMOVE(void* destination, const void* source, size_t length);
void* STUB_MEMSET(void* destination, int value, size_t length);
}
