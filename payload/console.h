#pragma once
// The payload's serial console: a PL011 data register written byte by byte,
// and a line builder for the report's "tavro-payload: key=value" lines.
#include <stddef.h>
#include <stdint.h>

void console_set_base(uint64_t pl011_base);
uint64_t console_base();
void console_write(const char* text, size_t length);

// One report line: built in a fixed buffer, emitted with the prefix and LF.
class report_line {
public:
    explicit report_line(const char* key);
    report_line& text(const char* s);
    report_line& text(const char* s, size_t length);
    report_line& ch(char c);
    report_line& hex(uint64_t value, int min_digits = 1);  // 0x...
    report_line& dec(uint64_t value);
    report_line& quoted(const char* s, size_t length);    // "..." with \ escapes
    report_line& guid(const uint8_t* bytes);               // UEFI mixed-endian text form
    void emit();

private:
    // Room for the longest command line (2047 bytes) even when every byte is escaped.
    static constexpr size_t capacity = 8400;
    char buffer_[capacity];
    size_t length_ = 0;
    bool truncated_ = false;
};

// Shorthands for the common line shapes.
void report_event(const char* word);
void report_hex(const char* key, uint64_t value);
void report_dec(const char* key, uint64_t value);
void report_word(const char* key, const char* value);
