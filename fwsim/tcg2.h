#pragma once
// Simulated measurement protocols: the TCG2 protocol and the confidential-
// computing measurement protocol. Both record every event they are asked to
// log (the event bytes and the data range), keep an event log in SHA-1 or
// crypto-agile form and a final-events table, and fail through the firmware's
// injection ("Tcg2.GetEventLog", "Tcg2.HashLogExtendEvent", "Cc.GetEventLog",
// "Cc.HashLogExtendEvent", "Cc.MapPcrToMrIndex").
#include <cstdint>
#include <optional>
#include <vector>

#include "boot/efi/cc_measurement.h"
#include "boot/efi/tcg2.h"
#include "fwsim/firmware.h"

namespace fwsim {

struct digest_bank {
    uint16_t algorithm_id;
    uint16_t digest_size;
};

// Event-log bytes in a fixed host buffer, so addresses stay stable as events
// are appended. Digests are not real hashes: a deterministic fill stands in.
class event_log {
public:
    static constexpr size_t CAPACITY = 1 << 16;

    // A SHA-1 log (TCG 1.2 format): TCG_PCR_EVENT records only.
    static event_log sha1();
    // A crypto-agile log whose first event is the Spec ID event naming banks.
    static event_log crypto_agile(const std::vector<digest_bank>& banks);

    event_log(event_log&&) = default;
    event_log& operator=(event_log&&) = default;

    bool is_crypto_agile() const { return !banks_.empty(); }
    const std::vector<digest_bank>& banks() const { return banks_; }
    // Offset of the event appended, from the first byte.
    size_t add_sha1_event(uint32_t pcr, uint32_t type, const std::vector<uint8_t>& data);
    size_t add_event2(uint32_t pcr, uint32_t type, const std::vector<uint8_t>& data);
    // A crypto-agile event with its own digest list (ids and sizes as written;
    // count_override writes a different digest count).
    size_t add_raw_event2(uint32_t pcr, uint32_t type, const std::vector<digest_bank>& digests,
                          const std::vector<uint8_t>& data, int64_t count_override = -1);
    // Append bytes as they are (an event of any shape), at an odd offset if wanted.
    size_t add_bytes(const std::vector<uint8_t>& bytes);

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return used_; }
    size_t last_event() const { return last_; }  // offset of the last event
    size_t event_count() const { return count_; }
    // Bytes of the event at offset (as its own format sizes it).
    size_t event_size_at(size_t offset) const;

private:
    event_log() : bytes_(CAPACITY, 0) {}
    std::vector<uint8_t> bytes_;
    std::vector<digest_bank> banks_;
    size_t used_ = 0;
    size_t last_ = 0;
    size_t count_ = 0;
};

// EFI_TCG2_FINAL_EVENTS_TABLE (also the CC layout): header and crypto-agile events.
class final_events_table {
public:
    explicit final_events_table(const std::vector<digest_bank>& banks);
    void* table() { return bytes_.data(); }
    uint64_t number_of_events() const;
    void set_number_of_events(uint64_t n);
    size_t add_event2(uint32_t pcr, uint32_t type, const std::vector<uint8_t>& data);
    size_t add_bytes(const std::vector<uint8_t>& bytes);
    size_t size() const { return used_; }
    const uint8_t* data() const { return bytes_.data(); }

private:
    std::vector<uint8_t> bytes_;
    std::vector<digest_bank> banks_;
    size_t used_ = 16;
};

// One HashLogExtendEvent call as the protocol saw it.
struct logged_event {
    uint64_t flags;
    uint64_t data_address;
    uint64_t data_length;
    std::vector<uint8_t> data;   // the bytes of the data range at call time
    std::vector<uint8_t> event;  // the whole event record (its Size field long)
};

// Common part of both protocols.
class measurement_protocol_base {
public:
    const std::vector<logged_event>& events() const { return events_; }
    // Set the log GetEventLog reports for a format; null: EFI_INVALID_PARAMETER.
    void set_log(uint32_t format, event_log* log) { (format == 1 ? sha1_log_ : agile_log_) = log; }
    // Report last entry 0 (an empty log) although the log has events.
    bool report_no_last_entry = false;
    // Broken answers: report the log's location, and its last entry, at these
    // byte distances from the start of the log's buffer instead of the true
    // places (the last entry may lie below the location).
    uint64_t location_offset = 0;
    std::optional<uint64_t> last_entry_offset;
    // The final-events table, installed as a configuration table by the owner.
    final_events_table* final_events = nullptr;
    bool event_log_retrieved() const { return retrieved_; }

protected:
    efi_status get_event_log(const char* kind, uint32_t format, efi_physical_address* location,
                             efi_physical_address* last_entry, boolean* truncated);
    efi_status hash_log_extend(const char* kind, uint64_t flags, efi_physical_address data,
                               uint64_t length, const void* event);
    event_log* sha1_log_ = nullptr;
    event_log* agile_log_ = nullptr;
    std::vector<logged_event> events_;
    bool retrieved_ = false;
};

// EFI_TCG2_PROTOCOL installed on a handle of its own for the simulation's life.
class tcg2_protocol : public measurement_protocol_base {
public:
    explicit tcg2_protocol(firmware& fw);
    ~tcg2_protocol();
    tcg2_protocol(const tcg2_protocol&) = delete;
    tcg2_protocol& operator=(const tcg2_protocol&) = delete;
    efi_tcg2_protocol* protocol() { return &protocol_; }
    // Installs the final-events table under EFI_TCG2_FINAL_EVENTS_TABLE_GUID.
    void install_final_events(final_events_table* table);

private:
    firmware& fw_;
    efi_handle handle_;
    efi_tcg2_protocol protocol_{};
    static tcg2_protocol* current_;
    friend struct tcg2_trampolines;
};

// EFI_CC_MEASUREMENT_PROTOCOL; MapPcrToMrIndex maps as a TDX guest does
// (PCR 0 -> 1, 1 and 7 -> 2, 2-6 -> 3, 8-15 -> 4, others refused).
class cc_protocol : public measurement_protocol_base {
public:
    explicit cc_protocol(firmware& fw);
    ~cc_protocol();
    cc_protocol(const cc_protocol&) = delete;
    cc_protocol& operator=(const cc_protocol&) = delete;
    efi_cc_measurement_protocol* protocol() { return &protocol_; }
    void install_final_events(final_events_table* table);
    std::vector<uint32_t> mapped_pcrs;

private:
    firmware& fw_;
    efi_handle handle_;
    efi_cc_measurement_protocol protocol_{};
    static cc_protocol* current_;
    friend struct cc_trampolines;
};

}  // namespace fwsim
