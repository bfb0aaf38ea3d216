// UEFI definitions whose bytes are fixed from outside: the initrd media device
// path and the mixed-endian GUID layout.
#include <gtest/gtest.h>

#include <cstring>

#include "boot/efi/guids.h"
#include "boot/efi/load_file.h"
#include "fwsim/firmware.h"

namespace {

// The 24 expected bytes are one 20-byte vendor node and one four-byte end node. The length field
// is little-endian, so 14 00 reads as 20, and the bytes 27 e4 68 55 are the GUID's first field,
// 5568e427.
TEST(efi_definitions, initrd_media_device_path_bytes) {
    const uint8_t expected[24] = {0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55,
                                  0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55,
                                  0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
    EXPECT_EQ(std::memcmp(&initrd_media_device_path, expected, sizeof expected), 0);
    const auto* node = &initrd_media_device_path.vendor.header;
    // A four-byte header plus a 16-byte GUID gives 20, so stepping by the node's length lands on
    // the end node.
    EXPECT_EQ(efi_device_path_node_length(node), 20);
    EXPECT_TRUE(efi_device_path_is_end(efi_device_path_next(node)));
}

// Only the first three GUID fields are byte-swapped in memory; the last eight bytes print in
// storage order.
TEST(efi_definitions, guids_print_in_registry_form) {
    EXPECT_EQ(fwsim::guid_text(TAVRO_EFI_INITRD_MEDIA_GUID), "5568e427-68fc-4f3d-ac74-ca555231cc68");
    EXPECT_EQ(fwsim::guid_text(EFI_GLOBAL_VARIABLE), "8be4df61-93ca-11d2-aa0d-00e098032b8c");
    EXPECT_FALSE(efi_guid_equal(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, EFI_CC_FINAL_EVENTS_TABLE_GUID));
}

}  // namespace
