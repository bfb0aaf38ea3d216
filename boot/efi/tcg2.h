#pragma once
// TCG2 protocol (the TCG specification of the EFI protocol, family 2.0, rev 1.22) and the
// TCG event-log records it exposes: the SHA-1 event, the crypto-agile event,
// the Spec ID event and the final-events table. Event records are byte-packed.
#include "boot/efi/efi_types.h"

extern "C" {

using tcg_pcrindex = uint32_t;
using tcg_eventtype = uint32_t;

// Event log formats.
constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x00000001;
constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

// Hash algorithm bitmap bits.
constexpr uint32_t EFI_TCG2_BOOT_HASH_ALG_SHA1 = 0x00000001;
constexpr uint32_t EFI_TCG2_BOOT_HASH_ALG_SHA256 = 0x00000002;
constexpr uint32_t EFI_TCG2_BOOT_HASH_ALG_SHA384 = 0x00000004;
constexpr uint32_t EFI_TCG2_BOOT_HASH_ALG_SHA512 = 0x00000008;
constexpr uint32_t EFI_TCG2_BOOT_HASH_ALG_SM3_256 = 0x00000010;

// HashLogExtendEvent flags.
constexpr uint64_t EFI_TCG2_EXTEND_ONLY = 0x0000000000000001ull;
constexpr uint64_t PE_COFF_IMAGE = 0x0000000000000010ull;

// TPM 2.0 algorithm identifiers (TPM_ALG_ID) of digests in the log.
constexpr uint16_t TPM_ALG_SHA1 = 0x0004;
constexpr uint16_t TPM_ALG_SHA256 = 0x000b;
constexpr uint16_t TPM_ALG_SHA384 = 0x000c;
constexpr uint16_t TPM_ALG_SHA512 = 0x000d;
constexpr uint16_t TPM_ALG_SM3_256 = 0x0012;

// Event types used here.
constexpr tcg_eventtype EV_NO_ACTION = 0x00000003;
constexpr tcg_eventtype EV_EVENT_TAG = 0x00000006;
constexpr tcg_eventtype EV_IPL = 0x0000000d;

constexpr uint16_t EFI_TCG2_EVENT_HEADER_VERSION = 1;

struct efi_tcg2_version {
    uint8_t major;
    uint8_t minor;
};

// Naturally aligned, unlike the event records (36 bytes; AAVMF agrees). A
// caller sets size; firmware of a later protocol version that finds it smaller
// than its own record fills the 1.0 prefix (28 bytes) and says so in size.
struct efi_tcg2_boot_service_capability {
    uint8_t size;
    efi_tcg2_version structure_version;
    efi_tcg2_version protocol_version;
    uint32_t hash_algorithm_bitmap;
    uint32_t supported_event_logs;
    boolean tpm_present_flag;
    uint16_t max_command_size;
    uint16_t max_response_size;
    uint32_t manufacturer_id;
    uint32_t number_of_pcr_banks;
    uint32_t active_pcr_banks;
};
static_assert(offsetof(efi_tcg2_boot_service_capability, protocol_version) == 3);
static_assert(offsetof(efi_tcg2_boot_service_capability, hash_algorithm_bitmap) == 8);
static_assert(offsetof(efi_tcg2_boot_service_capability, supported_event_logs) == 12);
static_assert(offsetof(efi_tcg2_boot_service_capability, tpm_present_flag) == 16);
static_assert(offsetof(efi_tcg2_boot_service_capability, max_command_size) == 18);
static_assert(offsetof(efi_tcg2_boot_service_capability, manufacturer_id) == 24);
static_assert(offsetof(efi_tcg2_boot_service_capability, number_of_pcr_banks) == 28);
static_assert(offsetof(efi_tcg2_boot_service_capability, active_pcr_banks) == 32);
static_assert(sizeof(efi_tcg2_boot_service_capability) == 36);

struct __attribute__((packed)) efi_tcg2_event_header {
    uint32_t header_size;  // 14
    uint16_t header_version;
    tcg_pcrindex pcr_index;
    tcg_eventtype event_type;
};
static_assert(sizeof(efi_tcg2_event_header) == 14);

// The event handed to HashLogExtendEvent: size counts the whole record.
struct __attribute__((packed)) efi_tcg2_event {
    uint32_t size;
    efi_tcg2_event_header header;
    uint8_t event[];
};
static_assert(offsetof(efi_tcg2_event, header) == 4);
static_assert(offsetof(efi_tcg2_event, event) == 18);

// Tagged event data (TCG PC Client platform firmware profile).
struct __attribute__((packed)) tcg_pcclient_tagged_event {
    uint32_t tagged_event_id;
    uint32_t tagged_event_data_size;
    uint8_t tagged_event_data[];
};
static_assert(offsetof(tcg_pcclient_tagged_event, tagged_event_data) == 8);

struct efi_tcg2_protocol {
    efi_status (*get_capability)(efi_tcg2_protocol* self,
                                 efi_tcg2_boot_service_capability* protocol_capability);
    efi_status (*get_event_log)(efi_tcg2_protocol* self, uint32_t event_log_format,
                                efi_physical_address* event_log_location,
                                efi_physical_address* event_log_last_entry,
                                boolean* event_log_truncated);
    efi_status (*hash_log_extend_event)(efi_tcg2_protocol* self, uint64_t flags,
                                        efi_physical_address data_to_hash,
                                        uint64_t data_to_hash_len, efi_tcg2_event* efi_tcg_event);
    efi_status (*submit_command)(efi_tcg2_protocol* self, uint32_t input_parameter_block_size,
                                 uint8_t* input_parameter_block,
                                 uint32_t output_parameter_block_size,
                                 uint8_t* output_parameter_block);
    efi_status (*get_active_pcr_banks)(efi_tcg2_protocol* self, uint32_t* active_pcr_banks);
    efi_status (*set_active_pcr_banks)(efi_tcg2_protocol* self, uint32_t active_pcr_banks);
    efi_status (*get_result_of_set_active_pcr_banks)(efi_tcg2_protocol* self,
                                                     uint32_t* operation_present,
                                                     uint32_t* response);
};
static_assert(offsetof(efi_tcg2_protocol, get_event_log) == 8);
static_assert(offsetof(efi_tcg2_protocol, hash_log_extend_event) == 16);
static_assert(sizeof(efi_tcg2_protocol) == 56);

// SHA-1 format log event (TCG_PCR_EVENT); also the first event of a
// crypto-agile log.
struct __attribute__((packed)) tcg_pcr_event {
    tcg_pcrindex pcr_index;
    tcg_eventtype event_type;
    uint8_t digest[20];
    uint32_t event_size;
    uint8_t event[];
};
static_assert(offsetof(tcg_pcr_event, digest) == 8);
static_assert(offsetof(tcg_pcr_event, event_size) == 28);
static_assert(offsetof(tcg_pcr_event, event) == 32);

// Fixed head of a crypto-agile event (TCG_PCR_EVENT2): then digest_count
// digests, each a u16 algorithm id and its digest, then u32 EventSize and data.
struct __attribute__((packed)) tcg_pcr_event2_head {
    tcg_pcrindex pcr_index;
    tcg_eventtype event_type;
    uint32_t digest_count;
};
static_assert(sizeof(tcg_pcr_event2_head) == 12);

struct __attribute__((packed)) tcg_efi_spec_id_event_algorithm_size {
    uint16_t algorithm_id;
    uint16_t digest_size;
};
static_assert(sizeof(tcg_efi_spec_id_event_algorithm_size) == 4);

// TCG_EfiSpecIDEventStruct: data of the first event of a crypto-agile log;
// after digest_sizes come u8 vendorInfoSize and the vendor info.
struct __attribute__((packed)) tcg_efi_spec_id_event {
    uint8_t signature[16];  // "Spec ID Event03" and its NUL
    uint32_t platform_class;
    uint8_t spec_version_minor;
    uint8_t spec_version_major;
    uint8_t spec_errata;
    uint8_t uintn_size;
    uint32_t number_of_algorithms;
    tcg_efi_spec_id_event_algorithm_size digest_sizes[];
};
static_assert(offsetof(tcg_efi_spec_id_event, platform_class) == 16);
static_assert(offsetof(tcg_efi_spec_id_event, number_of_algorithms) == 24);
static_assert(offsetof(tcg_efi_spec_id_event, digest_sizes) == 28);

// EFI_TCG2_FINAL_EVENTS_TABLE (also the layout of the CC final-events table):
// crypto-agile events follow the header.
struct __attribute__((packed)) efi_tcg2_final_events_table {
    uint64_t version;
    uint64_t number_of_events;
    uint8_t event[];
};
constexpr uint64_t EFI_TCG2_FINAL_EVENTS_TABLE_VERSION = 1;
static_assert(offsetof(efi_tcg2_final_events_table, number_of_events) == 8);
static_assert(offsetof(efi_tcg2_final_events_table, event) == 16);

}  // extern "C"
