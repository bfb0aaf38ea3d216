#pragma once
// The boot stub's message formatter: percent conversions for integers, pointers,
// characters and strings, UTF-16 arguments converted to UTF-8. Never stores at or
// beyond `size`, NUL-terminates when size is not 0, returns the full length
// (saturated at UINT32_MAX for a text beyond 4 GiB).
#include <stdarg.h>
#include <stdint.h>

extern "C" {
uint32_t stub_vsnprintf(char* buffer, uint64_t size, const char* format, va_list args);
uint32_t stub_snprintf(char* buffer, uint64_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A width or precision at *cursor: a digit run (wrapping in 32 bits), or "*"
// taking the next argument, or 0 with the cursor unchanged.
int32_t stub_read_width_field(const char** cursor, va_list* args);
// Writes the four digits of value mod 10000 before end; returns value div 10000.
uint32_t stub_emit_digit_group(char* end, uint32_t value);
// Writes the four digits of value (below 10000), leading zeros included, before end.
void stub_emit_4_digits(char* end, uint32_t value);
}
