#include "tools/modcheck/load_rules.h"

#include <algorithm>
#include <cstring>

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

std::optional<rela> reloc_at(const file& f, const section& target, uint64_t at) {
    const section* rs = rela_for(f, target);
    if (!rs) return std::nullopt;
    for (auto& r : f.relas(*rs))
        if (r.offset == at) return r;
    return std::nullopt;
}

std::optional<std::string> string_by_reloc(const file& f, const section& target, uint64_t where) {
    auto r = reloc_at(f, target, where);
    if (!r) return std::nullopt;
    const symbol& y = f.symbols()[r->sym];
    // Absolute or self-relative alike, the string is at S + A.
    int64_t off = static_cast<int64_t>(y.value) + r->addend;
    if (off < 0) return std::nullopt;
    return read_string(f, y.shndx, static_cast<uint64_t>(off));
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
        if (s.info == 0 || s.info >= secs.size()) {
            out.push_back({s.name, 0, "relocation section targets section " + std::to_string(s.info) +
                                          ", which does not exist"});
            continue;
        }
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
        if (!(t.flags & SHF_ALLOC)) continue;
        for (auto& r : rs) {
            uint64_t width = reloc_width(r.type);
            if (!width) {
                out.push_back({t.name, r.offset, "unsupported relocation type " + std::to_string(r.type)});
                continue;
            }
            if (r.offset > t.size || t.size - r.offset < width)
                out.push_back({t.name, r.offset, "relocation outside its section"});
            if (r.sym == 0) {
                out.push_back({t.name, r.offset, "relocation names no symbol (index 0)"});
                continue;
            }
            const symbol& y = f.symbols()[r.sym];
            bool placed = y.shndx == SHN_UNDEF || y.shndx == SHN_ABS ||
                          (y.shndx < secs.size() && (secs[y.shndx].flags & SHF_ALLOC));
            if (!placed) out.push_back({t.name, r.offset, "symbol " + y.name + " is in an unloaded section"});
            // A call binds to the start of a host function, never into its middle.
            if ((r.type == R_AARCH64_CALL26 || r.type == R_AARCH64_JUMP26) && y.shndx == SHN_UNDEF && r.addend != 0)
                out.push_back({t.name, r.offset, "call to " + y.name + " with addend " + std::to_string(r.addend) +
                                                     "; a call goes to the start of a function"});
        }
    }
}

// Two relocations writing the same bytes leave neither value whole.
void overlap_rules(const file& f, std::vector<finding>& out) {
    for (auto& s : f.sections()) {
        if (s.type != SHT_RELA || !(f.sections()[s.info].flags & SHF_ALLOC)) continue;
        std::vector<std::pair<uint64_t, uint64_t>> spans;  // (offset, end)
        for (auto& r : f.relas(s))
            if (uint64_t w = reloc_width(r.type)) spans.push_back({r.offset, r.offset + w});
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i)
            if (spans[i].first < spans[i - 1].second)
                out.push_back({f.sections()[s.info].name, spans[i].first,
                               "relocation overlaps the one at offset " + std::to_string(spans[i - 1].first)});
    }
}

// True when the relocation at `at` is an R_AARCH64_ABS64 to a NUL-terminated
// string that the loader places.
bool points_to_string(const file& f, const section& target, uint64_t at) {
    auto r = reloc_at(f, target, at);
    if (!r || r->type != R_AARCH64_ABS64) return false;
    const symbol& y = f.symbols()[r->sym];
    if (y.shndx == SHN_UNDEF || y.shndx >= f.sections().size() || !(f.sections()[y.shndx].flags & SHF_ALLOC))
        return false;
    return string_by_reloc(f, target, at).has_value();
}

// The sections whose records the loader reads from the module's memory: they
// must be placed and carry their bytes, or the loader would read nothing there.
constexpr const char* record_sections[] = {"__ksymtab", "__kflagstab", ".altinstructions", "__jump_table", "__dyndbg",
                                           "__param"};

void record_section_rules(const file& f, std::vector<finding>& out) {
    for (const char* n : record_sections)
        for (const section* s : f.find_all(n)) {
            if (!(s->flags & SHF_ALLOC))
                out.push_back({s->name, 0, "section of records the loader reads is not allocated"});
            else if (s->type == SHT_NOBITS && s->size)
                out.push_back({s->name, 0, "section of records the loader reads has no file bytes (NOBITS)"});
        }
    // A relocation section of another type is one the loader would skip.
    for (auto& s : f.sections())
        if (s.name.rfind(".rela", 0) == 0 && s.type != SHT_RELA && s.type != SHT_REL)
            out.push_back({s.name, 0, "relocation section of type " + std::to_string(s.type) + ", not RELA (4)"});
}

// The module record: the loader calls through its init and exit fields, so
// those hold exactly the pointers to init_module and cleanup_module, and the
// host's fields start zero.
void module_record_rules(const file& f, const section& rec, std::vector<finding>& out) {
    auto c = f.contents(rec);
    size_t name_end = MODULE_RECORD_NAME_OFFSET + strnlen(reinterpret_cast<const char*>(c.data() + MODULE_RECORD_NAME_OFFSET),
                                                          MODULE_NAME_LEN);
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i] != 0 && (i < MODULE_RECORD_NAME_OFFSET || i >= name_end)) {
            out.push_back({rec.name, i, "byte should be zero in the file"});
            break;
        }
    const section* rs = rela_for(f, rec);
    bool init = false, exit = false;
    if (rs)
        for (auto& r : f.relas(*rs)) {
            const symbol& y = f.symbols()[r.sym];
            bool entry = r.type == R_AARCH64_ABS64 && r.addend == 0 &&
                         ((r.offset == MODULE_RECORD_INIT_OFFSET && y.name == "init_module") ||
                          (r.offset == MODULE_RECORD_EXIT_OFFSET && y.name == "cleanup_module"));
            if (!entry) {
                out.push_back({rec.name, r.offset, "unexpected relocation against " + y.name + " in the module record"});
                continue;
            }
            if (y.shndx == SHN_UNDEF || y.shndx >= f.sections().size() ||
                (f.sections()[y.shndx].flags & (SHF_ALLOC | SHF_EXECINSTR)) != (SHF_ALLOC | SHF_EXECINSTR))
                out.push_back({rec.name, r.offset, y.name + " is not a function in the module's code"});
            (r.offset == MODULE_RECORD_INIT_OFFSET ? init : exit) = true;
        }
    const symbol* init_module = f.find_symbol("init_module");
    const symbol* cleanup_module = f.find_symbol("cleanup_module");
    if (init_module && init_module->shndx != SHN_UNDEF && !init)
        out.push_back({rec.name, MODULE_RECORD_INIT_OFFSET, "init field does not point to init_module"});
    if (cleanup_module && cleanup_module->shndx != SHN_UNDEF && !exit)
        out.push_back({rec.name, MODULE_RECORD_EXIT_OFFSET, "exit field does not point to cleanup_module"});
    if (exit && !init) out.push_back({rec.name, MODULE_RECORD_EXIT_OFFSET, "module record has an exit entry and no init entry"});
}

// Fields of the tables the loader reads after relocation: a field without
// its relocation would send the loader to the wrong place.
void table_rules(const file& f, std::vector<finding>& out) {
    if (const section* ks = f.find("__ksymtab"))
        for (uint64_t off = 0; off + 12 <= f.contents(*ks).size(); off += 12)
            for (uint64_t field = 0; field < 12; field += 4) {
                auto r = reloc_at(f, *ks, off + field);
                if (!r || r->type != R_AARCH64_PREL32)
                    out.push_back({ks->name, off + field, "export field is not an R_AARCH64_PREL32 relocation"});
            }
    if (const section* alt = f.find(".altinstructions"))
        for (uint64_t off = 0; off + 12 <= f.contents(*alt).size(); off += 12) {
            auto orig = reloc_at(f, *alt, off), repl = reloc_at(f, *alt, off + 4);
            if (!orig || orig->type != R_AARCH64_PREL32 || !repl || repl->type != R_AARCH64_PREL32)
                out.push_back({alt->name, off, "orig_offset and alt_offset should be R_AARCH64_PREL32 relocations"});
        }
    // The host prints a debug record's strings and hands its parameters'
    // names, operations and variables to its own code.
    if (const section* dd = f.find("__dyndbg"))
        for (uint64_t off = 0; off + 56 <= f.contents(*dd).size(); off += 56)
            for (uint64_t field : {0, 8, 16, 24})
                if (!points_to_string(f, *dd, off + field))
                    out.push_back({dd->name, off + field, "debug record field should be an R_AARCH64_ABS64 pointer to a string"});
    if (const section* ps = f.find("__param"))
        for (uint64_t off = 0; off + 40 <= f.contents(*ps).size(); off += 40) {
            if (!points_to_string(f, *ps, off)) out.push_back({ps->name, off, "parameter name is not a relocated string"});
            auto ops = reloc_at(f, *ps, off + 16);
            if (!ops || ops->type != R_AARCH64_ABS64 || ops->addend != 0 || f.symbols()[ops->sym].shndx != SHN_UNDEF ||
                f.symbols()[ops->sym].name != "param_ops_int")
                out.push_back({ps->name, off + 16, "ops should point to the host's param_ops_int"});
            // The host writes an int through arg: it must lie in the module's writable data.
            auto arg = reloc_at(f, *ps, off + 32);
            bool var = false;
            if (arg && arg->type == R_AARCH64_ABS64) {
                const symbol& y = f.symbols()[arg->sym];
                if (y.shndx != SHN_UNDEF && y.shndx < f.sections().size()) {
                    const section& t = f.sections()[y.shndx];
                    int64_t at = static_cast<int64_t>(y.value) + arg->addend;
                    var = (t.flags & (SHF_ALLOC | SHF_WRITE)) == (SHF_ALLOC | SHF_WRITE) && at >= 0 && at % 4 == 0 &&
                          t.size >= 4 && static_cast<uint64_t>(at) <= t.size - 4;
                }
            }
            if (!var) out.push_back({ps->name, off + 32, "arg should point to the parameter's variable"});
        }
}
}  // namespace

std::vector<finding> check_load_rules(const file& f, const load_context& ctx) {
    std::vector<finding> out;
    auto add = [&](std::string sect, uint64_t off, std::string msg) {
        out.push_back({std::move(sect), off, std::move(msg)});
    };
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
    record_section_rules(f, out);
    size_t before = out.size();
    relocation_rules(f, out);
    // The record and table rules read relocations, so they need sound ones.
    if (out.size() == before) {
        if (records.size() == 1 && f.contents(*records[0]).size() == MODULE_RECORD_SIZE)
            module_record_rules(f, *records[0], out);
        table_rules(f, out);
        overlap_rules(f, out);
    }

    if (ctx.exporter) {
        std::vector<std::string> own;
        for (auto& e : ksymtab_names(f)) {
            if (!e.error.empty()) {
                add("__ksymtab", e.entry_offset, e.error);
                continue;
            }
            if (std::find(own.begin(), own.end(), e.name) != own.end())
                add("__ksymtab", e.entry_offset, "export " + e.name + " appears twice");
            own.push_back(e.name);
            if (auto who = ctx.exporter(e.name))
                add("__ksymtab", e.entry_offset, "export " + e.name + " clashes with an export of " + *who);
        }
        // Weak ones too: nothing may be left unbound when code runs.
        for (auto& y : f.symbols()) {
            if (y.index == 0) continue;
            if (y.shndx == SHN_COMMON) {
                add(".symtab", 24ull * y.index, "common symbol " + y.name + " (build with -fno-common)");
                continue;
            }
            if (y.shndx != SHN_UNDEF) continue;
            if (!ctx.exporter(y.name))
                add(".symtab", 24ull * y.index,
                    std::string(y.bind == STB_WEAK ? "undefined weak symbol " : "undefined symbol ") + y.name +
                        " has no export");
        }
    }
    return out;
}

}  // namespace tavro::modcheck
