/*
 * Supplies the scalar aliases, status codes and fixed-layout records that the other EFI headers
 * and the boot code build on. A status is one 64-bit value whose top bit separates errors from
 * success and warnings; the error constants are made by efi_error_code and tested with
 * efi_is_error. The records are exchanged with firmware as raw memory, so their sizes and key
 * offsets are asserted at compile time. GUIDs are compared by content through efi_guid_equal, not
 * by address.
 */
#pragma once
// Basic UEFI types, status codes and GUIDs, written from the UEFI specification
// (2.10). Firmware calls use the platform's standard C calling convention
// (AAPCS64 on arm64), so no calling-convention attribute is needed.
#include <stddef.h>
#include <stdint.h>

extern "C" {

using efi_status = uint64_t;
using efi_handle = void*;
using efi_event = void*;
using efi_physical_address = uint64_t;
using efi_virtual_address = uint64_t;
using efi_tpl = uint64_t;
using char16 = char16_t;
using boolean = uint8_t;

constexpr efi_status EFI_ERROR_BIT = 0x8000000000000000ull;
// Sets the top bit over a small number: 14 becomes 0x800000000000000E, the value of EFI_NOT_FOUND.
constexpr efi_status efi_error_code(uint64_t n) { return EFI_ERROR_BIT | n; }
// Tests the top bit alone, so a nonzero warning status does not count as an error; comparing with
// EFI_SUCCESS would treat it as one.
constexpr bool efi_is_error(efi_status s) { return (s & EFI_ERROR_BIT) != 0; }

constexpr efi_status EFI_SUCCESS = 0;
constexpr efi_status EFI_LOAD_ERROR = efi_error_code(1);
constexpr efi_status EFI_INVALID_PARAMETER = efi_error_code(2);
constexpr efi_status EFI_UNSUPPORTED = efi_error_code(3);
constexpr efi_status EFI_BAD_BUFFER_SIZE = efi_error_code(4);
constexpr efi_status EFI_BUFFER_TOO_SMALL = efi_error_code(5);
constexpr efi_status EFI_NOT_READY = efi_error_code(6);
constexpr efi_status EFI_DEVICE_ERROR = efi_error_code(7);
constexpr efi_status EFI_WRITE_PROTECTED = efi_error_code(8);
constexpr efi_status EFI_OUT_OF_RESOURCES = efi_error_code(9);
constexpr efi_status EFI_VOLUME_CORRUPTED = efi_error_code(10);
constexpr efi_status EFI_VOLUME_FULL = efi_error_code(11);
constexpr efi_status EFI_NO_MEDIA = efi_error_code(12);
constexpr efi_status EFI_MEDIA_CHANGED = efi_error_code(13);
constexpr efi_status EFI_NOT_FOUND = efi_error_code(14);
constexpr efi_status EFI_ACCESS_DENIED = efi_error_code(15);
constexpr efi_status EFI_NO_RESPONSE = efi_error_code(16);
constexpr efi_status EFI_NO_MAPPING = efi_error_code(17);
constexpr efi_status EFI_TIMEOUT = efi_error_code(18);
constexpr efi_status EFI_NOT_STARTED = efi_error_code(19);
constexpr efi_status EFI_ALREADY_STARTED = efi_error_code(20);
constexpr efi_status EFI_ABORTED = efi_error_code(21);
constexpr efi_status EFI_ICMP_ERROR = efi_error_code(22);
constexpr efi_status EFI_TFTP_ERROR = efi_error_code(23);
constexpr efi_status EFI_PROTOCOL_ERROR = efi_error_code(24);
constexpr efi_status EFI_INCOMPATIBLE_VERSION = efi_error_code(25);
constexpr efi_status EFI_SECURITY_VIOLATION = efi_error_code(26);
constexpr efi_status EFI_CRC_ERROR = efi_error_code(27);
constexpr efi_status EFI_END_OF_MEDIA = efi_error_code(28);
// The numbering jumps from 28 to 31. The codes are fixed by the UEFI interface, so the gap must
// not be closed by renumbering.
constexpr efi_status EFI_END_OF_FILE = efi_error_code(31);
constexpr efi_status EFI_INVALID_LANGUAGE = efi_error_code(32);
constexpr efi_status EFI_COMPROMISED_DATA = efi_error_code(33);

// 16 bytes in the UEFI mixed-endian layout: the first three fields are
// little-endian integers, the last eight bytes are stored as written.
struct efi_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(efi_guid) == 16);

// Calendar time as the firmware reports it (UEFI 2.10, 8.3).
struct efi_time {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    // The fields before this one fill 7 bytes; this eighth byte puts nanosecond on its 4-byte
    // boundary at offset 8 without hidden padding.
    uint8_t pad1;
    uint32_t nanosecond;
    int16_t time_zone;
    uint8_t daylight;
    uint8_t pad2;
};
static_assert(sizeof(efi_time) == 16);
static_assert(offsetof(efi_time, nanosecond) == 8);
static_assert(offsetof(efi_time, time_zone) == 12);

struct efi_table_header {
    uint64_t signature;
    uint32_t revision;
    // Length in bytes of the whole table that begins with this header, not of these 24 bytes
    // alone.
    uint32_t header_size;
    // Computed over header_size bytes with this field taken as zero, so changing a table means
    // computing it again.
    uint32_t crc32;
    uint32_t reserved;
};
static_assert(sizeof(efi_table_header) == 24);

}  // extern "C"

// Byte-for-byte comparison of two GUIDs.
inline bool efi_guid_equal(const efi_guid& a, const efi_guid& b) {
    // Comparing raw bytes is exact because efi_guid has no padding: 4 + 2 + 2 + 8 = 16. Reading
    // through unsigned char is also allowed for an object of another type.
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof(efi_guid); ++i)
        if (pa[i] != pb[i]) return false;
    return true;
}
