// Look-ups in the firmware's configuration tables: the first match wins, the
// count is signed, and a device-tree table must carry a valid header.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <string>
#include <vector>

#include "boot/handoff/handoff.h"
#include "fwsim/fixture.h"

namespace {

using config_table = fwsim::fixture;

TEST_F(config_table, first_matching_entry_is_returned) {
    int first = 1, second = 2, other = 3;
    fw.add_config_table(EFI_ACPI_20_TABLE_GUID, &other);
    fw.add_config_table(EFI_RT_PROPERTIES_TABLE_GUID, &first);
    EXPECT_EQ(stub_find_config_table(&EFI_RT_PROPERTIES_TABLE_GUID), &first);
    EXPECT_EQ(stub_find_config_table(&EFI_ACPI_20_TABLE_GUID), &other);
    EXPECT_EQ(stub_find_config_table(&EFI_DTB_TABLE_GUID), nullptr);

    // A firmware array with the same GUID twice: the walk stops at the first.
    efi_configuration_table twice[] = {{EFI_DTB_TABLE_GUID, &first}, {EFI_DTB_TABLE_GUID, &second}};
    efi_system_table* st = fw.system_table();
    efi_configuration_table* saved = st->configuration_table;
    const uint64_t saved_count = st->number_of_table_entries;
    st->configuration_table = twice;
    st->number_of_table_entries = 2;
    EXPECT_EQ(stub_find_config_table(&EFI_DTB_TABLE_GUID), &first);
    // A count that is negative as a signed 32-bit value walks nothing.
    st->number_of_table_entries = 0xfffffffeull;
    EXPECT_EQ(stub_find_config_table(&EFI_DTB_TABLE_GUID), nullptr);
    st->configuration_table = saved;
    st->number_of_table_entries = saved_count;
    (void)second;
}

TEST_F(config_table, device_tree_table_with_a_valid_header_gives_its_size) {
    std::vector<uint8_t> tree(1024);
    ASSERT_EQ(fdt_create_empty_tree(tree.data(), tree.size()), 0);
    fw.add_config_table(EFI_DTB_TABLE_GUID, tree.data());
    uint64_t size = 0;
    EXPECT_EQ(stub_get_fdt_from_config_table(&size), tree.data());
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(fw.con_out_text(), "");
}

TEST_F(config_table, device_tree_table_with_a_bad_header_is_ignored) {
    std::vector<uint8_t> junk(256, 0x5a);
    fw.add_config_table(EFI_DTB_TABLE_GUID, junk.data());
    uint64_t size = 7;
    EXPECT_EQ(stub_get_fdt_from_config_table(&size), nullptr);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(fw.con_out_text(),
              "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n");
}

TEST_F(config_table, no_device_tree_table_gives_null_silently) {
    uint64_t size = 0;
    EXPECT_EQ(stub_get_fdt_from_config_table(&size), nullptr);
    EXPECT_EQ(fw.con_out_text(), "");
}

}  // namespace
