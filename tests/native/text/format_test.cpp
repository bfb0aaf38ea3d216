// The boot stub's formatter: conversions, bounds, UTF-16 text and the places
// where it deliberately differs from the C library's printf.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>

#include "boot/text/format.h"

namespace {

// Checks the boot stub's formatter by its two results, the bytes stored and the length returned.
// Most tests go through a helper that formats into a buffer followed by guard bytes, so a write
// past the given size fails whichever test caused it. A table covers the conversions in a buffer
// that is large enough, and separate tests cover small sizes, overflowing widths and the internal
// helpers. The returned length counts the whole text even when it was cut, so the stored text and
// the length are compared separately.
constexpr uint8_t GUARD = 0x5a;

struct formatted {
    std::string stored;  // the bytes up to the NUL the formatter stored
    // Length of the full text without the NUL, which may be more than was stored.
    uint32_t length;
};

// Formats into a buffer of `size` bytes followed by guard bytes, checks the
// guard and the NUL, and returns what was stored. No printf format checking:
// "%ls" takes UTF-16 arguments here.
formatted format_sized(uint64_t size, const char* format, ...) {
    // The whole area starts as guard bytes, inside the size as well, so a byte that the formatter
    // skipped can be told from one it wrote.
    std::string area(size + 16, static_cast<char>(GUARD));
    va_list args;
    va_start(args, format);
    uint32_t length = stub_vsnprintf(area.data(), size, format, args);
    va_end(args);
    for (uint64_t i = size; i < area.size(); ++i)
        EXPECT_EQ(static_cast<uint8_t>(area[i]), GUARD) << "byte " << i << " written beyond size";
    formatted result{{}, length};
    // With size 0 there is no room even for a NUL, and size - 1 below would wrap.
    if (size == 0) return result;
    // The NUL follows the text, or sits on the last byte if the text was cut: a length of 10 in 8
    // bytes puts it at 7.
    uint64_t nul = std::min<uint64_t>(length, size - 1);
    EXPECT_EQ(area[nul], '\0') << "no NUL at " << nul;
    // Copies by count and not up to the first NUL, so an earlier NUL and the guard bytes behind it
    // stay visible to the test.
    result.stored.assign(area.data(), nul);
    return result;
}

struct format_case {
    const char* name;
    // Formatting is put off until the test runs, so a failed guard or NUL check is reported under
    // the right case.
    std::function<formatted()> run;
    std::string expected;
    uint32_t expected_length;
};

void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }

// The expected text must be a string literal, because sizeof minus 1 gives its length in bytes;
// for a pointer it would give the pointer's size. The lambda captures nothing, so arguments have
// to be constants or objects at namespace scope.
#define CASE(name, expected, ...) \
    format_case { name, [] { return format_sized(64, __VA_ARGS__); }, std::string(expected), \
                  static_cast<uint32_t>(sizeof(expected) - 1) }

// Two UTF-16 units that take 3 bytes in UTF-8, which separates counting units from counting bytes.
const char16_t a_e_acute[] = {u'a', 0x00e9, 0};
// The surrogate pair is a single character, U+1F600, of 4 bytes in UTF-8.
const char16_t pair_text[] = {u'a', 0xd83d, 0xde00, 0};
// A high surrogate followed by an ordinary letter: the half pair becomes U+FFFD and the letter
// must not be swallowed with it.
const char16_t lone_high_then_a[] = {0xd800, u'A', 0};
const char16_t lone_low[] = {0xdc00, 0};

// Precision and width of wide text count UTF-8 bytes, and a character that does not fit is left
// out whole: "%.4ls" has 3 bytes left after the "a", too few for the 4-byte pair. A null string
// whose precision is below 6 prints nothing instead of a piece of "(null)". An unsupported
// conversion ends the output, so "ab%zucd" gives "ab" without the "cd". The short types wrap their
// argument: 70000 as %hu is 70000 - 65536 = 4464. The group rows sit at powers of 10000 and at
// binary boundaries, where a carry between digit groups would go wrong.
const format_case conversion_cases[] = {
    CASE("width", "   42", "%5d", 42),
    CASE("left_width", "42   ", "%-5d", 42),
    CASE("zero_fill_negative", "-0042", "%05d", -42),
    CASE("plus", "+5", "%+d", 5),
    CASE("plus_wins_over_space", "+5", "%+ d", 5),
    CASE("space", " 5", "% d", 5),
    CASE("precision", "007", "%.3d", 7),
    CASE("precision_cancels_zero_fill", "     007", "%08.3d", 7),
    CASE("left_clears_zero_fill", "7    ", "%-05d", 7),
    CASE("alt_hex", "0xff", "%#x", 255),
    CASE("alt_hex_upper", "0XFF", "%#X", 255),
    CASE("alt_hex_of_zero", "0x0", "%#x", 0),
    CASE("alt_hex_zero_precision_zero", "", "%#.0x", 0),
    CASE("alt_hex_zero_fill_counts_prefix", "0x00ff", "%#06x", 255),
    CASE("alt_octal", "010", "%#o", 8),
    CASE("alt_octal_of_zero", "0", "%#o", 0),
    CASE("alt_octal_zero_precision_zero", "0", "%#.0o", 0),
    CASE("octal", "777", "%o", 511),
    CASE("zero_precision_zero_hhu", "", "%.0hhu", 0),
    CASE("zero_precision_hhu", "24", "%.0hhu", 24),
    CASE("hhd_wraps", "-56", "%hhd", 200),
    CASE("hu_wraps", "4464", "%hu", 70000),
    CASE("u_max32", "4294967295", "%u", 4294967295u),
    CASE("u_ignores_plus_space_alt", "5", "%+ #u", 5u),
    CASE("d_ignores_alt", "5", "%#d", 5),
    CASE("i_like_d", "-1", "%i", -1),
    CASE("lu_max64", "18446744073709551615", "%lu", ULLONG_MAX),
    CASE("llu_max64", "18446744073709551615", "%llu", ULLONG_MAX),
    CASE("ld_min64", "-9223372036854775808", "%ld", LLONG_MIN),
    CASE("ld_max64", "9223372036854775807", "%ld", LLONG_MAX),
    CASE("d_min32", "-2147483648", "%d", INT_MIN),
    CASE("group_9999", "9999", "%u", 9999u),
    CASE("group_10000", "10000", "%u", 10000u),
    CASE("group_1e8", "100000000", "%u", 100000000u),
    CASE("group_1e8_minus_1", "99999999", "%u", 99999999u),
    CASE("group_2_32", "4294967296", "%lu", 4294967296ull),
    CASE("group_1e12", "1000000000000", "%lu", 1000000000000ull),
    CASE("group_2_48", "281474976710656", "%lu", 281474976710656ull),
    CASE("group_1e16", "10000000000000000", "%lu", 10000000000000000ull),
    CASE("zero", "0", "%d", 0),
    CASE("zero_precision_zero_d", "", "%.0d", 0),
    CASE("lx", "deadbeefcafe", "%lx", 0xdeadbeefcafeull),
    CASE("x_is_32_bit", "ffffffff", "%x", -1),
    CASE("pointer", "0000000000001000", "%p", reinterpret_cast<void*>(4096)),
    CASE("pointer_alt", "0x0000000000001000", "%#p", reinterpret_cast<void*>(4096)),
    CASE("pointer_precision", "1000", "%.1p", reinterpret_cast<void*>(4096)),
    CASE("char", "A", "%c", 'A'),
    CASE("char_width", "  A", "%03c", 'A'),
    CASE("char_left", "A  ", "%-3c", 'A'),
    CASE("char_ignores_precision", "A", "%.0c", 'A'),
    CASE("string", "hello", "%s", "hello"),
    CASE("string_precision", "hel", "%.3s", "hello"),
    CASE("string_width", "   hi", "%05s", "hi"),
    CASE("string_star_precision", "he", "%.*s", 2, "hello"),
    CASE("null_string", "(null)", "%s", static_cast<const char*>(nullptr)),
    CASE("null_string_precision_6", "(null)", "%.6s", static_cast<const char*>(nullptr)),
    CASE("null_string_precision_3", "", "%.3s", static_cast<const char*>(nullptr)),
    CASE("null_string_width", "  (null)", "%8s", static_cast<const char*>(nullptr)),
    CASE("null_wide_string", "(null)", "%ls", static_cast<const char16_t*>(nullptr)),
    CASE("wide_char_euro", "\xe2\x82\xac", "%lc", 0x20ac),
    CASE("wide_char_lone_surrogate", "\xef\xbf\xbd", "%lc", 0xd800),
    CASE("wide_char_width", "  \xc3\xa9", "%4lc", 0xe9),
    CASE("wide_string", "a\xc3\xa9", "%ls", a_e_acute),
    CASE("wide_precision_2", "a", "%.2ls", a_e_acute),
    CASE("wide_precision_3", "a\xc3\xa9", "%.3ls", a_e_acute),
    CASE("wide_pair", "a\xf0\x9f\x98\x80", "%ls", pair_text),
    CASE("wide_pair_budget_3_left_out", "a", "%.4ls", pair_text),
    CASE("wide_pair_budget_4_fits", "a\xf0\x9f\x98\x80", "%.5ls", pair_text),
    CASE("wide_lone_high", "\xef\xbf\xbd" "A", "%ls", lone_high_then_a),
    CASE("wide_lone_high_fills_budget", "", "%.3ls", lone_high_then_a),
    CASE("wide_lone_low", "\xef\xbf\xbd", "%ls", lone_low),
    CASE("wide_string_width_counts_bytes", " a\xc3\xa9", "%4ls", a_e_acute),
    CASE("percent", "100%", "100%%"),
    CASE("star_width", "   7", "%*d", 4, 7),
    CASE("star_negative_width_left", "7   ", "%*d", -4, 7),
    CASE("star_negative_precision_absent", "   7", "%4.*d", -1, 7),
    CASE("star_int_min_precision_is_absent", "x", "%.*sx", INT_MIN, ""),
    CASE("bad_length_z", "ab", "ab%zucd", 5u),
    CASE("bad_length_j", "ab", "ab%jdcd", 5),
    CASE("bad_float", "ab", "ab%fcd", 1.0),
    CASE("bad_n", "ab", "ab%ncd", nullptr),
    CASE("percent_at_end", "ab", "ab%"),
    CASE("width_then_percent", "ab", "ab%5%cd"),
};

class format_conversions : public ::testing::TestWithParam<format_case> {};

TEST_P(format_conversions, produce_the_expected_text) {
    const format_case& c = GetParam();
    formatted got = c.run();
    EXPECT_EQ(got.length, c.expected_length);
    EXPECT_EQ(got.stored, c.expected);
}

TEST(format_char, zero_byte_is_stored_and_counted) {
    char area[8];
    memset(area, GUARD, sizeof area);
    EXPECT_EQ(stub_snprintf(area, sizeof area, "a%cb", 0), 3u);
    // Four bytes are compared: the letter, the zero from %c, the second letter and the terminating
    // NUL, which the returned 3 leaves out.
    EXPECT_EQ(std::string(area, 4), std::string("a\0b\0", 4));
}

// Unlike %c, a wide zero adds neither a byte nor to the length.
TEST(format_char, wide_zero_stores_nothing) {
    formatted got = format_sized(8, "a%lcb", 0);
    EXPECT_EQ(got.length, 2u);
    EXPECT_EQ(got.stored, "ab");
}

INSTANTIATE_TEST_SUITE_P(table, format_conversions, ::testing::ValuesIn(conversion_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(format_bounds, size_zero_stores_nothing_and_returns_full_length) {
    char byte = GUARD;
    EXPECT_EQ(stub_snprintf(&byte, 0, "hello %d", 42), 8u);
    EXPECT_EQ(static_cast<uint8_t>(byte), GUARD);
    // A null buffer is allowed as long as the size is 0, which lets a caller measure first.
    EXPECT_EQ(stub_snprintf(nullptr, 0, "%s", "abc"), 3u);
}

TEST(format_bounds, size_one_stores_only_the_nul) {
    formatted got = format_sized(1, "hello");
    EXPECT_EQ(got.length, 5u);
    EXPECT_EQ(got.stored, "");
}

TEST(format_bounds, plain_text_cut_at_size) {
    formatted got = format_sized(8, "0123456789");
    EXPECT_EQ(got.length, 10u);
    EXPECT_EQ(got.stored, "0123456");
}

TEST(format_bounds, wide_character_ending_on_last_byte_becomes_the_nul) {
    // "ab" then U+20AC (3 bytes at positions 2..4) with size 5: the character
    // would end on the last byte, so a NUL is stored at 2 instead.
    const char16_t text[] = {u'a', u'b', 0x20ac, u'c', 0};
    formatted got = format_sized(5, "%ls", text);
    // The length is that of the uncut text: 2 + 3 + 1 bytes.
    EXPECT_EQ(got.length, 6u);
    // The guard value at 3 shows that no part of the cut character was written.
    EXPECT_EQ(got.stored, std::string("ab\0\x5a", 4));  // NUL at 2, nothing else of it
    // One more byte of room and the character fits before the final NUL.
    got = format_sized(6, "%ls", text);
    // The five bytes fill the room before the NUL, and the "c" is dropped.
    EXPECT_EQ(got.stored, "ab\xe2\x82\xac");
}

TEST(format_bounds, padding_beyond_size_is_counted_not_stored) {
    formatted got = format_sized(4, "%10d|", 1);
    // Nine spaces, the digit and the bar make 11, though only three spaces fit before the NUL.
    EXPECT_EQ(got.length, 11u);
    EXPECT_EQ(got.stored, "   ");
}

TEST(format_bounds, caller_argument_list_is_not_advanced) {
    auto twice = [](const char* format, ...) {
        va_list args;
        va_start(args, format);
        char first[16], second[16];
        // The same list is used for two calls. If the first call advanced it, the second would not
        // start from 1 again.
        stub_vsnprintf(first, sizeof first, format, args);
        stub_vsnprintf(second, sizeof second, format, args);
        va_end(args);
        return std::string(first) + "/" + second;
    };
    EXPECT_EQ(twice("%d-%d", 1, 2), "1-2/1-2");
}

// Widths and precisions that overflow 32 bits are handled as negative values:
// a negative width left-aligns with its magnitude, a negative precision is absent.
TEST(format_width_arithmetic, int_min_width_through_star_left_aligns) {
    formatted got = format_sized(8, "%*d", INT_MIN, 5);
    // The magnitude of INT_MIN is 2147483648, which does not fit a signed 32-bit value: one digit
    // and 2147483647 spaces.
    EXPECT_EQ(got.length, 1u + 2147483648u - 1u);
    EXPECT_EQ(got.stored, "5      ");
}

TEST(format_width_arithmetic, wrapping_digit_run_width_behaves_as_star) {
    // 4294967292 wraps to -4 in 32 bits: the same as "*" with -4.
    formatted wrapped = format_sized(16, "%4294967292d|", 7);
    formatted star = format_sized(16, "%*d|", -4, 7);
    EXPECT_EQ(wrapped.stored, "7   |");
    EXPECT_EQ(wrapped.stored, star.stored);
    EXPECT_EQ(wrapped.length, star.length);
}

TEST(format_width_arithmetic, wrapping_digit_run_precision_is_absent) {
    // 4294967295 wraps to -1, and a negative precision counts as none, so the string is not cut.
    formatted wrapped = format_sized(16, "%.4294967295s|", "abc");
    formatted star = format_sized(16, "%.*s|", -1, "abc");
    EXPECT_EQ(wrapped.stored, "abc|");
    EXPECT_EQ(wrapped.stored, star.stored);
}

TEST(format_width_arithmetic, huge_width_counts_length_without_overflow) {
    formatted got = format_sized(4, "%2147483647d", 1);
    // The padding is counted in full although only three spaces of it are stored.
    EXPECT_EQ(got.length, 2147483647u);
    EXPECT_EQ(got.stored, "   ");
}

TEST(format_width_arithmetic, length_beyond_4_gib_saturates_instead_of_wrapping) {
    // Three fields of 2^31 - 1 bytes and two more: 2^32 + 2^31 - 1 bytes in all.
    formatted got = format_sized(8, "%2147483647c%2147483647c%2147483647cab", 'x', 'y', 'z');
    // The true sum is 6442450943. Wrapped to 32 bits it would be 2147483647, which a caller could
    // take for a real length.
    EXPECT_EQ(got.length, UINT32_MAX);
    EXPECT_EQ(got.stored, "       ");
}

TEST(format_helpers, read_width_field) {
    auto read = [](const char* text, ...) {
        va_list args;
        va_start(args, text);
        va_list copy;
        va_copy(copy, args);
        const char* cursor = text;
        // The helper moves the cursor past the field and, for a star, takes the value from the
        // list, so it needs both by pointer.
        int32_t value = stub_read_width_field(&cursor, &copy);
        va_end(copy);
        va_end(args);
        return std::make_pair(value, static_cast<long>(cursor - text));
    };
    EXPECT_EQ(read("123x"), std::make_pair(123, 3L));
    EXPECT_EQ(read("*x", -9), std::make_pair(-9, 1L));
    // With no digits and no star the value is 0 and the cursor stays where it was.
    EXPECT_EQ(read("x"), std::make_pair(0, 0L));
}

TEST(format_helpers, digit_groups_cover_the_largest_sum) {
    char area[5] = {};
    // The largest sum the decimal conversion forms, and the boundary values.
    for (uint32_t s : {0u, 9999u, 10000u, 123456789u, 1125520955u, 1128869998u}) {
        // The helper gets the end of the group, writes four digits before it and returns what is
        // left for the next group: 123456789 stores "6789" and returns 12345.
        uint32_t q = stub_emit_digit_group(area + 4, s);
        EXPECT_EQ(q, s / 10000) << s;
        char expect[5];
        // The zero padding matters, as a group inside a number keeps its leading zeros: 10000
        // leaves "0000" and a quotient of 1.
        std::snprintf(expect, sizeof expect, "%04u", s % 10000);
        EXPECT_EQ(std::string(area, 4), expect) << s;
    }
}

TEST(format_helpers, decimal_matches_reference_over_a_spread_of_values) {
    // The decimal conversion has no division; compare with the host's on a
    // deterministic spread of 64-bit values (plain %lu has no difference from printf).
    uint64_t v = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 20000; ++i) {
        // An xorshift step: it repeats the same sequence on each run, and it needs a state other
        // than zero, since zero would stay zero.
        v ^= v << 13;
        v ^= v >> 7;
        v ^= v << 17;
        // The shift runs from 0 to 63, so the values range from the full 64 bits down to a single
        // bit and cover short and long numbers alike.
        uint64_t value = v >> (i % 64);
        char got[32], want[32];
        stub_snprintf(got, sizeof got, "%lu", static_cast<unsigned long>(value));
        std::snprintf(want, sizeof want, "%llu", static_cast<unsigned long long>(value));
        // Stops at the first mismatch and names the value, instead of reporting thousands of
        // failures with the same cause.
        ASSERT_STREQ(got, want) << value;
    }
}

}  // namespace
