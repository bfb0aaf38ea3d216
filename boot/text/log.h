#pragma once
// Levelled console messages. A text may start with a level mark: the byte 0x01
// and a digit '0'..'7' (or 'c' for a continuation without level).
#include <stdint.h>

#include "boot/efi/efi_types.h"

#define STUB_LOG_ERR "\x01" "3"
#define STUB_LOG_WARN "\x01" "4"
#define STUB_LOG_INFO "\x01" "6"
#define STUB_LOG_CONT "\x01" "c"

extern "C" {
// Messages whose level is not below this are dropped: 5 at start.
extern int32_t log_threshold;

// The format is not checked as printf's: "%ls" and "%lc" take UTF-16 arguments.
void stub_log(const char* format, ...);
void stub_console_write_utf8(const char* text);
void stub_con_out_string(const char16* text);
}
