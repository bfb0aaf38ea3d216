#pragma once
// The tools' one number format for command-line values: decimal digits, or
// "0x" and hex digits. Leading zeros stay decimal; an empty text, a sign (but
// the minus of a signed target), blanks, suffixes and values beyond the
// target's range are refused, and a refused text leaves `out` alone.
#include <cstdint>
#include <string_view>

namespace tavro::cli {

// An unsigned value within 0..max.
[[nodiscard]] bool parse_number(std::string_view text, uint64_t& out, uint64_t max = UINT64_MAX);
// A signed value within min..max: the same digits with an optional leading '-'.
[[nodiscard]] bool parse_signed_number(std::string_view text, int64_t& out, int64_t min, int64_t max);

}  // namespace tavro::cli
