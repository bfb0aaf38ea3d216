#pragma once
// The module checker: reads a module file and reports every way in which it
// breaks the module layout or the host loader's refusal rules.
#include <cstdint>
#include <istream>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tools/modcheck/load_rules.h"

namespace tavro::modcheck {

struct options {
    std::string vermagic;                          // expected version magic
    std::optional<std::set<std::string>> host_exports;  // names the host exports, when known
    std::optional<std::vector<uint8_t>> btf_base;        // the host build's BTF, when known
    // The exports the module declares, "name" or "name:flag", in declaration
    // order, when known (an empty list: the module declares none).
    std::optional<std::vector<std::string>> exports;
};

std::vector<finding> check_module(std::span<const uint8_t> bytes, const options& opt);
// The first word of each line of a host-exports list.
std::set<std::string> read_names(std::istream& in);
// "FILE: section S, offset 0xN: message", like a linker.
std::string format_finding(const std::string& file, const finding& f);

}  // namespace tavro::modcheck
