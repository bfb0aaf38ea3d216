// The module checker against the fixture module and a table of deliberately
// broken copies of it: each complaint is shown by one edit.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "include/tavro/module.h"
#include "tests/common/elf_edit.h"
#include "tools/modcheck/modcheck.h"

using tavro::test::elf_edit;
using namespace tavro::modcheck;

namespace {

options host_options() {
    options o{TAVRO_VERMAGIC, std::set<std::string>{}, tavro::test::read_bytes(HOST_BTF_FILE)};
    std::ifstream in(HOST_EXPORTS_FILE);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string n;
        if (ls >> n) o.host_exports->insert(n);
    }
    return o;
}

std::string all_findings(const std::vector<finding>& fs) {
    std::string s;
    for (auto& f : fs) s += format_finding("m.ko", f) + "\n";
    return s;
}

// Rewrites the type of the first relocation of `type` in section `rela`.
void retype_reloc(elf_edit& e, const std::string& rela, uint32_t from, uint32_t to) {
    uint64_t off = e.offset_of(rela), size = e.size_of(rela);
    for (uint64_t p = off; p < off + size; p += 24)
        if (e.get<uint32_t>(p + 8) == from) {
            e.put<uint32_t>(p + 8, to);
            return;
        }
    throw std::runtime_error("no relocation of that type");
}
// Replaces the first instruction word `from` in a section.
void replace_word(elf_edit& e, const std::string& sect, uint32_t from, uint32_t to) {
    uint64_t off = e.offset_of(sect), size = e.size_of(sect);
    for (uint64_t p = off; p < off + size; p += 4)
        if (e.get<uint32_t>(p) == from) {
            e.put<uint32_t>(p, to);
            return;
        }
    throw std::runtime_error("word not found");
}
// Gives the first symbol named `name` a new section index.
void set_symbol_shndx(elf_edit& e, const std::string& name, uint16_t shndx) {
    uint64_t st = e.offset_of(".symtab"), n = e.size_of(".symtab") / 24, strs = e.offset_of(".strtab");
    for (uint64_t i = 1; i < n; ++i) {
        uint64_t p = st + 24 * i;
        if (name == reinterpret_cast<const char*>(e.bytes().data() + strs + e.get<uint32_t>(p))) {
            e.put<uint16_t>(p + 6, shndx);
            return;
        }
    }
    throw std::runtime_error("no symbol " + name);
}

TEST(modcheck, fixture_module_passes) {
    auto bytes = tavro::test::read_bytes(FIXTURE_KO);
    auto fs = check_module(bytes, host_options());
    EXPECT_TRUE(fs.empty()) << all_findings(fs);
}

TEST(modcheck, messages_name_file_section_and_offset) {
    EXPECT_EQ(format_finding("a.ko", {".text", 0x1c, "broken"}), "a.ko: section .text, offset 0x1c: broken");
    EXPECT_EQ(format_finding("a.ko", {"", 0, "broken"}), "a.ko: broken");
}

TEST(modcheck, btf_fits_only_the_host_base_it_was_made_against) {
    auto bytes = tavro::test::read_bytes(FIXTURE_KO);
    options o = host_options();
    // A base with no types: the module's type numbers run past it.
    std::vector<uint8_t>& base = *o.btf_base;
    uint32_t zero = 0;
    std::memcpy(base.data() + 12, &zero, 4);
    std::string text = all_findings(check_module(bytes, o));
    EXPECT_NE(text.find("section .BTF, offset 0x18: BTF type"), std::string::npos) << text;
    EXPECT_NE(text.find("beyond the"), std::string::npos) << text;
}

TEST(modcheck, missing_btf_is_reported) {
    elf_edit e(tavro::test::read_bytes(FIXTURE_KO));
    e.replace_in(".shstrtab", std::string(".BTF\0", 5), std::string(".BTX\0", 5));
    std::string text = all_findings(check_module(e.bytes(), host_options()));
    EXPECT_NE(text.find("section .BTF is missing"), std::string::npos) << text;
}

struct broken_case {
    const char* name;
    void (*edit)(elf_edit&);
    const char* complaint;
};
void PrintTo(const broken_case& c, std::ostream* os) { *os << c.name; }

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
    {.name = "rela_link", .edit = [](elf_edit& e) { e.set_field(".rela.data", 40, 1, 4); }, .complaint = "relocation section is not linked to .symtab"},
    {.name = "rel_kind", .edit = [](elf_edit& e) { e.set_field(".rela.data", 4, 9, 4); }, .complaint = "loader refuses: REL relocation section"},
    {.name = "jump26", .edit = [](elf_edit& e) { retype_reloc(e, ".rela.text", 283, 282); }, .complaint = "R_AARCH64_JUMP26 (tail call)"},
    {.name = "unknown_reloc", .edit = [](elf_edit& e) { retype_reloc(e, ".rela.data", 257, 999); }, .complaint = "relocation type 999 is not one a module may use"},
    {.name = "abs64_in_code", .edit = [](elf_edit& e) { retype_reloc(e, ".rela.text", 283, 257); }, .complaint = "R_AARCH64_ABS64 in code"},
    {.name = "common_symbol", .edit = [](elf_edit& e) { set_symbol_shndx(e, "fixture_level", 0xfff2); }, .complaint = "common symbol fixture_level"},
    {.name = "unknown_import", .edit = [](elf_edit& e) { e.replace_in(".strtab", std::string("_dev_info\0", 10), std::string("_dev_infx\0", 10)); }, .complaint = "undefined symbol _dev_infx is not a host export"},
    {.name = "nameless_symbol", .edit = [](elf_edit& e) {
         uint64_t st = e.offset_of(".symtab"), n = e.size_of(".symtab") / 24;
         for (uint64_t i = 1; i < n; ++i)
             if ((e.get<uint8_t>(st + 24 * i + 4) & 0xf) == 2) {  // first function
                 e.put<uint32_t>(st + 24 * i, 0);
                 return;
             }
     }, .complaint = "function or data object without a name"},
    {.name = "record_byte", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of(".gnu.linkonce.this_module") + 100, 1); }, .complaint = "section .gnu.linkonce.this_module, offset 0x64: byte should be zero in the file"},
    {.name = "record_name", .edit = [](elf_edit& e) { e.replace_in(".gnu.linkonce.this_module", "fixture", "fixturf"); }, .complaint = "module name 'fixturf' differs from .modinfo name 'fixture'"},
    {.name = "record_size", .edit = [](elf_edit& e) { e.set_field(".gnu.linkonce.this_module", 32, 1024, 8); }, .complaint = "loader refuses: module record is 1024 bytes"},
    {.name = "init_pointer", .edit = [](elf_edit& e) { retype_reloc(e, ".rela.init.data", 257, 260); }, .complaint = "section .init.data, offset 0x0: should hold one pointer to init_module"},
    {.name = "export_order", .edit = [](elf_edit& e) { e.replace_in("__ksymtab_strings", "fixture_add", "zixture_add"); }, .complaint = "is out of order (sorted by name)"},
    {.name = "export_field", .edit = [](elf_edit& e) { retype_reloc(e, ".rela__ksymtab", 261, 260); }, .complaint = "export field is not an R_AARCH64_PREL32 relocation"},
    {.name = "export_flags", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of("__kflagstab"), 4); }, .complaint = "flag byte 0x4 has unknown bits"},
    {.name = "export_clash", .edit = [](elf_edit& e) { e.replace_in("__ksymtab_strings", std::string("fixture_add"), std::string("_printk\0add", 11)); }, .complaint = "loader refuses: export _printk clashes with an export of the host"},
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
    {.name = "tracer_pad", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".text"), 0xd503203f); }, .complaint = "lacks the tracer pad"},
    {.name = "tracer_pointer", .edit = [](elf_edit& e) {
         uint64_t r = e.offset_of(".rela__patchable_function_entries");
         e.put<int64_t>(r + 16, e.get<int64_t>(r + 16) + 4);
     }, .complaint = "has no pointer in __patchable_function_entries"},
    {.name = "no_paciasp", .edit = [](elf_edit& e) { replace_word(e, ".init.text", 0xd503233f, 0xd503201f); }, .complaint = "calls but does not sign its return address"},
    {.name = "no_autiasp", .edit = [](elf_edit& e) { replace_word(e, ".init.text", 0xd50323bf, 0xd503201f); }, .complaint = "returns without AUTIASP right before RET"},
    {.name = "property_note", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".note.gnu.property") + 24, 3); }, .complaint = "expected one AArch64 feature-1 AND property"},
    {.name = "build_id_note", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".note.gnu.build-id") + 4, 16); }, .complaint = "expected a GNU build-id note"},
    {.name = "tavro_note", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".note.Tavro") + 8, 0x102); }, .complaint = "expected the two Tavro notes"},
    {.name = "placeholder", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of(".plt"), 0x1f); }, .complaint = "section .plt, offset 0x0: placeholder should be one zero byte"},
    {.name = "btf_header", .edit = [](elf_edit& e) { e.replace_in(".shstrtab", ".comment", std::string(".BTF\0ent", 8)); }, .complaint = "not a BTF header"},
    {.name = "btf_cut_short", .edit = [](elf_edit& e) { e.put<uint32_t>(e.offset_of(".BTF") + 12, 0x7fff0000); }, .complaint = "BTF type or string section lies outside .BTF"},
};

class modcheck_broken : public ::testing::TestWithParam<broken_case> {};

TEST_P(modcheck_broken, reports_the_fault) {
    elf_edit e(tavro::test::read_bytes(FIXTURE_KO));
    GetParam().edit(e);
    auto fs = check_module(e.bytes(), host_options());
    std::string text = all_findings(fs);
    EXPECT_NE(text.find(GetParam().complaint), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(modcheck, modcheck_broken, ::testing::ValuesIn(broken_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
