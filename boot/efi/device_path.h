#pragma once
// Device paths (UEFI 2.10, chapter 10): the generic node header, the node types
// and subtypes the boot stub meets, and the device-path protocols.
#include "boot/efi/efi_types.h"

extern "C" {

// Every node starts with this header; length covers the header and the node's
// data and is stored as two little-endian bytes (nodes are byte-aligned).
struct efi_device_path_protocol {
    uint8_t type;
    uint8_t sub_type;
    uint8_t length[2];
};
static_assert(sizeof(efi_device_path_protocol) == 4);

// Node types.
constexpr uint8_t HARDWARE_DEVICE_PATH = 0x01;
constexpr uint8_t ACPI_DEVICE_PATH = 0x02;
constexpr uint8_t MESSAGING_DEVICE_PATH = 0x03;
constexpr uint8_t MEDIA_DEVICE_PATH = 0x04;
constexpr uint8_t BBS_DEVICE_PATH = 0x05;
constexpr uint8_t END_DEVICE_PATH_TYPE = 0x7f;

// End node subtypes.
constexpr uint8_t END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;
constexpr uint8_t END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

// Hardware subtypes.
constexpr uint8_t HW_PCI_DP = 0x01;
constexpr uint8_t HW_PCCARD_DP = 0x02;
constexpr uint8_t HW_MEMMAP_DP = 0x03;
constexpr uint8_t HW_VENDOR_DP = 0x04;
constexpr uint8_t HW_CONTROLLER_DP = 0x05;
constexpr uint8_t HW_BMC_DP = 0x06;

// ACPI subtypes.
constexpr uint8_t ACPI_DP = 0x01;
constexpr uint8_t ACPI_EXTENDED_DP = 0x02;
constexpr uint8_t ACPI_ADR_DP = 0x03;

// Messaging subtypes used by the tests' device paths.
constexpr uint8_t MSG_SCSI_DP = 0x02;
constexpr uint8_t MSG_USB_DP = 0x05;
constexpr uint8_t MSG_VENDOR_DP = 0x0a;
constexpr uint8_t MSG_SATA_DP = 0x12;
constexpr uint8_t MSG_NVME_NAMESPACE_DP = 0x17;

// Media subtypes.
constexpr uint8_t MEDIA_HARDDRIVE_DP = 0x01;
constexpr uint8_t MEDIA_CDROM_DP = 0x02;
constexpr uint8_t MEDIA_VENDOR_DP = 0x03;
constexpr uint8_t MEDIA_FILEPATH_DP = 0x04;
constexpr uint8_t MEDIA_PROTOCOL_DP = 0x05;
constexpr uint8_t MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr uint8_t MEDIA_PIWG_FW_VOL_DP = 0x07;
constexpr uint8_t MEDIA_RELATIVE_OFFSET_RANGE_DP = 0x08;
constexpr uint8_t MEDIA_RAM_DISK_DP = 0x09;

struct efi_end_device_path {
    efi_device_path_protocol header;
};
static_assert(sizeof(efi_end_device_path) == 4);

// Hardware PCI node: function and device number.
struct efi_pci_device_path {
    efi_device_path_protocol header;
    uint8_t function;
    uint8_t device;
};
static_assert(sizeof(efi_pci_device_path) == 6);

// Hardware memory-mapped node.
struct efi_memmap_device_path {
    efi_device_path_protocol header;
    uint8_t memory_type[4];
    uint8_t starting_address[8];
    uint8_t ending_address[8];
};
static_assert(sizeof(efi_memmap_device_path) == 24);

// Vendor node (hardware, messaging or media subtype): a GUID and vendor data.
struct efi_vendor_device_path {
    efi_device_path_protocol header;
    efi_guid vendor_guid;
};
static_assert(sizeof(efi_vendor_device_path) == 20);

// ACPI node: _HID and _UID.
struct efi_acpi_hid_device_path {
    efi_device_path_protocol header;
    uint8_t hid[4];
    uint8_t uid[4];
};
static_assert(sizeof(efi_acpi_hid_device_path) == 12);

// Media hard-drive (partition) node.
struct efi_harddrive_device_path {
    efi_device_path_protocol header;
    uint8_t partition_number[4];
    uint8_t partition_start[8];
    uint8_t partition_size[8];
    uint8_t signature[16];
    uint8_t mbr_type;
    uint8_t signature_type;
};
static_assert(sizeof(efi_harddrive_device_path) == 42);

// Media file-path node: a NUL-terminated UTF-16 path follows the header; the
// node is byte-aligned, so the text is read unit by unit through memcpy.
struct efi_filepath_device_path {
    efi_device_path_protocol header;
    // char16 path_name[];
};
static_assert(sizeof(efi_filepath_device_path) == 4);

// Device-path-from-text protocol (UEFI 2.10, 10.6.3).
struct efi_device_path_from_text_protocol {
    efi_device_path_protocol* (*convert_text_to_device_node)(const char16* text_device_node);
    efi_device_path_protocol* (*convert_text_to_device_path)(const char16* text_device_path);
};
static_assert(sizeof(efi_device_path_from_text_protocol) == 16);

// Device-path-to-text protocol (UEFI 2.10, 10.6.2).
struct efi_device_path_to_text_protocol {
    char16* (*convert_device_node_to_text)(const efi_device_path_protocol* device_node,
                                           boolean display_only, boolean allow_shortcuts);
    char16* (*convert_device_path_to_text)(const efi_device_path_protocol* device_path,
                                           boolean display_only, boolean allow_shortcuts);
};
static_assert(sizeof(efi_device_path_to_text_protocol) == 16);

}  // extern "C"

// Length of one node, read from its two little-endian length bytes.
inline uint16_t efi_device_path_node_length(const efi_device_path_protocol* node) {
    return static_cast<uint16_t>(node->length[0] | (node->length[1] << 8));
}

inline bool efi_device_path_is_end(const efi_device_path_protocol* node) {
    return node->type == END_DEVICE_PATH_TYPE && node->sub_type == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

inline const efi_device_path_protocol* efi_device_path_next(const efi_device_path_protocol* node) {
    return reinterpret_cast<const efi_device_path_protocol*>(
        reinterpret_cast<const uint8_t*>(node) + efi_device_path_node_length(node));
}
