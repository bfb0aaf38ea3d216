#pragma once
// The module checker: reads a module file and reports every way in which it
// breaks the module layout or the host loader's refusal rules.
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
    // The exports of other modules by module name; a module named in depends=
    // must provide every import that the host does not.
    std::map<std::string, std::set<std::string>> module_exports;
};

std::vector<finding> check_module(std::span<const uint8_t> bytes, const options& opt);
// The first word of each line of a host-exports list; nullopt, with `why`,
// when a first word is not a symbol name or the list names nothing.
std::optional<std::set<std::string>> parse_names(std::string_view text, std::string* why);
// The same, an empty set for a list that does not parse.
std::set<std::string> read_names(std::istream& in);
// Why a host BTF base does not parse, or nullopt when it does.
std::optional<std::string> btf_base_problem(std::span<const uint8_t> base);

// The module named in a module file's depends= entry; empty when none.
std::string depends_of(std::span<const uint8_t> bytes);
struct module_exports {
    std::string name;             // the module's name= entry
    std::set<std::string> names;  // the names of its export table
};
// A module file's name and exports; nullopt, with `why`, when they cannot be read.
std::optional<module_exports> read_module_exports(std::span<const uint8_t> bytes, std::string* why);
// "FILE: section S, offset 0xN: message", like a linker.
std::string format_finding(const std::string& file, const finding& f);

}  // namespace tavro::modcheck
