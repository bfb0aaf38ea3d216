#pragma once
// The host loader's refusal rules over a parsed module file, shared by the
// loader (which refuses on the first finding) and the module checker.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/modcheck/elf_file.h"

namespace tavro::modcheck {

struct finding {
    std::string section;  // empty when the whole file is meant
    uint64_t offset;
    std::string message;
};

struct load_context {
    std::string vermagic;
    // Who already exports a name ("the host" or a module name), if anyone.
    std::function<std::optional<std::string>(const std::string&)> exporter;
};

// The strings of the .modinfo section (empty if there is none or several).
std::vector<std::string> modinfo_strings(const elf::file& f);
std::optional<std::string> modinfo_value(const std::vector<std::string>& strings, const std::string& key);

struct export_name {
    std::string name;
    uint64_t entry_offset;  // offset of the entry in __ksymtab
    std::string error;      // set when the entry's name cannot be read
};
// The names of __ksymtab entries, in table order, read through the relocations.
std::vector<export_name> ksymtab_names(const elf::file& f);
// The relocation at offset `at` of `target`, if any.
std::optional<elf::rela> reloc_at(const elf::file& f, const elf::section& target, uint64_t at);
// The string that the relocation at offset `where` of `target` points to.
std::optional<std::string> string_by_reloc(const elf::file& f, const elf::section& target, uint64_t where);

// Bytes a relocation of this type writes; 0 for a type the loader does not apply.
uint64_t reloc_width(uint32_t type);

// Where the loader places each allocated section: file order, each at its
// alignment, from offset 0 of the module's memory.
inline constexpr uint64_t MAX_MODULE_BYTES = uint64_t{64} << 20;
struct module_layout {
    std::vector<uint64_t> offset;  // by section index; 0 for sections not loaded
    uint64_t size = 0;             // end of the last section, rounded to 16
};
// The layout, or a finding when the sections cannot be placed.
std::optional<module_layout> plan_layout(const elf::file& f, finding* why);

// Every rule the loader refuses a file by before it places it; an empty
// result means the loader may place, relocate and bind the file.
std::vector<finding> check_load_rules(const elf::file& f, const load_context& ctx);

}  // namespace tavro::modcheck
