// The boot stub's message formatter. Every byte is stored only below the buffer
// size while the position counts on, so the result is the whole text's length.
// Decimal conversion uses multiplications and shifts only: no division.
#include "boot/text/format.h"

#include "boot/efi/efi_types.h"

namespace {

// Walks a format string once and writes the result through an output record that counts every
// byte, stored or not. stub_vsnprintf reads each directive as flags, width, precision, length and
// conversion, in that order, then takes its argument. Strings are measured before they are
// written, because right alignment puts the padding first. Numbers are turned into digits from the
// last one backwards in a small local area, and sign, prefix and zeros are worked out around them.
// All working state lives on the stack, so calls do not affect one another.
constexpr uint8_t FLAG_ZERO = 0x01;
constexpr uint8_t FLAG_SIGNED = 0x02;
constexpr uint8_t FLAG_PLUS = 0x04;
constexpr uint8_t FLAG_SPACE = 0x08;
constexpr uint8_t FLAG_LEFT = 0x10;
// Also the ASCII case bit: or-ing 0x20 turns 'A' (0x41) into 'a' (0x61) and leaves '0' to '9'
// (0x30 to 0x39) as they are.
constexpr uint8_t FLAG_LOWER = 0x20;
constexpr uint8_t FLAG_ALT = 0x40;
constexpr uint8_t FLAG_WIDE = 0x80;

constexpr int32_t UTF16_BUDGET_MAX = 0x7fffffff;
// A 64-bit value needs at most 22 octal digits; decimal takes 20 and hexadecimal 16.
constexpr uint32_t DIGIT_AREA_SIZE = 22;
constexpr char DIGITS[] = "0123456789ABCDEF";

enum class length_kind : uint8_t { none, h, hh, l, ll };

struct output {
    char* buffer;
    uint64_t size;
    uint64_t pos;

    void put(char c) {
        // With size 0 nothing is stored, so buffer may then be null.
        if (pos < size) buffer[pos] = c;
        ++pos;
    }
    // n copies of c; only the part below size is stored.
    void repeat(char c, int64_t n) {
        // Callers pass width minus length unclamped; a negative result means no padding.
        if (n <= 0) return;
        uint64_t count = static_cast<uint64_t>(n);
        for (uint64_t i = 0; i < count && pos + i < size; ++i) buffer[pos + i] = c;
        pos += count;
    }
    // A character of k > 1 bytes is stored only when it ends before the last byte.
    void put_multi(const uint8_t* bytes, uint32_t k) {
        // Example with size 8 and pos 5: three bytes would end at 8 and leave no room for the NUL,
        // so a NUL goes to 5 instead and pos becomes 8. Since pos is then at or past size, nothing
        // later is stored and no half character remains.
        if (pos + k < size) {
            for (uint32_t i = 0; i < k; ++i) buffer[pos + i] = static_cast<char>(bytes[i]);
        } else if (pos < size) {
            buffer[pos] = '\0';
        }
        pos += k;
    }
};

// UTF-16 text may lie at any alignment (load options): units are read bytewise.
uint32_t unit_at(const char16* text, uint64_t i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text) + 2 * i;
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}

bool is_high_surrogate(uint32_t unit) { return (unit & 0xFC00) == 0xD800; }
bool is_low_surrogate(uint32_t unit) { return (unit & 0xFC00) == 0xDC00; }

// Bytes of UTF-8 that the walk takes from text within budget; units_out gets the
// number of UTF-16 units measured.
uint32_t measure_utf16(const char16* text, int32_t budget, uint64_t* units_out) {
    // The count must equal what write_utf16 emits for the same units, or the padding would be off:
    // an unpaired surrogate costs 3, the length of U+FFFD.
    uint32_t count = 0;
    uint64_t i = 0;
    while (static_cast<int64_t>(count) < budget && unit_at(text, i) != 0) {
        uint32_t unit = unit_at(text, i);
        uint32_t cost = 3;
        uint32_t taken = 1;
        if (unit < 0x80) {
            cost = 1;
        } else if (unit < 0x800) {
            cost = 2;
        } else if (is_high_surrogate(unit)) {
            // With exactly three bytes left the walk ends here without reading the next unit: a
            // pair would need four, and an unpaired half is dropped too.
            if (static_cast<int64_t>(count) + 3 == budget) break;
            if (is_low_surrogate(unit_at(text, i + 1))) {
                cost = 4;
                taken = 2;
            }
        }
        // Whole characters only. With budget 4, a 2-byte and then a 3-byte character give 2 + 3 =
        // 5, so the walk stops at count 2 with one unit taken.
        if (static_cast<int64_t>(count) + cost > budget) break;
        count += cost;
        i += taken;
    }
    *units_out = i;
    return count;
}

void write_utf16(output& out, const char16* text, uint64_t units) {
    uint64_t i = 0;
    while (i < units) {
        uint32_t unit = unit_at(text, i);
        uint8_t bytes[4];
        if (unit < 0x80) {
            out.put(static_cast<char>(unit));
            ++i;
            continue;
        }
        if (is_high_surrogate(unit) && i + 1 < units && is_low_surrogate(unit_at(text, i + 1))) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
            uint32_t code = 0x10000 + ((unit - 0xD800) << 10) + (unit_at(text, i + 1) - 0xDC00);
            bytes[0] = static_cast<uint8_t>(0xF0 | (code >> 18));
            bytes[1] = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
            bytes[3] = static_cast<uint8_t>(0x80 | (code & 0x3F));
            out.put_multi(bytes, 4);
            i += 2;
            continue;
        }
        if (is_high_surrogate(unit) || is_low_surrogate(unit)) unit = 0xFFFD;
        if (unit < 0x800) {
            bytes[0] = static_cast<uint8_t>(0xC0 | (unit >> 6));
            bytes[1] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
            out.put_multi(bytes, 2);
        } else {
            bytes[0] = static_cast<uint8_t>(0xE0 | (unit >> 12));
            bytes[1] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
            out.put_multi(bytes, 3);
        }
        ++i;
    }
}

// Decimal digits of v written backwards from end; returns how many were made.
uint32_t make_decimal(char* end, uint64_t v) {
    if (v == 0) return 0;
    uint32_t a = static_cast<uint32_t>(v & 0xffff);
    uint32_t b = static_cast<uint32_t>((v >> 16) & 0xffff);
    uint32_t c = static_cast<uint32_t>((v >> 32) & 0xffff);
    uint32_t d = static_cast<uint32_t>((v >> 48) & 0xffff);
    // Each 16-bit part is split into base-10000 weights: 2^16 is 6|5536, 2^32 is 42|9496|7296 and
    // 2^48 is 281|4749|7671|0656. Each call writes one group of four digits and passes the carry
    // on. For 65536 only b is 1, which gives 5536, then 6, and after the leading zeros are dropped
    // "65536".
    uint32_t q = stub_emit_digit_group(end, a + 5536 * b + 7296 * c + 656 * d);
    q = stub_emit_digit_group(end - 4, q + 6 * b + 9496 * c + 7671 * d);
    q = stub_emit_digit_group(end - 8, q + 42 * c + 4749 * d);
    q = stub_emit_digit_group(end - 12, q + 281 * d);
    stub_emit_4_digits(end - 16, q);
    uint32_t made = 20;
    while (made > 0 && *(end - made) == '0') --made;
    return made;
}

// Hexadecimal or octal digits of v written backwards from end.
uint32_t make_power_of_two(char* end, uint64_t v, uint32_t bits, uint8_t lower) {
    uint32_t made = 0;
    uint64_t mask = (1u << bits) - 1;
    while (v != 0) {
        ++made;
        *(end - made) = static_cast<char>(DIGITS[v & mask] | lower);
        v >>= bits;
    }
    return made;
}

}  // namespace

extern "C" {

int32_t stub_read_width_field(const char** cursor, va_list* args) {
    const char* p = *cursor;
    if (*p == '*') {
        *cursor = p + 1;
        return va_arg(*args, int32_t);
    }
    // Unsigned, because overflow of a signed value would be undefined.
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    *cursor = p;
    return static_cast<int32_t>(value);
}

void stub_emit_4_digits(char* end, uint32_t value) {
    uint32_t r = value;
    for (int i = 1; i <= 3; ++i) {
        // 3277 / 32768 is just over a tenth, close enough for values below 10000: 1234 * 3277 >>
        // 15 is 123, which leaves digit 4.
        uint32_t q = (r * 3277) >> 15;
        *(end - i) = static_cast<char>('0' + (r - 10 * q));
        r = q;
    }
    *(end - 4) = static_cast<char>('0' + r);
}

uint32_t stub_emit_digit_group(char* end, uint32_t value) {
    // The factor is 2^43 / 10000 rounded up. The quotient is exact for the sums make_decimal
    // passes, which stay below 1.13 billion, but not for every 32-bit value.
    uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(value) * 879609303u) >> 43);
    stub_emit_4_digits(end, value - 10000 * q);
    return q;
}

uint32_t stub_vsnprintf(char* buffer, uint64_t size, const char* format, va_list caller_args) {
    va_list args;
    // The copy keeps the caller's list untouched, and its address can be passed to the width
    // reader even where va_list is an array type, which as a parameter would have become a
    // pointer.
    va_copy(args, caller_args);
    output out{buffer, size, 0};
    const char* p = format;

    for (;;) {
        if (*p == '\0') break;
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        // Only an immediate "%%" prints a percent sign; with anything between, as in "%5%", the
        // conversion is unknown and the text ends.
        if (p[1] == '%') {
            out.put('%');
            p += 2;
            continue;
        }
        ++p;

        uint8_t flags = 0;
        for (;; ++p) {
            if (*p == '+') flags |= FLAG_PLUS;
            else if (*p == '-') flags |= FLAG_LEFT;
            else if (*p == '0') flags |= FLAG_ZERO;
            else if (*p == ' ') flags |= FLAG_SPACE;
            else if (*p == '#') flags |= FLAG_ALT;
            else break;
        }

        // A negative width, through "*" or a wrapped digit run, means left
        // alignment with its magnitude; kept in 64 bits so INT_MIN has one.
        int64_t width = stub_read_width_field(&p, &args);
        if (width < 0) {
            flags |= FLAG_LEFT;
            width = -width;
        }
        if (flags & FLAG_LEFT) flags &= static_cast<uint8_t>(~FLAG_ZERO);

        int32_t precision = -1;
        if (*p == '.') {
            ++p;
            precision = stub_read_width_field(&p, &args);
            // A precision overrides zero padding: "%08.3d" of 5 gives five spaces and "005". A
            // lone "." reads as precision 0.
            if (precision >= 0) flags &= static_cast<uint8_t>(~FLAG_ZERO);
            else precision = -1;
        }

        length_kind length = length_kind::none;
        if (*p == 'h') {
            ++p;
            length = length_kind::h;
            if (*p == 'h') {
                ++p;
                length = length_kind::hh;
            }
        } else if (*p == 'l') {
            ++p;
            length = length_kind::l;
            if (*p == 'l') {
                ++p;
                length = length_kind::ll;
            }
        }
        bool wide = length == length_kind::l || length == length_kind::ll;

        char conversion = *p;
        uint32_t base = 10;
        uint64_t value = 0;
        switch (conversion) {
        case 'd':
        case 'i': {
            flags |= FLAG_SIGNED;
            // Small arguments arrive promoted to int and are cut back, so "%hhd" of 200 gives -56;
            // sign extension to 64 bits follows.
            int64_t v;
            if (wide) v = va_arg(args, long long);
            else if (length == length_kind::h) v = static_cast<int16_t>(va_arg(args, int));
            else if (length == length_kind::hh) v = static_cast<int8_t>(va_arg(args, int));
            else v = va_arg(args, int32_t);
            value = static_cast<uint64_t>(v);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (wide) value = va_arg(args, unsigned long long);
            else if (length == length_kind::h) value = static_cast<uint16_t>(va_arg(args, unsigned int));
            else if (length == length_kind::hh) value = static_cast<uint8_t>(va_arg(args, unsigned int));
            else value = va_arg(args, uint32_t);
            if (conversion == 'o') base = 8;
            if (conversion == 'x' || conversion == 'X') base = 16;
            if (conversion == 'x') flags |= FLAG_LOWER;
            break;
        case 'p':
            value = reinterpret_cast<uint64_t>(va_arg(args, void*));
            base = 16;
            flags |= FLAG_LOWER;
            // All sixteen digits are shown, without "0x" unless '#' is given.
            if (precision < 0) precision = 16;
            break;
        case 'c':
        case 's':
            break;
        default:
            // Unknown conversion, unknown length modifier or NUL: the text ends.
            goto end;
        }
        ++p;

        if (conversion == 'c' || conversion == 's') {
            if (wide) flags |= FLAG_WIDE;
            bool left = (flags & FLAG_LEFT) != 0;
            const char* bytes = nullptr;
            const char16* text16 = nullptr;
            uint64_t units = 0;
            int64_t body = 0;
            char byte_area[1];
            char16 unit_area[2];
            if (conversion == 'c') {
                int ch = va_arg(args, int);
                if (wide) {
                    unit_area[0] = static_cast<char16>(ch & 0xffff);
                    // The NUL ends the measuring after one unit, so a wide NUL character prints
                    // nothing.
                    unit_area[1] = 0;
                    text16 = unit_area;
                    body = measure_utf16(text16, UTF16_BUDGET_MAX, &units);
                } else {
                    byte_area[0] = static_cast<char>(ch);
                    bytes = byte_area;
                    body = 1;
                }
            } else {
                const void* pointer = va_arg(args, const void*);
                if (pointer == nullptr) {
                    bytes = "(null)";
                    // Whole or not at all: a precision below 6 prints nothing rather than part of
                    // it.
                    body = (precision < 0 || precision >= 6) ? 6 : 0;
                } else if (wide) {
                    text16 = static_cast<const char16*>(pointer);
                    // The precision limits UTF-8 bytes, not UTF-16 units.
                    body = measure_utf16(text16, precision < 0 ? UTF16_BUDGET_MAX : precision, &units);
                } else {
                    // The limit is tested before the byte is read, so a text with a precision
                    // needs no NUL within it.
                    bytes = static_cast<const char*>(pointer);
                    while ((precision < 0 || body < precision) && bytes[body] != '\0') ++body;
                }
            }
            int64_t fill = width - body;
            if (!left) out.repeat(' ', fill);
            if (text16 != nullptr) {
                write_utf16(out, text16, units);
            } else {
                for (int64_t i = 0; i < body; ++i) out.put(bytes[i]);
            }
            if (left) out.repeat(' ', fill);
            continue;
        }

        // Numbers.
        char sign = 0;
        if (flags & FLAG_SIGNED) {
            int64_t v = static_cast<int64_t>(value);
            if (v < 0) {
                sign = '-';
                // Unsigned negation, so the smallest 64-bit value keeps its magnitude of 2^63.
                value = 0 - value;
            } else if (flags & FLAG_PLUS) {
                sign = '+';
            } else if (flags & FLAG_SPACE) {
                sign = ' ';
            }
        }
        char digit_area[DIGIT_AREA_SIZE];
        char* end_of_digits = digit_area + DIGIT_AREA_SIZE;
        uint32_t made;
        if (base == 10) made = make_decimal(end_of_digits, value);
        else if (base == 16) made = make_power_of_two(end_of_digits, value, 4, flags & FLAG_LOWER);
        else made = make_power_of_two(end_of_digits, value, 3, 0);

        // Least number of digits: 1 by default, so 0 prints "0"; with precision 0 it prints none.
        int64_t count = precision < 0 ? 1 : precision;
        if (count < made) count = made;
        bool alt = (flags & FLAG_ALT) != 0;
        // Octal gets one leading zero only if none is there yet: 8 gives "010", and 0 stays "0".
        if (alt && base == 8 && count == made) ++count;
        // From here on alt means the two-character hexadecimal prefix, kept for zero too as long
        // as a digit is printed.
        alt = alt && base == 16 && count > 0;

        int64_t room = width - (sign ? 1 : 0) - (alt ? 2 : 0);
        // Zero padding is counted as digits, which puts it after the sign: "%05d" of -42 has room
        // 4 and count 4 and gives "-0042".
        if ((flags & FLAG_ZERO) && count < room) count = room;

        int64_t fill = room - count;
        bool left = (flags & FLAG_LEFT) != 0;
        if (!left) out.repeat(' ', fill);
        if (sign) out.put(sign);
        if (alt) {
            out.put('0');
            out.put((flags & FLAG_LOWER) ? 'x' : 'X');
        }
        out.repeat('0', count - made);
        for (uint32_t i = made; i > 0; --i) out.put(*(end_of_digits - i));
        if (left) out.repeat(' ', fill);
    }

end:
    va_end(args);
    // The terminator goes right after the text, or into the last byte when the text was cut.
    if (size != 0) buffer[out.pos < size ? out.pos : size - 1] = '\0';
    // A text beyond 4 GiB reports the largest length rather than a wrapped,
    // small one, so a caller comparing it with the size still sees the cut.
    return out.pos > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(out.pos);
}

uint32_t stub_snprintf(char* buffer, uint64_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t length = stub_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

}  // extern "C"
