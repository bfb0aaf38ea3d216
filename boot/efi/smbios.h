#pragma once
// SMBIOS protocol (PI 1.8, volume 5, 6.3) and the SMBIOS records the boot
// stub reads (SMBIOS 3.x: structure header, type 4 processor information).
#include "boot/efi/efi_types.h"

extern "C" {

using efi_smbios_handle = uint16_t;
using efi_smbios_type = uint8_t;

constexpr efi_smbios_handle SMBIOS_HANDLE_PI_RESERVED = 0xfffe;  // start of the table
constexpr efi_smbios_type SMBIOS_TYPE_PROCESSOR_INFORMATION = 4;

// Every record: this header, the formatted area up to length, then the
// string set (NUL-terminated strings ended by an empty one). Byte-packed:
// records in a structure table lie at any alignment.
struct __attribute__((packed)) efi_smbios_table_header {
    efi_smbios_type type;
    uint8_t length;
    efi_smbios_handle handle;
};
static_assert(sizeof(efi_smbios_table_header) == 4);

struct efi_smbios_protocol {
    efi_status (*add)(efi_smbios_protocol* self, efi_handle producer_handle,
                      efi_smbios_handle* smbios_handle, efi_smbios_table_header* record);
    efi_status (*update_string)(efi_smbios_protocol* self, efi_smbios_handle* smbios_handle,
                                uint64_t* string_number, const char* string);
    efi_status (*remove)(efi_smbios_protocol* self, efi_smbios_handle smbios_handle);
    // Start with SMBIOS_HANDLE_PI_RESERVED; a non-null type filters by type.
    efi_status (*get_next)(const efi_smbios_protocol* self, efi_smbios_handle* smbios_handle,
                           efi_smbios_type* type, efi_smbios_table_header** record,
                           efi_handle* producer_handle);
    uint8_t major_version;
    uint8_t minor_version;
};
static_assert(offsetof(efi_smbios_protocol, get_next) == 24);
static_assert(offsetof(efi_smbios_protocol, major_version) == 32);
static_assert(offsetof(efi_smbios_protocol, minor_version) == 33);
static_assert(sizeof(efi_smbios_protocol) == 40);

// Entry points, published as configuration tables (SMBIOS3_TABLE_GUID and
// SMBIOS_TABLE_GUID): where the structure table lies and how long it is.
struct __attribute__((packed)) smbios3_entry_point {
    uint8_t anchor[5];  // "_SM3_"
    uint8_t checksum;
    uint8_t length;
    uint8_t major_version;
    uint8_t minor_version;
    uint8_t docrev;
    uint8_t revision;
    uint8_t reserved;
    uint32_t table_maximum_size;
    uint64_t table_address;
};
static_assert(offsetof(smbios3_entry_point, table_maximum_size) == 0x0c);
static_assert(offsetof(smbios3_entry_point, table_address) == 0x10);
static_assert(sizeof(smbios3_entry_point) == 0x18);

struct __attribute__((packed)) smbios_entry_point {
    uint8_t anchor[4];  // "_SM_"
    uint8_t checksum;
    uint8_t length;
    uint8_t major_version;
    uint8_t minor_version;
    uint16_t max_structure_size;
    uint8_t revision;
    uint8_t formatted_area[5];
    uint8_t intermediate_anchor[5];  // "_DMI_"
    uint8_t intermediate_checksum;
    uint16_t table_length;
    uint32_t table_address;
    uint16_t structure_count;
    uint8_t bcd_revision;
};
static_assert(offsetof(smbios_entry_point, intermediate_anchor) == 0x10);
static_assert(offsetof(smbios_entry_point, table_length) == 0x16);
static_assert(offsetof(smbios_entry_point, table_address) == 0x18);
static_assert(sizeof(smbios_entry_point) == 0x1f);

// Type 4, Processor Information, formatted area as of SMBIOS 3.6. Byte-packed;
// firmware records need not be aligned.
struct __attribute__((packed)) smbios_type4_record {
    efi_smbios_table_header header;
    uint8_t socket_designation;  // string number
    uint8_t processor_type;
    uint8_t processor_family;
    uint8_t processor_manufacturer;  // string number
    uint8_t processor_id[8];
    uint8_t processor_version;  // string number
    uint8_t voltage;
    uint16_t external_clock;
    uint16_t max_speed;
    uint16_t current_speed;
    uint8_t status;
    uint8_t processor_upgrade;
    uint16_t l1_cache_handle;
    uint16_t l2_cache_handle;
    uint16_t l3_cache_handle;
    uint8_t serial_number;
    uint8_t asset_tag;
    uint8_t part_number;
    uint8_t core_count;
    uint8_t enabled_core_count;
    uint8_t thread_count;
    uint16_t processor_characteristics;
    uint16_t processor_family2;
    uint16_t core_count2;
    uint16_t enabled_core_count2;
    uint16_t thread_count2;
    uint16_t thread_enabled;
};
static_assert(offsetof(smbios_type4_record, processor_id) == 0x08);
static_assert(offsetof(smbios_type4_record, processor_version) == 0x10);
static_assert(offsetof(smbios_type4_record, external_clock) == 0x12);
static_assert(offsetof(smbios_type4_record, status) == 0x18);
static_assert(offsetof(smbios_type4_record, serial_number) == 0x20);
static_assert(offsetof(smbios_type4_record, processor_characteristics) == 0x26);
static_assert(offsetof(smbios_type4_record, processor_family2) == 0x28);
static_assert(offsetof(smbios_type4_record, core_count2) == 0x2a);
static_assert(offsetof(smbios_type4_record, thread_enabled) == 0x30);
static_assert(sizeof(smbios_type4_record) == 0x32);

}  // extern "C"
