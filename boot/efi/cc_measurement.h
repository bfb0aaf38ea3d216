/*
 * Gives a caller the binary layouts and the function table for measuring data into the registers
 * of a confidential guest. A caller can read the capability record first, then turn a PCR number
 * into a register index with map_pcr_to_mr_index, put that index in an event's header and pass the
 * event to hash_log_extend_event together with the data to hash. The firmware shares these
 * layouts, so field order, widths and packing are fixed, and the static assertions stop the build
 * when one of them shifts.
 */
#pragma once
// Confidential-computing measurement protocol (UEFI 2.10, 38.4): the TCG2-like
// interface of a CC guest, with measurement-register indexes instead of PCRs.
#include "boot/efi/efi_types.h"
#include "boot/efi/tcg2.h"

extern "C" {

using efi_cc_mr_index = uint32_t;
using efi_cc_event_log_format = uint32_t;

constexpr efi_cc_event_log_format EFI_CC_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;
constexpr uint16_t EFI_CC_EVENT_HEADER_VERSION = 1;

constexpr uint8_t EFI_CC_TYPE_NONE = 0;
constexpr uint8_t EFI_CC_TYPE_AMD_SEV = 1;
constexpr uint8_t EFI_CC_TYPE_INTEL_TDX = 2;

struct efi_cc_version {
    uint8_t major;
    uint8_t minor;
};

struct efi_cc_type {
    uint8_t type;
    uint8_t sub_type;
};

// Naturally aligned, as the TCG2 capability record.
struct efi_cc_boot_service_capability {
    uint8_t size;
    efi_cc_version structure_version;
    efi_cc_version protocol_version;
    uint32_t hash_algorithm_bitmap;
    uint32_t supported_event_logs;
    efi_cc_type cc_type;
};
// Size and the two version pairs take 5 bytes, so natural alignment adds 3 of padding before this
// 32-bit field. The record's fields end at 18, rounded up to 20.
static_assert(offsetof(efi_cc_boot_service_capability, hash_algorithm_bitmap) == 8);
static_assert(offsetof(efi_cc_boot_service_capability, supported_event_logs) == 12);
static_assert(offsetof(efi_cc_boot_service_capability, cc_type) == 16);
static_assert(sizeof(efi_cc_boot_service_capability) == 20);

// Packing keeps mr_index at offset 6; natural alignment would move it to 8 and grow the header
// from 14 to 16 bytes.
struct __attribute__((packed)) efi_cc_event_header {
    uint32_t header_size;  // 14
    uint16_t header_version;
    efi_cc_mr_index mr_index;
    tcg_eventtype event_type;
};
static_assert(sizeof(efi_cc_event_header) == 14);

struct __attribute__((packed)) efi_cc_event {
    // Counts the whole event, this field included: 10 bytes of event data give 18 + 10 = 28.
    uint32_t size;
    efi_cc_event_header header;
    // Adds nothing to sizeof, so the allocation must make room for the data itself.
    uint8_t event[];
};
static_assert(offsetof(efi_cc_event, header) == 4);
static_assert(offsetof(efi_cc_event, event) == 18);

struct efi_cc_measurement_protocol {
    efi_status (*get_capability)(efi_cc_measurement_protocol* self,
                                 efi_cc_boot_service_capability* protocol_capability);
    efi_status (*get_event_log)(efi_cc_measurement_protocol* self,
                                efi_cc_event_log_format event_log_format,
                                efi_physical_address* event_log_location,
                                efi_physical_address* event_log_last_entry,
                                boolean* event_log_truncated);
    // The data to hash is given by physical address and length, separately from cc_event, which
    // holds what is written to the log.
    efi_status (*hash_log_extend_event)(efi_cc_measurement_protocol* self, uint64_t flags,
                                        efi_physical_address data_to_hash,
                                        uint64_t data_to_hash_len, efi_cc_event* cc_event);
    efi_status (*map_pcr_to_mr_index)(efi_cc_measurement_protocol* self, tcg_pcrindex pcr_index,
                                      efi_cc_mr_index* mr_index);
};
// Calls go through fixed 8-byte slots, so reordering members would call the wrong firmware
// function.
static_assert(offsetof(efi_cc_measurement_protocol, get_event_log) == 8);
static_assert(offsetof(efi_cc_measurement_protocol, hash_log_extend_event) == 16);
static_assert(offsetof(efi_cc_measurement_protocol, map_pcr_to_mr_index) == 24);
static_assert(sizeof(efi_cc_measurement_protocol) == 32);

// The CC final-events table has the TCG2 layout.
using efi_cc_final_events_table = efi_tcg2_final_events_table;

}  // extern "C"
