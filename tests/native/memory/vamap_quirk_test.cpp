// Processor check: the SMBIOS record and string access, the listed processors
// by ID and by version string, and "novamap" set or left.
#include "boot/smbios/vamap_quirk.h"

#include "boot/efi/smbios.h"
#include "fwsim/smbios.h"
#include "tests/native/memory/memory_fixture.h"

namespace {

// A type-4 formatted area (SMBIOS 2.6 length) with the ProcessorID word at 8
// and the Processor Version string number at 0x10.
std::vector<uint8_t> processor_record(uint32_t id_word, uint8_t version_string) {
    // Zero filling leaves the remaining fields at 0, including the handle, which the simulator
    // assigns when the record is added.
    std::vector<uint8_t> r(0x2a, 0);
    r[0] = 4;
    r[4] = 1;  // socket designation: string 1
    // Copied bytewise because r is a byte buffer; the word lands in host byte order.
    std::memcpy(&r[8], &id_word, 4);
    r[0x10] = version_string;
    return r;
}

// Compared with the whole console text, so the line ending counts and any additional message fails
// the test.
const char* const WARNING = "EFI stub: WARNING: Working around broken SetVirtualAddressMap()\r\n";

struct quirk_case {
    const char* name;
    uint32_t id_word;
    uint8_t version_string;  // number of the version string
    // Numbered from 1 by version_string: with {"CPU0", "Other"}, number 2 selects "Other".
    std::vector<std::string> strings;
    bool listed;
};

void PrintTo(const quirk_case& c, std::ostream* os) { *os << c.name; }

// This is 30 characters long, and its first 20 end after the second "(TM)". Following those 20
// with ten X's gives a string of equal length that differs only in the tail, which a comparison
// stopping at 20 bytes would wrongly accept.
const std::string ALTRA = "Ampere(TM) Altra(TM) Processor";

// ID rows carry an unlisted version string and string rows an ID of 0, so each row exercises one
// criterion. Bits 4 to 15 of the ID are ignored: 0x0a16f001 counts as 0x0a160001 and 0x0a160ff2 as
// 0x0a160002, while 0x0a160003 differs in the low bits that do count. Version strings match by
// prefix and case, so "eMAG 8180" is listed but "emag" and "eMA" are not.
const quirk_case QUIRK_CASES[] = {
    {.name = "id_0a160001", .id_word = 0x0a160001, .version_string = 2,
     .strings = {"CPU0", "Other"}, .listed = true},
    {.name = "id_0a160002", .id_word = 0x0a160002, .version_string = 2,
     .strings = {"CPU0", "Other"}, .listed = true},
    {.name = "id_masked_bits_ignored_f001", .id_word = 0x0a16f001, .version_string = 2,
     .strings = {"CPU0", "Other"}, .listed = true},
    {.name = "id_masked_bits_ignored_0ff2", .id_word = 0x0a160ff2, .version_string = 2,
     .strings = {"CPU0", "Other"}, .listed = true},
    {.name = "id_0a160003", .id_word = 0x0a160003, .version_string = 2,
     .strings = {"CPU0", "Other"}, .listed = false},
    {.name = "id_0b160001", .id_word = 0x0b160001, .version_string = 2,
     .strings = {"CPU0", "Other"}, .listed = false},
    {.name = "altra_exact", .id_word = 0, .version_string = 2, .strings = {"CPU0", ALTRA},
     .listed = true},
    {.name = "altra_with_more_text", .id_word = 0, .version_string = 2,
     .strings = {"CPU0", ALTRA + " Q80-30 CPU @ 3.0GHz"}, .listed = true},
    {.name = "altra_first_20_bytes_only", .id_word = 0, .version_string = 2,
     .strings = {"CPU0", ALTRA.substr(0, 20)}, .listed = false},
    {.name = "altra_first_20_then_other", .id_word = 0, .version_string = 2,
     .strings = {"CPU0", ALTRA.substr(0, 20) + "XXXXXXXXXX"}, .listed = false},
    {.name = "emag_exact", .id_word = 0, .version_string = 2, .strings = {"CPU0", "eMAG"},
     .listed = true},
    {.name = "emag_prefix", .id_word = 0, .version_string = 1, .strings = {"eMAG 8180"},
     .listed = true},
    {.name = "emag_lower_case", .id_word = 0, .version_string = 2, .strings = {"CPU0", "emag"},
     .listed = false},
    {.name = "emag_cut_short", .id_word = 0, .version_string = 2, .strings = {"CPU0", "eMA"},
     .listed = false},
    {.name = "string_zero_reads_the_first", .id_word = 0, .version_string = 0,
     .strings = {"eMAG", "CPU0"}, .listed = true},
    {.name = "string_beyond_the_set", .id_word = 0, .version_string = 3,
     .strings = {"CPU0", "eMAG"}, .listed = false},
    {.name = "string_far_beyond_the_set", .id_word = 0, .version_string = 9,
     .strings = {"eMAG"}, .listed = false},
    {.name = "no_strings_at_all", .id_word = 0, .version_string = 1, .strings = {},
     .listed = false},
};
// Has to follow the table when a row is added or removed.
static_assert(sizeof(QUIRK_CASES) / sizeof(QUIRK_CASES[0]) == 18);

class quirk_test : public memory_test::firmware_test,
                   public ::testing::WithParamInterface<quirk_case> {
protected:
    // Constructing the simulator is what makes the SMBIOS protocol available; the edge tests
    // create their own so that one of them can run without it.
    fwsim::smbios_sim smbios{fw};
};

TEST_P(quirk_test, listed_processors_warn_others_get_novamap) {
    const quirk_case& c = GetParam();
    smbios.add(processor_record(c.id_word, c.version_string), c.strings);
    EXPECT_EQ(stub_check_vamap_quirk(), EFI_SUCCESS);
    // The sense is inverted: a listed processor leaves novamap at 0 and any other sets it to 1.
    // The 0 relies on the option being clear when the test starts.
    EXPECT_EQ(stub_options.novamap, c.listed ? 0 : 1);
    EXPECT_EQ(fw.con_out_text(), c.listed ? WARNING : "");
}

// The check may set novamap but not reset it, so even a listed processor leaves 1 here. The
// warning still depends only on the processor.
TEST_P(quirk_test, novamap_from_the_command_line_is_never_cleared) {
    const quirk_case& c = GetParam();
    smbios.add(processor_record(c.id_word, c.version_string), c.strings);
    stub_options.novamap = 1;
    EXPECT_EQ(stub_check_vamap_quirk(), EFI_SUCCESS);
    EXPECT_EQ(stub_options.novamap, 1);
    EXPECT_EQ(fw.con_out_text(), c.listed ? WARNING : "");
}

INSTANTIATE_TEST_SUITE_P(processors, quirk_test, ::testing::ValuesIn(QUIRK_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

class quirk_edge_test : public memory_test::firmware_test {};

// No simulator is created, so locating the protocol fails; the result is still EFI_SUCCESS.
TEST_F(quirk_edge_test, without_the_protocol_novamap_is_set_silently) {
    EXPECT_EQ(stub_check_vamap_quirk(), EFI_SUCCESS);
    EXPECT_EQ(stub_options.novamap, 1);
    EXPECT_EQ(fw.con_out_text(), "");
}

TEST_F(quirk_edge_test, without_a_processor_record_novamap_is_set_silently) {
    fwsim::smbios_sim smbios(fw);
    // The string "eMAG" sits in a record of another type, so matching it without checking the type
    // would leave novamap at 0.
    smbios.add({0, 0, 0, 0, 0}, {"Vendor", "eMAG"});  // type 0 only
    EXPECT_EQ(stub_check_vamap_quirk(), EFI_SUCCESS);
    EXPECT_EQ(stub_options.novamap, 1);
    EXPECT_EQ(fw.con_out_text(), "");
}

TEST_F(quirk_edge_test, refused_get_next_counts_as_no_record) {
    fwsim::smbios_sim smbios(fw);
    // Both the ID and the string are listed, so novamap can become 1 below only because the failed
    // lookup hid this record.
    smbios.add(processor_record(0x0a160001, 1), {"eMAG"});
    fw.fail("Smbios.GetNext", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(stub_check_vamap_quirk(), EFI_SUCCESS);
    EXPECT_EQ(stub_options.novamap, 1);
}

TEST_F(quirk_edge_test, only_the_first_processor_record_counts) {
    fwsim::smbios_sim smbios(fw);
    smbios.add({0, 0, 0, 0, 0}, {"Vendor"});
    smbios.add(processor_record(0x12345678, 1), {"Other CPU"});
    // This listed record comes after an unlisted processor; searching on past the first one would
    // leave novamap at 0.
    smbios.add(processor_record(0x0a160001, 1), {"eMAG"});
    EXPECT_EQ(stub_check_vamap_quirk(), EFI_SUCCESS);
    EXPECT_EQ(stub_options.novamap, 1);
}

TEST_F(quirk_edge_test, record_by_type_starts_at_the_table_start_with_the_filter) {
    fwsim::smbios_sim smbios(fw);
    smbios.add({1, 0, 0, 0}, {"System"});
    smbios.add(processor_record(7, 1), {"CPU"});
    const efi_smbios_table_header* record = stub_smbios_record_by_type(4);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->type, 4);
    // Handles follow the order of adding from 0, so 1 is the second record and shows that the type
    // 1 record before it was passed over.
    EXPECT_EQ(record->handle, 1);
    EXPECT_EQ(stub_smbios_record_by_type(17), nullptr);
}

TEST_F(quirk_edge_test, nth_string_walks_the_set) {
    fwsim::smbios_sim smbios(fw);
    smbios.add(processor_record(0, 0), {"one", "two", "three"});
    const efi_smbios_table_header* record = stub_smbios_record_by_type(4);
    ASSERT_NE(record, nullptr);
    // The function takes the address of the string number, as it would lie inside a record, so
    // each number needs storage of its own.
    const uint8_t numbers[] = {0, 1, 2, 3, 4, 5};
    // Number 0 is treated like 1 and yields the first string.
    EXPECT_STREQ(stub_smbios_nth_string(record, &numbers[0]), "one");
    EXPECT_STREQ(stub_smbios_nth_string(record, &numbers[1]), "one");
    EXPECT_STREQ(stub_smbios_nth_string(record, &numbers[2]), "two");
    EXPECT_STREQ(stub_smbios_nth_string(record, &numbers[3]), "three");
    // One past the last string: the empty string that ends the set.
    EXPECT_STREQ(stub_smbios_nth_string(record, &numbers[4]), "");
    // Two past the last of three strings gives null rather than a read beyond the end of the set.
    EXPECT_EQ(stub_smbios_nth_string(record, &numbers[5]), nullptr);
    // A null record also yields null, so the result of a failed record lookup can be passed
    // straight in.
    EXPECT_EQ(stub_smbios_nth_string(nullptr, &numbers[1]), nullptr);
}

}  // namespace
