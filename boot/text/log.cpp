// Console output: levelled messages through stub_log, and the one writer that
// turns UTF-8 into the UTF-16 chunks that ConOut's OutputString takes.
#include "boot/text/log.h"

#include <stdarg.h>

#include "boot/stub_state.h"
#include "boot/text/format.h"

namespace {

constexpr uint32_t MESSAGE_BUFFER_SIZE = 256;
constexpr uint32_t CONSOLE_BUFFER_UNITS = 128;
// The buffer is written once more than this many units are filled; a character
// adds at most two units, so 127 units and the NUL always fit.
constexpr uint32_t CONSOLE_FLUSH_AFTER = 125;
static_assert(CONSOLE_FLUSH_AFTER + 2 + 1 == CONSOLE_BUFFER_UNITS);

constexpr char LOG_MARK = 0x01;

uint32_t leading_ones(uint8_t byte) {
    uint32_t n = 0;
    while (n < 8 && (byte & (0x80u >> n)) != 0) ++n;
    return n;
}

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence led by text[0] (n bytes by its top bits); returns the
// number of bytes taken (0 when the sequence is refused) and the value.
uint32_t decode_sequence(const uint8_t* text, uint32_t n, uint32_t* value_out) {
    uint32_t value = text[0] & ((1u << (7 - n)) - 1);
    for (uint32_t i = 1; i < n; ++i) {
        if (!is_continuation(text[i])) return 0;
        value = (value << 6) | (text[i] & 0x3F);
    }
    static constexpr uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value > 0x10FFFF || (value & 0xFFFFF800) == 0xD800 || value < minimum[n]) return 0;
    if (n == 2 && value > 0x7FF) return 0;
    if (n == 3 && value > 0xFFFF) return 0;
    *value_out = value;
    return n;
}

}  // namespace

extern "C" {

int32_t log_threshold = 5;

void stub_con_out_string(const char16* text) {
    efi_simple_text_output_protocol* con_out = stub_state.system_table->con_out;
    // The console's status is not examined: a failed write is neither retried nor reported.
    (void)con_out->output_string(con_out, text);
}

void stub_console_write_utf8(const char* text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    char16 units[CONSOLE_BUFFER_UNITS];
    uint32_t filled = 0;
    while (*p != 0) {
        uint8_t byte = *p;
        if (byte == '\n') units[filled++] = u'\r';
        uint32_t n = leading_ones(byte);
        uint32_t value = 0;
        uint32_t taken = (n >= 2 && n <= 4) ? decode_sequence(p, n, &value) : 0;
        if (taken == 0) {
            units[filled++] = byte;
            p += 1;
        } else if (value <= 0xFFFF) {
            units[filled++] = static_cast<char16>(value);
            p += taken;
        } else {
            units[filled++] = static_cast<char16>(0xD800 + ((value - 0x10000) >> 10));
            units[filled++] = static_cast<char16>(0xDC00 + (value & 0x3FF));
            p += taken;
        }
        if (*p == 0 || filled > CONSOLE_FLUSH_AFTER) {
            units[filled] = 0;
            stub_con_out_string(units);
            filled = 0;
        }
    }
}

void stub_log(const char* format, ...) {
    int32_t level = -1;
    bool marked = false;
    if (format[0] == LOG_MARK) {
        if (format[1] >= '0' && format[1] <= '7') {
            level = format[1] - '0';
            marked = true;
        } else if (format[1] == 'c') {
            marked = true;
        }
    }
    if (level >= 0 && level >= log_threshold) return;
    if (level >= 0) stub_console_write_utf8("EFI stub: ");

    char message[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    uint32_t length = stub_vsnprintf(message, sizeof message, marked ? format + 2 : format, args);
    va_end(args);
    stub_console_write_utf8(message);
    if (length >= MESSAGE_BUFFER_SIZE) stub_console_write_utf8("[Message truncated]\n");
}

}  // extern "C"
