#include "tools/modcheck/modcheck.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>

#include "include/tavro/module.h"
#include "tools/common/number_reader.h"
#include "tools/modcheck/signing.h"

namespace tavro::modcheck {

using namespace tavro::elf;

namespace {

// Instruction words as they stand in the file, to be compared with what word() returns.
constexpr uint32_t NOP = A64_NOP, PACIASP = A64_PACIASP;

std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// A row's position counts as well as its fields: sections() takes it as the place where the build
// emits the section.
struct section_rule {
    const char* name;
    uint32_t type;
    uint64_t flags;
    uint64_t align;  // 0: any
    uint64_t entsize;
    bool always;     // every module file carries it
};

// The sections of a module file, in the order the build emits them.
constexpr section_rule section_rules[] = {
    {.name = "__ksymtab", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .align = 8, .entsize = 0, .always = false},
    {.name = "__kflagstab", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .align = 1, .entsize = 0, .always = false},
    {.name = ".altinstructions", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .align = 8, .entsize = 0, .always = false},
    {.name = "__jump_table", .type = SHT_PROGBITS, .flags = SHF_WRITE | SHF_ALLOC, .align = 8, .entsize = 0, .always = false},
    {.name = "__patchable_function_entries", .type = SHT_PROGBITS, .flags = SHF_WRITE | SHF_ALLOC | SHF_LINK_ORDER, .align = 8, .entsize = 0, .always = true},
    {.name = ".text", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR, .align = 8, .entsize = 0, .always = true},
    {.name = ".init.text", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR, .align = 8, .entsize = 0, .always = false},
    {.name = ".exit.text", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR, .align = 8, .entsize = 0, .always = false},
    {.name = ".bss", .type = SHT_NOBITS, .flags = SHF_WRITE | SHF_ALLOC, .align = 0, .entsize = 0, .always = true},
    {.name = ".data", .type = SHT_PROGBITS, .flags = SHF_WRITE | SHF_ALLOC, .align = 8, .entsize = 0, .always = true},
    {.name = ".data..read_mostly", .type = SHT_PROGBITS, .flags = SHF_WRITE | SHF_ALLOC, .align = 8, .entsize = 0, .always = false},
    {.name = "__dyndbg", .type = SHT_PROGBITS, .flags = SHF_WRITE | SHF_ALLOC, .align = 8, .entsize = 0, .always = false},
    {.name = ".exit.data", .type = SHT_PROGBITS, .flags = SHF_WRITE | SHF_ALLOC, .align = 8, .entsize = 0, .always = false},
    {.name = ".init.data", .type = SHT_PROGBITS, .flags = SHF_WRITE | SHF_ALLOC, .align = 8, .entsize = 0, .always = false},
    {.name = ".gnu.linkonce.this_module", .type = SHT_PROGBITS, .flags = SHF_WRITE | SHF_ALLOC, .align = 64, .entsize = 0, .always = true},
    {.name = ".rodata", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .align = 8, .entsize = 0, .always = true},
    {.name = ".modinfo", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .align = 1, .entsize = 0, .always = true},
    {.name = "__param", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .align = 8, .entsize = 0, .always = false},
    {.name = "__ksymtab_strings", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_MERGE | SHF_STRINGS, .align = 1, .entsize = 1, .always = false},
    {.name = ".plt", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR, .align = 1, .entsize = 0, .always = true},
    {.name = ".init.plt", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .align = 1, .entsize = 0, .always = true},
    {.name = ".text.ftrace_trampoline", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR, .align = 1, .entsize = 0, .always = true},
    {.name = ".init.text.ftrace_trampoline", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .align = 1, .entsize = 0, .always = true},
    {.name = ".note.gnu.property", .type = SHT_NOTE, .flags = SHF_ALLOC, .align = 8, .entsize = 0, .always = true},
    {.name = ".note.gnu.build-id", .type = SHT_NOTE, .flags = SHF_ALLOC, .align = 4, .entsize = 0, .always = true},
    {.name = ".note.Tavro", .type = SHT_NOTE, .flags = SHF_ALLOC, .align = 4, .entsize = 0, .always = true},
    {.name = ".note.GNU-stack", .type = SHT_PROGBITS, .flags = 0, .align = 1, .entsize = 0, .always = true},
    {.name = ".comment", .type = SHT_PROGBITS, .flags = SHF_MERGE | SHF_STRINGS, .align = 1, .entsize = 1, .always = true},
    {.name = ".BTF", .type = SHT_PROGBITS, .flags = 0, .align = 1, .entsize = 0, .always = true},
    {.name = ".symtab", .type = SHT_SYMTAB, .flags = 0, .align = 8, .entsize = 24, .always = true},
    {.name = ".strtab", .type = SHT_STRTAB, .flags = 0, .align = 0, .entsize = 0, .always = true},
    {.name = ".shstrtab", .type = SHT_STRTAB, .flags = 0, .align = 0, .entsize = 0, .always = true},
};
// Adding or removing a row means changing this count. A new row must go where the build emits the
// section, or correct files will be reported as out of order.
static_assert(std::size(section_rules) == 32);

// The result points into section_rules, and sections() subtracts the array's start from it to get
// the position. Relocation sections have no row and are handled before this lookup.
const section_rule* rule_of(const std::string& name) {
    for (auto& r : section_rules)
        if (name == r.name) return &r;
    return nullptr;
}

class checker {
public:
    checker(const file& f, const options& o) : f_(f), opt_(o) {}

    std::vector<finding> run() {
        frame();
        if (!f_.ok()) return out_;
        sections();
        relocations();
        modinfo();
        symbols();
        record();
        entry_pointers();
        exports();
        declared_exports();
        params();
        debug_records();
        alternatives();
        tracer_pad_and_signing();
        unrelocated_calls();
        notes();
        placeholders();
        btf();
        load_rules();
        return std::move(out_);
    }

private:
    void add(std::string sect, uint64_t off, std::string msg) { out_.push_back({std::move(sect), off, std::move(msg)}); }

    std::vector<rela> relas_of(const section& target) {
        for (auto& s : f_.sections())
            if (s.type == SHT_RELA && s.info == target.index) return f_.relas(s);
        return {};
    }
    uint32_t word(const section& s, uint64_t off) {
        auto c = f_.contents(s);
        return off <= c.size() && c.size() - off >= 4 ? load_le<uint32_t>(c.data() + off) : 0;
    }

    void frame() {
        if (!f_.ok()) {
            add("", 0, f_.error());
            return;
        }
        // ident() has no bounds check of its own; a parsed file holds at least 64 bytes, so these
        // indexes are valid. The offsets in these findings are header positions, which
        // format_finding() leaves out of the text because the section name is empty.
        if (f_.ident(6) != 1) add("", 6, "ELF identification version " + std::to_string(f_.ident(6)) + ", expected 1");
        if (f_.ident(7) != 0) add("", 7, "OS ABI " + std::to_string(f_.ident(7)) + ", expected 0");
        if (f_.ident(8) != 0) add("", 8, "ABI version " + std::to_string(f_.ident(8)) + ", expected 0");
        if (f_.version() != 1) add("", 20, "ELF version " + std::to_string(f_.version()) + ", expected 1");
        if (f_.flags() != 0) add("", 48, "ELF flags " + hex(f_.flags()) + ", expected 0");
        if (f_.entry() != 0) add("", 24, "entry point " + hex(f_.entry()) + ", expected 0");
        if (f_.phnum() != 0 || f_.phoff() != 0) add("", 32, "program headers present; a module has none");
        // The 1u keeps the sum unsigned for the comparison with size(). With 40 sections the table
        // must be section 39.
        if (f_.shstrndx() + 1u != f_.sections().size())
            add("", 62, "section-name table is section " + std::to_string(f_.shstrndx()) + ", not the last one");
    }

    // The first loop checks each section present against its row; the loops after it go over the
    // table to find rows that are missing or used more than once.
    void sections() {
        size_t last_rule = 0;
        std::string last_name;
        for (auto& s : f_.sections()) {
            if (s.index == 0) continue;
            // Their names and places follow from the section they patch, so they are compared with
            // that target and not with the table.
            if (s.type == SHT_RELA) {
                // Entry size, symbol-table link and target are load rules.
                if (!(s.flags & SHF_INFO_LINK)) add(s.name, 0, "relocation section lacks the info-link flag");
                // Guards the index on the next line. A bad target is reported by the load rules.
                if (s.info >= f_.sections().size() || s.info == 0) continue;
                const section& t = f_.sections()[s.info];
                if (s.name != ".rela" + t.name) add(s.name, 0, "relocation section for " + t.name + " should be named .rela" + t.name);
                // Relocations for section 7 must be section 8.
                if (s.info + 1 != s.index) add(s.name, 0, "relocation section is not placed right behind " + t.name);
                continue;
            }
            const section_rule* r = rule_of(s.name);
            // Tested before the general "unexpected section" case so that the message can say why
            // the section is refused.
            if (s.name == "__ksymtab_gpl") {
                add(s.name, 0, "GPL-only export table; module files carry none");
                continue;
            }
            if (s.name.rfind("__kcrctab", 0) == 0) {
                add(s.name, 0, "export version checksums; module files carry none");
                continue;
            }
            if (!r) {
                add(s.name, 0, "unexpected section in a module file");
                continue;
            }
            if (s.type != r->type) add(s.name, 0, "section type " + std::to_string(s.type) + ", expected " + std::to_string(r->type));
            // The info-link flag is masked out, so its presence or absence on an ordinary section
            // makes no difference. The tests from type to entry size are independent, and one
            // section can give several findings.
            if ((s.flags & ~SHF_INFO_LINK) != r->flags) add(s.name, 0, "section flags " + hex(s.flags) + ", expected " + hex(r->flags));
            if (r->align && s.addralign != r->align)
                add(s.name, 0, "section alignment " + std::to_string(s.addralign) + ", expected " + std::to_string(r->align));
            if (s.entsize != r->entsize)
                add(s.name, 0, "entry size " + std::to_string(s.entsize) + ", expected " + std::to_string(r->entsize));
            size_t pos = static_cast<size_t>(r - section_rules);
            // last_rule moves only forward, so one misplaced section gives one finding: for
            // positions 5, 9, 7, 10 only the 7 is reported. A repeated section has an equal
            // position, passes here and is caught by the duplicate loop below.
            if (pos < last_rule) add(s.name, 0, "section comes after " + last_name + "; the build emits it before");
            else {
                last_rule = pos;
                last_name = s.name;
            }
            if (s.name == "__patchable_function_entries") {
                const section* text = f_.find(".text");
                // With the link-order flag, the link field names the section this one belongs to.
                if (!text || s.link != text->index) add(s.name, 0, "link-order section is not linked to .text");
            }
        }
        // .modinfo and the module record are left out here and in the next loop because the load
        // rules already report them as missing or repeated.
        for (auto& r : section_rules)
            if (r.always && !f_.find(r.name) && std::string(r.name) != ".modinfo" &&
                std::string(r.name) != ".gnu.linkonce.this_module")
                add("", 0, std::string("section ") + r.name + " is missing");
        for (auto& r : section_rules)
            if (f_.find_all(r.name).size() > 1 && std::string(r.name) != ".modinfo" &&
                std::string(r.name) != ".gnu.linkonce.this_module")
                add(r.name, 0, "section appears more than once");
        if (f_.find("__ksymtab") && !f_.find("__kflagstab")) add("__ksymtab", 0, "module with exports lacks __kflagstab");
        if (f_.find("__ksymtab") && !f_.find("__ksymtab_strings")) add("__ksymtab", 0, "module with exports lacks __ksymtab_strings");
        const section* init_text = f_.find(".init.text");
        const section* init_data = f_.find(".init.data");
        // The double negation turns each pointer into true or false, so the comparison asks
        // whether exactly one of the two is present.
        if (!!init_text != !!init_data) add("", 0, ".init.text and .init.data must come together");
        const section* exit_text = f_.find(".exit.text");
        const section* exit_data = f_.find(".exit.data");
        if (!!exit_text != !!exit_data) add("", 0, ".exit.text and .exit.data must come together");
        if (exit_text && !init_text) add(".exit.text", 0, "module has an exit entry but no init entry");
    }

    // Checks that each relocation type suits the kind of section it patches. Bounds and
    // unsupported types are left to the load rules.
    void relocations() {
        for (auto& s : f_.sections()) {
            // A malformed relocation section is a load rule's finding.
            if (s.type != SHT_RELA || s.info >= f_.sections().size()) continue;
            const section& t = f_.sections()[s.info];
            auto rs = f_.relas(s);
            // Whether a target counts as code depends on its executable flag and not on its name.
            bool code = t.flags & SHF_EXECINSTR;
            for (size_t i = 0; i < rs.size(); ++i) {
                const rela& r = rs[i];
                std::string where = t.name;
                switch (r.type) {
                case R_AARCH64_ABS64:
                case R_AARCH64_PREL64:
                    if (code) add(where, r.offset, std::string(reloc_name(r.type)) + " in code");
                    break;
                // Accepted in code and in data alike, so nothing is tested.
                case R_AARCH64_PREL32:
                    break;
                case R_AARCH64_ADR_PREL_PG_HI21:
                case R_AARCH64_ADD_ABS_LO12_NC:
                case R_AARCH64_LDST32_ABS_LO12_NC:
                case R_AARCH64_LDST64_ABS_LO12_NC:
                    if (!code) add(where, r.offset, std::string(reloc_name(r.type)) + " outside code");
                    break;
                case R_AARCH64_CALL26: {
                    if (!code) add(where, r.offset, "R_AARCH64_CALL26 outside code");
                    const symbol& y = f_.symbols()[r.sym];
                    // Such a call has a fixed distance, so it needs no relocation. Calls to global
                    // symbols or through a section symbol are let through.
                    if (y.shndx == t.index && y.bind == STB_LOCAL && y.type != STT_SECTION)
                        add(where, r.offset, "call to " + y.name + " within its own section should be a plain branch");
                    break;
                }
                case R_AARCH64_JUMP26:
                    // Reported wherever it occurs, since a branch that leaves its function for
                    // another symbol is a tail call.
                    add(where, r.offset, "R_AARCH64_JUMP26 (tail call); build with -fno-optimize-sibling-calls");
                    break;
                default:
                    break;  // refused by the load rules
                }
            }
        }
    }

    void symbols() {
        if (!f_.symtab()) return;
        for (auto& y : f_.symbols()) {
            if (y.index == 0) continue;
            if (y.shndx == SHN_COMMON) add(".symtab", 24ull * y.index, "common symbol " + y.name);
            if (y.name.empty() && (y.type == STT_FUNC || y.type == STT_OBJECT))
                add(".symtab", 24ull * y.index, "function or data object without a name");
            if (y.name.rfind("__crc_", 0) == 0) add(".symtab", 24ull * y.index, "per-symbol version checksum " + y.name);
            if (y.shndx == SHN_UNDEF && opt_.host_exports && !opt_.host_exports->count(y.name) && y.bind != STB_LOCAL)
                foreign_import(y);
            if (y.shndx == SHN_UNDEF && y.bind == STB_LOCAL) add(".symtab", 24ull * y.index, "undefined local symbol " + y.name);
        }
        if (!unchecked_imports_.empty())
            add(".modinfo", 0, "depends on module " + depends_ + ", whose exports are unknown (give its file with --module): " +
                                   joined(unchecked_imports_) + " not checked");
        const symbol* tm = f_.find_symbol("__this_module");
        const section* rec = f_.find(".gnu.linkonce.this_module");
        if (!tm || tm->bind != STB_GLOBAL || tm->type != STT_OBJECT || !rec || tm->shndx != rec->index || tm->value != 0)
            add(".symtab", 0, "__this_module must be a global object at the start of .gnu.linkonce.this_module");
        for (const char* e : {"init_module", "cleanup_module"}) {
            const symbol* y = f_.find_symbol(e);
            const section* s = f_.find(std::string(e) == "init_module" ? ".init.text" : ".exit.text");
            if (!!y != !!s) {
                add(".symtab", 0, std::string(e) + (y ? " defined without its section" : " missing"));
                continue;
            }
            if (!y) continue;
            if (y->bind != STB_GLOBAL || y->type != STT_FUNC || y->shndx != s->index)
                add(".symtab", 24ull * y->index, std::string(e) + " must be a global function in " + s->name);
            bool twin = false;
            for (auto& o : f_.symbols())
                if (o.index != y->index && o.shndx == y->shndx && o.value == y->value && o.size == y->size && o.type == STT_FUNC)
                    twin = true;
            if (!twin) add(".symtab", 24ull * y->index, std::string(e) + " is not a second name of a function");
        }
    }

    // An import the host does not export; only the module named in depends= may provide it.
    void foreign_import(const symbol& y) {
        if (depends_.empty()) return add(".symtab", 24ull * y.index, "undefined symbol " + y.name + " is not a host export");
        auto dep = opt_.module_exports.find(depends_);
        if (dep == opt_.module_exports.end()) unchecked_imports_.push_back(y.name);
        else if (!dep->second.count(y.name))
            add(".symtab", 24ull * y.index,
                "undefined symbol " + y.name + " is exported neither by the host nor by module " + depends_);
    }

    void record() {
        const section* rec = f_.find(".gnu.linkonce.this_module");
        if (!rec || f_.find_all(rec->name).size() != 1) return;
        auto c = f_.contents(*rec);
        if (c.size() != MODULE_RECORD_SIZE) return;  // a load rule's finding
        auto strings = modinfo_strings(f_);
        auto name = modinfo_value(strings, "name");
        std::string n(reinterpret_cast<const char*>(c.data() + MODULE_RECORD_NAME_OFFSET),
                      strnlen(reinterpret_cast<const char*>(c.data() + MODULE_RECORD_NAME_OFFSET), MODULE_NAME_LEN));
        if (n.size() >= MODULE_NAME_LEN) add(rec->name, MODULE_RECORD_NAME_OFFSET, "module name is not NUL-terminated");
        if (name && *name != n) add(rec->name, MODULE_RECORD_NAME_OFFSET, "module name '" + n + "' differs from .modinfo name '" + *name + "'");
        // The zero bytes and the entry relocations are load rules.
    }

    void entry_pointers() {
        for (auto [sect, sym] : {std::pair{".init.data", "init_module"}, std::pair{".exit.data", "cleanup_module"}}) {
            const section* s = f_.find(sect);
            if (!s) continue;
            auto r = reloc_at(f_, *s, 0);
            if (s->size != 8 || !r || r->type != R_AARCH64_ABS64 || f_.symbols()[r->sym].name != sym)
                add(sect, 0, std::string("should hold one pointer to ") + sym);
        }
    }

    void exports() {
        const section* ks = f_.find("__ksymtab");
        if (!ks) return;
        if (ks->size % 12) add(ks->name, 0, "size " + std::to_string(ks->size) + " is not a multiple of 12");
        auto names = ksymtab_names(f_);
        // The fields' relocations are a load rule.
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0 && !(names[i - 1].name < names[i].name))
                add(ks->name, names[i].entry_offset, "export " + names[i].name + " is out of order (sorted by name)");
            const symbol* y = f_.find_symbol(names[i].name);
            if (!y || y->shndx == SHN_UNDEF || y->bind != STB_GLOBAL)
                add(ks->name, names[i].entry_offset, "exported symbol " + names[i].name + " is not a defined global symbol");
        }
        if (const section* fl = f_.find("__kflagstab")) {
            if (fl->size != names.size()) add(fl->name, 0, "holds " + std::to_string(fl->size) + " flag bytes for " + std::to_string(names.size()) + " exports");
            auto c = f_.contents(*fl);
            for (size_t i = 0; i < c.size(); ++i)
                if (c[i] & ~KSYM_FLAG_BINDING) add(fl->name, i, "flag byte " + hex(c[i]) + " has unknown bits");
        }
        if (const section* st = f_.find("__ksymtab_strings")) {
            std::vector<std::string> sorted_names;
            for (auto& e : names) sorted_names.push_back(e.name);
            auto a = export_strings(), b = sorted_names;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            if (a != b) add(st->name, 0, "names do not match the exports of __ksymtab");
        }
    }

    // The names of __ksymtab_strings in file order: each a name, a NUL and
    // the empty namespace string.
    std::vector<std::string> export_strings() {
        // For "ab", NUL, NUL, "cd", NUL, NUL the entries start at 0 and 4.
        std::vector<std::string> seen;
        const section* st = f_.find("__ksymtab_strings");
        if (!st) return seen;
        auto c = f_.contents(*st);
        size_t pos = 0;
        while (pos < c.size()) {
            size_t j = pos;
            while (j < c.size() && c[j]) ++j;
            std::string n(reinterpret_cast<const char*>(c.data() + pos), j - pos);
            // The middle test covers both a name without a NUL and a missing byte behind it. The
            // walk ends here because the start of the next entry is no longer known.
            if (n.empty() || j + 1 >= c.size() || c[j + 1] != 0) {
                add(st->name, pos, "expected a name followed by an empty namespace string");
                break;
            }
            seen.push_back(n);
            pos = j + 2;
        }
        return seen;
    }

    static std::string joined(const std::vector<std::string>& v) {
        std::string s;
        for (auto& n : v) s += (s.empty() ? "" : ", ") + n;
        return s.empty() ? "none" : s;
    }

    // The export table against the exports the module declares: the names
    // sorted in __ksymtab with their flag bytes, in declaration order in
    // __ksymtab_strings.
    void declared_exports() {
        if (!opt_.exports) return;
        std::vector<std::string> order;
        std::map<std::string, unsigned> flag_of;
        for (auto& d : *opt_.exports) {
            auto colon = d.find(':');
            std::string name = d.substr(0, colon);
            order.push_back(name);
            uint64_t flag = 0;
            if (colon != std::string::npos && !tavro::cli::parse_number(d.substr(colon + 1), flag, 255)) flag = 0x100;
            flag_of[name] = static_cast<unsigned>(flag);
        }
        if (order.empty()) {
            for (const char* n : {"__ksymtab", "__kflagstab", "__ksymtab_strings"})
                if (f_.find(n)) add(n, 0, "export section in a module that declares no exports");
            return;
        }
        std::vector<std::string> sorted = order, have;
        std::sort(sorted.begin(), sorted.end());
        for (auto& e : ksymtab_names(f_)) have.push_back(e.name);
        if (have != sorted) {
            add("__ksymtab", 0, "exports " + joined(have) + "; the module declares " + joined(sorted));
            return;
        }
        if (const section* fl = f_.find("__kflagstab")) {
            auto c = f_.contents(*fl);
            for (size_t i = 0; i < c.size() && i < have.size(); ++i)
                if (c[i] != flag_of[have[i]])
                    add(fl->name, i, "flag byte of " + have[i] + " is " + std::to_string(c[i]) + ", declared " +
                                         std::to_string(flag_of[have[i]]));
        }
        auto strings = export_strings();
        if (strings != order)
            add("__ksymtab_strings", 0, "names in the order " + joined(strings) + "; declared order " + joined(order));
    }

    // Checks the form of .modinfo, its four generated keys and the aliases derived from match
    // tables. It also stores the dependency string for the later steps; on an early return that
    // string stays empty.
    void modinfo() {
        if (f_.find_all(".modinfo").size() != 1) return;
        const section* s = f_.find(".modinfo");
        auto c = f_.contents(*s);
        // c.empty() is tested first because back() on an empty span is undefined.
        if (c.empty() || c.back() != 0) add(s->name, c.size(), "last string is not NUL-terminated");
        auto strings = modinfo_strings(f_);
        uint64_t off = 0;
        for (auto& str : strings) {
            if (str.empty()) add(s->name, off, "empty string (nothing may stand between the strings)");
            else if (str.find('=') == std::string::npos) add(s->name, off, "string '" + str + "' has no key");
            // One is added for the NUL. This gives true offsets because modinfo_strings() keeps
            // empty strings in its result.
            off += str.size() + 1;
        }
        static const char* const tail[] = {"depends", "intree", "name", "vermagic"};
        if (strings.size() < 4) {
            add(s->name, 0, "generated keys depends, intree, name, vermagic missing");
            return;
        }
        // The generated keys are the last four strings, in the order of tail. The size test above
        // keeps this subtraction from wrapping.
        size_t base = strings.size() - 4;
        for (size_t i = 0; i < 4; ++i) {
            const std::string& str = strings[base + i];
            // The '=' is part of the comparison, so for "name" five characters must match and
            // "names=x" does not pass.
            if (str.compare(0, std::strlen(tail[i]) + 1, std::string(tail[i]) + "=") != 0)
                add(s->name, 0, std::string("generated key ") + tail[i] + " out of place (found '" + str + "')");
        }
        if (strings[base + 1] != "intree=Y") add(s->name, 0, "intree should be Y");
        depends_ = modinfo_value(strings, "depends").value_or("");
        // Aliases generated from a published match table, last entry first.
        std::vector<std::string> compat;
        // A published match table is recognised by its symbol name alone: the prefix plus "__of__"
        // somewhere in it.
        for (auto& y : f_.symbols()) {
            if (y.name.rfind("__mod_device_table__kmod_", 0) != 0 || y.name.find("__of__") == std::string::npos) continue;
            if (y.bind != STB_LOCAL) add(".symtab", 24ull * y.index, y.name + " should be a local object");
            // Rules out undefined and reserved section indexes before the value is used to index
            // the section list.
            if (y.shndx == SHN_UNDEF || y.shndx >= f_.sections().size()) continue;
            auto tc = f_.contents(f_.sections()[y.shndx]);
            if (y.value > tc.size() || y.size > tc.size() - y.value)
                add(".symtab", 24ull * y.index, y.name + " lies outside the bytes of its section");
            // A symbol that reaches past its section is cut to the bytes there are. In a 500-byte
            // section, a symbol at 100 with size 1000 ends at 500, so entries at 100 and 300 are
            // read.
            uint64_t table_end = y.value <= tc.size() ? y.value + std::min<uint64_t>(y.size, tc.size() - y.value) : 0;
            for (uint64_t e = y.value; e < table_end && table_end - e >= 200; e += 200) {
                const char* cp = reinterpret_cast<const char*>(tc.data() + e + 64);
                // The compatible string lies in bytes 64 to 191 of the 200-byte entry, so the
                // bounded strnlen() stays within the entry even without a NUL. Entries with an
                // empty string, such as an all-zero end marker, add nothing.
                std::string cs(cp, strnlen(cp, 128));
                if (!cs.empty()) compat.push_back(cs);
            }
        }
        std::vector<std::string> want;
        // Each entry gives two aliases, the one ending in "C*" first, and the entries are taken
        // from last to first. For "a,x" and "b,y" the list starts with the two aliases of "b,y".
        for (auto it = compat.rbegin(); it != compat.rend(); ++it) {
            want.push_back("alias=of:N*T*C" + *it + "C*");
            want.push_back("alias=of:N*T*C" + *it);
        }
        // Keeps the index base - want.size() below from wrapping.
        if (want.size() > base) {
            add(s->name, 0, "aliases of the published match table are missing");
            return;
        }
        // The aliases must end right before the generated keys: with base 10 and 4 aliases they
        // are strings 6 to 9.
        for (size_t i = 0; i < want.size(); ++i)
            if (strings[base - want.size() + i] != want[i]) {
                add(s->name, 0, "expected generated alias '" + want[i] + "', found '" + strings[base - want.size() + i] + "'");
                // One missing or extra string would shift those after it, so only the first
                // mismatch is reported.
                break;
            }
    }

    // Symbol and section a relocation at `off` of `target` points into.
    struct reloc_target {
        std::string symbol;
        uint16_t shndx;
        // Signed, because value plus addend may be negative; callers test it before using it as a
        // byte offset.
        int64_t offset;  // within that section
        uint32_t type;
    };
    std::optional<reloc_target> target_of(const section& target, uint64_t off) {
        auto r = reloc_at(f_, target, off);
        if (!r) return std::nullopt;
        const symbol& y = f_.symbols()[r->sym];
        return reloc_target{y.name, y.shndx, static_cast<int64_t>(y.value) + r->addend, r->type};
    }
    bool zero_bytes(std::span<const uint8_t> c, uint64_t off, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i)
            if (off + i >= c.size() || c[off + i]) return false;
        return true;
    }

    void params() {
        const section* s = f_.find("__param");
        if (!s) return;
        if (s->size % 40) add(s->name, 0, "size " + std::to_string(s->size) + " is not a multiple of 40");
        auto c = f_.contents(*s);
        auto strings = modinfo_strings(f_);
        for (uint64_t off = 0; off + 40 <= c.size(); off += 40) {
            for (uint64_t field : {0, 8, 16, 32})
                if (!zero_bytes(c, off + field, 8)) add(s->name, off + field, "pointer field should be zero in the file");
            if (c[off + 26] != 0xff) add(s->name, off + 26, "level should be -1");
            if (c[off + 27] != 0 || !zero_bytes(c, off + 28, 4)) add(s->name, off + 27, "flags and padding should be zero");
            // Name, operations and variable are load rules.
            auto name = string_by_reloc(f_, *s, off);
            auto mod = target_of(*s, off + 8);
            if (!mod || mod->symbol != "__this_module" || mod->offset != 0 || mod->type != R_AARCH64_ABS64)
                add(s->name, off + 8, "mod should point to __this_module");
            if (name) {
                bool parm = false, parmtype = false;
                for (auto& str : strings) {
                    parm |= str.rfind("parm=" + *name + ":", 0) == 0;
                    parmtype |= str == "parmtype=" + *name + ":int";
                }
                if (!parm || !parmtype)
                    add(".modinfo", 0, "parameter " + *name + " lacks its \"parm\" or \"parmtype\" string");
            }
        }
    }

    void debug_records() {
        const section* dd = f_.find("__dyndbg");
        const section* jt = f_.find("__jump_table");
        if (!dd) {
            if (jt) add(jt->name, 0, "patch records without debug records");
            return;
        }
        auto c = f_.contents(*dd);
        if (dd->size % 56) add(dd->name, 0, "size " + std::to_string(dd->size) + " is not a multiple of 56");
        std::set<uint64_t> keys;
        for (uint64_t off = 0; off + 56 <= c.size(); off += 56) {
            // The fields' relocations are a load rule.
            for (uint64_t field : {0, 8, 16, 24})
                if (!zero_bytes(c, off + field, 8)) add(dd->name, off + field, "debug record field should be zero in the file");
            uint32_t word = load_le<uint32_t>(c.data() + off + 32);
            if (((word >> 18) & 0x3f) != 63) add(dd->name, off + 32, "debug record class should be 63");
            if (word >> 24) add(dd->name, off + 32, "debug record flags should be 0 (printing off)");
            if (!zero_bytes(c, off + 36, 20)) add(dd->name, off + 36, "debug record key should start disabled and zero");
            keys.insert(off + 40);
        }
        if (!jt) {
            add(dd->name, 0, "debug records without patch records (__jump_table)");
            return;
        }
        if (jt->size % 16) add(jt->name, 0, "size " + std::to_string(jt->size) + " is not a multiple of 16");
        std::set<uint64_t> seen;
        for (uint64_t off = 0; off + 16 <= f_.contents(*jt).size(); off += 16) {
            auto code = target_of(*jt, off), target = target_of(*jt, off + 4), key = target_of(*jt, off + 8);
            if (!code || code->type != R_AARCH64_PREL32 || !target || target->type != R_AARCH64_PREL32) {
                add(jt->name, off, "code and target should be R_AARCH64_PREL32 relocations");
                continue;
            }
            if (!key || key->type != R_AARCH64_PREL64 || key->shndx != dd->index || !keys.count(static_cast<uint64_t>(key->offset))) {
                add(jt->name, off + 8, "key should be self-relative to the key of a debug record");
                continue;
            }
            seen.insert(static_cast<uint64_t>(key->offset));
            if (code->shndx < f_.sections().size() && code->offset >= 0 &&
                word(f_.sections()[code->shndx], static_cast<uint64_t>(code->offset)) != NOP)
                add(jt->name, off, "debug site is not a NOP in the file");
        }
        for (uint64_t k : keys)
            if (!seen.count(k)) add(dd->name, k - 40, "debug record has no patch record");
    }

    void alternatives() {
        const section* s = f_.find(".altinstructions");
        if (!s) return;
        auto c = f_.contents(*s);
        if (s->size % 12) add(s->name, 0, "size " + std::to_string(s->size) + " is not a multiple of 12");
        for (uint64_t off = 0; off + 12 <= c.size(); off += 12) {
            auto orig = target_of(*s, off), alt = target_of(*s, off + 4);
            uint16_t cap = load_le<uint16_t>(c.data() + off + 8);
            uint8_t orig_len = c[off + 10], alt_len = c[off + 11];
            // The offsets' relocations are a load rule.
            if (orig_len % 4 || alt_len % 4) add(s->name, off + 10, "instruction lengths should be multiples of 4");
            if (cap & ALT_CB_FLAG) {
                if (alt && alt->shndx != SHN_UNDEF && alt->symbol != "alt_cb_patch_nops")
                    add(s->name, off + 4, "callback record should name a host patch routine");
            } else if (orig_len != alt_len) {
                add(s->name, off + 10, "replacement length differs from the original");
            }
        }
    }

    // Checks each function's NOP padding, its entry in __patchable_function_entries and, for
    // executable sections, how it signs its return address.
    void tracer_pad_and_signing() {
        const section* pfe = f_.find("__patchable_function_entries");
        // Each element is the section and offset that one tracer-pad pointer refers to.
        std::set<std::pair<uint32_t, uint64_t>> pads;
        if (pfe)
            for (auto& r : relas_of(*pfe)) {
                const symbol& y = f_.symbols()[r.sym];
                // A negative addend wraps in the cast and wraps back in the sum: value 16 with
                // addend -8 gives 8.
                pads.insert({y.shndx, y.value + static_cast<uint64_t>(r.addend)});
                if (r.type != R_AARCH64_ABS64) add(pfe->name, r.offset, "tracer-pad pointer is not R_AARCH64_ABS64");
            }
        // Building the list of debug sites scans relocations for each patch record, so it is done
        // once for each section and reused for its functions.
        std::map<uint32_t, std::multimap<uint64_t, uint64_t>> sites_by_section;
        // Keyed by section and start, and emplace() keeps the first symbol, so a function with a
        // second name such as init_module is checked once.
        std::map<std::pair<uint32_t, uint64_t>, const symbol*> funcs;
        for (auto& y : f_.symbols())
            if (y.type == STT_FUNC && y.shndx != SHN_UNDEF && y.shndx < f_.sections().size())
                funcs.emplace(std::pair{static_cast<uint32_t>(y.shndx), y.value}, &y);
        for (auto& [key, y] : funcs) {
            const section& s = f_.sections()[key.first];
            bool padded = s.name == ".text" || s.name == ".init.text";
            if (padded) {
                if (y->value % 8) add(s.name, y->value, "function " + y->name + " does not start on an 8-byte boundary");
                // The first test keeps value - 8 from wrapping. A function at 16 needs NOPs at 8,
                // 12, 16 and 20.
                if (y->value < 8 || word(s, y->value - 8) != NOP || word(s, y->value - 4) != NOP || word(s, y->value) != NOP ||
                    word(s, y->value + 4) != NOP)
                    add(s.name, y->value, "function " + y->name + " lacks the tracer pad (two NOPs before, two at its start)");
                // The pointer must name the start of the pad, 8 bytes before the function: for a
                // function at 16 it is 8.
                if (!pads.count({key.first, y->value - 8}))
                    add(s.name, y->value, "function " + y->name + " has no pointer in __patchable_function_entries");
            } else if (s.name == ".exit.text") {
                // Both the pad's start and the function's own start are looked up, so an entry
                // without the leading NOPs is noticed too.
                if (pads.count({key.first, y->value - 8}) || pads.count({key.first, y->value}))
                    add(s.name, y->value, "exit function " + y->name + " must not carry a tracer pad");
            }
            // Function symbols in other sections have no instructions to examine.
            if (!(s.flags & SHF_EXECINSTR)) continue;
            auto sites = sites_by_section.find(s.index);
            if (sites == sites_by_section.end()) sites = sites_by_section.emplace(s.index, debug_sites_of(s)).first;
            signing(s, *y, sites->second);
        }
    }

    // A call (BL) without a relocation goes where its offset says: within its
    // section that must be a function's start, or the call runs into the
    // middle of code (a BL of offset 0 spins on itself).
    void unrelocated_calls() {
        for (auto& s : f_.sections()) {
            if (!(s.flags & SHF_EXECINSTR) || !(s.flags & SHF_ALLOC)) continue;
            std::set<uint64_t> relocated, starts;
            for (auto& r : relas_of(s)) relocated.insert(r.offset);
            for (auto& y : f_.symbols())
                if (y.type == STT_FUNC && y.shndx == s.index) starts.insert(y.value);
            auto c = f_.contents(s);
            for (uint64_t off = 0; off + 4 <= c.size(); off += 4) {
                uint32_t w = load_le<uint32_t>(c.data() + off);
                if ((w & 0xfc000000) != 0x94000000 || relocated.count(off)) continue;
                // imm26 in words, sign-extended.
                int64_t delta = static_cast<int64_t>(static_cast<int32_t>(w << 6) >> 6) * 4;
                int64_t to = static_cast<int64_t>(off) + delta;
                if (to < 0 || !starts.count(static_cast<uint64_t>(to)))
                    add(s.name, off, "call without a relocation goes to offset " + std::to_string(to) +
                                         ", which is no function start");
            }
        }
    }

    // A function that makes calls must sign its return address and one that makes none must not.
    // When it signs, check_signing() goes through its instructions in detail.
    void signing(const section& s, const symbol& y, const std::multimap<uint64_t, uint64_t>& sites) {
        bool calls = false;
        uint64_t pac_at = 0;
        bool signs = false;
        // The function's range, cut to the section's file bytes (a broken size may be huge).
        uint64_t bytes = f_.contents(s).size();
        // For a function at 100 with size 1000 in a 300-byte section, end is 300. A start beyond
        // the bytes gives an empty range, and the subtraction is then not evaluated.
        uint64_t end = y.value <= bytes ? y.value + std::min(y.size, bytes - y.value) : y.value;
        for (uint64_t off = y.value; off < end && end - off >= 4; off += 4) {
            uint32_t w = word(s, off);
            // The first pattern is BL, whose top six bits are fixed; the second is BLR, with the
            // register bits masked out. Both overwrite the link register, which is why the return
            // address needs protection.
            if ((w & 0xfc000000) == 0x94000000 || (w & 0xfffffc1f) == 0xd63f0000) calls = true;
            // Only the first PACIASP is kept, as the offset for the message about a function that
            // calls nothing.
            if (w == PACIASP && !signs) {
                signs = true;
                pac_at = off;
            }
        }
        if (calls && !signs) add(s.name, y.value, "function " + y.name + " calls but does not sign its return address (PACIASP)");
        if (!calls && signs) add(s.name, pac_at, "function " + y.name + " calls nothing but signs its return address");
        if (!signs) return;
        // The debug sites are passed along because a site is a NOP in the file, and its second
        // destination cannot be seen from the code bytes.
        if (auto fault = check_signing(f_.contents(s), y.value, end, sites))
            add(s.name, fault->offset, "function " + y.name + " " + fault->message);
    }

    // Debug sites of a section (by offset) with the offset of their call block.
    std::multimap<uint64_t, uint64_t> debug_sites_of(const section& s) {
        // A multimap, so several patch records at one site are all kept. Sites whose call block
        // lies in another section are left out, and unusable records are skipped because
        // debug_records() reports them.
        std::multimap<uint64_t, uint64_t> sites;
        const section* jt = f_.find("__jump_table");
        if (!jt) return sites;
        for (uint64_t off = 0; off + 16 <= f_.contents(*jt).size(); off += 16) {
            auto code = target_of(*jt, off), target = target_of(*jt, off + 4);
            if (code && target && code->shndx == s.index && target->shndx == s.index && code->offset >= 0 &&
                target->offset >= 0)
                sites.emplace(static_cast<uint64_t>(code->offset), static_cast<uint64_t>(target->offset));
        }
        return sites;
    }

    // Compares the three note sections with fixed layouts. A missing note was reported by
    // sections(), so absence is ignored here.
    void notes() {
        if (const section* s = f_.find(".note.gnu.property")) {
            static const uint8_t want[32] = {4, 0, 0, 0, 16, 0, 0, 0, 5, 0, 0, 0, 'G', 'N', 'U', 0,
                                             0, 0, 0, 0xc0, 4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
            auto c = f_.contents(*s);
            // The size is tested first because std::equal() takes its length from the section and
            // would otherwise read past the 32 expected bytes.
            if (c.size() != 32 || !std::equal(c.begin(), c.end(), want))
                add(s->name, 0, "expected one AArch64 feature-1 AND property with value 2 (32 bytes)");
        }
        if (const section* s = f_.find(".note.gnu.build-id")) {
            auto c = f_.contents(*s);
            // The size test shields the reads that follow it. 12 header bytes, the 4-byte name and
            // 20 identifier bytes make 36; the identifier itself may have any value.
            if (c.size() != 36 || load_le<uint32_t>(c.data()) != 4 || load_le<uint32_t>(c.data() + 4) != 20 ||
                load_le<uint32_t>(c.data() + 8) != 3 || std::memcmp(c.data() + 12, "GNU", 4) != 0)
                add(s->name, 0, "expected a GNU build-id note with a 20-byte identifier (36 bytes)");
        }
        if (const section* s = f_.find(".note.Tavro")) {
            auto c = f_.contents(*s);
            // Two notes of 24 bytes each: a 12-byte header, the 6-byte name padded to 8, and one
            // 4-byte value. No field is read unless the size is right.
            bool ok = c.size() == 48;
            if (ok) {
                ok = load_le<uint32_t>(c.data()) == 6 && load_le<uint32_t>(c.data() + 4) == 4 &&
                     load_le<uint32_t>(c.data() + 8) == 0x101 && std::memcmp(c.data() + 12, "Tavro\0\0\0", 8) == 0 &&
                     load_le<uint32_t>(c.data() + 20) == 0 && load_le<uint32_t>(c.data() + 24) == 6 &&
                     load_le<uint32_t>(c.data() + 28) == 1 && load_le<uint32_t>(c.data() + 32) == 0x100 &&
                     std::memcmp(c.data() + 36, "Tavro\0\0\0", 8) == 0 && load_le<uint32_t>(c.data() + 44) == 0;
            }
            if (!ok) add(s->name, 0, "expected the two Tavro notes (types 0x101 and 0x100, 48 bytes)");
        }
    }

    // These sections must be present with a single zero byte each, so an empty one is reported
    // too.
    void placeholders() {
        for (const char* n : {".plt", ".init.plt", ".text.ftrace_trampoline", ".init.text.ftrace_trampoline"})
            if (const section* s = f_.find(n)) {
                auto c = f_.contents(*s);
                if (c.size() != 1 || c[0] != 0) add(n, 0, "placeholder should be one zero byte");
            }
        if (const section* s = f_.find(".note.GNU-stack"); s && s->size) add(s->name, 0, "should be empty");
    }

public:
    // Walks the types of a BTF blob; false on a malformed one.
    struct btf_info {
        uint32_t types = 0;
        uint32_t str_len = 0;
        std::vector<std::pair<uint32_t, uint32_t>> refs;  // (type index, referenced type)
        std::vector<std::pair<uint32_t, uint32_t>> names;  // (type index, name offset)
    };
    // Used for the module's own data and for the host's. *why is written only when nullopt is
    // returned.
    static std::optional<btf_info> walk_btf(std::span<const uint8_t> c, std::string* why) {
        if (c.size() < 24 || load_le<uint16_t>(c.data()) != 0xeb9f || c[2] != 1 || load_le<uint32_t>(c.data() + 4) != 24) {
            *why = "not a BTF header (magic 0xeb9f, version 1, header length 24)";
            return std::nullopt;
        }
        uint32_t type_off = load_le<uint32_t>(c.data() + 8), type_len = load_le<uint32_t>(c.data() + 12);
        uint32_t str_off = load_le<uint32_t>(c.data() + 16), str_len = load_le<uint32_t>(c.data() + 20);
        // The 24ull makes each sum 64 bits wide, so large 32-bit offsets and lengths cannot wrap
        // to a small value. Offsets count from the end of the 24-byte header.
        if (24ull + type_off + type_len > c.size() || 24ull + str_off + str_len > c.size()) {
            *why = "BTF type or string section lies outside .BTF";
            return std::nullopt;
        }
        btf_info info;
        info.str_len = str_len;
        const uint8_t* t = c.data() + 24 + type_off;
        uint64_t pos = 0;
        while (pos < type_len) {
            // Each record starts with three 4-byte words, which must lie within the type section
            // before they are read.
            if (pos + 12 > type_len) {
                *why = "BTF type record cut short";
                return std::nullopt;
            }
            uint32_t name = load_le<uint32_t>(t + pos), meta = load_le<uint32_t>(t + pos + 4);
            uint32_t st = load_le<uint32_t>(t + pos + 8);
            // For meta 0x04000002 the kind is 4 (STRUCT) and vlen is 2, so 24 bytes of members
            // follow and the record takes 36 bytes.
            uint32_t kind = (meta >> 24) & 0x1f, vlen = meta & 0xffff;
            // Numbering starts at 1 because type 0 means void in BTF.
            uint32_t idx = ++info.types;
            info.names.push_back({idx, name});
            uint64_t extra = 0;
            switch (kind) {
            case 1: extra = 4; break;                                   // INT
            case 2: case 7: case 8: case 9: case 10: case 11: case 12: case 18:  // PTR, FWD, TYPEDEF, VOLATILE, CONST, RESTRICT, FUNC, TYPE_TAG
                // A forward declaration (kind 7) refers to no other type, so its third word is not
                // recorded.
                if (kind != 7) info.refs.push_back({idx, st});
                break;
            case 3: extra = 12; break;                                  // ARRAY
            case 4: case 5: extra = 12ull * vlen; break;                // STRUCT, UNION
            case 6: extra = 8ull * vlen; break;                         // ENUM
            // Return type 0 is void and needs no check; parameter types are gathered further down.
            case 13: extra = 8ull * vlen; if (st) info.refs.push_back({idx, st}); break;  // FUNC_PROTO
            case 14: extra = 4; info.refs.push_back({idx, st}); break;  // VAR
            case 15: extra = 12ull * vlen; break;                       // DATASEC
            case 16: break;                                             // FLOAT
            case 17: extra = 4; info.refs.push_back({idx, st}); break;  // DECL_TAG
            case 19: extra = 12ull * vlen; break;                       // ENUM64
            default:
                *why = "BTF type " + std::to_string(idx) + " has unknown kind " + std::to_string(kind);
                // Without knowing the kind, the length of the record and so the start of the next
                // one are unknown, and the walk has to stop.
                return std::nullopt;
            }
            // The words behind the header are the element type, the index type and the element
            // count. Only the first two are types.
            if (kind == 3 && pos + 24 <= type_len) {
                info.refs.push_back({idx, load_le<uint32_t>(t + pos + 12)});
                info.refs.push_back({idx, load_le<uint32_t>(t + pos + 16)});
            }
            if ((kind == 4 || kind == 5) && pos + 12 + extra <= type_len)
                for (uint32_t m = 0; m < vlen; ++m) {
                    // A member has three words: name, type and position. In a struct at position 0
                    // the second member has its name at 24 and its type at 28.
                    info.names.push_back({idx, load_le<uint32_t>(t + pos + 12 + 12 * m)});
                    info.refs.push_back({idx, load_le<uint32_t>(t + pos + 12 + 12 * m + 4)});
                }
            if (kind == 13 && pos + 12 + extra <= type_len)
                for (uint32_t m = 0; m < vlen; ++m) info.refs.push_back({idx, load_le<uint32_t>(t + pos + 12 + 8 * m + 4)});
            pos += 12 + extra;
        }
        return info;
    }

private:
    void btf() {
        const section* s = f_.find(".BTF");
        if (!s) return;
        std::string why;
        auto mine = walk_btf(f_.contents(*s), &why);
        if (!mine) {
            add(s->name, 0, why);
            return;
        }
        if (!opt_.btf_base) return;
        auto base = walk_btf(*opt_.btf_base, &why);
        if (!base) return;  // the base file's own problem, which btf_base_problem reports
        // Split form: type numbers continue after the base's last type,
        // string offsets after the base's string table.
        uint32_t last_type = base->types + mine->types;
        for (auto [idx, ref] : mine->refs)
            if (ref > last_type) {
                add(s->name, 24, "BTF type " + std::to_string(base->types + idx) + " refers to type " + std::to_string(ref) +
                                     ", beyond the " + std::to_string(last_type) + " types of the host base and the module");
                return;
            }
        for (auto [idx, name] : mine->names)
            if (name >= base->str_len + mine->str_len) {
                add(s->name, 24, "BTF type " + std::to_string(base->types + idx) + " has a name outside the host base's and the module's strings");
                return;
            }
    }

    void load_rules() {
        load_context ctx{opt_.vermagic, nullptr};
        if (opt_.host_exports) {
            std::set<std::string> own;
            for (auto& e : ksymtab_names(f_)) own.insert(e.name);
            auto dep = opt_.module_exports.find(depends_);
            const std::set<std::string>* dep_exports = dep == opt_.module_exports.end() ? nullptr : &dep->second;
            ctx.exporter = [this, own, dep_exports](const std::string& n) -> std::optional<std::string> {
                if (opt_.host_exports->count(n)) return std::string("the host");
                if (dep_exports) return dep_exports->count(n) ? std::optional("module " + depends_) : std::nullopt;
                if (own.count(n)) return std::nullopt;
                if (!depends_.empty()) return "module " + depends_;  // bound to the declared dependency
                return std::nullopt;
            };
        }
        for (auto& x : check_load_rules(f_, ctx)) {
            // Undefined symbols are reported by symbols() already, and an export
            // of the host is only a clash when the module defines it.
            if (x.message.find("has no export") != std::string::npos) continue;
            out_.push_back({x.section, x.offset, "loader refuses: " + x.message});
        }
    }

    const file& f_;
    const options& opt_;
    std::vector<finding> out_;
    std::string depends_;
    std::vector<std::string> unchecked_imports_;  // imports left to a dependency whose exports are unknown
};

}  // namespace

std::vector<finding> check_module(std::span<const uint8_t> bytes, const options& opt) {
    file f(bytes);
    // The checker lives only for this expression. The findings own their strings, so they remain
    // valid after f is gone.
    return checker(f, opt).run();
}

std::optional<std::set<std::string>> parse_names(std::string_view text, std::string* why) {
    std::set<std::string> names;
    std::istringstream in{std::string(text)};
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        std::istringstream ls(line);
        std::string n;
        if (!(ls >> n)) continue;
        const bool symbol_name = std::all_of(n.begin(), n.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; }) &&
                                 !std::isdigit(static_cast<unsigned char>(n[0]));
        if (!symbol_name) {
            *why = "line " + std::to_string(number) + ": '" + n + "' is not a symbol name";
            return std::nullopt;
        }
        names.insert(n);
    }
    if (names.empty()) {
        *why = "names no export";
        return std::nullopt;
    }
    return names;
}

std::set<std::string> read_names(std::istream& in) {
    std::string why;
    return parse_names(std::string(std::istreambuf_iterator<char>(in), {}), &why).value_or(std::set<std::string>{});
}

std::optional<std::string> btf_base_problem(std::span<const uint8_t> base) {
    std::string why;
    if (checker::walk_btf(base, &why)) return std::nullopt;
    return why;
}

std::string depends_of(std::span<const uint8_t> bytes) {
    file f(bytes);
    return f.ok() ? modinfo_value(modinfo_strings(f), "depends").value_or("") : "";
}

std::optional<module_exports> read_module_exports(std::span<const uint8_t> bytes, std::string* why) {
    file f(bytes);
    if (!f.ok()) {
        *why = f.error();
        return std::nullopt;
    }
    auto name = modinfo_value(modinfo_strings(f), "name");
    if (!name || name->empty()) {
        *why = "no module name in .modinfo";
        return std::nullopt;
    }
    module_exports m{*name, {}};
    for (auto& e : ksymtab_names(f)) {
        if (!e.error.empty()) {
            *why = "section __ksymtab, offset " + hex(e.entry_offset) + ": " + e.error;
            return std::nullopt;
        }
        m.names.insert(e.name);
    }
    return m;
}

std::string format_finding(const std::string& path, const finding& f) {
    if (f.section.empty()) return path + ": " + f.message;
    return path + ": section " + f.section + ", offset " + hex(f.offset) + ": " + f.message;
}

}  // namespace tavro::modcheck
