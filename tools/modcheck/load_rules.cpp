/*
 * Applies the rules by which a module file is refused and computes where its loaded sections go in
 * memory. check_load_rules() collects findings and keeps going, except when the file did not parse
 * at all. It takes in the results of plan_layout() and relocation_rules() and, if the context has
 * an exporter callback, compares the module's exports and undefined symbols with the names others
 * provide. Smaller readers split .modinfo into strings and follow relocations to names; they
 * depend on the index and range checks made while parsing.
 */
#include "tools/modcheck/load_rules.h"

#include <algorithm>

#include "include/tavro/module.h"

namespace tavro::modcheck {

using namespace tavro::elf;

std::vector<std::string> modinfo_strings(const file& f) {
    std::vector<std::string> out;
    auto all = f.find_all(".modinfo");
    if (all.size() != 1) return out;
    auto c = f.contents(*all[0]);
    size_t i = 0;
    // Two NULs in a row give an empty string, which is kept so that a caller can work out each
    // string's offset from the lengths before it. A NUL at the very end adds no extra string, and
    // a last string without a NUL is still taken.
    while (i < c.size()) {
        size_t j = i;
        while (j < c.size() && c[j]) ++j;
        out.emplace_back(reinterpret_cast<const char*>(c.data() + i), j - i);
        // For an unterminated last string j equals the size, so this steps past the end and the
        // loop stops.
        i = j + 1;
    }
    return out;
}

// The key is passed without its '='. For "name", the string "name=foo" gives "foo", "name=" gives
// an empty string rather than nullopt, and "namespace=x" does not match because the next character
// is not '='. The first match wins.
std::optional<std::string> modinfo_value(const std::vector<std::string>& strings, const std::string& key) {
    for (auto& s : strings)
        if (s.size() > key.size() && s.compare(0, key.size(), key) == 0 && s[key.size()] == '=')
            return s.substr(key.size() + 1);
        else if (s == key + "=")
            return std::string();
    return std::nullopt;
}

namespace {
// In a relocation section the info field holds the index of the section it patches. The first RELA
// section naming the target is used.
const section* rela_for(const file& f, const section& target) {
    for (auto& s : f.sections())
        if (s.type == SHT_RELA && s.info == target.index) return &s;
    return nullptr;
}
// The string must end inside its section; running into the end without a NUL counts as unreadable.
std::optional<std::string> read_string(const file& f, uint16_t shndx, uint64_t off) {
    if (shndx == SHN_UNDEF || shndx >= f.sections().size()) return std::nullopt;
    auto c = f.contents(f.sections()[shndx]);
    if (off >= c.size()) return std::nullopt;
    size_t j = off;
    while (j < c.size() && c[j]) ++j;
    if (j == c.size()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(c.data() + off), j - off);
}
}  // namespace

std::optional<std::string> string_by_reloc(const file& f, const section& target, uint64_t where) {
    const section* rs = rela_for(f, target);
    if (!rs) return std::nullopt;
    // A malformed relocation section yields no entries here, so it ends in nullopt like a missing
    // relocation. Its error text is reported by relocation_rules().
    for (auto& r : f.relas(*rs)) {
        if (r.offset != where) continue;
        const symbol& y = f.symbols()[r.sym];
        // Absolute or self-relative alike, the string is at S + A.
        int64_t off = static_cast<int64_t>(y.value) + r.addend;
        // The sign is tested before the cast, since a negative sum would turn into a huge offset.
        // A symbol value of 16 with addend 5 reads the string at offset 21.
        if (off < 0) return std::nullopt;
        return read_string(f, y.shndx, static_cast<uint64_t>(off));
    }
    return std::nullopt;
}

// Entries are 12 bytes, with the name reference in the second 4-byte field. An entry whose name
// cannot be read still gets an element, so positions in the result match positions in the table. A
// 30-byte section gives entries at 0 and 12, and the last 6 bytes are left out.
std::vector<export_name> ksymtab_names(const file& f) {
    std::vector<export_name> out;
    const section* ks = f.find("__ksymtab");
    if (!ks) return out;
    // Entries with file bytes only: a section without them has none to read.
    for (uint64_t off = 0; off + 12 <= f.contents(*ks).size(); off += 12) {
        export_name e{{}, off, {}};
        if (auto n = string_by_reloc(f, *ks, off + 4))
            e.name = *n;
        else
            e.error = "export entry has no readable name";
        out.push_back(e);
    }
    return out;
}

// The types that patch an instruction are 4 bytes wide because AArch64 instructions are.
uint64_t reloc_width(uint32_t type) {
    switch (type) {
    case R_AARCH64_ABS64:
    case R_AARCH64_PREL64: return 8;
    case R_AARCH64_PREL32:
    case R_AARCH64_ADR_PREL_PG_HI21:
    case R_AARCH64_ADD_ABS_LO12_NC:
    case R_AARCH64_LDST32_ABS_LO12_NC:
    case R_AARCH64_LDST64_ABS_LO12_NC:
    case R_AARCH64_CALL26:
    case R_AARCH64_JUMP26: return 4;
    default: return 0;
    }
}

// Sections of 10 bytes at alignment 4 and 8 bytes at alignment 8 land at offsets 0 and 16; the
// end, 24, is rounded to a size of 32. *why is written only when nullopt is returned. An offset of
// 0 does not tell an unloaded section from the first loaded one, so callers have to look at the
// flags.
std::optional<module_layout> plan_layout(const file& f, finding* why) {
    module_layout l;
    l.offset.assign(f.sections().size(), 0);
    uint64_t end = 0;
    for (auto& s : f.sections()) {
        if (!(s.flags & SHF_ALLOC)) continue;
        // ELF uses both 0 and 1 for "no constraint"; taking 1 makes the masks below leave the
        // offset unchanged.
        uint64_t align = std::max<uint64_t>(s.addralign, 1);
        // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16
        // and is refused.
        if (align & (align - 1)) {
            if (why) *why = {s.name, 0, "section alignment " + std::to_string(align) + " is not a power of two"};
            return std::nullopt;
        }
        // Both terms stay below 2^27 here, so nothing wraps.
        if (align > MAX_MODULE_BYTES || s.size > MAX_MODULE_BYTES ||
            ((end + align - 1) & ~(align - 1)) + s.size > MAX_MODULE_BYTES) {
            if (why) *why = {s.name, 0, "sections need more than the " + std::to_string(MAX_MODULE_BYTES) +
                                            " bytes a module may take"};
            return std::nullopt;
        }
        end = (end + align - 1) & ~(align - 1);
        l.offset[s.index] = end;
        end += s.size;
    }
    // The limit is itself a multiple of 16, so rounding cannot push the size beyond it.
    l.size = (end + 15) & ~uint64_t{15};
    return l;
}

namespace {
// Section headers of the relocation sections, then every entry of those the
// loader applies (the ones whose target is loaded).
void relocation_rules(const file& f, std::vector<finding>& out) {
    const auto& secs = f.sections();
    const section* symtab = f.symtab();
    for (auto& s : secs) {
        if (s.type != SHT_RELA) continue;
        // This must precede the lookup of secs[s.info] further down.
        if (s.info == 0 || s.info >= secs.size()) {
            out.push_back({s.name, 0, "relocation section targets section " + std::to_string(s.info) +
                                          ", which does not exist"});
            continue;
        }
        // Entries are resolved through symbols(), which holds this one table, so a link to another
        // table would make their symbol numbers mean something else. Without a symbol table every
        // relocation section that gets here is refused.
        if (!symtab || s.link != symtab->index) {
            out.push_back({s.name, 0, "relocation section is linked to section " + std::to_string(s.link) +
                                          ", not to the symbol table"});
            continue;
        }
        std::string err;
        auto rs = f.relas(s, &err);
        if (!err.empty()) {
            out.push_back({s.name, 0, err});
            continue;
        }
        const section& t = secs[s.info];
        // Relocation sections for unloaded targets had their headers and entries checked above,
        // but the rules on types and symbols below apply to loaded targets only.
        if (!(t.flags & SHF_ALLOC)) continue;
        for (auto& r : rs) {
            uint64_t width = reloc_width(r.type);
            if (!width) {
                out.push_back({t.name, r.offset, "unsupported relocation type " + std::to_string(r.type)});
                continue;
            }
            // The subtraction runs only when the offset is within the section. With size 10,
            // offset 8 and width 4, the remaining 2 bytes are too few. There is no continue, so
            // the symbol of the same entry is checked as well.
            if (r.offset > t.size || t.size - r.offset < width)
                out.push_back({t.name, r.offset, "relocation outside its section"});
            if (r.sym == 0) {
                out.push_back({t.name, r.offset, "relocation names no symbol (index 0)"});
                continue;
            }
            const symbol& y = f.symbols()[r.sym];
            // Undefined symbols pass because they are bound by name, which is checked separately,
            // and absolute ones need no section. Any other symbol needs a loaded section to get an
            // address.
            bool placed = y.shndx == SHN_UNDEF || y.shndx == SHN_ABS ||
                          (y.shndx < secs.size() && (secs[y.shndx].flags & SHF_ALLOC));
            if (!placed) out.push_back({t.name, r.offset, "symbol " + y.name + " is in an unloaded section"});
        }
    }
}
}  // namespace

// The order of the checks is the order of the findings, which matters to a caller that acts on the
// first one.
std::vector<finding> check_load_rules(const file& f, const load_context& ctx) {
    std::vector<finding> out;
    auto add = [&](std::string sect, uint64_t off, std::string msg) {
        out.push_back({std::move(sect), off, std::move(msg)});
    };
    // After a failed parse the tables are empty, and going on would only add misleading findings
    // about missing sections.
    if (!f.ok()) {
        add("", 0, f.error());
        return out;
    }
    if (f.machine() != EM_AARCH64)
        add("", 18, "wrong machine " + std::to_string(f.machine()) + ", expected AArch64 (183)");
    if (f.type() != ET_REL)
        add("", 16, "not a relocatable object (ELF type " + std::to_string(f.type()) + ", expected 1)");
    for (auto& s : f.sections()) {
        if (s.type == SHT_REL) add(s.name, 0, "REL relocation section; only RELA is accepted");
        // An inactive header has no bytes in the file to place.
        if (s.type == SHT_NULL && (s.flags & SHF_ALLOC)) add(s.name, 0, "allocated section with an inactive header (type 0)");
    }

    auto modinfo = f.find_all(".modinfo");
    std::vector<std::string> strings;
    if (modinfo.empty())
        add("", 0, "no .modinfo section");
    else if (modinfo.size() > 1)
        add(".modinfo", 0, "more than one .modinfo section (" + std::to_string(modinfo.size()) + ")");
    else {
        // The strings are read only when there is exactly one section, so a repeated .modinfo
        // gives one finding and none about its keys.
        strings = modinfo_strings(f);
        if (!modinfo_value(strings, "name")) add(".modinfo", 0, "no \"name\" key in .modinfo");
        auto vm = modinfo_value(strings, "vermagic");
        if (!vm)
            add(".modinfo", 0, "no \"vermagic\" key in .modinfo");
        else if (*vm != ctx.vermagic)
            add(".modinfo", 0, "version magic '" + *vm + "' should be '" + ctx.vermagic + "'");
    }

    auto records = f.find_all(".gnu.linkonce.this_module");
    if (records.empty())
        add("", 0, "no module record (.gnu.linkonce.this_module)");
    else if (records.size() > 1)
        add(".gnu.linkonce.this_module", 0, "more than one module record section");
    else {
        const section& r = *records[0];
        if (!(r.flags & SHF_ALLOC)) add(r.name, 0, "module record section is not allocated");
        if (r.type == SHT_NOBITS) add(r.name, 0, "module record section has no file bytes (NOBITS)");
        if (r.size != MODULE_RECORD_SIZE)
            add(r.name, 0, "module record is " + std::to_string(r.size) + " bytes, expected " +
                               std::to_string(MODULE_RECORD_SIZE));
    }
    finding why;
    if (!plan_layout(f, &why)) out.push_back(why);
    relocation_rules(f, out);

    // Without an exporter there is nothing to compare names with, so the export, common-symbol and
    // undefined-symbol rules are all left out.
    if (ctx.exporter) {
        std::vector<std::string> own;
        for (auto& e : ksymtab_names(f)) {
            if (!e.error.empty()) {
                add("__ksymtab", e.entry_offset, e.error);
                continue;
            }
            // A name is recorded after the comparison, so the first use is accepted and each
            // repeat is reported at its own entry.
            if (std::find(own.begin(), own.end(), e.name) != own.end())
                add("__ksymtab", e.entry_offset, "export " + e.name + " appears twice");
            own.push_back(e.name);
            if (auto who = ctx.exporter(e.name))
                add("__ksymtab", e.entry_offset, "export " + e.name + " clashes with an export of " + *who);
        }
        // Weak ones too: nothing may be left unbound when code runs.
        for (auto& y : f.symbols()) {
            if (y.index == 0) continue;
            // A common symbol has no section and so no place in the layout; the continue keeps it
            // from the undefined-symbol test.
            if (y.shndx == SHN_COMMON) {
                add(".symtab", 24ull * y.index, "common symbol " + y.name + " (build with -fno-common)");
                continue;
            }
            if (y.shndx != SHN_UNDEF) continue;
            // Symbol entries are 24 bytes, so symbol 3 is reported at offset 72 of .symtab.
            if (!ctx.exporter(y.name))
                add(".symtab", 24ull * y.index,
                    std::string(y.bind == STB_WEAK ? "undefined weak symbol " : "undefined symbol ") + y.name +
                        " has no export");
        }
    }
    return out;
}

}  // namespace tavro::modcheck
