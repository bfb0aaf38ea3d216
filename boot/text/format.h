#pragma once
// The boot stub's message formatter: percent conversions for integers, pointers,
// characters and strings, UTF-16 arguments converted to UTF-8. Never stores at or
// beyond `size`, NUL-terminates when size is not 0, returns the full length.
#include <stdarg.h>
#include <stdint.h>

extern "C" {
uint32_t stub_vsnprintf(char* buffer, uint64_t size, const char* format, va_list args);
uint32_t stub_snprintf(char* buffer, uint64_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
}
