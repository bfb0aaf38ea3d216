#pragma once
// Return-address signing of one function, followed along every path from its
// entry: a function that calls signs with PACIASP before it saves anything
// and authenticates with AUTIASP right before each RET reached after it; a
// path that returns before the PACIASP must have saved nothing.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace tavro::modcheck {

inline constexpr uint32_t A64_NOP = 0xd503201f, A64_PACIASP = 0xd503233f, A64_AUTIASP = 0xd50323bf,
                          A64_RET = 0xd65f03c0;

struct signing_fault {
    uint64_t offset;      // of the instruction at fault, in the section
    std::string message;  // what the function does wrong, after its name
};

// `code`: the section's bytes; the function is [begin, end). `sites`: debug
// sites (NOPs that the host may turn into branches) by offset, with the
// offset of their call block. Nothing when the function keeps the rules.
std::optional<signing_fault> check_signing(std::span<const uint8_t> code, uint64_t begin, uint64_t end,
                                           const std::multimap<uint64_t, uint64_t>& sites);

}  // namespace tavro::modcheck
