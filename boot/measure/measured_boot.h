#pragma once
// Measured boot: PCR 9 measurements of buffers handed to the kernel, and the
// copy of the firmware's event log into a configuration table for the kernel.
#include <stddef.h>
#include <stdint.h>

#include "boot/efi/efi_types.h"

extern "C" {

enum measured_event_index : uint32_t {
    MEASURED_EVENT_INITRD = 0,
    MEASURED_EVENT_LOAD_OPTIONS = 1,
};

struct measured_event {
    uint32_t pcr;
    uint32_t tag_id;
    uint32_t description_length;  // bytes, NUL included
    char description[52];         // NUL-padded
};
static_assert(sizeof(measured_event) == 64);
static_assert(offsetof(measured_event, description) == 12);

constexpr uint32_t MEASURED_EVENT_COUNT = 2;
extern const measured_event measured_event_table[MEASURED_EVENT_COUNT];

// Size of the tagged event record handed to HashLogExtendEvent, before the description.
constexpr uint32_t MEASURED_EVENT_RECORD_HEAD = 26;

// The table installed under TAVRO_EFI_MEASUREMENT_LOG_GUID: a 9-byte header,
// the log, then three zero bytes.
struct __attribute__((packed)) measurement_log_record {
    uint32_t log_size;
    uint32_t final_events_prelogged;
    uint8_t log_format;
    uint8_t log[];
};
static_assert(offsetof(measurement_log_record, final_events_prelogged) == 4);
static_assert(offsetof(measurement_log_record, log_format) == 8);
static_assert(offsetof(measurement_log_record, log) == 9);
constexpr uint32_t MEASUREMENT_LOG_RECORD_EXTRA = 12;

constexpr uint8_t MEASUREMENT_LOG_FORMAT_SHA1 = 1;
constexpr uint8_t MEASUREMENT_LOG_FORMAT_CRYPTO_AGILE = 2;

[[nodiscard]] efi_status stub_measure_buffer(uint64_t address, uint64_t length,
                                             measured_event_index index);
// Copies the firmware's event log for the kernel; success when there is none.
[[nodiscard]] efi_status stub_locate_event_log();
[[nodiscard]] efi_status stub_install_measurement_log(uint32_t log_format,
                                                      efi_physical_address log_location,
                                                      efi_physical_address log_last_entry,
                                                      const void* final_events_table);
// Bytes of the crypto-agile event at event, judged against the log's first
// event at first; 0 when the event cannot be sized.
uint32_t stub_crypto_agile_event_size(const void* event, const void* first);
}
