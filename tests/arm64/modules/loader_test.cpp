// End-to-end tests of the host stand-in with the fixture module: load, bind,
// run, debug sites, parameters, alternatives, emulated EL1 instructions,
// failure injection, every refusal rule of the loader and the front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "host/el1.h"
#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/registry.h"
#include "host/services.h"
#include "tests/arm64/modules/host_fixture.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using namespace tavro::host::test;
using tavro::test::elf_edit;
using tavro::test::read_bytes;

namespace {

TEST_F(host_fixture, fixture_loads_binds_runs_and_unloads) {
    bind_tree();
    loaded_module* m = load({"fixture_level=5"});
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(log_contains("fixture: init level 5"));
    // Relocations of every kind: self-relative data, address pairs, calls.
    EXPECT_EQ(call(export_of(m, "fixture_check_rel")), 0);
    EXPECT_EQ(call(export_of(m, "fixture_read_level")), 5);
    auto add = reinterpret_cast<long (*)(long, long)>(export_of(m, "fixture_add"));
    // The function keeps a running total: 2 + 3 gives 5, then 1 + 1 gives 7. The exported counter
    // read below is that same total, which shows that code and export refer to one variable.
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(add(1, 1), 7);
    EXPECT_EQ(*reinterpret_cast<long*>(export_of(m, "fixture_counter")), 7);
    // Exports are read back sorted, with their flag bytes.
    ASSERT_EQ(m->exports.size(), 4u);
    // In name order fixture_check_rel follows at index 1, so fixture_counter is at index 2.
    EXPECT_EQ(m->exports[0].name, "fixture_add");
    EXPECT_EQ(m->exports[2].name, "fixture_counter");
    EXPECT_EQ(m->exports[2].flags, 1);
    // Binding: the enabled nodes that match, not the disabled one.
    auto drivers = drivers_of(m->record);
    ASSERT_EQ(drivers.size(), 1u);
    std::vector<std::string> bound;
    for (auto& hd : platform_devices())
        if (hd->driver) bound.push_back(hd->dev_name);
    EXPECT_EQ(bound, (std::vector<std::string>{"1000.fixture", "2000.other"}));
    EXPECT_TRUE(log_contains("fixture 1000.fixture: bound as 1000.fixture"));
    // Level 6 is the kernel's informational level.
    EXPECT_EQ(log_lines().back().level, 6);
    // Emulated EL1 instructions: stack guard, per-CPU offset, DAIF masking.
    EXPECT_TRUE(has_event(el1_op::read_sp_el0));
    EXPECT_TRUE(has_event(el1_op::read_tpidr_el1));
    EXPECT_TRUE(has_event(el1_op::daif_set));
    EXPECT_TRUE(has_event(el1_op::write_daif));
    EXPECT_TRUE(has_event(el1_op::read_daif));
    EXPECT_TRUE(has_event(el1_op::ic_iallu));
    EXPECT_EQ(el1_daif(), 0u) << "interrupts unmasked again after the pulse";
    // The clock is virtual and was reset before the test, so an exact comparison is possible: 25
    // microseconds, no matter how long the test took.
    EXPECT_EQ(virtual_clock_ns(), 25000u);
    EXPECT_EQ(m->alternatives_applied, 1u) << "only the callback without VHE";
    // Unload: remove per bound device, then exit, nothing left registered.
    std::string msg;
    ASSERT_EQ(unload_module("fixture", &msg), 0) << msg;
    EXPECT_EQ(count_log(": removed"), 2u);
    EXPECT_TRUE(log_contains("fixture: exit"));
    EXPECT_TRUE(platform_drivers().empty());
    // The devices outlive the module, so each must have let go of its driver.
    for (auto& hd : platform_devices()) EXPECT_EQ(hd->driver, nullptr);
    EXPECT_EQ(find_module("fixture"), nullptr);
}

TEST_F(host_fixture, calls_beyond_branch_reach_go_through_veneers) {
    // Has to be set before loading, as the module's address is chosen then.
    set_placement_distance(0x20000000);  // 512 MiB: beyond the 128 MiB of a branch
    bind_tree();
    loaded_module* m = load({"fixture_level=2"});
    ASSERT_NE(m, nullptr);
    EXPECT_GT(m->veneers, 0u);
    // Any function of the host would do here; its address stands for where the host's code lies.
    auto host_code = reinterpret_cast<uintptr_t>(&load_module);
    // 0x8000000 is 128 MiB, the reach of a direct branch, so calls from the module to the host
    // cannot be encoded directly.
    EXPECT_GT(reinterpret_cast<uintptr_t>(m->base) - host_code, uintptr_t{0x8000000});
    // Init, probe and the relocation check all have to work at this distance, not just the load
    // itself.
    EXPECT_TRUE(log_contains("fixture: init level 2"));
    EXPECT_TRUE(log_contains("fixture 1000.fixture: bound as 1000.fixture"));
    EXPECT_EQ(call(export_of(m, "fixture_check_rel")), 0);
    ASSERT_EQ(unload_module("fixture", nullptr), 0);
    EXPECT_TRUE(log_contains("fixture: exit"));
}

TEST_F(host_fixture, alternative_replacement_applies_with_the_capability) {
    // The capability is set before loading because alternatives are patched into the code at load
    // time.
    set_cpucap(ARM64_HAS_VIRT_HOST_EXTN, true);
    loaded_module* m = load();
    ASSERT_NE(m, nullptr);
    // The callback counted in the test without the capability, plus the replacement. The replaced
    // code reads the per-CPU offset from the EL2 register, so the EL1 one must not be read at all.
    EXPECT_EQ(m->alternatives_applied, 2u);
    EXPECT_TRUE(has_event(el1_op::read_tpidr_el2));
    EXPECT_FALSE(has_event(el1_op::read_tpidr_el1));
}

TEST_F(host_fixture, debug_site_stays_off_until_enabled) {
    loaded_module* m = load();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->sites.size(), 1u);
    EXPECT_STREQ(m->sites[0].record->function, "fixture_probe");
    // This is the encoding of the A64 NOP, the state of a site that is off.
    EXPECT_EQ(*m->sites[0].code, 0xd503201fu);
    ASSERT_EQ(set_debug_site(*m, 0, true, DDEBUG_FLAG_PRINT | DDEBUG_FLAG_STACK), 0);
    // The top six bits of an A64 branch are 000101, which is 5; the other 26 bits hold the
    // distance and are not checked.
    EXPECT_EQ(*m->sites[0].code >> 26, 0x05u) << "the NOP became a branch";
    EXPECT_EQ(m->sites[0].record->key.enabled, 1);
    // The site is in the probe function, so the devices are added after it was enabled. With the
    // tree bound earlier, the probe would have run with the site still off.
    bind_tree();
    EXPECT_EQ(count_log("fixture 1000.fixture: fixture probe 1"), 1u);
    EXPECT_TRUE(log_contains("dump_stack"));
    // Switching off must restore the exact NOP, not just clear the enabled mark.
    ASSERT_EQ(set_debug_site(*m, 0, false), 0);
    EXPECT_EQ(*m->sites[0].code, 0xd503201fu);
    // The module has one site, so index 1 is out of range and has to be refused.
    EXPECT_NE(set_debug_site(*m, 1, true), 0);
}

// The counterpart of the test above: the same probe runs, but without its message.
TEST_F(host_fixture, debug_site_is_silent_by_default) {
    ASSERT_NE(load(), nullptr);
    bind_tree();
    EXPECT_FALSE(log_contains("fixture probe"));
}

TEST_F(host_fixture, parameters_are_checked_and_init_failure_unloads) {
    // A value that does not parse is refused before init runs, as is an unknown name below.
    auto bad = load_module(fixture(), {"fixture_level=abc"}, "fixture.ko");
    EXPECT_EQ(bad.error, -EINVAL);
    EXPECT_NE(bad.message.find("invalid value 'abc' for parameter 'fixture_level'"), std::string::npos);
    auto unknown = load_module(fixture(), {"no_such=1"}, "fixture.ko");
    EXPECT_NE(unknown.error, 0);
    EXPECT_NE(unknown.message.find("unknown parameter 'no_such'"), std::string::npos);
    // -1 is a valid number, so it passes the parser and is refused by the module's own init. The
    // loader returns that error, -22 for EINVAL, and takes the module out again.
    auto refused = load_module(fixture(), {"fixture_level=-1"}, "fixture.ko");
    EXPECT_EQ(refused.error, -EINVAL);
    EXPECT_NE(refused.message.find("init failed with error -22"), std::string::npos);
    EXPECT_TRUE(log_contains("fixture: level -1 refused"));
    EXPECT_EQ(find_module("fixture"), nullptr);
    EXPECT_FALSE(log_contains("fixture: init level"));
}

TEST_F(host_fixture, service_failures_reach_the_module) {
    bind_tree();
    // Arms the second allocation to fail. It falls in the probe of 2000.other, so 1000.fixture
    // still binds.
    fault_arm("devm_kmalloc", 2, -ENOMEM);
    // A failed probe leaves a device without a driver but does not fail the load.
    loaded_module* m = load();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(log_contains("probe with driver fixture failed with error -12"));
    // Searches for the entry itself, because its level is checked too; level 3 is the kernel's
    // error level.
    auto err = std::find_if(log_lines().begin(), log_lines().end(),
                            [](auto& l) { return l.text == "fixture 2000.other: no memory for the name"; });
    ASSERT_NE(err, log_lines().end());
    EXPECT_EQ(err->level, 3);
    size_t bound = 0;
    for (auto& hd : platform_devices()) bound += hd->driver != nullptr;
    EXPECT_EQ(bound, 1u);
    // The module has to go before the next load, which would otherwise be refused because the name
    // is taken.
    ASSERT_EQ(unload_module("fixture", nullptr), 0);

    // The first registration fails, so init fails with the same error, and the loader must pass on
    // -16, EBUSY, unchanged.
    fault_arm("__platform_driver_register", 1, -EBUSY);
    auto r = load_module(fixture(), {}, "fixture.ko");
    EXPECT_EQ(r.error, -EBUSY);
    EXPECT_NE(r.message.find("init failed with error -16"), std::string::npos);
}

TEST_F(host_fixture, deferred_probe_is_retried_after_another_binds) {
    bind_tree();
    // At this level a probe is put off and tried again once another device is bound. Both devices
    // end up bound, the delay is not logged as an error, and two bound lines show that neither was
    // bound twice.
    ASSERT_NE(load({"fixture_level=7"}), nullptr);
    size_t bound = 0;
    for (auto& hd : platform_devices()) bound += hd->driver != nullptr;
    EXPECT_EQ(bound, 2u);
    EXPECT_FALSE(log_contains("failed with error"));
    EXPECT_EQ(count_log(": bound as "), 2u);
}

TEST_F(host_fixture, unload_refusals) {
    std::string msg;
    EXPECT_NE(unload_module("fixture", &msg), 0);
    EXPECT_NE(msg.find("not loaded"), std::string::npos);
    ASSERT_NE(load(), nullptr);
    // The same name a second time is refused while the first copy stays loaded.
    auto again = load_module(fixture(), {}, "fixture.ko");
    EXPECT_NE(again.error, 0);
    EXPECT_NE(again.message.find("already loaded"), std::string::npos);
}

TEST_F(host_fixture, module_with_init_and_no_exit_stays_loaded) {
    loaded_module* m = load();
    ASSERT_NE(m, nullptr);
    auto exit_fn = m->record->exit;
    // Changes the loaded record in place. The pointer is kept and put back below, since the module
    // could not be unloaded without it and would outlive the test.
    m->record->exit = nullptr;  // as a module built with INIT only
    std::string msg;
    EXPECT_EQ(unload_module("fixture", &msg), -EBUSY);
    EXPECT_NE(msg.find("has an init entry and no exit entry"), std::string::npos) << msg;
    EXPECT_NE(find_module("fixture"), nullptr);
    m->record->exit = exit_fn;
    EXPECT_EQ(unload_module("fixture", &msg), 0) << msg;
}

// One way to break a valid file: edit changes the bytes, and message is a part of the error text
// the loader must then give.
struct refusal_case {
    const char* name;
    void (*edit)(elf_edit&);
    const char* message;
};
// GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
// dump the structure's bytes.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

const refusal_case refusal_cases[] = {
    {.name = "wrong_machine", .edit = [](elf_edit& e) { e.put<uint16_t>(18, 62); }, .message = "wrong machine 62"},
    {.name = "not_relocatable", .edit = [](elf_edit& e) { e.put<uint16_t>(16, 2); }, .message = "not a relocatable object"},
    {.name = "not_elf64", .edit = [](elf_edit& e) { e.put<uint8_t>(4, 1); }, .message = "not 64-bit little-endian"},
    {.name = "bad_section_headers", .edit = [](elf_edit& e) { e.put<uint64_t>(40, 0xffffff00); }, .message = "lies outside the file"},
    {.name = "missing_modinfo", .edit = [](elf_edit& e) { e.rename_like(".modinfo", ".comment"); }, .message = "no .modinfo section"},
    {.name = "duplicate_modinfo", .edit = [](elf_edit& e) { e.rename_like(".comment", ".modinfo"); }, .message = "more than one .modinfo"},
    {.name = "modinfo_without_name", .edit = [](elf_edit& e) { e.replace_in(".modinfo", "name=fixture", "nome=fixture"); }, .message = "no \"name\" key"},
    {.name = "missing_record", .edit = [](elf_edit& e) { e.rename_like(".gnu.linkonce.this_module", ".data"); }, .message = "no module record"},
    {.name = "duplicate_record", .edit = [](elf_edit& e) { e.rename_like(".data", ".gnu.linkonce.this_module"); }, .message = "more than one module record"},
    {.name = "record_size", .edit = [](elf_edit& e) { e.set_field(".gnu.linkonce.this_module", 32, 1272, 8); }, .message = "module record is 1272 bytes, expected 1280"},
    {.name = "record_not_allocated", .edit = [](elf_edit& e) { e.set_field(".gnu.linkonce.this_module", 8, 1, 8); }, .message = "not allocated"},
    {.name = "vermagic_mismatch", .edit = [](elf_edit& e) { e.replace_in(".modinfo", "6.6.0-tavro-host", "6.6.1-tavro-host"); }, .message = "version magic '6.6.1-tavro-host"},
    {.name = "rel_section", .edit = [](elf_edit& e) { e.set_field(".rela.text", 4, 9, 4); }, .message = "REL relocation section"},
    {.name = "export_clashes_with_host", .edit = [](elf_edit& e) { e.replace_in("__ksymtab_strings", std::string("fixture_add"), std::string("_printk\0add", 11)); }, .message = "export _printk clashes with an export of the host"},
    {.name = "huge_bss", .edit = [](elf_edit& e) { e.set_field(".bss", 32, uint64_t{1} << 40, 8); }, .message = "section .bss, offset 0x0: sections need more than the 67108864 bytes a module may take"},
    {.name = "relocation_target_out_of_range", .edit = [](elf_edit& e) { e.set_field(".rela.text", 44, 0xffff, 4); }, .message = "section .rela.text, offset 0x0: relocation section targets section 65535, which does not exist"},
    {.name = "relocation_target_null", .edit = [](elf_edit& e) { e.set_field(".rela.text", 44, 0, 4); }, .message = "section .rela.text, offset 0x0: relocation section targets section 0, which does not exist"},
    {.name = "relocation_symtab_link_out_of_range", .edit = [](elf_edit& e) { e.set_field(".rela.data", 40, 0xffff, 4); }, .message = "section .rela.data, offset 0x0: relocation section is linked to section 65535, not to the symbol table"},
    {.name = "relocation_entry_size", .edit = [](elf_edit& e) { e.set_field(".rela.data", 56, 16, 8); }, .message = "section .rela.data, offset 0x0: relocation entry size 16, expected 24"},
    {.name = "relocation_size_not_multiple", .edit = [](elf_edit& e) { e.set_field(".rela.data", 32, e.size_of(".rela.data") - 8, 8); }, .message = " is not a multiple of the 24-byte relocation entry"},
    {.name = "relocation_symbol_index", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela.data", 257) + 12, 0xfffff); }, .message = "section .rela.data, offset 0x0: entry at 0x"},
    {.name = "relocation_against_unloaded_section", .edit = [](elf_edit& e) { e.put<uint16_t>(e.symbol("fixture_level") + 6, static_cast<uint16_t>(e.section(".comment"))); }, .message = "symbol fixture_level is in an unloaded section"},
    {.name = "record_without_file_bytes", .edit = [](elf_edit& e) { e.set_field(".gnu.linkonce.this_module", 4, 8, 4); }, .message = "section .gnu.linkonce.this_module, offset 0x0: module record section has no file bytes (NOBITS)"},
    {.name = "allocated_inactive_header", .edit = [](elf_edit& e) { e.set_field(".data", 4, 0, 4); }, .message = "section .data, offset 0x0: allocated section with an inactive header (type 0)"},
    {.name = "alignment_not_power_of_two", .edit = [](elf_edit& e) { e.set_field(".data", 48, 24, 8); }, .message = "section .data, offset 0x0: section alignment 24 is not a power of two"},
    {.name = "weak_undefined_without_export", .edit = [](elf_edit& e) {
         e.replace_in(".strtab", std::string("_dev_info\0", 10), std::string("_dev_infx\0", 10));
         e.put<uint8_t>(e.symbol("_dev_infx") + 4, 0x20);  // STB_WEAK, STT_NOTYPE
     }, .message = "undefined weak symbol _dev_infx has no export"},
    {.name = "alternative_outside", .edit = [](elf_edit& e) { e.bump_addend(".rela.altinstructions", 0, 0x1000000, 0); }, .message = "record points outside the module"},
    {.name = "jump_entry_not_nop", .edit = [](elf_edit& e) { e.bump_addend(".rela__jump_table", 0, 0x1000000, 0); }, .message = "does not point to a NOP site"},
    {.name = "unsupported_relocation", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela.data", 257) + 8, 999); }, .message = "unsupported relocation type 999"},
    {.name = "relocation_outside_section", .edit = [](elf_edit& e) { e.put<uint64_t>(e.reloc(".rela.data", 257), 0x100000); }, .message = "relocation outside its section"},
    {.name = "ldst64_misaligned", .edit = [](elf_edit& e) { e.bump_addend(".rela.text", 286, 4); }, .message = "R_AARCH64_LDST64_ABS_LO12_NC alignment (8) out of range"},
    {.name = "ldst32_misaligned", .edit = [](elf_edit& e) { e.bump_addend(".rela.text", 285, 2); }, .message = "R_AARCH64_LDST32_ABS_LO12_NC alignment (4) out of range"},
    {.name = "prel32_out_of_range", .edit = [](elf_edit& e) { e.bump_addend(".rela__ksymtab", 261, int64_t{1} << 32); }, .message = "R_AARCH64_PREL32 displacement out of range"},
    {.name = "adrp_out_of_range", .edit = [](elf_edit& e) { e.bump_addend(".rela.text", 275, int64_t{1} << 33); }, .message = "R_AARCH64_ADR_PREL_PG_HI21 page displacement out of range"},
    {.name = "export_twice", .edit = [](elf_edit& e) { e.replace_in("__ksymtab_strings", std::string("fixture_read_level"), std::string("fixture_add\0level", 18)); }, .message = "export fixture_add appears twice"},
    {.name = "undefined_without_export", .edit = [](elf_edit& e) { e.replace_in(".strtab", std::string("_dev_info\0", 10), std::string("_dev_infx\0", 10)); }, .message = "undefined symbol _dev_infx has no export"},
    // Layouts that misdirect the loader itself.
    {.name = "record_relocation_against_exit_elsewhere", .edit = [](elf_edit& e) { e.put<uint64_t>(e.reloc(".rela.gnu.linkonce.this_module", 0, 0x4a8), 0x60); }, .message = "section .gnu.linkonce.this_module, offset 0x60: unexpected relocation against cleanup_module in the module record"},
    {.name = "record_exit_into_the_function", .edit = [](elf_edit& e) { e.bump_addend(".rela.gnu.linkonce.this_module", 0, 4, 0x4a8); }, .message = "offset 0x4a8: unexpected relocation against cleanup_module in the module record"},
    {.name = "record_init_field_unrelocated", .edit = [](elf_edit& e) { e.put<uint64_t>(e.reloc(".rela.gnu.linkonce.this_module", 0, 0x130), 0x138); }, .message = "offset 0x138: unexpected relocation against init_module in the module record"},
    {.name = "record_exit_without_init", .edit = [](elf_edit& e) {
         // The exit entry copied over the init one, the table cut to it.
         uint64_t init = e.reloc(".rela.gnu.linkonce.this_module", 0, 0x130), exit = e.reloc(".rela.gnu.linkonce.this_module", 0, 0x4a8);
         for (int i = 0; i < 24; ++i) e.put<uint8_t>(init + static_cast<unsigned>(i), e.get<uint8_t>(exit + static_cast<unsigned>(i)));
         e.set_field(".rela.gnu.linkonce.this_module", 32, 24, 8);
         e.replace_in(".strtab", std::string("\0init_module\0", 13), std::string("\0init_modulx\0", 13));
     }, .message = "module record has an exit entry and no init entry"},
    {.name = "record_host_field_set", .edit = [](elf_edit& e) { e.put<uint8_t>(e.offset_of(".gnu.linkonce.this_module") + 0x4a8, 1); e.set_field(".rela.gnu.linkonce.this_module", 32, 24, 8); }, .message = "offset 0x4a8: byte should be zero in the file"},
    {.name = "jump_table_not_allocated", .edit = [](elf_edit& e) { e.set_field("__jump_table", 8, 0, 8); }, .message = "section __jump_table, offset 0x0: section of records the loader reads is not allocated"},
    {.name = "debug_records_without_file_bytes", .edit = [](elf_edit& e) { e.set_field("__dyndbg", 4, 8, 4); }, .message = "section __dyndbg, offset 0x0: section of records the loader reads has no file bytes (NOBITS)"},
    {.name = "parameter_relocations_retyped", .edit = [](elf_edit& e) { e.set_field(".rela__param", 4, 1, 4); }, .message = "section .rela__param, offset 0x0: relocation section of type 1, not RELA (4)"},
    {.name = "parameter_ops_elsewhere", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela__param", 0, 16) + 12, e.symbol_index("_printk")); }, .message = "section __param, offset 0x10: ops should point to the host's param_ops_int"},
    {.name = "parameter_variable_in_code", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela__param", 0, 32) + 12, e.symbol_index("fixture_add")); }, .message = "section __param, offset 0x20: arg should point to the parameter's variable"},
    {.name = "parameter_name_unrelocated", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela__param", 0, 0) + 8, 261); }, .message = "section __param, offset 0x0: parameter name is not a relocated string"},
    {.name = "debug_format_unrelocated", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela__dyndbg", 0, 24) + 8, 260); }, .message = "section __dyndbg, offset 0x18: debug record field should be an R_AARCH64_ABS64 pointer to a string"},
    {.name = "export_value_unrelocated", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela__ksymtab", 0, 0) + 8, 277); }, .message = "section __ksymtab, offset 0x0: export field is not an R_AARCH64_PREL32 relocation"},
    {.name = "alternative_offset_unrelocated", .edit = [](elf_edit& e) { e.put<uint32_t>(e.reloc(".rela.altinstructions", 0, 0) + 8, 277); }, .message = "section .altinstructions, offset 0x0: orig_offset and alt_offset should be R_AARCH64_PREL32 relocations"},
    {.name = "relocations_overlap", .edit = [](elf_edit& e) { e.put<uint64_t>(e.reloc(".rela__param", 0, 8), 2); }, .message = "section __param, offset 0x2: relocation overlaps the one at offset 0"},
    {.name = "call_into_a_host_function", .edit = [](elf_edit& e) { e.bump_addend(".rela.exit.text", 283, 4); }, .message = "call to platform_driver_unregister with addend 4; a call goes to the start of a function"},
};

// Takes the parameter interface and not TestWithParam, because host_fixture already derives from
// Test and a second copy of that base would be ambiguous.
class refusal : public host_fixture, public ::testing::WithParamInterface<refusal_case> {};

// The file is valid apart from the edit. The message is checked as well as the error, so a case
// cannot pass because the loader tripped over something else.
TEST_P(refusal, is_refused_without_running_module_code) {
    elf_edit e(fixture());
    GetParam().edit(e);
    auto r = load_module(e.bytes(), {}, "broken.ko");
    EXPECT_NE(r.error, 0);
    EXPECT_NE(r.message.find(GetParam().message), std::string::npos) << r.message;
    EXPECT_TRUE(loaded_modules().empty());
    EXPECT_FALSE(log_contains("fixture: init"));
    // The fixture's code leaves EL1 events when it runs, so an empty list is evidence that none of
    // it did.
    EXPECT_TRUE(el1_events().empty()) << "no module instruction ran";
}

INSTANTIATE_TEST_SUITE_P(loader, refusal, ::testing::ValuesIn(refusal_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Broken copies of a shipped module: refused before any of its code runs.
struct shipped_refusal_case {
    const char* name;
    // The file name in the modules directory, without its .ko ending.
    const char* module;
    void (*edit)(elf_edit&);
    const char* message;
};
void PrintTo(const shipped_refusal_case& c, std::ostream* os) { *os << c.name; }

// The first undefined symbol of the file, made weak and renamed to a name nothing exports.
void unbindable_weak_import(elf_edit& e) {
    // A symbol entry is 24 bytes: the name's offset in the string table at 0, binding and type at
    // 4, the section index at 6.
    uint64_t st = e.offset_of(".symtab"), n = e.size_of(".symtab") / 24, strs = e.offset_of(".strtab");
    // Entry 0 is the reserved null symbol; it also has section index 0 and must not be taken for
    // an import.
    for (uint64_t i = 1; i < n; ++i) {
        uint64_t y = st + 24 * i;
        // Passes over symbols that have a section, which are defined here, and those with local
        // binding 0.
        if (e.get<uint16_t>(y + 6) != 0 || (e.get<uint8_t>(y + 4) >> 4) == 0) continue;
        // Sets the binding to weak and keeps the type in the lower four bits: 0x10 becomes 0x20,
        // and 0x12 becomes 0x22.
        e.put<uint8_t>(y + 4, static_cast<uint8_t>(0x20 | (e.get<uint8_t>(y + 4) & 0xf)));
        // Overwrites the first character in the string table, so "_printk" would become "!printk".
        // The length stays the same and no offset changes.
        e.put<uint8_t>(strs + e.get<uint32_t>(y), '!');
        return;
    }
    // Without this, a module with no imports would go on unedited and the case would fail for an
    // unclear reason.
    throw std::runtime_error("no undefined symbol");
}

const shipped_refusal_case shipped_refusal_cases[] = {
    {.name = "dummy_relocation_target_out_of_range", .module = "dummy", .edit = [](elf_edit& e) { e.set_field(".rela.init.text", 44, 0x7fff, 4); }, .message = "section .rela.init.text, offset 0x0: relocation section targets section 32767, which does not exist"},
    {.name = "dummy_weak_import_without_export", .module = "dummy", .edit = unbindable_weak_import, .message = "has no export"},
    {.name = "dummy_record_without_file_bytes", .module = "dummy", .edit = [](elf_edit& e) { e.set_field(".gnu.linkonce.this_module", 4, 8, 4); }, .message = "module record section has no file bytes (NOBITS)"},
    {.name = "core_symtab_link_out_of_range", .module = "core", .edit = [](elf_edit& e) { e.set_field(".rela.text", 40, 0x7fff, 4); }, .message = "relocation section is linked to section 32767, not to the symbol table"},
    {.name = "oxa_dsp_jump_table_lost_alloc_and_write", .module = "oxa_dsp", .edit = [](elf_edit& e) { e.set_field("__jump_table", 8, 0, 8); }, .message = "section __jump_table, offset 0x0: section of records the loader reads is not allocated"},
    {.name = "dummy_parameter_relocations_retyped", .module = "dummy", .edit = [](elf_edit& e) { e.set_field(".rela__param", 4, 1, 4); }, .message = "relocation section of type 1, not RELA (4)"},
    {.name = "core_exit_pointer_into_the_function", .module = "core", .edit = [](elf_edit& e) { e.bump_addend(".rela.gnu.linkonce.this_module", 0, 8, 0x4a8); }, .message = "unexpected relocation against cleanup_module in the module record"},
    {.name = "oxa_dsp_relocation_size", .module = "oxa_dsp", .edit = [](elf_edit& e) { e.set_field(".rela.text", 32, e.size_of(".rela.text") + 4, 8); }, .message = "is not a multiple of the 24-byte relocation entry"},
};

class shipped_refusal : public host_fixture, public ::testing::WithParamInterface<shipped_refusal_case> {};

TEST_P(shipped_refusal, is_refused_without_running_module_code) {
    const auto& c = GetParam();
    elf_edit e(read_bytes(std::string(MODULES_DIR "/") + c.module + ".ko"));
    c.edit(e);
    // Compared with the count afterwards, so that a driver registered by a refused module would be
    // noticed.
    size_t drivers_before = platform_drivers().size();
    auto r = load_module(e.bytes(), {}, "broken.ko");
    EXPECT_NE(r.error, 0);
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    EXPECT_TRUE(loaded_modules().empty());
    EXPECT_EQ(platform_drivers().size(), drivers_before);
    EXPECT_TRUE(el1_events().empty()) << "no module instruction ran";
    // The log was cleared before the test, so one line means that nothing else was printed along
    // the way.
    EXPECT_EQ(log_lines().size(), 1u) << "only the refusal is logged";
}

INSTANTIATE_TEST_SUITE_P(loader, shipped_refusal, ::testing::ValuesIn(shipped_refusal_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(host_fixture, truncated_files_are_refused) {
    auto good = fixture();
    // Tries lengths 0, 211, 422 and so on, which end in the headers, inside sections and between
    // them. The full length is never reached, as the loop stops below it, so each file must be
    // refused.
    for (size_t n = 0; n < good.size(); n += 211) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        auto r = load_module(cut, {}, "cut.ko");
        EXPECT_NE(r.error, 0) << n;
    }
    EXPECT_TRUE(loaded_modules().empty());
    EXPECT_TRUE(el1_events().empty());
}

TEST_F(host_fixture, export_clash_with_a_loaded_module_is_refused) {
    ASSERT_NE(load(), nullptr);
    elf_edit e(fixture());
    // The name is changed in both places where it is stored, to one of equal length. That gets the
    // copy past the check for a module already loaded, and its unchanged exports then collide with
    // those of the first.
    e.replace_in(".modinfo", "name=fixture", "name=fixturf");
    e.replace_in(".gnu.linkonce.this_module", "fixture", "fixturf");
    auto r = load_module(e.bytes(), {}, "copy.ko");
    // -17 is EEXIST.
    EXPECT_EQ(r.error, -17);
    EXPECT_NE(r.message.find("clashes with an export of module fixture"), std::string::npos) << r.message;
    EXPECT_EQ(loaded_modules().size(), 1u);
}

TEST_F(host_fixture, module_without_entry_points_only_offers_exports) {
    auto bytes = read_bytes(BARE_KO);
    elf_edit e(bytes);
    // Looking up a missing section throws, so these two lines show that the file has no code or
    // data for init and exit.
    EXPECT_THROW(e.section(".init.text"), std::runtime_error);
    EXPECT_THROW(e.section(".exit.data"), std::runtime_error);
    // The two places in the record that hold the init and exit pointers; both are zero in the
    // file, and the loaded record below has null for both.
    EXPECT_EQ(e.get<uint64_t>(e.offset_of(".gnu.linkonce.this_module") + 304), 0u);
    EXPECT_EQ(e.get<uint64_t>(e.offset_of(".gnu.linkonce.this_module") + 1192), 0u);
    // One export takes an entry of 12 bytes here and one byte of flags in the table beside it.
    EXPECT_EQ(e.size_of("__ksymtab"), 12u);
    EXPECT_EQ(e.size_of("__kflagstab"), 1u);
    auto r = load_module(bytes, {}, "fixture_bare.ko");
    ASSERT_EQ(r.error, 0) << r.message;
    EXPECT_EQ(r.mod->record->init, nullptr);
    EXPECT_EQ(r.mod->record->exit, nullptr);
    EXPECT_TRUE(el1_events().empty()) << "nothing of the module ran";
    ASSERT_EQ(r.mod->exports.size(), 1u);
    EXPECT_EQ(r.mod->exports[0].flags, 1);
    auto next = reinterpret_cast<int (*)(int)>(r.mod->exports[0].address);
    // The function returns an int, which is widened because the guard hands back a long.
    auto g = run_guarded([&] { return static_cast<long>(next(2)); });
    // Index 2 of the module's table holds 3 and the step is 3, so 9 shows that both variables were
    // loaded and relocated correctly.
    EXPECT_EQ(g.value, 9);
    // With no init there is nothing for an exit to undo, so the missing exit does not keep this
    // module loaded, unlike one that has an init.
    EXPECT_EQ(unload_module("fixture_bare", nullptr), 0);
}

TEST_F(host_fixture, module_binds_the_exports_of_its_dependency) {
    auto user = read_bytes(USER_KO);
    // Loading in the wrong order fails with -2, ENOENT, because the import has no provider yet.
    // The same bytes load once the fixture module is there.
    auto early = load_module(user, {}, "fixture_user.ko");
    EXPECT_EQ(early.error, -2);
    EXPECT_NE(early.message.find("undefined symbol fixture_add has no export"), std::string::npos) << early.message;
    ASSERT_NE(load(), nullptr);
    auto r = load_module(user, {}, "fixture_user.ko");
    ASSERT_EQ(r.error, 0) << r.message;
    EXPECT_TRUE(log_contains("user: user sum 42"));
    // The loader records which modules an import was bound to, and this list is what blocks the
    // unload below.
    EXPECT_EQ(r.mod->uses, std::vector<std::string>{"fixture"});
    EXPECT_NE(std::find(r.mod->modinfo.begin(), r.mod->modinfo.end(), "depends=fixture"), r.mod->modinfo.end());
    std::string msg;
    // The user has to be unloaded first; until then the fixture's code is still the target of its
    // calls.
    EXPECT_EQ(unload_module("fixture", &msg), -EBUSY);
    EXPECT_NE(msg.find("in use by module fixture_user"), std::string::npos) << msg;
    EXPECT_EQ(unload_module("fixture_user", &msg), 0) << msg;
    EXPECT_TRUE(log_contains("user: exit"));
    EXPECT_EQ(unload_module("fixture", &msg), 0) << msg;
}

TEST_F(host_fixture, hardening_hooks_report_and_end_only_the_module_call) {
    auto* chk = find_host_export("__stack_chk_fail");
    auto* oob = find_host_export("__ubsan_handle_out_of_bounds");
    ASSERT_NE(chk, nullptr);
    ASSERT_NE(oob, nullptr);
    unsigned before = hardening_reports();
    // The first hook reports and returns, so the second is reached. That one ends the guarded
    // call, which therefore does not complete, while the test itself carries on.
    auto r = run_guarded([&] {
        reinterpret_cast<void (*)(void*, void*)>(const_cast<void*>(oob->address))(nullptr, reinterpret_cast<void*>(7));
        reinterpret_cast<void (*)()>(const_cast<void*>(chk->address))();
        return 1L;  // never reached
    });
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.fault, "stack guard changed");
    // One report from each hook, counted from the value before the call, as the counter need not
    // start at zero.
    EXPECT_EQ(hardening_reports(), before + 2);
    EXPECT_TRUE(log_contains("UBSAN: array-index-out-of-bounds, index 7"));
    EXPECT_TRUE(log_contains("stack-protector: kernel stack is corrupted"));
    // The guard the module code reads through sp_el0 sits in the emulated task.
    uint64_t guard;
    // Copied as bytes, since the guard lies at a byte offset inside the task block.
    std::memcpy(&guard, current_task() + TASK_STACK_GUARD_OFFSET, 8);
    EXPECT_EQ(guard, stack_guard());
}

// Runs the AArch64 program under user-mode emulation and returns its output and errors mixed in
// one string. The status is the exit code, or -1 if the command could not be started or was ended
// by a signal.
std::string run_front_end(const std::string& args, int* status) {
    std::string cmd = "qemu-aarch64 " TAVRO_HOST_BIN " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    int rc = p ? pclose(p) : -1;
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TEST(front_end, loads_shows_debugs_and_unloads) {
    int status = 0;
    // The commands between the double dashes run in one process, so each sees the modules and
    // sites that the ones before it left.
    std::string out = run_front_end(std::string("--dts ") + FIXTURE_DTS + " load " FIXTURE_KO " fixture_level=4 -- show fixture -- debug fixture 0 -- nodebug fixture 0 -- devices -- unload fixture", &status);
    EXPECT_EQ(status, 0) << out;
    // The newline after /nomatch@4000 matters: it shows that nothing about a driver follows,
    // unlike the two bound devices.
    for (const char* want : {"loaded fixture", "[6] fixture: init level 4", "export fixture_add flags 0",
                             "export fixture_counter flags 1", "param fixture_level perm 0644 value 4",
                             "debug 0 fixture_probe:", "driver fixture 1000.fixture 2000.other",
                             "modinfo vermagic=" TAVRO_VERMAGIC, "debug site 0 of fixture on", "debug site 0 of fixture off", "device 1000.fixture /fixture@1000 bound fixture",
                             "device 2000.other /other@2000 bound fixture", "device 4000.nomatch /nomatch@4000\n",
                             "[6] fixture 1000.fixture: removed",
                             "unloaded fixture"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    EXPECT_EQ(out.find("3000.off"), std::string::npos) << "a disabled node makes no device";
}

TEST(front_end, refusal_is_a_clear_error) {
    int status = 0;
    std::string out = run_front_end("load " FIXTURE_KO " bogus=1", &status);
    // A refused module gives status 1, while mistakes in the command line give 2, as the usage
    // cases show.
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("tavro-host: refused: " FIXTURE_KO ": unknown parameter 'bogus'"), std::string::npos) << out;
    out = run_front_end("show nothing", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("module nothing is not loaded"), std::string::npos) << out;
}


// Every command of the front end, as its usage must name them.
const std::vector<std::string> front_end_commands = {
    "load", "show", "debug", "nodebug", "unload", "devices", "link", "send", "links", "exports", "help"};

// The command names of the usage's command list, in order.
std::vector<std::string> usage_commands(const std::string& usage) {
    std::vector<std::string> names;
    // If the heading is missing the result is empty, and comparing it with the expected list then
    // fails.
    const size_t list = usage.find("\ncommands:\n");
    if (list == std::string::npos) return names;
    // 11 is the length of the heading with both of its newlines.
    std::istringstream lines(usage.substr(list + 11));
    // The list ends at the first line not indented by two spaces. From "  load FILE" the name is
    // taken between column 2 and the next space; on a line without one, the rest of the line is
    // taken.
    for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;)
        names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
}

struct usage_case {
    const char* name;
    // A string and not a pointer, since some cases join it from several parts at run time.
    std::string args;
    int status;
    const char* complaint;  // on stderr before the usage; null when help was asked for
};
void PrintTo(const usage_case& c, std::ostream* os) { *os << c.name; }

const usage_case usage_cases[] = {
    {.name = "help_option", .args = "--help", .status = 0, .complaint = nullptr},
    {.name = "help_command", .args = "help", .status = 0, .complaint = nullptr},
    {.name = "help_option_after_a_tree", .args = std::string("--dtb ") + FIXTURE_DTB + " --help", .status = 0,
     .complaint = nullptr},
    {.name = "unknown_option", .args = "--bogus", .status = 2, .complaint = "tavro-host: unknown option '--bogus'\n"},
    {.name = "unknown_option_before_a_command", .args = "-x load " FIXTURE_KO, .status = 2,
     .complaint = "tavro-host: unknown option '-x'\n"},
    {.name = "option_without_its_file", .args = "--dtb", .status = 2, .complaint = "tavro-host: --dtb needs a file\n"},
    {.name = "unknown_command", .args = "frobnicate", .status = 2,
     .complaint = "tavro-host: unknown command 'frobnicate'\n"},
    {.name = "unknown_command_after_a_load", .args = "load " FIXTURE_KO " -- frobnicate", .status = 2,
     .complaint = "tavro-host: unknown command 'frobnicate'\n"},
    {.name = "no_command", .args = "", .status = 2, .complaint = "tavro-host: no command\n"},
    {.name = "call_timeout_not_a_number", .args = "--call-timeout 1x load " FIXTURE_KO, .status = 2,
     .complaint = "tavro-host: --call-timeout: '1x' is not a decimal or 0x hex number of seconds\n"},
    {.name = "call_timeout_negative", .args = "--call-timeout=-1 load " FIXTURE_KO, .status = 2,
     .complaint = "tavro-host: --call-timeout: '-1' is not a decimal or 0x hex number of seconds\n"},
    {.name = "call_timeout_without_value", .args = "--call-timeout", .status = 2,
     .complaint = "tavro-host: --call-timeout needs a number of seconds\n"},
};

class front_end_usage : public ::testing::TestWithParam<usage_case> {};

TEST_P(front_end_usage, prints_every_command_and_exits_with_its_status) {
    const usage_case& c = GetParam();
    const front_end_result r = run_front_end_streams(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Asked-for usage goes to stdout; a usage error's to stderr, behind the complaint.
    const std::string& usage = c.complaint ? r.err : r.out;
    if (c.complaint) {
        EXPECT_EQ(r.err.rfind(c.complaint, 0), 0u) << r.err;
        EXPECT_EQ(r.out.find("usage:"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out.rfind("usage: tavro-host ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(usage.find("usage: tavro-host [--dts FILE | --dtb FILE] [--call-timeout SECONDS] COMMAND [-- COMMAND]...\n"),
              std::string::npos)
        << usage;
    EXPECT_EQ(usage_commands(usage), front_end_commands) << usage;
    for (const char* option : {"--dts FILE", "--dtb FILE", "--call-timeout SECONDS", "--help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << usage;
}

INSTANTIATE_TEST_SUITE_P(cases, front_end_usage, ::testing::ValuesIn(usage_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Each option takes its value as the next argument or joined with "=", in any order.
TEST(front_end, options_take_their_value_in_either_form) {
    const front_end_result spaced = run_front_end_streams("--call-timeout 3 --dtb " FIXTURE_DTB " devices");
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    ASSERT_NE(spaced.out, "");
    for (const char* args : {"--dtb=" FIXTURE_DTB " --call-timeout=3 devices", "--dts=" FIXTURE_DTS " devices",
                             "--call-timeout=3 --dts " FIXTURE_DTS " devices"}) {
        const front_end_result r = run_front_end_streams(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        EXPECT_EQ(r.out, spaced.out) << args;
    }
    const front_end_result empty = run_front_end_streams("--dtb= devices");
    EXPECT_EQ(empty.status, 1) << empty.err;
    EXPECT_NE(empty.err.find(": No such file or directory"), std::string::npos) << empty.err;
}

// No command that the usage names is unknown to the front end.
TEST(front_end, every_command_in_the_usage_is_dispatched) {
    // Takes the names from the program's own usage and not from the list above, so it checks what
    // users are told.
    for (const std::string& name : usage_commands(run_front_end_streams("--help").out)) {
        // Runs the command with no arguments, so it may well fail; it just must not be reported as
        // a usage error or as unknown.
        const front_end_result r = run_front_end_streams(name);
        EXPECT_NE(r.status, 2) << name << "\n" << r.err;
        EXPECT_EQ(r.err.find("unknown command"), std::string::npos) << name << "\n" << r.err;
    }
}

TEST(fixture_file, readelf_shows_the_sections_in_order) {
    // The wide format keeps each section on one line, which the parsing relies on. If the tool is
    // missing, the shell still starts, no names are read and the comparison at the end fails.
    FILE* p = popen("aarch64-linux-gnu-readelf -SW " FIXTURE_KO, "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> names;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        std::string l = buf;
        auto b = l.find("] ");
        // Section lines start with two spaces and a bracket; headings and the legend are passed
        // over.
        if (l.find("  [") != 0 || b == std::string::npos) continue;
        // The name follows the bracket and runs to the next space. Section 0 has no name, so it
        // comes out empty and is dropped below together with the column heading and the relocation
        // sections.
        std::string n = l.substr(b + 2);
        n = n.substr(0, n.find(' '));
        if (!n.empty() && n != "Name" && n.rfind(".rela", 0) != 0) names.push_back(n);
    }
    pclose(p);
    const std::vector<std::string> want = {
        "__ksymtab", "__kflagstab", ".altinstructions", "__jump_table", "__patchable_function_entries", ".text",
        ".init.text", ".exit.text", ".bss", ".data", "__dyndbg", ".exit.data", ".init.data",
        ".gnu.linkonce.this_module", ".rodata", ".modinfo", "__param", "__ksymtab_strings", ".plt", ".init.plt",
        ".text.ftrace_trampoline", ".init.text.ftrace_trampoline", ".note.gnu.property", ".note.gnu.build-id",
        ".note.Tavro", ".note.GNU-stack", ".comment", ".BTF", ".symtab", ".strtab", ".shstrtab"};
    EXPECT_EQ(names, want);
}

}  // namespace
