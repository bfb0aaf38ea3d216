#include "tools/common/number_reader.h"

namespace tavro::cli {

namespace {

int digit_value(char c, unsigned base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v;
}

}  // namespace

bool parse_number(std::string_view text, uint64_t& out, uint64_t max) {
    unsigned base = 10;
    if (text.starts_with("0x")) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        const int d = digit_value(c, base);
        if (d < 0) return false;
        if (static_cast<uint64_t>(d) > max || value > (max - static_cast<uint64_t>(d)) / base) return false;
        value = value * base + static_cast<uint64_t>(d);
    }
    out = value;
    return true;
}

bool parse_signed_number(std::string_view text, int64_t& out, int64_t min, int64_t max) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    // The magnitude's bound, computed without overflowing at INT64_MIN.
    const uint64_t limit = negative ? (min < 0 ? uint64_t{0} - static_cast<uint64_t>(min) : 0)
                                    : (max > 0 ? static_cast<uint64_t>(max) : 0);
    uint64_t magnitude = 0;
    if (!parse_number(text, magnitude, limit)) return false;
    if (negative) {
        if (magnitude != 0 && min >= 0) return false;
        out = magnitude == 0 ? 0 : static_cast<int64_t>(uint64_t{0} - magnitude);
    } else {
        if (static_cast<int64_t>(magnitude) < min) return false;
        out = static_cast<int64_t>(magnitude);
    }
    return true;
}

}  // namespace tavro::cli
