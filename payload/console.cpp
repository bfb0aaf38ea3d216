// PL011 output for the payload test kernel. The UART is already set up by the
// firmware (or by QEMU); only the data and flag registers are used.
#include "payload/console.h"

namespace {

constexpr uint64_t PL011_DR = 0x00;
constexpr uint64_t PL011_FR = 0x18;
constexpr uint32_t PL011_FR_TXFF = 1u << 5;

uint64_t pl011_base = 0x09000000;  // the virt board's UART until the tree says otherwise

// Polls the transmit-full flag up to 1000000 times, then writes the byte either way. A UART that
// never drains can lose output and slow the report down, but it cannot hang the payload.
void put_byte(char c) {
    auto* fr = reinterpret_cast<volatile uint32_t*>(pl011_base + PL011_FR);
    auto* dr = reinterpret_cast<volatile uint32_t*>(pl011_base + PL011_DR);
    for (int spins = 0; spins < 1000000 && (*fr & PL011_FR_TXFF) != 0; ++spins) {
    }
    *dr = static_cast<unsigned char>(c);
}

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

void console_set_base(uint64_t base) { pl011_base = base; }
uint64_t console_base() { return pl011_base; }

void console_write(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) put_byte(text[i]);
}

report_line::report_line(const char* key) {
    text("tavro-payload: ");
    text(key);
}

// The other builder methods append through here, so this is the one bounds check on the way in.
// Once the buffer is full, further bytes are dropped and only truncated_ records that, for emit()
// to show.
report_line& report_line::ch(char c) {
    if (length_ < capacity) buffer_[length_++] = c;
    else truncated_ = true;
    return *this;
}

report_line& report_line::text(const char* s) {
    while (*s != '\0') ch(*s++);
    return *this;
}

report_line& report_line::text(const char* s, size_t length) {
    for (size_t i = 0; i < length; ++i) ch(s[i]);
    return *this;
}

// Digits come out lowest first, so they are collected and then appended in reverse. The do loop
// gives zero one digit, and padding stops at the 16 digits the array holds: hex(0x1f, 4) yields
// 0x001f.
report_line& report_line::hex(uint64_t value, int min_digits) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = hex_digits[value & 0xf];
        value >>= 4;
    } while (value != 0);
    while (n < min_digits && n < 16) digits[n++] = '0';
    text("0x");
    while (n > 0) ch(digits[--n]);
    return *this;
}

report_line& report_line::dec(uint64_t value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) ch(digits[--n]);
    return *this;
}

// The result stays printable ASCII on one line: a newline becomes the four characters \x0a, a
// quote becomes two. The unsigned cast keeps bytes from 0x80 up positive, as they are compared and
// used as table indices.
report_line& report_line::quoted(const char* s, size_t length) {
    ch('"');
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            ch('\\');
            ch(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7f) {
            text("\\x");
            ch(hex_digits[c >> 4]);
            ch(hex_digits[c & 0xf]);
        } else {
            ch(static_cast<char>(c));
        }
    }
    ch('"');
    return *this;
}

report_line& report_line::guid(const uint8_t* b) {
    // data1, data2 and data3 are little-endian; the last eight bytes as stored.
    static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ch('-');
        ch(hex_digits[b[order[i]] >> 4]);
        ch(hex_digits[b[order[i]] & 0xf]);
    }
    return *this;
}

void report_line::emit() {
    if (truncated_) {
        // The buffer is full here, so its last four bytes are given up to make room for three
        // dots. Without moving length_ back, text() could append nothing.
        length_ = capacity - 4;
        text("...");
    }
    console_write(buffer_, length_);
    console_write("\n", 1);
}

void report_event(const char* word) { report_line(word).emit(); }
void report_hex(const char* key, uint64_t value) { report_line(key).ch('=').hex(value).emit(); }
void report_dec(const char* key, uint64_t value) { report_line(key).ch('=').dec(value).emit(); }
void report_word(const char* key, const char* value) { report_line(key).ch('=').text(value).emit(); }
