// Measured boot: buffers the kernel receives are extended into PCR 9 and logged
// as tagged events through the TPM 2.0 protocol (or the confidential-computing
// measurement protocol without one); the firmware's event log is copied into
// measurement_log_record so the kernel still has it after boot services.
#include "boot/measure/measured_boot.h"

#include "boot/efi/cc_measurement.h"
#include "boot/efi/guids.h"
#include "boot/efi/memory.h"
#include "boot/efi/tcg2.h"
#include "boot/handoff/handoff.h"
#include "boot/lib/mem_primitives.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

extern "C" {

// Rows are picked by measured_event_index, so their order must follow that enumeration.
// description_length counts the terminating NUL: "Tavro initrd" is 12 characters and is entered as
// 13.
constinit const measured_event measured_event_table[MEASURED_EVENT_COUNT] = {
    // MEASURED_EVENT_INITRD, MEASURED_EVENT_LOAD_OPTIONS
    {.pcr = 9, .tag_id = 0x8f3b22ec, .description_length = 13, .description = "Tavro initrd"},
    {.pcr = 9, .tag_id = 0x8f3b22ed, .description_length = 26, .description = "LOADED_IMAGE::LoadOptions"},
};

}  // extern "C"

static_assert(sizeof(measured_event_table) / sizeof(measured_event_table[0]) == MEASURED_EVENT_COUNT);
// These two check copies of the literals, not the rows, so a changed description has to be updated
// here as well as in its length field.
static_assert(sizeof("Tavro initrd") == 13);
static_assert(sizeof("LOADED_IMAGE::LoadOptions") == 26);

namespace {

// Log fields are read bytewise: events in the log lie at any alignment.
uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t read_u32(const uint8_t* p) {
    // Each byte is widened before the shift; a promoted int shifted by 24 could run into the sign
    // bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void write_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Stores lowest byte first at any alignment, which the event record needs because its fields from
// offset 10 on are not 4-byte aligned.
void write_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Offsets in TCG_PCR_EVENT and in the TCG_EfiSpecIDEventStruct that is the
// data of a crypto-agile log's first event.
constexpr uint32_t PCR_EVENT_DIGEST = 8;
constexpr uint32_t PCR_EVENT_SIZE = 28;
constexpr uint32_t PCR_EVENT_DATA = 32;
// Skips the 16-byte signature, the 4-byte platform class and four single-byte fields. The
// algorithm count is therefore at 32 + 24 = 56, and the pairs of algorithm and digest size start
// at 60.
constexpr uint32_t SPEC_ID_ALGORITHM_COUNT = PCR_EVENT_DATA + 24;
constexpr uint32_t SPEC_ID_DIGEST_SIZES = PCR_EVENT_DATA + 28;
constexpr uint32_t PCR_EVENT2_DIGEST_COUNT = 8;
// Unlike the first event, later ones hold a digest count and then tagged digests of varying size,
// so the event size has no fixed offset.
constexpr uint32_t PCR_EVENT2_DIGESTS = 12;
constexpr uint32_t FINAL_EVENTS_COUNT = 8;
constexpr uint32_t FINAL_EVENTS_FIRST = 16;
static_assert(offsetof(tcg_pcr_event, event_size) == PCR_EVENT_SIZE);
static_assert(offsetof(tcg_pcr_event, event) == PCR_EVENT_DATA);
static_assert(offsetof(efi_tcg2_final_events_table, event) == FINAL_EVENTS_FIRST);

// Fifteen characters and the NUL fill the array exactly, so the comparison covers the terminator
// too.
constexpr uint8_t SPEC_ID_SIGNATURE[16] = "Spec ID Event03";

efi_status invalid_event_log() {
    stub_log(STUB_LOG_ERR "ERROR: Invalid event log, not installed\n");
    return EFI_INVALID_PARAMETER;
}

}  // namespace

extern "C" {

// Builds one tagged event in a temporary pool and has the firmware hash the buffer, extend the
// register and log the event. Returns EFI_UNSUPPORTED, without a warning, when neither protocol
// exists; later failures are logged and returned. index is not range checked, so it must be below
// MEASURED_EVENT_COUNT.
efi_status stub_measure_buffer(uint64_t address, uint64_t length, measured_event_index index) {
    const measured_event& row = measured_event_table[index];
    const uint32_t event_size = MEASURED_EVENT_RECORD_HEAD + row.description_length;
    efi_boot_services* bs = stub_boot_services();

    efi_tcg2_protocol* tcg2 = nullptr;
    efi_cc_measurement_protocol* cc = nullptr;
    uint32_t index_field = row.pcr;
    efi_status status = bs->locate_protocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&tcg2));
    if (status != EFI_SUCCESS || tcg2 == nullptr) {
        // Which protocol sends the event is decided below by whether tcg2 is null, so it is
        // cleared even if a failed lookup wrote to it.
        tcg2 = nullptr;
        status = bs->locate_protocol(&EFI_CC_MEASUREMENT_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&cc));
        if (status != EFI_SUCCESS || cc == nullptr) return EFI_UNSUPPORTED;
        efi_cc_mr_index mr_index = 0;
        // The confidential-computing protocol counts measurement registers its own way, so the PCR
        // number is translated before it goes into the record.
        status = cc->map_pcr_to_mr_index(cc, row.pcr, &mr_index);
        if (status != EFI_SUCCESS) {
            stub_log(STUB_LOG_WARN "WARNING: Failed to measure data for event %d: 0x%lx\n", index, status);
            return status;
        }
        index_field = mr_index;
    }

    uint8_t* record = nullptr;
    status = bs->allocate_pool(EfiLoaderData, event_size, reinterpret_cast<void**>(&record));
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_WARN "WARNING: Failed to measure data for event %d: 0x%lx\n", index, status);
        return status;
    }
    // One layout serves both protocols: total size, then a 14-byte header from offset 4 to 17,
    // then tag, description length and description.
    write_u32(record + 0, event_size);
    write_u32(record + 4, sizeof(efi_tcg2_event_header));
    write_u16(record + 8, EFI_TCG2_EVENT_HEADER_VERSION);
    write_u32(record + 10, index_field);
    write_u32(record + 14, EV_EVENT_TAG);
    write_u32(record + 18, row.tag_id);
    write_u32(record + 22, row.description_length);
    // The length includes the NUL, so the terminator is logged as well.
    for (uint32_t i = 0; i < row.description_length; ++i)
        record[MEASURED_EVENT_RECORD_HEAD + i] = static_cast<uint8_t>(row.description[i]);

    if (tcg2 != nullptr)
        status = tcg2->hash_log_extend_event(tcg2, 0, address, length, reinterpret_cast<efi_tcg2_event*>(record));
    else
        status = cc->hash_log_extend_event(cc, 0, address, length, reinterpret_cast<efi_cc_event*>(record));
    if (status != EFI_SUCCESS)
        stub_log(STUB_LOG_WARN "WARNING: Failed to measure data for event %d: 0x%lx\n", index, status);

    // The record's pool goes back whatever the outcome; its status changes nothing here.
    (void)bs->free_pool(record);
    return status;
}

// Returns the byte length of one crypto-agile event, or 0 when it cannot be sized. Digest sizes
// are not stored in the event itself, so they are looked up in the log's first event, which must
// be passed as first_pointer even when the event lies in the final events table.
uint32_t stub_crypto_agile_event_size(const void* event_pointer, const void* first_pointer) {
    const auto* first = static_cast<const uint8_t*>(first_pointer);
    const auto* event = static_cast<const uint8_t*>(event_pointer);

    // A crypto-agile log opens with an EV_NO_ACTION event for PCR 0 with an all-zero SHA-1 digest
    // and the signature. Without these the size table cannot be relied on.
    if (read_u32(first + 0) != 0 || read_u32(first + 4) != EV_NO_ACTION) return 0;
    for (uint32_t i = 0; i < 20; ++i)
        if (first[PCR_EVENT_DIGEST + i] != 0) return 0;
    for (uint32_t i = 0; i < sizeof SPEC_ID_SIGNATURE; ++i)
        if (first[PCR_EVENT_DATA + i] != SPEC_ID_SIGNATURE[i]) return 0;
    const uint32_t algorithm_count = read_u32(first + SPEC_ID_ALGORITHM_COUNT);
    if (algorithm_count == 0) return 0;
    if (read_u32(event + PCR_EVENT2_DIGEST_COUNT) != algorithm_count) return 0;

    // Each digest takes 2 bytes of algorithm id plus its own size. With SHA-1 and SHA-256 the
    // offset goes 12, 34, 68; the event size is read at 68, and 10 bytes of data make 82 in all.
    uint64_t offset = PCR_EVENT2_DIGESTS;
    for (uint32_t d = 0; d < algorithm_count; ++d) {
        const uint16_t algorithm = read_u16(event + offset);
        bool known = false;
        uint16_t digest_size = 0;
        for (uint32_t a = 0; a < algorithm_count; ++a) {
            const uint8_t* pair = first + SPEC_ID_DIGEST_SIZES + 4ull * a;
            if (read_u16(pair) == algorithm) {
                digest_size = read_u16(pair + 2);
                known = true;
                break;
            }
        }
        // One digest of unknown size hides where everything after it starts, so the whole event is
        // given up.
        if (!known) return 0;
        offset += 2 + digest_size;
    }
    const uint32_t event_size = read_u32(event + offset);
    // Type 0 with no data is treated as no event, which stops the caller's walk over the final
    // events.
    if (read_u32(event + 4) == 0 && event_size == 0) return 0;
    return static_cast<uint32_t>(offset + 4 + event_size);
}

efi_status stub_install_measurement_log(uint32_t log_format, efi_physical_address log_location,
                                        efi_physical_address log_last_entry,
                                        const void* final_events_table) {
    const auto* log = reinterpret_cast<const uint8_t*>(log_location);
    uint64_t log_size = 0;
    if (log_last_entry != 0) {
        // A last entry below the log, or a size that wraps or outgrows the
        // record's 32-bit field, describes no log that can be copied.
        if (log_last_entry < log_location) return invalid_event_log();
        const auto* last = reinterpret_cast<const uint8_t*>(log_last_entry);
        uint64_t last_size = log_format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2
                                 ? PCR_EVENT_DATA + static_cast<uint64_t>(read_u32(last + PCR_EVENT_SIZE))
                                 : stub_crypto_agile_event_size(last, log);
        if (__builtin_add_overflow(log_last_entry - log_location, last_size, &log_size) ||
            log_size > UINT32_MAX)
            return invalid_event_log();
    }

    uint32_t prelogged = 0;
    if (final_events_table != nullptr) {
        const auto* table = static_cast<const uint8_t*>(final_events_table);
        int32_t count = static_cast<int32_t>(read_u32(table + FINAL_EVENTS_COUNT));
        const uint8_t* event = table + FINAL_EVENTS_FIRST;
        for (int32_t i = 0; i < count; ++i) {
            uint32_t size = stub_crypto_agile_event_size(event, log);
            if (size == 0) break;
            prelogged += size;
            event += size;
        }
    }

    efi_boot_services* bs = stub_boot_services();
    uint8_t* pool = nullptr;
    const uint64_t pool_size = log_size + MEASUREMENT_LOG_RECORD_EXTRA;
    efi_status status = bs->allocate_pool(EfiACPIReclaimMemory, pool_size, reinterpret_cast<void**>(&pool));
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERR "ERROR: Unable to allocate memory for event log\n");
        return status;
    }
    STUB_MEMSET(pool, 0, pool_size);
    auto* record = reinterpret_cast<measurement_log_record*>(pool);
    record->log_size = static_cast<uint32_t>(log_size);
    record->final_events_prelogged = prelogged;
    record->log_format = static_cast<uint8_t>(log_format);
    if (log_size != 0) STUB_MEMMOVE(record->log, log, log_size);

    status = bs->install_configuration_table(&TAVRO_EFI_MEASUREMENT_LOG_GUID, record);
    if (status != EFI_SUCCESS) (void)bs->free_pool(pool);
    return status;
}

efi_status stub_locate_event_log() {
    efi_boot_services* bs = stub_boot_services();
    efi_physical_address location = 0;
    efi_physical_address last_entry = 0;
    boolean truncated = 0;  // not consulted
    uint32_t format = 0;
    const void* final_events = nullptr;

    efi_tcg2_protocol* tcg2 = nullptr;
    efi_status status = bs->locate_protocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&tcg2));
    if (status == EFI_SUCCESS && tcg2 != nullptr) {
        status = tcg2->get_event_log(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last_entry, &truncated);
        // Success with a null location counts as no crypto-agile log and also leads to the older
        // format.
        if (status == EFI_SUCCESS && location != 0) {
            format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
            final_events = stub_find_config_table(&EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
        } else {
            // Drops whatever the first query left behind before asking again. This route leaves
            // final_events null, so nothing is counted as prelogged.
            location = 0;
            last_entry = 0;
            status = tcg2->get_event_log(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location, &last_entry, &truncated);
            if (status != EFI_SUCCESS) return status;
            format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
        }
    } else {
        efi_cc_measurement_protocol* cc = nullptr;
        status = bs->locate_protocol(&EFI_CC_MEASUREMENT_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&cc));
        if (status != EFI_SUCCESS || cc == nullptr) return EFI_SUCCESS;  // no event log: nothing to copy
        status = cc->get_event_log(cc, EFI_CC_EVENT_LOG_FORMAT_TCG_2, &location, &last_entry, &truncated);
        if (status != EFI_SUCCESS) return status;
        format = EFI_CC_EVENT_LOG_FORMAT_TCG_2;
        final_events = stub_find_config_table(&EFI_CC_FINAL_EVENTS_TABLE_GUID);
    }
    // The protocol answered but has no log, so no table is installed and this is not an error.
    if (location == 0) return EFI_SUCCESS;
    return stub_install_measurement_log(format, location, last_entry, final_events);
}

}  // extern "C"
