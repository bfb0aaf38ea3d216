// Simulated TCG2 and confidential-computing measurement protocols with their
// event logs and final-events tables.
#include "fwsim/tcg2.h"

#include <cstring>
#include <stdexcept>

#include "boot/efi/guids.h"

namespace fwsim {

namespace {

// These helpers copy with memcpy because log fields sit at unaligned offsets, such as the event
// index at offset 10 in hash_log_extend. Values keep the host's byte order, which on a
// little-endian machine is the order the TCG log formats use.
void put_u16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t get_u16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t get_u32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

// Stand-in digest: deterministic bytes derived from the data (no real hash).
void fill_digest(uint8_t* out, size_t size, const std::vector<uint8_t>& data, uint16_t salt) {
    // The salt is the algorithm id, so banks over the same data start from different values and
    // get different digests.
    uint64_t h = 0xcbf29ce484222325ull ^ salt;
    for (uint8_t b : data) h = (h ^ b) * 0x100000001b3ull;
    // The eight bytes of h repeat through the digest, and the xor with i keeps the repeats apart:
    // byte 8 uses the same byte of h as byte 0, but xored with 8.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((h >> (8 * (i % 8))) ^ i);
}

std::vector<uint8_t> sha1_event_bytes(uint32_t pcr, uint32_t type, const std::vector<uint8_t>& data,
                                      bool zero_digest) {
    // The head takes 32 bytes: index at 0, type at 4, 20 digest bytes at 8 and the data size at
    // 28, so 5 bytes of data make a 37-byte event. The vector starts zeroed, which is what leaves
    // the digest zero when zero_digest is set.
    std::vector<uint8_t> e(32 + data.size());
    put_u32(&e[0], pcr);
    put_u32(&e[4], type);
    // Salt 4 yields the same bytes that event2_bytes writes for a 20-byte bank with algorithm id
    // 4, so both logs agree on that digest.
    if (!zero_digest) fill_digest(&e[8], 20, data, 4);
    put_u32(&e[28], static_cast<uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(e.data() + 32, data.data(), data.size());
    return e;
}

std::vector<uint8_t> event2_bytes(uint32_t pcr, uint32_t type, const std::vector<digest_bank>& digests,
                                  const std::vector<uint8_t>& data, int64_t count_override) {
    // The length depends on the banks: 12 bytes of head, 2 plus the digest size for each bank,
    // then a 4-byte data size and the data. Banks of 20 and 32 bytes with 5 bytes of data give 12
    // + 22 + 34 + 4 + 5 = 77.
    std::vector<uint8_t> e(12);
    put_u32(&e[0], pcr);
    put_u32(&e[4], type);
    // An override of 0 or more is written as it is, so an event can claim 9 digests and carry two.
    // A negative one writes the real number.
    put_u32(&e[8], count_override >= 0 ? static_cast<uint32_t>(count_override)
                                       : static_cast<uint32_t>(digests.size()));
    for (const digest_bank& d : digests) {
        // Positions are kept as offsets, and pointers are taken only after the resize, because
        // growing the vector may move its bytes.
        size_t at = e.size();
        e.resize(at + 2 + d.digest_size);
        put_u16(&e[at], d.algorithm_id);
        fill_digest(&e[at + 2], d.digest_size, data, d.algorithm_id);
    }
    size_t at = e.size();
    e.resize(at + 4 + data.size());
    put_u32(&e[at], static_cast<uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(e.data() + at + 4, data.data(), data.size());
    return e;
}

}  // namespace

// ---- event_log ----------------------------------------------------------------

event_log event_log::sha1() { return event_log(); }

event_log event_log::crypto_agile(const std::vector<digest_bank>& banks) {
    event_log log;
    // 28 fixed bytes, 4 for each bank (id and digest size), and a last byte that stays 0 as the
    // length of the vendor information. Two banks make 37 bytes.
    std::vector<uint8_t> id_event(28 + 4 * banks.size() + 1, 0);
    // The 16 bytes are 15 characters and the terminating NUL, which belongs to the signature
    // field.
    std::memcpy(id_event.data(), "Spec ID Event03", 16);
    put_u32(&id_event[16], 0);  // platform class
    id_event[20] = 0;           // version minor
    id_event[21] = 2;           // major
    id_event[22] = 0;           // errata
    id_event[23] = 2;           // uintn size: 64-bit
    put_u32(&id_event[24], static_cast<uint32_t>(banks.size()));
    for (size_t i = 0; i < banks.size(); ++i) {
        put_u16(&id_event[28 + 4 * i], banks[i].algorithm_id);
        put_u16(&id_event[30 + 4 * i], banks[i].digest_size);
    }
    // The header event uses the older SHA-1 layout even in a crypto-agile log, so a reader can
    // parse it before it knows the banks. It counts as an event, and with two banks it takes 32 +
    // 37 = 69 bytes, so the first event behind it starts at offset 69.
    log.add_bytes(sha1_event_bytes(0, EV_NO_ACTION, id_event, true));
    log.banks_ = banks;
    return log;
}

size_t event_log::add_bytes(const std::vector<uint8_t>& bytes) {
    // The buffer is never grown, so addresses handed out by get_event_log stay valid while events
    // are added. The check comes before any change, so a log that throws keeps its old contents.
    if (used_ + bytes.size() > bytes_.size()) throw std::length_error("event log full");
    if (!bytes.empty()) std::memcpy(bytes_.data() + used_, bytes.data(), bytes.size());
    // last_ is the start of the newest event, not its end; get_event_log turns it into the
    // last-entry address.
    last_ = used_;
    used_ += bytes.size();
    ++count_;
    return last_;
}

size_t event_log::add_sha1_event(uint32_t pcr, uint32_t type, const std::vector<uint8_t>& data) {
    return add_bytes(sha1_event_bytes(pcr, type, data, false));
}

size_t event_log::add_event2(uint32_t pcr, uint32_t type, const std::vector<uint8_t>& data) {
    return add_bytes(event2_bytes(pcr, type, banks_, data, -1));
}

size_t event_log::add_raw_event2(uint32_t pcr, uint32_t type, const std::vector<digest_bank>& digests,
                                 const std::vector<uint8_t>& data, int64_t count_override) {
    return add_bytes(event2_bytes(pcr, type, digests, data, count_override));
}

// The offset has to be the start of an event, as the add functions return it, since the size is
// worked out from the fields found there.
size_t event_log::event_size_at(size_t offset) const {
    const uint8_t* e = bytes_.data() + offset;
    // Offset 0 is the header event, which has the SHA-1 layout in either kind of log.
    if (!is_crypto_agile() || offset == 0) return 32 + get_u32(e + 28);
    size_t at = 12;
    uint32_t count = get_u32(e + 8);
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t id = get_u16(e + at);
        size_t size = 0;
        // The event stores no digest sizes, so they are looked up by id in the log's own banks. An
        // id that is not among them adds only its 2 bytes.
        for (const digest_bank& b : banks_)
            if (b.algorithm_id == id) size = b.digest_size;
        at += 2 + size;
    }
    return at + 4 + get_u32(e + at);
}

// ---- final_events_table ---------------------------------------------------------

final_events_table::final_events_table(const std::vector<digest_bank>& banks)
    : bytes_(event_log::CAPACITY, 0), banks_(banks) {
    // The table starts with the version at offset 0 and the number of events at offset 8, 8 bytes
    // each.
    uint64_t version = EFI_TCG2_FINAL_EVENTS_TABLE_VERSION;
    std::memcpy(bytes_.data(), &version, 8);
}

uint64_t final_events_table::number_of_events() const {
    uint64_t n;
    std::memcpy(&n, bytes_.data() + 8, 8);
    return n;
}

void final_events_table::set_number_of_events(uint64_t n) { std::memcpy(bytes_.data() + 8, &n, 8); }

size_t final_events_table::add_bytes(const std::vector<uint8_t>& bytes) {
    if (used_ + bytes.size() > bytes_.size()) throw std::length_error("final events table full");
    size_t at = used_;
    if (!bytes.empty()) std::memcpy(bytes_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    // The count lives in the table's bytes and nowhere else, so a reader of the table sees it at
    // once. An add goes on from whatever is stored: after set_number_of_events(7) the next one
    // makes it 8.
    set_number_of_events(number_of_events() + 1);
    return at;
}

size_t final_events_table::add_event2(uint32_t pcr, uint32_t type, const std::vector<uint8_t>& data) {
    return add_bytes(event2_bytes(pcr, type, banks_, data, -1));
}

// ---- common protocol behaviour ---------------------------------------------------

efi_status measurement_protocol_base::get_event_log(const char* kind, uint32_t format,
                                                    efi_physical_address* location,
                                                    efi_physical_address* last_entry,
                                                    boolean* truncated) {
    // Entered before the arguments are checked, so an injected failure wins over
    // EFI_INVALID_PARAMETER.
    if (efi_status s = firmware::current()->enter(kind); s != EFI_SUCCESS) return s;
    if (location == nullptr || last_entry == nullptr || truncated == nullptr)
        return EFI_INVALID_PARAMETER;
    event_log* log = format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 ? sha1_log_
                     : format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 ? agile_log_
                                                                 : nullptr;
    if (log == nullptr) return EFI_INVALID_PARAMETER;
    *location = reinterpret_cast<efi_physical_address>(log->data());
    *last_entry = report_no_last_entry || log->event_count() == 0
                      ? 0
                      : reinterpret_cast<efi_physical_address>(log->data() + log->last_event());
    // An explicit offset overrides both the real last entry and report_no_last_entry.
    // location_offset is added afterwards and moves only the start: for a log at 0x1000 with its
    // last event at 69 and a location_offset of 8, the caller gets 0x1008 and 0x1045.
    if (last_entry_offset)
        *last_entry = reinterpret_cast<efi_physical_address>(log->data()) + *last_entry_offset;
    *location += location_offset;
    *truncated = 0;
    // Reached only on success, so a refused or failed call does not start the copying into the
    // final events table.
    if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) retrieved_ = true;
    return EFI_SUCCESS;
}

efi_status measurement_protocol_base::hash_log_extend(const char* kind, uint64_t flags,
                                                      efi_physical_address data, uint64_t length,
                                                      const void* event_pointer) {
    if (efi_status s = firmware::current()->enter(kind); s != EFI_SUCCESS) return s;
    if (event_pointer == nullptr || (data == 0 && length != 0)) return EFI_INVALID_PARAMETER;
    const auto* event = static_cast<const uint8_t*>(event_pointer);
    uint32_t size = get_u32(event);
    uint32_t header_size = get_u32(event + 4);
    // The packed event has its total size at 0, header size at 4, header version at 8, index at
    // 10, type at 14 and data from 18. The header size must be 14, so the smallest accepted total
    // is 18, an event without data. It is tested first, which also keeps the sum from overflowing.
    if (header_size != 14 || get_u16(event + 8) != 1 || size < 4 + header_size)
        return EFI_INVALID_PARAMETER;

    logged_event record;
    record.flags = flags;
    record.data_address = data;
    record.data_length = length;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // The measured bytes are copied, so a test can still look at them after the caller has freed
    // or changed its buffer.
    if (length != 0) record.data.assign(bytes, bytes + length);
    record.event.assign(event, event + size);
    events_.push_back(record);

    // The firmware logs the event's data (behind the header) with the header's
    // index and type; after a crypto-agile GetEventLog also in the final table.
    uint32_t index = get_u32(event + 10);
    uint32_t type = get_u32(event + 14);
    // A total size of 23 leaves the 5 bytes from offset 18 to 23.
    std::vector<uint8_t> event_data(event + 4 + header_size, event + size);
    // An extend-only call is already in events_ at this point but reaches none of the logs, nor
    // the final events table.
    if (flags & EFI_TCG2_EXTEND_ONLY) return EFI_SUCCESS;
    if (agile_log_ != nullptr) agile_log_->add_event2(index, type, event_data);
    if (sha1_log_ != nullptr) sha1_log_->add_sha1_event(index, type, event_data);
    if (retrieved_ && final_events != nullptr) final_events->add_event2(index, type, event_data);
    return EFI_SUCCESS;
}

// ---- TCG2 ----------------------------------------------------------------------

tcg2_protocol* tcg2_protocol::current_ = nullptr;

// The callbacks ignore the protocol pointer and reach the simulation through current_, which is
// why only one may exist at a time.
struct tcg2_trampolines {
    static efi_status get_capability(efi_tcg2_protocol*, efi_tcg2_boot_service_capability* cap) {
        if (efi_status s = firmware::current()->enter("Tcg2.GetCapability"); s != EFI_SUCCESS) return s;
        if (cap == nullptr) return EFI_INVALID_PARAMETER;
        // Fields not set below read as zero. The answer is fixed and does not follow the banks of
        // the attached log.
        std::memset(cap, 0, sizeof *cap);
        cap->size = sizeof *cap;
        cap->structure_version = {1, 1};
        cap->protocol_version = {1, 1};
        cap->hash_algorithm_bitmap = EFI_TCG2_BOOT_HASH_ALG_SHA1 | EFI_TCG2_BOOT_HASH_ALG_SHA256;
        cap->supported_event_logs = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 | EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
        cap->tpm_present_flag = 1;
        return EFI_SUCCESS;
    }
    static efi_status get_event_log(efi_tcg2_protocol*, uint32_t format, efi_physical_address* location,
                                    efi_physical_address* last, boolean* truncated) {
        return tcg2_protocol::current_->measurement_protocol_base::get_event_log(
            "Tcg2.GetEventLog", format, location, last, truncated);
    }
    static efi_status hash_log_extend_event(efi_tcg2_protocol*, uint64_t flags, efi_physical_address data,
                                            uint64_t length, efi_tcg2_event* event) {
        return tcg2_protocol::current_->hash_log_extend("Tcg2.HashLogExtendEvent", flags, data, length, event);
    }
    // Enters the call under its own name first, so that it can be made to fail by injection like
    // the supported ones.
    static efi_status unsupported(const char* kind) {
        if (efi_status s = firmware::current()->enter(kind); s != EFI_SUCCESS) return s;
        return EFI_UNSUPPORTED;
    }
};

tcg2_protocol::tcg2_protocol(firmware& fw) : fw_(fw), handle_(fw.create_handle()) {
    // When this throws, the destructor of the new object does not run, so current_ still points at
    // the first simulation.
    if (current_ != nullptr) throw std::logic_error("one TCG2 simulation at a time");
    current_ = this;
    protocol_.get_capability = tcg2_trampolines::get_capability;
    protocol_.get_event_log = tcg2_trampolines::get_event_log;
    protocol_.hash_log_extend_event = tcg2_trampolines::hash_log_extend_event;
    protocol_.submit_command = [](efi_tcg2_protocol*, uint32_t, uint8_t*, uint32_t, uint8_t*) {
        return tcg2_trampolines::unsupported("Tcg2.SubmitCommand");
    };
    protocol_.get_active_pcr_banks = [](efi_tcg2_protocol*, uint32_t*) {
        return tcg2_trampolines::unsupported("Tcg2.GetActivePcrBanks");
    };
    protocol_.set_active_pcr_banks = [](efi_tcg2_protocol*, uint32_t) {
        return tcg2_trampolines::unsupported("Tcg2.SetActivePcrBanks");
    };
    protocol_.get_result_of_set_active_pcr_banks = [](efi_tcg2_protocol*, uint32_t*, uint32_t*) {
        return tcg2_trampolines::unsupported("Tcg2.GetResultOfSetActivePcrBanks");
    };
    fw_.install(handle_, EFI_TCG2_PROTOCOL_GUID, &protocol_);
}

tcg2_protocol::~tcg2_protocol() {
    // Skipped when another firmware is current; current_ is cleared in either case, so that the
    // next simulation can be built.
    if (firmware::current() == &fw_) fw_.uninstall(handle_, EFI_TCG2_PROTOCOL_GUID);
    current_ = nullptr;
}

// The table must not be null and stays the caller's. It has to outlive its use here, since
// hash_log_extend keeps adding events to it through final_events.
void tcg2_protocol::install_final_events(final_events_table* table) {
    final_events = table;
    fw_.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table->table());
}

// ---- CC ------------------------------------------------------------------------

cc_protocol* cc_protocol::current_ = nullptr;

struct cc_trampolines {
    static efi_status get_capability(efi_cc_measurement_protocol*, efi_cc_boot_service_capability* cap) {
        if (efi_status s = firmware::current()->enter("Cc.GetCapability"); s != EFI_SUCCESS) return s;
        if (cap == nullptr) return EFI_INVALID_PARAMETER;
        std::memset(cap, 0, sizeof *cap);
        cap->size = sizeof *cap;
        cap->hash_algorithm_bitmap = EFI_TCG2_BOOT_HASH_ALG_SHA384;
        cap->supported_event_logs = EFI_CC_EVENT_LOG_FORMAT_TCG_2;
        cap->cc_type = {EFI_CC_TYPE_INTEL_TDX, 0};
        return EFI_SUCCESS;
    }
    static efi_status get_event_log(efi_cc_measurement_protocol*, efi_cc_event_log_format format,
                                    efi_physical_address* location, efi_physical_address* last,
                                    boolean* truncated) {
        // The CC protocol offers the crypto-agile format only.
        if (format != EFI_CC_EVENT_LOG_FORMAT_TCG_2) {
            // The refused format is entered under the same name as an accepted one. Passing it on
            // to the base could get an answer from a SHA-1 log, if one is attached.
            if (efi_status s = firmware::current()->enter("Cc.GetEventLog"); s != EFI_SUCCESS) return s;
            return EFI_INVALID_PARAMETER;
        }
        // The base compares the format with the TCG2 constant, so this relies on both crypto-agile
        // constants having the same value.
        return cc_protocol::current_->measurement_protocol_base::get_event_log(
            "Cc.GetEventLog", format, location, last, truncated);
    }
    static efi_status hash_log_extend_event(efi_cc_measurement_protocol*, uint64_t flags,
                                            efi_physical_address data, uint64_t length, efi_cc_event* event) {
        return cc_protocol::current_->hash_log_extend("Cc.HashLogExtendEvent", flags, data, length, event);
    }
    static efi_status map_pcr_to_mr_index(efi_cc_measurement_protocol*, tcg_pcrindex pcr, efi_cc_mr_index* mr) {
        if (efi_status s = firmware::current()->enter("Cc.MapPcrToMrIndex"); s != EFI_SUCCESS) return s;
        if (mr == nullptr) return EFI_INVALID_PARAMETER;
        // Recorded before the range check, so mapped_pcrs also holds the indexes that are refused.
        cc_protocol::current_->mapped_pcrs.push_back(pcr);
        // PCR 7 shares register 2 with PCR 1 and is therefore tested before the range 2 to 6 and
        // the range from 8. PCR 16 is refused, and *mr keeps its old value.
        if (pcr == 0) *mr = 1;
        else if (pcr == 1 || pcr == 7) *mr = 2;
        else if (pcr >= 2 && pcr <= 6) *mr = 3;
        else if (pcr >= 8 && pcr <= 15) *mr = 4;
        else return EFI_INVALID_PARAMETER;
        return EFI_SUCCESS;
    }
};

cc_protocol::cc_protocol(firmware& fw) : fw_(fw), handle_(fw.create_handle()) {
    // The limit is separate from the TCG2 one, so one simulation of each protocol can exist side
    // by side.
    if (current_ != nullptr) throw std::logic_error("one CC simulation at a time");
    current_ = this;
    protocol_.get_capability = cc_trampolines::get_capability;
    protocol_.get_event_log = cc_trampolines::get_event_log;
    protocol_.hash_log_extend_event = cc_trampolines::hash_log_extend_event;
    protocol_.map_pcr_to_mr_index = cc_trampolines::map_pcr_to_mr_index;
    fw_.install(handle_, EFI_CC_MEASUREMENT_PROTOCOL_GUID, &protocol_);
}

cc_protocol::~cc_protocol() {
    if (firmware::current() == &fw_) fw_.uninstall(handle_, EFI_CC_MEASUREMENT_PROTOCOL_GUID);
    current_ = nullptr;
}

// Sets the pointer that hash_log_extend checks. Events reach the table only once a crypto-agile
// GetEventLog has succeeded as well, and earlier ones are not added later.
void cc_protocol::install_final_events(final_events_table* table) {
    final_events = table;
    fw_.add_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID, table->table());
}

}  // namespace fwsim
