// The module checker against the fixture module and a table of deliberately
// broken copies of it: each complaint is shown by one edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "include/tavro/module.h"
#include "tests/common/elf_edit.h"
#include "tools/modcheck/modcheck.h"

using tavro::test::elf_edit;
using namespace tavro::modcheck;

namespace {

// The settings that the fixture is built to satisfy. Each call reads the host files again and
// returns a fresh object, so a test may change its copy, as the one that empties the BTF base
// does.
options host_options() {
    std::ifstream in(HOST_EXPORTS_FILE);
    // The values are matched to the fields by position, so their order follows the declaration of
    // options. The closing nullopt means that no export declaration is given. An empty list is
    // different: it declares that the module exports nothing, and then any export section is a
    // finding.
    return options{TAVRO_VERMAGIC, read_names(in), tavro::test::read_bytes(HOST_BTF_FILE), std::nullopt};
}

// Joins the findings into one text, a line for each, so that a test can search it for a complaint
// and print it whole on failure. The file name is a fixed one, so expected texts start at the
// section or later. No findings give an empty string.
std::string all_findings(const std::vector<finding>& fs) {
    std::string s;
    for (auto& f : fs) s += format_finding("m.ko", f) + "\n";
    return s;
}

// Rewrites the type of the first relocation of `type` in section `rela`.
void retype_reloc(elf_edit& e, const std::string& rela, uint32_t from, uint32_t to) {
    // The offset is a place in the file, not an address, so the loop below can read the entries
    // directly with get and put.
    uint64_t off = e.offset_of(rela), size = e.size_of(rela);
    // A 64-bit relocation entry with addend has 24 bytes: the place to patch at 0, the type at 8,
    // the symbol index at 12 and the addend at 16.
    for (uint64_t p = off; p < off + size; p += 24)
        if (e.get<uint32_t>(p + 8) == from) {
            // Only the type changes; place, symbol and addend stay. In .rela.text, 283 to 282
            // turns the first R_AARCH64_CALL26 into an R_AARCH64_JUMP26 with the same target,
            // which is the tail call that the jump26 case wants reported.
            e.put<uint32_t>(p + 8, to);
            return;
        }
    // Without this, a fixture that no longer has such a relocation would be checked unedited, and
    // the failure would look like a fault of the checker. The exception fails the test with the
    // true cause.
    throw std::runtime_error("no relocation of that type");
}
// Replaces the first instruction word `from` in a section.
void replace_word(elf_edit& e, const std::string& sect, uint32_t from, uint32_t to) {
    // The section must have bytes in the file, since its offset and size are used to walk the file
    // itself.
    uint64_t off = e.offset_of(sect), size = e.size_of(sect);
    // AArch64 instructions are four bytes long and aligned, so stepping by four compares whole
    // instructions and never the end of one joined to the start of the next.
    for (uint64_t p = off; p < off + size; p += 4)
        if (e.get<uint32_t>(p) == from) {
            // Later copies of the word stay as they are. One changed function is enough for a
            // complaint, and the rest of the section keeps its valid form.
            e.put<uint32_t>(p, to);
            return;
        }
    // Reached when the section holds no such word, for instance after the fixture was built with
    // other instructions; the test then fails here and not on a missing complaint.
    throw std::runtime_error("word not found");
}
// Gives the first symbol named `name` a new section index.
void set_symbol_shndx(elf_edit& e, const std::string& name, uint16_t shndx) {
    // A 64-bit symbol entry has 24 bytes: the name's offset in .strtab at 0, binding and type at
    // 4, section index at 6, value at 8 and size at 16. A table of 240 bytes therefore holds ten
    // entries.
    uint64_t st = e.offset_of(".symtab"), n = e.size_of(".symtab") / 24, strs = e.offset_of(".strtab");
    // Entry 0 is the reserved null symbol of every ELF symbol table, so the search starts at 1.
    for (uint64_t i = 1; i < n; ++i) {
        uint64_t p = st + 24 * i;
        // The first four bytes of the entry lead to a NUL-terminated name in .strtab. The whole
        // name is compared, so fixture_add does not match a longer name that starts with it.
        if (name == reinterpret_cast<const char*>(e.bytes().data() + strs + e.get<uint32_t>(p))) {
            // The index is 16 bits wide. The cases use 0 to make a symbol undefined, 0xfff2 to
            // make it a common symbol, and the index of .comment to place it in a section that is
            // not loaded.
            e.put<uint16_t>(p + 6, shndx);
            return;
        }
    }
    // A renamed symbol in the fixture shows up here by name instead of as an edit that did
    // nothing.
    throw std::runtime_error("no symbol " + name);
}

// The fixture's declaration, as its build passes it.
const std::vector<std::string> fixture_exports = {"fixture_add", "fixture_counter:1", "fixture_check_rel",
                                                  "fixture_read_level"};

// The ground for the tables below: as the unedited fixture gives no finding, a complaint about a
// changed copy or a changed declaration comes from that change.
TEST(modcheck, fixture_module_passes) {
    auto bytes = tavro::test::read_bytes(FIXTURE_KO);
    options o = host_options();
    // Switches on the comparison with the declaration, which host_options leaves out, so names,
    // order and flag bytes must agree too.
    o.exports = fixture_exports;
    auto fs = check_module(bytes, o);
    EXPECT_TRUE(fs.empty()) << all_findings(fs);
}

// One declaration that does not fit the unedited fixture, with the complaint it must cause. Here
// the options vary and the file stays the same; in broken_case it is the other way round.
struct declared_case {
    const char* name;
    // Each entry is a name, or a name, a colon and its flag byte; without a flag the byte is 0.
    // The order of the entries counts, because it is compared with the order of the strings in the
    // module.
    std::vector<std::string> declared;
    const char* complaint;
};
// GoogleTest finds this function through the argument's type, so it must stay in the same
// namespace as the struct. Without it, a failure would show the raw bytes of the struct.
void PrintTo(const declared_case& c, std::ostream* os) { *os << c.name; }

// Two orders meet here. __ksymtab_strings follows the declaration, while __ksymtab and __kflagstab
// are sorted by name. So fixture_counter is declared second, but its flag is the third byte, after
// those of fixture_add and fixture_check_rel, and flag_byte_dropped expects offset 0x2. In
// export_missing both lists are printed sorted, which puts fixture_more before fixture_read_level.
const declared_case declared_cases[] = {
    {.name = "string_order", .declared = {"fixture_counter:1", "fixture_add", "fixture_check_rel", "fixture_read_level"},
     .complaint = "section __ksymtab_strings, offset 0x0: names in the order fixture_add, fixture_counter, "
                  "fixture_check_rel, fixture_read_level; declared order fixture_counter, fixture_add, "
                  "fixture_check_rel, fixture_read_level"},
    {.name = "flag_byte", .declared = {"fixture_add:1", "fixture_counter:1", "fixture_check_rel", "fixture_read_level"},
     .complaint = "section __kflagstab, offset 0x0: flag byte of fixture_add is 0, declared 1"},
    {.name = "flag_byte_dropped", .declared = {"fixture_add", "fixture_counter", "fixture_check_rel", "fixture_read_level"},
     .complaint = "section __kflagstab, offset 0x2: flag byte of fixture_counter is 1, declared 0"},
    {.name = "export_missing", .declared = {"fixture_add", "fixture_counter:1", "fixture_check_rel", "fixture_read_level", "fixture_more"},
     .complaint = "section __ksymtab, offset 0x0: exports fixture_add, fixture_check_rel, fixture_counter, "
                  "fixture_read_level; the module declares fixture_add, fixture_check_rel, fixture_counter, "
                  "fixture_more, fixture_read_level"},
    {.name = "none_declared", .declared = {}, .complaint = "section __ksymtab_strings, offset 0x0: export section in a module that declares no exports"},
};

// Needs no set-up of its own; it only ties the parameter type to the tests below.
class modcheck_declared : public ::testing::TestWithParam<declared_case> {};

TEST_P(modcheck_declared, holds_the_export_table_to_the_declaration) {
    options o = host_options();
    // Assigning even an empty list fills the optional, so the none_declared case really declares
    // that there are no exports and does not skip the comparison.
    o.exports = GetParam().declared;
    std::string text = all_findings(check_module(tavro::test::read_bytes(FIXTURE_KO), o));
    // Other findings may stand beside the expected one: a declaration can be wrong in more than
    // one way, and just the named complaint is required.
    EXPECT_NE(text.find(GetParam().complaint), std::string::npos) << text;
}

// The case name becomes the end of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(modcheck, modcheck_declared, ::testing::ValuesIn(declared_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The export column of the module table: every module with exports, its
// exports in declaration order with their flag bytes; all others have none.
struct export_row {
    // Compared with the file name without its .ko ending, so it must be spelt as the file is.
    const char* module;
    // Written as in declared_case, in declaration order, with a colon and the flag byte where that
    // is not 0.
    std::vector<std::string> exports;
};
// A module that gains, loses or reorders an export needs its row changed here. A row whose module
// has no file is never looked at, so it raises no failure by itself.
const export_row export_rows[] = {
    {.module = "6421", .exports = {"ei_open", "ei_close", "ei_start_xmit", "ei_get_stats", "ei_set_multicast_list",
                                   "ei_tx_timeout", "ei_interrupt", "ei_poll", "ei_netdev_ops", "__alloc_ei_netdev",
                                   "NS6421_init"}},
    {.module = "core", .exports = {"c2port_device_register", "c2port_device_unregister"}},
    {.module = "oxa_scmi_em", .exports = {"oxa_scmi_register_em:1"}},
    {.module = "oxa_dsp", .exports = {"oxa_dsp_ipc_send:1", "oxa_dsp_request_mbox", "oxa_dsp_free_mbox"}},
};

// Runs the checker over the built modules with the strictest options: version magic, host exports,
// host BTF and a declaration for each file. EXPECT is used for the findings, so one bad module
// does not hide the results of the others.
TEST(modcheck, shipped_modules_hold_to_their_export_rows) {
    // Counts the module files seen, for the check at the end.
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(TAVRO_OUT "/modules")) {
        // The folder may hold other files; they are neither checked nor counted.
        if (entry.path().extension() != ".ko") continue;
        ++files;
        std::string module = entry.path().stem().string();
        options o = host_options();
        // Starts from an empty declaration, not from nullopt, so a module without a row fails as
        // soon as it exports something. Leaving the field unset would let a new export pass
        // unnoticed.
        o.exports = std::vector<std::string>{};
        // A matching row replaces the empty declaration made above, so this must come after it.
        for (auto& row : export_rows)
            if (module == row.module) o.exports = row.exports;
        const auto bytes = tavro::test::read_bytes(entry.path().string());
        // A module that depends on another binds its imports to that one's
        // exports too: the test stand-in of the pin-control core here.
        if (const std::string dep = depends_of(bytes); !dep.empty()) {
            // Filled in by read_module_exports with the reason for a failure, which the assertion
            // below prints.
            std::string why;
            // The text from depends_of is used as one file name, so the folder needs a .ko file
            // with exactly that name.
            auto m = read_module_exports(tavro::test::read_bytes(PINS_MODULES_DIR "/" + dep + ".ko"), &why);
            // Must be ASSERT: the next line reads through the result, which is empty when the file
            // could not be used. It ends the whole test, so the remaining modules are not checked
            // in that run.
            ASSERT_TRUE(m) << why;
            // The key is the name that the dependency's own file gives, not the name the lookup
            // started from. If the two differ, the imports stay unresolved and show up as
            // findings.
            o.module_exports[m->name] = m->names;
        }
        auto fs = check_module(bytes, o);
        EXPECT_TRUE(fs.empty()) << module << ":\n" << all_findings(fs);
    }
    // Keeps the loop from passing on an empty or half-built folder, where there would be nothing
    // to complain about. Adding or removing a module means changing this number.
    EXPECT_EQ(files, 25u);
}

// The tables search for parts of this format, so a change of wording here breaks many of their
// expected texts at once.
TEST(modcheck, messages_name_file_section_and_offset) {
    // Offsets are printed in hex with 0x in front, so the decimal offset 28 would appear as 0x1c.
    EXPECT_EQ(format_finding("a.ko", {".text", 0x1c, "broken"}), "a.ko: section .text, offset 0x1c: broken");
    // An empty section name stands for a finding about the file as a whole; section and offset are
    // then left out, even though the offset field still holds a number.
    EXPECT_EQ(format_finding("a.ko", {"", 0, "broken"}), "a.ko: broken");
}

// A module's BTF continues the numbering of the host's types, so the same module bytes are right
// with one base and wrong with another. The base is changed here and the module stays whole.
TEST(modcheck, btf_fits_only_the_host_base_it_was_made_against) {
    auto bytes = tavro::test::read_bytes(FIXTURE_KO);
    // A private copy of the options, so emptying its base does not touch other tests.
    options o = host_options();
    // A base with no types: the module's type numbers run past it.
    std::vector<uint8_t>& base = *o.btf_base;
    uint32_t zero = 0;
    // Bytes 12 to 15 of a BTF header hold the length of the type section. Setting them to 0 leaves
    // the header well formed and the strings in place, so the base is still accepted as BTF but
    // defines no types.
    std::memcpy(base.data() + 12, &zero, 4);
    std::string text = all_findings(check_module(bytes, o));
    // The BTF header is 24 bytes long, which is 0x18, so the complaint falls on the module's first
    // type record.
    EXPECT_NE(text.find("section .BTF, offset 0x18: BTF type"), std::string::npos) << text;
    EXPECT_NE(text.find("beyond the"), std::string::npos) << text;
}

TEST(modcheck, missing_btf_is_reported) {
    elf_edit e(tavro::test::read_bytes(FIXTURE_KO));
    // The length of 5 keeps the closing NUL in both strings; without it, a literal ends at its
    // first NUL. The NUL limits the match to a name that ends in .BTF and leaves longer names
    // alone.
    e.replace_in(".shstrtab", std::string(".BTF\0", 5), std::string(".BTX\0", 5));
    std::string text = all_findings(check_module(e.bytes(), host_options()));
    // The bytes of the section are all still there under another name, so the checker must go by
    // the name and report the absence instead of passing over it.
    EXPECT_NE(text.find("section .BTF is missing"), std::string::npos) << text;
}

// One edit of the fixture and the complaint it must cause. To add a rule to the checker, add a row
// here that breaks just that rule.
struct broken_case {
    const char* name;
    // A plain function pointer, so the lambdas can capture nothing and get all they need from the
    // file they edit. They give relocation types by their AArch64 ELF numbers: 257 is ABS64, 260
    // PREL64, 261 PREL32, 275 ADR_PREL_PG_HI21, 282 JUMP26 and 283 CALL26.
    void (*edit)(elf_edit&);
    // A part of the text from all_findings. Offsets in it are in hex and count from the start of
    // the section: record_byte writes at 100 and expects 0x64, param_level writes at 26 and
    // expects 0x1a.
    const char* complaint;
};
// Prints the name, since the address of the edit function would tell a reader nothing.
void PrintTo(const broken_case& c, std::ostream* os) { *os << c.name; }

// Bare numbers are offsets in the ELF structures. In the file header, 16 is the type, 18 the
// machine, 20 the version, 24 the entry point, 48 the flags and 56 the count of program headers.
// In set_field they count from the section's header: 4 type, 8 flags, 32 size, 40 link, 44 info,
// 48 alignment, 56 entry size; the last argument is the width in bytes. Replacement strings are as
// long as what they replace, so no offset moves, and those with a NUL inside carry an explicit
// length.
const broken_case broken_cases[] = {
    {.name = "not_elf", .edit = [](elf_edit& e) { e.put<uint8_t>(0, 0); }, .complaint = "not an ELF file"},
    {.name = "ident_version", .edit = [](elf_edit& e) { e.put<uint8_t>(6, 2); }, .complaint = "ELF identification version 2"},
    {.name = "os_abi", .edit = [](elf_edit& e) { e.put<uint8_t>(7, 3); }, .complaint = "OS ABI 3"},
    {.name = "elf_flags", .edit = [](elf_edit& e) { e.put<uint32_t>(48, 1); }, .complaint = "ELF flags 0x1"},
    {.name = "entry", .edit = [](elf_edit& e) { e.put<uint64_t>(24, 0x40); }, .complaint = "entry point 0x40"},
    {.name = "machine", .edit = [](elf_edit& e) { e.put<uint16_t>(18, 62); }, .complaint = "loader refuses: wrong machine 62"},
    {.name = "type", .edit = [](elf_edit& e) { e.put<uint16_t>(16, 3); }, .complaint = "loader refuses: not a relocatable object"},
    {.name = "section_type", .edit = [](elf_edit& e) { e.set_field(".modinfo", 4, 7, 4); }, .complaint = "section .modinfo, offset 0x0: section type 7, expected 1"},
    {.name = "section_flags", .edit = [](elf_edit& e) { e.set_field(".text", 8, 3, 8); }, .complaint = "section .text, offset 0x0: section flags 0x3, expected 0x6"},
    {.name = "section_alignment", .edit = [](elf_edit& e) { e.set_field(".data", 48, 1, 8); }, .complaint = "section .data, offset 0x0: section alignment 1, expected 8"},
    {.name = "entry_size", .edit = [](elf_edit& e) { e.set_field("__ksymtab_strings", 56, 0, 8); }, .complaint = "entry size 0, expected 1"},
    {.name = "section_order", .edit = [](elf_edit& e) { e.rename_like("__ksymtab", ".rodata"); }, .complaint = "section .rodata, offset 0x0: section appears more than once"},
    {.name = "unexpected_section", .edit = [](elf_edit& e) { e.replace_in(".shstrtab", ".comment", ".commenX"); }, .complaint = "section .commenX, offset 0x0: unexpected section"},
    {.name = "missing_section", .edit = [](elf_edit& e) { e.replace_in(".shstrtab", ".note.Tavro", ".note.Tavrx"); }, .complaint = "section .note.Tavro is missing"},
    {.name = "rela_placement", .edit = [](elf_edit& e) { e.set_field(".rela.text", 44, e.section(".init.text"), 4); }, .complaint = "section .rela.text, offset 0x0: relocation section is not placed right behind .init.text"},
    {.name = "rela_link", .edit = [](elf_edit& e) { e.set_field(".rela.data", 40, 1, 4); }, .complaint = "section .rela.data, offset 0x0: loader refuses: relocation section is linked to section 1, not to the symbol table"},
    {.name = "rel_kind", .edit = [](elf_edit& e) { e.set_field(".rela.data", 4, 9, 4); }, .complaint = "loader refuses: REL relocation section"},
    {.name = "jump26", .edit = [](elf_edit& e) { retype_reloc(e, ".rela.text", 283, 282); }, .complaint = "R_AARCH64_JUMP26 (tail call)"},
    {.name = "unknown_reloc", .edit = [](elf_edit& e) { retype_reloc(e, ".rela.data", 257, 999); }, .complaint = "loader refuses: unsupported relocation type 999"},
    {.name = "abs64_in_code", .edit = [](elf_edit& e) { retype_reloc(e, ".rela.text", 283, 257); }, .complaint = "R_AARCH64_ABS64 in code"},
    {.name = "common_symbol", .edit = [](elf_edit& e) { set_symbol_shndx(e, "fixture_level", 0xfff2); }, .complaint = "common symbol fixture_level"},
    {.name = "unknown_import", .edit = [](elf_edit& e) { e.replace_in(".strtab", std::string("_dev_info\0", 10), std::string("_dev_infx\0", 10)); }, .complaint = "undefined symbol _dev_infx is not a host export"},
    {.name = "nameless_symbol", .edit = [](elf_edit& e) {
         // Walks the symbol table by hand because any function will do, so no name is needed to
         // look it up.
         uint64_t st = e.offset_of(".symtab"), n = e.size_of(".symtab") / 24;
         for (uint64_t i = 1; i < n; ++i)
             if ((e.get<uint8_t>(st + 24 * i + 4) & 0xf) == 2) {  // first function
                 // Name offset 0 points to the empty string at the start of .strtab. The symbol
                 // keeps its function type, so it is reported, unlike section symbols, which may
                 // have no name.
                 e.put<uint32_t>(st + 24 * i, 0);
                 // Stops after one symbol. If no function were found, nothing would be thrown, but
                 // the file would stay whole and the expected complaint would be absent, so the
                 // case would still fail.
                 return;
             }
     }, .complaint = "function or data object without a name"},
    {.name = "record_byte", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of(".gnu.linkonce.this_module") + 100, 1); }, .complaint = "section .gnu.linkonce.this_module, offset 0x64: loader refuses: byte should be zero in the file"},
    {.name = "record_name", .edit = [](elf_edit& e) { e.replace_in(".gnu.linkonce.this_module", "fixture", "fixturf"); }, .complaint = "module name 'fixturf' differs from .modinfo name 'fixture'"},
    {.name = "record_size", .edit = [](elf_edit& e) { e.set_field(".gnu.linkonce.this_module", 32, 1024, 8); }, .complaint = "loader refuses: module record is 1024 bytes"},
    {.name = "init_pointer", .edit = [](elf_edit& e) { retype_reloc(e, ".rela.init.data", 257, 260); }, .complaint = "section .init.data, offset 0x0: should hold one pointer to init_module"},
    {.name = "export_order", .edit = [](elf_edit& e) { e.replace_in("__ksymtab_strings", "fixture_add", "zixture_add"); }, .complaint = "is out of order (sorted by name)"},
    {.name = "export_field", .edit = [](elf_edit& e) { retype_reloc(e, ".rela__ksymtab", 261, 260); }, .complaint = "export field is not an R_AARCH64_PREL32 relocation"},
    {.name = "export_flags", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of("__kflagstab"), 4); }, .complaint = "flag byte 0x4 has unknown bits"},
    {.name = "export_clash", .edit = [](elf_edit& e) { e.replace_in("__ksymtab_strings", std::string("fixture_add"), std::string("_printk\0add", 11)); }, .complaint = "loader refuses: export _printk clashes with an export of the host"},
    {.name = "export_twice", .edit = [](elf_edit& e) { e.replace_in("__ksymtab_strings", std::string("fixture_read_level"), std::string("fixture_add\0level", 18)); }, .complaint = "loader refuses: export fixture_add appears twice"},
    {.name = "modinfo_missing", .edit = [](elf_edit& e) { e.rename_like(".modinfo", ".rodata"); }, .complaint = "loader refuses: no .modinfo section"},
    {.name = "modinfo_duplicate", .edit = [](elf_edit& e) { e.rename_like(".comment", ".modinfo"); }, .complaint = "loader refuses: more than one .modinfo section"},
    {.name = "modinfo_key_order", .edit = [](elf_edit& e) { e.replace_in(".modinfo", "depends=", "dependz="); }, .complaint = "generated key depends out of place"},
    {.name = "modinfo_intree", .edit = [](elf_edit& e) { e.replace_in(".modinfo", "intree=Y", "intree=N"); }, .complaint = "intree should be Y"},
    {.name = "modinfo_alias", .edit = [](elf_edit& e) { e.replace_in(".modinfo", "fixture-bC*", "fixture-cC*"); }, .complaint = "expected generated alias 'alias=of:N*T*Ctavro,fixture-bC*'"},
    {.name = "modinfo_no_name", .edit = [](elf_edit& e) { e.replace_in(".modinfo", "name=fixture", "nome=fixture"); }, .complaint = "loader refuses: no \"name\" key in .modinfo"},
    {.name = "vermagic", .edit = [](elf_edit& e) { e.replace_in(".modinfo", "6.6.0-tavro-host", "6.6.1-tavro-host"); }, .complaint = "loader refuses: version magic '6.6.1-tavro-host"},
    {.name = "param_level", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of("__param") + 26, 0); }, .complaint = "section __param, offset 0x1a: level should be -1"},
    {.name = "param_ops", .edit = [](elf_edit& e) { e.replace_in(".strtab", "param_ops_int", "param_ops_inx"); }, .complaint = "ops should point to the host's param_ops_int"},
    {.name = "param_strings", .edit = [](elf_edit& e) { e.replace_in(".modinfo", "parmtype=fixture_level:int", "parmtype=fixture_level:uin"); }, .complaint = "parameter fixture_level lacks its \"parm\" or \"parmtype\" string"},
    {.name = "debug_flags", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of("__dyndbg") + 35, 1); }, .complaint = "debug record flags should be 0 (printing off)"},
    {.name = "debug_key", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of("__dyndbg") + 40, 1); }, .complaint = "debug record key should start disabled"},
    {.name = "jump_key", .edit = [](elf_edit& e) { retype_reloc(e, ".rela__jump_table", 260, 257); }, .complaint = "key should be self-relative to the key of a debug record"},
    {.name = "jump_site", .edit = [](elf_edit& e) { retype_reloc(e, ".rela__jump_table", 261, 257); }, .complaint = "code and target should be R_AARCH64_PREL32"},
    {.name = "alt_lengths", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of(".altinstructions") + 10, 6); }, .complaint = "instruction lengths should be multiples of 4"},
    {.name = "abi_version", .edit = [](elf_edit& e) { e.put<uint8_t>(8, 1); }, .complaint = "ABI version 1, expected 0"},
    {.name = "program_headers", .edit = [](elf_edit& e) { e.put<uint16_t>(56, 1); }, .complaint = "program headers present"},
    {.name = "gpl_symtab", .edit = [](elf_edit& e) { e.replace_in(".shstrtab", std::string("__ksymtab\0", 10), std::string("__kcrctab\0", 10)); }, .complaint = "section __kcrctab, offset 0x0: export version checksums; module files carry none"},
    {.name = "rela_entry_size", .edit = [](elf_edit& e) { e.set_field(".rela.data", 56, 16, 8); }, .complaint = "section .rela.data, offset 0x0: loader refuses: relocation entry size 16, expected 24"},
    {.name = "rela_size", .edit = [](elf_edit& e) { e.set_field(".rela.data", 32, e.size_of(".rela.data") - 8, 8); }, .complaint = "is not a multiple of the 24-byte relocation entry"},
    // Sections without file bytes and of a huge size: reported, not walked.
    {.name = "text_without_file_bytes", .edit = [](elf_edit& e) { e.set_field(".text", 4, 8, 4); e.set_field(".text", 32, uint64_t{1} << 40, 8); }, .complaint = "section .text, offset 0x0: section type 8, expected 1"},
    {.name = "ksymtab_without_file_bytes", .edit = [](elf_edit& e) { e.set_field("__ksymtab", 4, 8, 4); e.set_field("__ksymtab", 32, uint64_t{1} << 40, 8); }, .complaint = "section __ksymtab, offset 0x0: section type 8, expected 1"},
    {.name = "jump_table_without_file_bytes", .edit = [](elf_edit& e) { e.set_field("__jump_table", 4, 8, 4); e.set_field("__jump_table", 32, uint64_t{1} << 40, 8); }, .complaint = "section __jump_table, offset 0x0: section type 8, expected 1"},
    // Symbol values near the top of the address range: no walk wraps around.
    {.name = "function_value_wraps", .edit = [](elf_edit& e) { e.put<uint64_t>(e.symbol("fixture_add") + 8, ~uint64_t{0} - 1); }, .complaint = "function fixture_add does not start on an 8-byte boundary"},
    {.name = "alias_table_value_wraps", .edit = [](elf_edit& e) { e.put<uint64_t>(e.symbol("__mod_device_table__kmod_fixture__of__fixture_of_match") + 8, ~uint64_t{0} - 199); }, .complaint = "__mod_device_table__kmod_fixture__of__fixture_of_match lies outside the bytes of its section"},
    {.name = "rela_target_missing", .edit = [](elf_edit& e) { e.set_field(".rela.data", 44, 0xffff, 4); }, .complaint = "section .rela.data, offset 0x0: loader refuses: relocation section targets section 65535, which does not exist"},
    {.name = "record_nobits", .edit = [](elf_edit& e) { e.set_field(".gnu.linkonce.this_module", 4, 8, 4); }, .complaint = "loader refuses: module record section has no file bytes (NOBITS)"},
    {.name = "alignment_not_power_of_two", .edit = [](elf_edit& e) { e.set_field(".data", 48, 24, 8); }, .complaint = "section .data, offset 0x0: loader refuses: section alignment 24 is not a power of two"},
    {.name = "symbol_in_unloaded_section", .edit = [](elf_edit& e) { set_symbol_shndx(e, "fixture_level", static_cast<uint16_t>(e.section(".comment"))); }, .complaint = "loader refuses: symbol fixture_level is in an unloaded section"},
    {.name = "gpl_only_exports", .edit = [](elf_edit& e) { e.replace_in(".shstrtab", std::string("__ksymtab_strings\0", 18), std::string("__ksymtab_gpl\0ngs\0", 18)); }, .complaint = "section __ksymtab_gpl, offset 0x0: GPL-only export table; module files carry none"},
    {.name = "gpl_only_checksums", .edit = [](elf_edit& e) { e.replace_in(".shstrtab", std::string("__ksymtab_strings\0", 18), std::string("__kcrctab_gpl\0ngs\0", 18)); }, .complaint = "section __kcrctab_gpl, offset 0x0: export version checksums; module files carry none"},
    {.name = "rela_info_link", .edit = [](elf_edit& e) { e.set_field(".rela.data", 8, 0, 8); }, .complaint = "relocation section lacks the info-link flag"},
    {.name = "rela_name", .edit = [](elf_edit& e) { e.rename_like(".rela.data", ".rela.text"); }, .complaint = "relocation section for .data should be named .rela.data"},
    {.name = "link_order", .edit = [](elf_edit& e) { e.set_field("__patchable_function_entries", 40, 0, 4); }, .complaint = "link-order section is not linked to .text"},
    {.name = "init_pair", .edit = [](elf_edit& e) { e.rename_like(".init.data", ".data"); }, .complaint = ".init.text and .init.data must come together"},
    {.name = "exit_without_init", .edit = [](elf_edit& e) { e.rename_like(".init.text", ".text"); }, .complaint = "module has an exit entry but no init entry"},
    {.name = "reloc_outside", .edit = [](elf_edit& e) { e.put<uint64_t>(e.reloc(".rela.data", 257), 0x100000); }, .complaint = "section .data, offset 0x100000: loader refuses: relocation outside its section"},
    {.name = "call_within_section", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela.text", 283) + 12, e.symbol_index("fixture_probe")); }, .complaint = "call to fixture_probe within its own section should be a plain branch"},
    {.name = "address_pair_outside_code", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela.data", 257) + 8, 275); }, .complaint = "R_AARCH64_ADR_PREL_PG_HI21 outside code"},
    {.name = "version_checksum", .edit = [](elf_edit& e) { e.replace_in(".strtab", std::string("\0fixture_last_name\0", 19), std::string("\0__crc_last_name_x\0", 19)); }, .complaint = "per-symbol version checksum __crc_last_name_x"},
    {.name = "this_module_local", .edit = [](elf_edit& e) { e.put<uint8_t>(e.symbol("__this_module") + 4, 0x01); }, .complaint = "__this_module must be a global object"},
    {.name = "init_module_local", .edit = [](elf_edit& e) { e.put<uint8_t>(e.symbol("init_module") + 4, 0x02); }, .complaint = "init_module must be a global function in .init.text"},
    {.name = "init_module_alone", .edit = [](elf_edit& e) { e.put<uint64_t>(e.symbol("init_module") + 16, 4); }, .complaint = "init_module is not a second name of a function"},
    {.name = "record_name_unterminated", .edit = [](elf_edit& e) { for (int i = 0; i < 56; ++i) e.put<uint8_t>(e.offset_of(".gnu.linkonce.this_module") + 24 + i, 'x'); }, .complaint = "module name is not NUL-terminated"},
    {.name = "record_init_field", .edit = [](elf_edit& e) { e.put<uint64_t>(e.reloc(".rela.gnu.linkonce.this_module", 0, 0x130), 0x138); }, .complaint = "offset 0x130: loader refuses: init field does not point to init_module"},
    {.name = "ksymtab_size", .edit = [](elf_edit& e) { e.set_field("__ksymtab", 32, 47, 8); }, .complaint = "size 47 is not a multiple of 12"},
    {.name = "export_undefined", .edit = [](elf_edit& e) { set_symbol_shndx(e, "fixture_read_level", 0); }, .complaint = "exported symbol fixture_read_level is not a defined global symbol"},
    {.name = "flag_count", .edit = [](elf_edit& e) { e.set_field("__kflagstab", 32, 3, 8); }, .complaint = "holds 3 flag bytes for 4 exports"},
    {.name = "namespace_string", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of("__ksymtab_strings") + 12, 'x'); }, .complaint = "expected a name followed by an empty namespace string"},
    {.name = "modinfo_empty_string", .edit = [](elf_edit& e) { e.replace_in(".modinfo", "license=GPL", std::string("license=GP\0", 11)); }, .complaint = "empty string (nothing may stand between the strings)"},
    {.name = "modinfo_no_key", .edit = [](elf_edit& e) { e.replace_in(".modinfo", "license=GPL", "licenseXGPL"); }, .complaint = "string 'licenseXGPL' has no key"},
    {.name = "modinfo_unterminated", .edit = [](elf_edit& e) { e.set_field(".modinfo", 32, e.size_of(".modinfo") - 1, 8); }, .complaint = "last string is not NUL-terminated"},
    {.name = "alias_table_global", .edit = [](elf_edit& e) { e.put<uint8_t>(e.symbol("__mod_device_table__kmod_fixture__of__fixture_of_match") + 4, 0x11); }, .complaint = "__mod_device_table__kmod_fixture__of__fixture_of_match should be a local object"},
    {.name = "signs_without_calls", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".text") + e.get<uint64_t>(e.symbol("fixture_read_level") + 8) + 8, 0xd503233f); }, .complaint = "function fixture_read_level calls nothing but signs its return address"},
    {.name = "gnu_stack", .edit = [](elf_edit& e) { e.set_field(".note.GNU-stack", 32, 1, 8); }, .complaint = "section .note.GNU-stack, offset 0x0: should be empty"},
    {.name = "param_pointer_bytes", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of("__param"), 1); }, .complaint = "section __param, offset 0x0: pointer field should be zero in the file"},
    {.name = "param_mod", .edit = [](elf_edit& e) { e.bump_addend(".rela__param", 0, 8, 8); }, .complaint = "mod should point to __this_module"},
    {.name = "param_arg", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela__param", 0, 32) + 8, 260); }, .complaint = "arg should point to the parameter's variable"},
    {.name = "debug_field", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela__dyndbg", 0, 0) + 8, 260); }, .complaint = "debug record field should be an R_AARCH64_ABS64 pointer"},
    {.name = "debug_class", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of("__dyndbg") + 34, 0); }, .complaint = "debug record class should be 63"},
    {.name = "debug_without_patch", .edit = [](elf_edit& e) { e.rename_like("__jump_table", ".data"); }, .complaint = "debug records without patch records"},
    {.name = "patch_without_debug", .edit = [](elf_edit& e) { e.rename_like("__dyndbg", ".data"); }, .complaint = "patch records without debug records"},
    {.name = "debug_site_not_nop", .edit = [](elf_edit& e) { e.bump_addend(".rela__jump_table", 0, 8, 0); }, .complaint = "debug site is not a NOP in the file"},
    {.name = "alt_offsets", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela.altinstructions", 261) + 8, 257); }, .complaint = "orig_offset and alt_offset should be R_AARCH64_PREL32 relocations"},
    {.name = "alt_callback", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela.altinstructions", 0, 4) + 12, e.symbol_index("fixture_add")); e.put<uint32_t>(e.reloc(".rela.altinstructions", 0, 16) + 12, e.symbol_index("fixture_add")); }, .complaint = "callback record should name a host patch routine"},
    {.name = "alt_length_mismatch", .edit = [](elf_edit& e) { uint64_t a = e.offset_of(".altinstructions"); uint64_t r = e.get<uint16_t>(a + 8) & 0x8000 ? a + 12 : a; e.put<uint8_t>(r + 10, 8); }, .complaint = "replacement length differs from the original"},
    {.name = "btf_kind", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of(".BTF") + 24 + 7, 0x1f); }, .complaint = "has unknown kind 31"},
    {.name = "btf_name", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".BTF") + 24, 0xffffff); }, .complaint = "has a name outside the host base's and the module's strings"},
    {.name = "elf_version", .edit = [](elf_edit& e) { e.put<uint32_t>(20, 2); }, .complaint = "ELF version 2, expected 1"},
    {.name = "kflagstab_missing", .edit = [](elf_edit& e) { e.rename_like("__kflagstab", ".rodata"); }, .complaint = "module with exports lacks __kflagstab"},
    {.name = "exit_pad", .edit = [](elf_edit& e) { uint64_t r = e.reloc(".rela__patchable_function_entries", 257); e.put<uint32_t>(r + 12, e.symbol_index("cleanup_module")); e.put<int64_t>(r + 16, 0); }, .complaint = "section .exit.text, offset 0x0: exit function fixture_exit must not carry a tracer pad"},
    {.name = "function_alignment", .edit = [](elf_edit& e) { uint64_t y = e.symbol("fixture_add"); e.put<uint64_t>(y + 8, e.get<uint64_t>(y + 8) + 4); }, .complaint = "function fixture_add does not start on an 8-byte boundary"},
    {.name = "undefined_local", .edit = [](elf_edit& e) { e.put<uint8_t>(e.symbol("_printk") + 4, 0x00); }, .complaint = "undefined local symbol _printk"},
    {.name = "debug_record_unpatched", .edit = [](elf_edit& e) { e.bump_addend(".rela__jump_table", 0, 56, 8); }, .complaint = "debug record has no patch record"},
    {.name = "tracer_pad", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".text"), 0xd503203f); }, .complaint = "lacks the tracer pad"},
    {.name = "tracer_pointer", .edit = [](elf_edit& e) {
         // The first entry of this relocation section is the pointer to one function's pad; its
         // addend lies 16 bytes in.
         uint64_t r = e.offset_of(".rela__patchable_function_entries");
         // Moves the pointer on by one instruction. The table still has as many pointers as
         // before, so a checker that only counted them would not notice; it has to compare each
         // address with the function's pad.
         e.put<int64_t>(r + 16, e.get<int64_t>(r + 16) + 4);
     }, .complaint = "has no pointer in __patchable_function_entries"},
    {.name = "no_paciasp", .edit = [](elf_edit& e) { replace_word(e, ".init.text", 0xd503233f, 0xd503201f); }, .complaint = "calls but does not sign its return address"},
    {.name = "no_autiasp", .edit = [](elf_edit& e) { replace_word(e, ".init.text", 0xd50323bf, 0xd503201f); }, .complaint = "returns without AUTIASP right before RET"},
    {.name = "property_note", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".note.gnu.property") + 24, 3); }, .complaint = "expected one AArch64 feature-1 AND property"},
    {.name = "build_id_note", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".note.gnu.build-id") + 4, 16); }, .complaint = "expected a GNU build-id note"},
    {.name = "tavro_note", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".note.Tavro") + 8, 0x102); }, .complaint = "expected the two Tavro notes"},
    {.name = "placeholder", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of(".plt"), 0x1f); }, .complaint = "section .plt, offset 0x0: placeholder should be one zero byte"},
    {.name = "btf_header", .edit = [](elf_edit& e) { e.replace_in(".shstrtab", ".comment", std::string(".BTF\0ent", 8)); }, .complaint = "not a BTF header"},
    {.name = "calls_without_relocations", .edit = [](elf_edit& e) { e.set_field(".rela.exit.text", 32, 0, 8); }, .complaint = "section .exit.text, offset 0x18: call without a relocation goes to offset 24, which is no function start"},
    {.name = "call_into_a_function", .edit = [](elf_edit& e) {
         // A plain call in the pad before fixture_add, to one word past its start.
         uint64_t text = e.offset_of(".text"), add = e.get<uint64_t>(e.symbol("fixture_add") + 8);
         // The word 0x94000003 is a BL whose distance is 3 instructions, or 12 bytes. Placed 8
         // bytes before fixture_add, it reaches 12 - 8 = 4 bytes past its start, which is inside
         // the function and not a start. In a relocatable file a symbol's value counts from its
         // section, so adding it to the file offset of .text gives the place in the file.
         e.put<uint32_t>(text + add - 8, 0x94000003);
     }, .complaint = "call without a relocation goes to offset"},
    {.name = "call_into_a_host_function", .edit = [](elf_edit& e) { e.bump_addend(".rela.exit.text", 283, 4); }, .complaint = "loader refuses: call to platform_driver_unregister with addend 4"},
    {.name = "btf_cut_short", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".BTF") + 12, 0x7fff0000); }, .complaint = "BTF type or string section lies outside .BTF"},
};

// Gives the table its own suite name, so its cases can be run apart from modcheck_declared.
class modcheck_broken : public ::testing::TestWithParam<broken_case> {};

TEST_P(modcheck_broken, reports_the_fault) {
    // Reads the fixture anew for each case, so no edit is carried into the next one and the cases
    // can run in any order or alone.
    elf_edit e(tavro::test::read_bytes(FIXTURE_KO));
    // Some edits store extreme numbers. function_value_wraps sets a symbol value of 2^64 - 2;
    // adding 8 to it would wrap round to 6, so a bounds check that adds first would accept it. The
    // rows without file bytes claim a size of 2^40, which must not lead to a walk of that length.
    GetParam().edit(e);
    // No export declaration is given here, so the edits of the export sections must be caught by
    // the rules for the module itself.
    auto fs = check_module(e.bytes(), host_options());
    std::string text = all_findings(fs);
    // One edit may set off several rules, so the whole text is searched and further findings are
    // allowed.
    EXPECT_NE(text.find(GetParam().complaint), std::string::npos) << text;
}

// With the name at the end, a single case can be picked by a filter, such as
// modcheck/modcheck_broken.reports_the_fault/vermagic.
INSTANTIATE_TEST_SUITE_P(modcheck, modcheck_broken, ::testing::ValuesIn(broken_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

namespace {

// Bad input gets findings, never a crash: every prefix of the file and a
// deterministic run of single-byte corruptions.
TEST(modcheck, truncated_and_corrupted_files_are_reported_safely) {
    // Stays unchanged; the cuts and the corruptions below are all made on copies.
    auto good = tavro::test::read_bytes(FIXTURE_KO);
    // Read once and used for all rounds, since reading the host files for each of them would only
    // cost time.
    options o = host_options();
    // Cuts at 0, 61, 122 and so on, short of the full length. As 61 is odd, the cuts fall on every
    // remainder modulo 8, so they end inside fields and entries as well as between them.
    for (size_t n = 0; n < good.size(); n += 61) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        // A shortened file must give at least one finding, and that includes the empty one at n =
        // 0.
        EXPECT_FALSE(check_module(cut, o).empty()) << "prefix of " << n << " bytes";
    }
    // A fixed start value makes each run produce the same corruptions, so a crash can be repeated.
    uint32_t seed = 12345;
    // Each call advances the seed and returns it. Unsigned arithmetic wraps at 2^32, which this
    // kind of generator relies on; a signed type would make the overflow undefined.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    // Odd rounds flip one bit and even rounds overwrite eight bytes, 750 of each.
    for (int i = 0; i < 1500; ++i) {
        // A fresh copy for each round, so the damage does not pile up and a failing round depends
        // on its own change alone.
        auto bad = good;
        // Taking 8 off the size keeps all eight bytes of the wide overwrite inside the file: the
        // largest start is size - 9, whose last byte is at size - 2. The file must be longer than
        // 8 bytes. The shift drops the lowest bits, which repeat after a few calls in such a
        // generator.
        size_t at = (next() >> 4) % (bad.size() - 8);
        if (i % 2)
            bad[at] ^= static_cast<uint8_t>(1u << (next() & 7));  // one bit
        else
            for (int k = 0; k < 8; ++k) bad[at + k] = static_cast<uint8_t>(next() >> 16);  // a whole field
        (void)check_module(bad, o);  // must end without crashing or reading out of bounds
    }
}

}  // namespace
