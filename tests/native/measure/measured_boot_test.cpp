// Measured boot: the tagged event records, the protocol choice, failures with
// the event pool freed on every path, crypto-agile event sizing and the copy of
// the event log into measurement_log_record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot/cmdline/options.h"
#include "boot/efi/guids.h"
#include "boot/initrd/initrd.h"
#include "boot/measure/measured_boot.h"
#include "boot/text/log.h"
#include "fwsim/fixture.h"
#include "fwsim/initrd_provider.h"
#include "fwsim/tcg2.h"
#include "fwsim/volume.h"

namespace {

using fwsim::digest_bank;
using fwsim::event_log;
using fwsim::final_events_table;

// The digest sizes add up to 100 bytes, and each digest is preceded by a 2-byte algorithm id, so
// an event with these banks carries 106 digest bytes.
const std::vector<digest_bank> three_banks = {
    {TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}, {TPM_ALG_SHA384, 48}};

uint32_t u32_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

class measure_test : public fwsim::fixture {
protected:
    // log_threshold is a global and several tests compare the complete console text, so each test
    // starts from the same level.
    measure_test() { log_threshold = 5; }

    // The installed record's bytes (header, log, three trailing bytes); the
    // table is then removed and its pool freed, as the kernel side never does.
    std::vector<uint8_t> take_record() {
        // A missing table gives an empty vector, which expect_record then rejects by its size
        // check. Otherwise the first four bytes hold the log length, from which the record's full
        // length follows.
        auto* record = static_cast<uint8_t*>(fw.config_table(TAVRO_EFI_MEASUREMENT_LOG_GUID));
        if (record == nullptr) return {};
        EXPECT_EQ(fw.pool_type(record), std::optional<uint32_t>(EfiACPIReclaimMemory));
        uint32_t log_size = u32_at(record);
        std::vector<uint8_t> bytes(record, record + log_size + MEASUREMENT_LOG_RECORD_EXTRA);
        // Installing null for a GUID removes its entry. That comes before the free, so the table
        // does not point at released memory; the bytes were copied beforehand.
        EXPECT_EQ(fw.boot_services()->install_configuration_table(&TAVRO_EFI_MEASUREMENT_LOG_GUID, nullptr),
                  EFI_SUCCESS);
        EXPECT_EQ(fw.boot_services()->free_pool(record), EFI_SUCCESS);
        return bytes;
    }

    // Checks the record's header and that it holds exactly the first `size` log bytes.
    void expect_record(const std::vector<uint8_t>& record, const uint8_t* log, uint32_t size,
                       uint32_t prelogged, uint8_t format) {
        // The 12 extra bytes are a 9-byte header (log size at 0, prelogged size at 4, format at 8)
        // and three zero bytes behind the log. The log starts at offset 9 without padding. This
        // check is an ASSERT because the accesses below index the vector up to size + 11.
        ASSERT_EQ(record.size(), size + 12u);
        EXPECT_EQ(u32_at(&record[0]), size);
        EXPECT_EQ(u32_at(&record[4]), prelogged);
        EXPECT_EQ(record[8], format);
        EXPECT_TRUE(std::equal(log, log + size, record.begin() + 9));
        EXPECT_EQ(record[9 + size], 0);
        EXPECT_EQ(record[10 + size], 0);
        EXPECT_EQ(record[11 + size], 0);
    }
};

// ---- measuring -------------------------------------------------------------------

TEST_F(measure_test, tcg2_event_record_layout) {
    fwsim::tcg2_protocol tpm(fw);
    std::vector<uint8_t> initrd(1000, 0x42);
    EXPECT_EQ(stub_measure_buffer(reinterpret_cast<uint64_t>(initrd.data()), initrd.size(),
                                  MEASURED_EVENT_INITRD),
              EFI_SUCCESS);
    ASSERT_EQ(tpm.events().size(), 1u);
    const fwsim::logged_event& e = tpm.events()[0];
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.data_address, reinterpret_cast<uint64_t>(initrd.data()));
    EXPECT_EQ(e.data_length, 1000u);
    // Size counts the whole record: itself (4), the header (14), tag id and data size (8) and the
    // 13 text bytes, 39 together. HeaderSize covers its own field through the event type, 4 + 2 +
    // 4 + 4. The text length includes the NUL.
    const uint8_t expected[] = {
        39, 0, 0, 0,                // Size
        14, 0, 0, 0,                // HeaderSize
        1, 0,                       // HeaderVersion
        9, 0, 0, 0,                 // PCRIndex
        6, 0, 0, 0,                 // EV_EVENT_TAG
        0xec, 0x22, 0x3b, 0x8f,     // taggedEventID
        13, 0, 0, 0,                // taggedEventDataSize
        'T', 'a', 'v', 'r', 'o', ' ', 'i', 'n', 'i', 't', 'r', 'd', 0};
    EXPECT_EQ(e.event, std::vector<uint8_t>(expected, expected + sizeof expected));
    EXPECT_EQ(fw.con_out_text(), "");
    // The record's pool went back (the ledger checks it) and was loader data.
    ASSERT_EQ(fw.freed_pools().size(), 1u);
}

TEST_F(measure_test, table_rows) {
    EXPECT_EQ(measured_event_table[MEASURED_EVENT_INITRD].pcr, 9u);
    EXPECT_EQ(measured_event_table[MEASURED_EVENT_LOAD_OPTIONS].tag_id, 0x8f3b22edu);
    // description_length counts the terminating NUL, so a text edited without its length fails
    // here instead of being logged cut short or with bytes behind it.
    for (const measured_event& row : measured_event_table)
        EXPECT_EQ(std::strlen(row.description) + 1, row.description_length);
}

// The stub asks the CC protocol to translate PCR 9 and writes the answer, 4, where a TCG2 event
// has the PCR index. The record is 26 fixed bytes plus 26 for the text with its NUL.
TEST_F(measure_test, cc_protocol_maps_pcr_to_mr_index) {
    fwsim::cc_protocol cc(fw);
    uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(stub_measure_buffer(reinterpret_cast<uint64_t>(data), 3, MEASURED_EVENT_LOAD_OPTIONS),
              EFI_SUCCESS);
    EXPECT_EQ(cc.mapped_pcrs, std::vector<uint32_t>{9});
    ASSERT_EQ(cc.events().size(), 1u);
    EXPECT_EQ(u32_at(&cc.events()[0].event[10]), 4u);  // MR index for PCR 9
    EXPECT_EQ(cc.events()[0].event.size(), 52u);
}

// CC is registered first here, so the choice cannot come from registration order. The empty
// mapped_pcrs shows that CC is not even asked to translate the PCR.
TEST_F(measure_test, tcg2_wins_over_cc) {
    fwsim::cc_protocol cc(fw);
    fwsim::tcg2_protocol tpm(fw);
    uint8_t data[1] = {0};
    EXPECT_EQ(stub_measure_buffer(reinterpret_cast<uint64_t>(data), 1, MEASURED_EVENT_INITRD), EFI_SUCCESS);
    EXPECT_EQ(tpm.events().size(), 1u);
    EXPECT_TRUE(cc.events().empty());
    EXPECT_TRUE(cc.mapped_pcrs.empty());
}

// The caller learns of the missing protocol from EFI_UNSUPPORTED while the console stays quiet. No
// pool request means the protocol is looked up before the event record is allocated.
TEST_F(measure_test, no_protocol_is_silent_unsupported) {
    uint8_t data[1] = {0};
    EXPECT_EQ(stub_measure_buffer(reinterpret_cast<uint64_t>(data), 1, MEASURED_EVENT_INITRD),
              EFI_UNSUPPORTED);
    EXPECT_EQ(fw.con_out_text(), "");
    EXPECT_EQ(fw.calls("AllocatePool"), 0u);
}

struct measure_failure_case {
    const char* name;
    bool use_cc;
    const char* kind;
};

void PrintTo(const measure_failure_case& c, std::ostream* os) { *os << c.name; }

// The CC route has one more step to fail than TCG2, the PCR mapping. In the hash rows the event
// record already exists, so those are the ones that prove its release.
const measure_failure_case measure_failures[] = {
    {"tcg2_pool", false, "AllocatePool"},
    {"tcg2_hash", false, "Tcg2.HashLogExtendEvent"},
    {"cc_map", true, "Cc.MapPcrToMrIndex"},
    {"cc_pool", true, "AllocatePool"},
    {"cc_hash", true, "Cc.HashLogExtendEvent"},
};

class measure_failures_test : public measure_test,
                              public ::testing::WithParamInterface<measure_failure_case> {};

TEST_P(measure_failures_test, warn_return_status_and_free_the_record) {
    std::unique_ptr<fwsim::tcg2_protocol> tpm;
    std::unique_ptr<fwsim::cc_protocol> cc;
    // Just one protocol is created, because with both present TCG2 would be used and the CC rows
    // would test nothing.
    if (GetParam().use_cc) cc = std::make_unique<fwsim::cc_protocol>(fw);
    else tpm = std::make_unique<fwsim::tcg2_protocol>(fw);
    fw.fail(GetParam().kind, 1, EFI_DEVICE_ERROR);
    uint8_t data[4] = {};
    EXPECT_EQ(stub_measure_buffer(reinterpret_cast<uint64_t>(data), 4, MEASURED_EVENT_INITRD),
              EFI_DEVICE_ERROR);
    // Unlike a missing protocol, a failing one is reported. The status is EFI_DEVICE_ERROR, error
    // bit 63 plus code 7, and it is also what the caller gets back.
    EXPECT_EQ(fw.con_out_text(),
              "EFI stub: WARNING: Failed to measure data for event 0: 0x8000000000000007\r\n");
    EXPECT_EQ(fw.live_pools(), 0u);
}

INSTANTIATE_TEST_SUITE_P(table, measure_failures_test, ::testing::ValuesIn(measure_failures),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- each caller's own row ---------------------------------------------------------

// The tagged event a caller must log, laid out as the event record is specified:
// PCR 9, EV_EVENT_TAG, the row's tag and NUL-terminated text.
std::vector<uint8_t> tagged_event(uint32_t tag, const std::string& text) {
    // The length includes the NUL. For "Tavro initrd" it is 12 + 1 = 13, which makes Size 26 + 13
    // = 39.
    const uint32_t data_size = static_cast<uint32_t>(text.size() + 1);
    std::vector<uint8_t> e;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // 26 is Size itself (4), the 14 header bytes, the tag (4) and the data length (4).
    put32(26 + data_size);  // Size
    put32(14);              // HeaderSize
    e.push_back(1);         // HeaderVersion
    e.push_back(0);
    put32(9);  // PCRIndex
    put32(6);  // EV_EVENT_TAG
    put32(tag);
    put32(data_size);
    e.insert(e.end(), text.begin(), text.end());
    e.push_back(0);
    return e;
}

struct caller_case {
    const char* name;
    // Runs the caller; returns the buffer it handed over (address, length).
    std::pair<uint64_t, uint64_t> (*run)(fwsim::firmware& fw);
    uint32_t tag;
    const char* text;
};
void PrintTo(const caller_case& c, std::ostream* os) { *os << c.name; }

// What gets measured is the image's raw UTF-16 load options, not the converted line, so their
// address and byte size are returned. The line belongs to the caller and has to be freed here.
std::pair<uint64_t, uint64_t> build_command_line(fwsim::firmware& fw) {
    fw.set_load_options(u"console=ttyAMA0");
    char* line = nullptr;
    EXPECT_EQ(stub_get_cmdline(fw.loaded_image(), &line), EFI_SUCCESS);
    EXPECT_EQ(fw.boot_services()->free_pool(line), EFI_SUCCESS);
    return {reinterpret_cast<uint64_t>(fw.loaded_image()->load_options),
            fw.loaded_image()->load_options_size};
}

// The initrd stays for the kernel: its table and pages are left to the ledger.
std::pair<uint64_t, uint64_t> initrd_handed_over(fwsim::firmware& fw) {
    const auto* record =
        static_cast<const initrd_location_record*>(fw.config_table(TAVRO_EFI_INITRD_MEDIA_GUID));
    // A zero length makes the calling test stop at its ASSERT_NE, so a missing table is not
    // compared any further.
    if (record == nullptr) return {0, 0};
    fw.leave_tables();
    fw.leave_pages(record->base);
    return {record->base, record->size};
}

// The provider lives just for this call; the returned range refers to the loaded pages, which
// outlast it. No record pointer is passed, so the result is read from the configuration table.
std::pair<uint64_t, uint64_t> initrd_from_provider(fwsim::firmware& fw) {
    fwsim::initrd_provider provider(fw, std::vector<uint8_t>(70000, 0x3c));
    EXPECT_EQ(stub_obtain_initrd(fw.loaded_image(), ~0ull, 0x7fffffffffffull, nullptr), EFI_SUCCESS);
    return initrd_handed_over(fw);
}

// No provider is registered, which sends the stub on to the files. It finds the volume through the
// loaded image's device handle, so handle and load options have to be set before the call.
std::pair<uint64_t, uint64_t> initrd_from_files(fwsim::firmware& fw) {
    fwsim::volume boot(fw);
    boot.add_file(u"ramdisk.img", std::vector<uint8_t>(5000, 0xa5));
    fw.loaded_image()->device_handle = boot.handle();
    fw.set_load_options(u"initrd=ramdisk.img");
    EXPECT_EQ(stub_obtain_initrd(fw.loaded_image(), ~0ull, 0x7fffffffffffull, nullptr), EFI_SUCCESS);
    return initrd_handed_over(fw);
}

// Both initrd rows expect the same tag and text: the event names what was loaded, not where it
// came from.
const caller_case caller_cases[] = {
    {.name = "load_options", .run = build_command_line, .tag = 0x8f3b22ed,
     .text = "LOADED_IMAGE::LoadOptions"},
    {.name = "initrd_from_provider", .run = initrd_from_provider, .tag = 0x8f3b22ec,
     .text = "Tavro initrd"},
    {.name = "initrd_from_files", .run = initrd_from_files, .tag = 0x8f3b22ec,
     .text = "Tavro initrd"},
};

class measured_callers : public measure_test, public ::testing::WithParamInterface<caller_case> {
protected:
    // stub_options is global and outlives a test, so options set earlier could otherwise influence
    // these runs.
    measured_callers() { stub_options = {}; }
};

TEST_P(measured_callers, log_their_own_tagged_row) {
    fwsim::tcg2_protocol tpm(fw);
    const auto [address, length] = GetParam().run(fw);
    ASSERT_NE(length, 0u);
    ASSERT_EQ(tpm.events().size(), 1u);
    const fwsim::logged_event& e = tpm.events()[0];
    EXPECT_EQ(e.data_address, address);
    EXPECT_EQ(e.data_length, length);
    EXPECT_EQ(e.event, tagged_event(GetParam().tag, GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(table, measured_callers, ::testing::ValuesIn(caller_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- crypto-agile event sizing -----------------------------------------------------

TEST(crypto_agile_size, unaligned_events_with_several_banks) {
    event_log log = event_log::crypto_agile(three_banks);
    // Odd data sizes put every later event at an odd address.
    size_t a = log.add_event2(0, 1, bytes_of("abcd"));
    size_t b = log.add_event2(7, 2, bytes_of("hello"));
    ASSERT_EQ(a % 2, 1u);
    ASSERT_EQ(b % 2, 1u);
    const uint8_t* first = log.data();
    const uint32_t digests = 3 * 2 + 20 + 32 + 48;
    // An event is PCR, type and digest count (12 bytes), the digests, a 4-byte data size and the
    // data. For "abcd" that gives 12 + 106 + 4 + 4 = 126, for "hello" 127.
    EXPECT_EQ(stub_crypto_agile_event_size(log.data() + a, first), 12 + digests + 4 + 4);
    EXPECT_EQ(stub_crypto_agile_event_size(log.data() + b, first), 12 + digests + 4 + 5);
}

struct sizing_case {
    const char* name;
    std::function<void(std::vector<uint8_t>& first, std::vector<uint8_t>& event)> damage;
};

void PrintTo(const sizing_case& c, std::ostream* os) { *os << c.name; }

// A valid first event and event, each damaged one way: the size must be 0.
const sizing_case unsizable_cases[] = {
    {"first_pcr_not_0", [](auto& f, auto&) { f[0] = 1; }},
    {"first_not_no_action", [](auto& f, auto&) { f[4] = 4; }},
    {"first_digest_not_zero", [](auto& f, auto&) { f[27] = 1; }},
    {"signature_differs", [](auto& f, auto&) { f[32 + 14] = '4'; }},
    {"signature_nul_missing", [](auto& f, auto&) { f[32 + 15] = ' '; }},
    {"no_algorithms", [](auto& f, auto&) { std::memset(&f[56], 0, 4); }},
    {"digest_count_below_algorithms", [](auto&, auto& e) { e[8] = 1; }},
    {"digest_count_above_algorithms", [](auto&, auto& e) { e[8] = 3; }},
    {"unknown_algorithm", [](auto&, auto& e) { e[12 + 2 + 20] = 0x99; }},
    {"type_and_size_zero", [](auto&, auto& e) {
         // Type and data size must both be zero for the event to be refused;
         // type_zero_with_data_is_sized covers the case where just the type is. The data size lies
         // at 12 + 22 + 34 = 68, behind the SHA-1 and SHA-256 digests with their ids.
         std::memset(&e[4], 0, 4);
         std::memset(&e[12 + 2 + 20 + 2 + 32], 0, 4);
     }},
};

class crypto_agile_unsizable : public ::testing::TestWithParam<sizing_case> {};

TEST_P(crypto_agile_unsizable, size_is_zero) {
    event_log log = event_log::crypto_agile({{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}});
    size_t at = log.add_event2(5, 13, bytes_of("\x00\x00\x00\x00"));
    // Separate copies keep damage to one event from reaching the other. The first event takes part
    // because it lists the digest size of each algorithm.
    std::vector<uint8_t> first(log.data(), log.data() + at);
    std::vector<uint8_t> event(log.data() + at, log.data() + log.size());
    // Control check: the intact pair yields its full size, so a later 0 is the effect of the
    // damage.
    ASSERT_EQ(stub_crypto_agile_event_size(event.data(), first.data()), event.size());
    GetParam().damage(first, event);
    EXPECT_EQ(stub_crypto_agile_event_size(event.data(), first.data()), 0u);
}

INSTANTIATE_TEST_SUITE_P(table, crypto_agile_unsizable, ::testing::ValuesIn(unsizable_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(crypto_agile_size, type_zero_with_data_is_sized) {
    event_log log = event_log::crypto_agile({{TPM_ALG_SHA256, 32}});
    size_t at = log.add_event2(0, 0, bytes_of("x"));
    EXPECT_EQ(stub_crypto_agile_event_size(log.data() + at, log.data()), 12u + 34 + 4 + 1);
}

// Each digest's size has to be looked up by its algorithm id. Going by position would take 20
// bytes for the leading SHA-384 digest and read the next id from inside it. The right sum is 12 +
// 50 + 22 + 4 + 2 = 90.
TEST(crypto_agile_size, digests_in_other_order_use_their_own_sizes) {
    event_log log = event_log::crypto_agile({{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA384, 48}});
    size_t at = log.add_raw_event2(0, 1, {{TPM_ALG_SHA384, 48}, {TPM_ALG_SHA1, 20}}, bytes_of("ab"));
    EXPECT_EQ(stub_crypto_agile_event_size(log.data() + at, log.data()), 12u + 50 + 22 + 4 + 2);
}

// ---- copying the event log ---------------------------------------------------------

TEST_F(measure_test, crypto_agile_log_with_final_events) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::crypto_agile(three_banks);
    log.add_event2(0, 8, bytes_of("odd"));
    log.add_event2(4, 13, bytes_of("boot loader"));
    tpm.set_log(2, &log);
    final_events_table final_events(three_banks);
    size_t f1 = final_events.add_event2(9, 6, bytes_of("x"));
    size_t f2 = final_events.add_event2(9, 6, bytes_of("yy"));
    tpm.install_final_events(&final_events);

    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    // The prelogged value covers the entries already in the final-events table when the log is
    // copied, without the table's own header: 12 + 106 + 4 plus 1 and 2 data bytes, so 123 + 124 =
    // 247.
    uint32_t prelogged = static_cast<uint32_t>(final_events.size() - f1);
    ASSERT_EQ(prelogged, (f2 - f1) + (final_events.size() - f2));
    expect_record(take_record(), log.data(), static_cast<uint32_t>(log.size()), prelogged, 2);
}

// The stub asks for format 2 first and for format 1 after its failure, hence two calls. The
// final-events entry is there to show that a SHA-1 log gets a prelogged size of 0 regardless of
// it.
TEST_F(measure_test, sha1_log_when_crypto_agile_fails) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::sha1();
    log.add_sha1_event(0, 8, bytes_of("abc"));
    log.add_sha1_event(4, 13, bytes_of("hello world"));
    tpm.set_log(1, &log);  // format 2 answers EFI_INVALID_PARAMETER
    final_events_table final_events(three_banks);
    final_events.add_event2(9, 6, bytes_of("x"));
    tpm.install_final_events(&final_events);

    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    EXPECT_EQ(fw.calls("Tcg2.GetEventLog"), 2u);
    // Distance to the last event + 32 + its EventSize (11).
    ASSERT_EQ(log.size(), log.last_event() + 32 + 11);
    expect_record(take_record(), log.data(), static_cast<uint32_t>(log.size()), 0, 1);
}

// A TPM that answers the crypto-agile request with success but no log.
struct agile_log_absent {
    // The protocol entry is a plain function pointer without context, so the original is kept in a
    // static member to serve the other formats.
    static inline decltype(efi_tcg2_protocol::get_event_log) forward = nullptr;
    static efi_status get_event_log(efi_tcg2_protocol* self, uint32_t format,
                                    efi_physical_address* location, efi_physical_address* last,
                                    boolean* truncated) {
        if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) return forward(self, format, location, last, truncated);
        *location = 0;
        *last = 0;
        *truncated = 0;
        // Success with a zero location: the status alone does not prove that there is a log.
        return EFI_SUCCESS;
    }
};

TEST_F(measure_test, crypto_agile_success_without_a_log_falls_back_to_sha1) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::sha1();
    log.add_sha1_event(0, 8, bytes_of("abc"));
    tpm.set_log(1, &log);
    final_events_table final_events(three_banks);
    final_events.add_event2(9, 6, bytes_of("x"));
    tpm.install_final_events(&final_events);
    // Save before replacing. In the opposite order forward would point at the replacement, which
    // would then call itself without end.
    agile_log_absent::forward = tpm.protocol()->get_event_log;
    tpm.protocol()->get_event_log = agile_log_absent::get_event_log;

    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    EXPECT_EQ(fw.calls("Tcg2.GetEventLog"), 1u) << "the format-1 call reaches the firmware";
    expect_record(take_record(), log.data(), static_cast<uint32_t>(log.size()), 0, 1);
}

// No log is registered for either format. The error goes back to the caller, and no record is
// allocated.
TEST_F(measure_test, both_formats_failing_installs_nothing) {
    fwsim::tcg2_protocol tpm(fw);
    EXPECT_NE(stub_locate_event_log(), EFI_SUCCESS);
    EXPECT_EQ(fw.config_table(TAVRO_EFI_MEASUREMENT_LOG_GUID), nullptr);
    EXPECT_EQ(fw.calls("AllocatePool"), 0u);
}

TEST_F(measure_test, crypto_agile_failure_injected_falls_back_to_sha1) {
    fwsim::tcg2_protocol tpm(fw);
    event_log agile = event_log::crypto_agile(three_banks);
    event_log sha1 = event_log::sha1();
    sha1.add_sha1_event(0, 8, bytes_of("abc"));
    tpm.set_log(2, &agile);
    tpm.set_log(1, &sha1);
    // Both logs are available, but the first query, the crypto-agile one, fails, so the SHA-1 log
    // is the one copied.
    fw.fail("Tcg2.GetEventLog", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    expect_record(take_record(), sha1.data(), static_cast<uint32_t>(sha1.size()), 0, 1);
}

// The end of the log is found by sizing its last event against the algorithms listed in the first
// one. SM3 is not listed there, so the size comes out as 0 and the copy ends where that event
// starts. The call still succeeds with the events before it.
TEST_F(measure_test, last_event_with_unknown_algorithm_is_left_out) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::crypto_agile({{TPM_ALG_SHA256, 32}});
    log.add_event2(0, 8, bytes_of("abc"));
    size_t last = log.add_raw_event2(0, 8, {{TPM_ALG_SM3_256, 32}}, bytes_of("z"));
    tpm.set_log(2, &log);
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    expect_record(take_record(), log.data(), static_cast<uint32_t>(last), 0, 2);
}

// The trailing 2 makes the event state two digests where the log's first event lists three
// algorithms. The mismatch gives size 0, with the same effect as an unknown algorithm.
TEST_F(measure_test, last_event_with_wrong_digest_count_is_left_out) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::crypto_agile(three_banks);
    size_t last = log.add_raw_event2(0, 8, three_banks, bytes_of("z"), 2);
    tpm.set_log(2, &log);
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    expect_record(take_record(), log.data(), static_cast<uint32_t>(last), 0, 2);
}

// Without a last entry the copied log part is empty. The record is installed all the same and
// still carries the format and the prelogged size, 12 + 106 + 4 + 1 = 123 here.
TEST_F(measure_test, last_entry_zero_installs_empty_record_with_prelogged) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::crypto_agile(three_banks);
    log.add_event2(0, 8, bytes_of("abc"));
    tpm.set_log(2, &log);
    tpm.report_no_last_entry = true;
    final_events_table final_events(three_banks);
    size_t f1 = final_events.add_event2(9, 6, bytes_of("x"));
    tpm.install_final_events(&final_events);
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    expect_record(take_record(), log.data(), 0, static_cast<uint32_t>(final_events.size() - f1), 2);
}

// The log itself is not empty, yet the record's log size is 0: the leading event is not copied
// when no other follows it.
TEST_F(measure_test, log_of_only_the_spec_id_event_copies_nothing) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::crypto_agile(three_banks);
    tpm.set_log(2, &log);
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    expect_record(take_record(), log.data(), 0, 0, 2);
}

// Each entry's start is the previous start plus its size. The second entry has size 0 and ends the
// walk although the count says 3, so the third is not reached. What remains is the first entry, 12
// + 106 + 4 + 5 = 127 bytes.
TEST_F(measure_test, final_events_walk_stops_at_unsizable_event) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::crypto_agile(three_banks);
    tpm.set_log(2, &log);
    final_events_table final_events(three_banks);
    size_t f1 = final_events.add_event2(9, 6, bytes_of("first"));
    size_t f2 = final_events.add_bytes(std::vector<uint8_t>(12, 0));  // digest count 0
    final_events.add_event2(9, 6, bytes_of("third"));
    ASSERT_EQ(final_events.number_of_events(), 3u);
    tpm.install_final_events(&final_events);
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    expect_record(take_record(), log.data(), 0, static_cast<uint32_t>(f2 - f1), 2);
}

// The 64-bit count is cut to a signed 32-bit number, here -1, so the walk ends before its first
// step and the entry that is present adds nothing.
TEST_F(measure_test, final_events_count_is_signed_32_bit) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::crypto_agile(three_banks);
    tpm.set_log(2, &log);
    final_events_table final_events(three_banks);
    final_events.add_event2(9, 6, bytes_of("first"));
    final_events.set_number_of_events(0x1ffffffffull);  // low 32 bits: -1
    tpm.install_final_events(&final_events);
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    expect_record(take_record(), log.data(), 0, 0, 2);
}

// The final-events table that counts is the one of the protocol that supplied the log. Its single
// SHA-384 entry has 12 + 50 + 4 + 1 = 67 bytes.
TEST_F(measure_test, cc_log_uses_cc_final_events) {
    fwsim::cc_protocol cc(fw);
    event_log log = event_log::crypto_agile({{TPM_ALG_SHA384, 48}});
    log.add_event2(1, 8, bytes_of("td"));
    cc.set_log(2, &log);
    final_events_table final_events({{TPM_ALG_SHA384, 48}});
    size_t f1 = final_events.add_event2(4, 6, bytes_of("x"));
    cc.install_final_events(&final_events);
    // A TCG2 final-events table of a TPM that is not there is not read.
    final_events_table other(three_banks);
    other.add_event2(9, 6, bytes_of("y"));
    fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, other.table());
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    expect_record(take_record(), log.data(), static_cast<uint32_t>(log.size()),
                  static_cast<uint32_t>(final_events.size() - f1), 2);
}

// TCG2 goes first here as it does for measuring, so the copied log is the one the stub's own
// events go to. The CC log is not even requested.
TEST_F(measure_test, both_protocols_copy_the_tpm_log) {
    fwsim::cc_protocol cc(fw);
    fwsim::tcg2_protocol tpm(fw);
    event_log cc_log = event_log::crypto_agile({{TPM_ALG_SHA384, 48}});
    cc.set_log(2, &cc_log);
    event_log tpm_log = event_log::crypto_agile(three_banks);
    tpm_log.add_event2(0, 8, bytes_of("tpm"));
    tpm.set_log(2, &tpm_log);
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    EXPECT_EQ(fw.calls("Cc.GetEventLog"), 0u);
    expect_record(take_record(), tpm_log.data(), static_cast<uint32_t>(tpm_log.size()), 0, 2);
}

// Having no protocol counts as success here, whereas stub_measure_buffer answers EFI_UNSUPPORTED
// in that situation.
TEST_F(measure_test, no_protocol_no_log_is_success) {
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    EXPECT_EQ(fw.config_table_count(), 0u);
    EXPECT_EQ(fw.con_out_text(), "");
}

TEST_F(measure_test, record_pool_failure_reports_and_installs_nothing) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::crypto_agile(three_banks);
    log.add_event2(0, 8, bytes_of("abc"));
    tpm.set_log(2, &log);
    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_locate_event_log(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.con_out_text(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
    EXPECT_EQ(fw.config_table(TAVRO_EFI_MEASUREMENT_LOG_GUID), nullptr);
}

// By the time installing fails the record is allocated. It has to be freed again, and the status
// passes through without a message, unlike a failed allocation.
TEST_F(measure_test, install_failure_frees_the_record_silently) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::crypto_agile(three_banks);
    log.add_event2(0, 8, bytes_of("abc"));
    tpm.set_log(2, &log);
    fw.fail("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_locate_event_log(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.con_out_text(), "");
    EXPECT_EQ(fw.live_pools(), 0u);
}

// GetEventLog answers that describe no copyable log: the last entry below the
// location, or a log too long for the record's 32-bit size. Nothing is read
// past the log, nothing is installed, and the boot goes on.
struct bad_log_case {
    const char* name;
    uint32_t format;
    uint64_t location;                  // from the start of the log's buffer
    uint64_t last_entry;                // likewise
    uint32_t first_event_data;          // bytes of data in the first event
    uint32_t last_event_size_override;  // 0: as built
};
void PrintTo(const bad_log_case& c, std::ostream* os) { *os << c.name; }

const bad_log_case bad_logs[] = {
    // Size + header wraps to a pool of 0 bytes: (0 - 4096) + 32 + 4052 + 12 = 2^64.
    {.name = "last_entry_below_wrapping_the_pool_to_zero", .format = 1, .location = 4096,
     .last_entry = 0, .first_event_data = 4052},
    {.name = "last_entry_one_below_the_location", .format = 2, .location = 4096,
     .last_entry = 4095, .first_event_data = 8},
    {.name = "last_entry_below_the_sha1_location", .format = 1, .location = 64, .last_entry = 0,
     .first_event_data = 8},
    {.name = "log_larger_than_its_32_bit_size", .format = 1, .location = 0, .last_entry = 0,
     .first_event_data = 8, .last_event_size_override = 0xffffffe0},
};

class measure_bad_log_test : public fwsim::fixture,
                             public ::testing::WithParamInterface<bad_log_case> {
protected:
    // A pool limit that a 4 GiB copy exceeds, so no test commits that much.
    // Under "quiet" (threshold 4): the message is an error, so it still shows.
    measure_bad_log_test() : fwsim::fixture(fwsim::options{.pool_limit = 1ull << 30}) {
        log_threshold = 4;
    }
    ~measure_bad_log_test() override { log_threshold = 5; }
};

TEST_P(measure_bad_log_test, installs_nothing_and_says_so) {
    const bad_log_case& c = GetParam();
    fwsim::tcg2_protocol tpm(fw);
    event_log log = c.format == 1 ? event_log::sha1() : event_log::crypto_agile(three_banks);
    const size_t first = c.format == 1 ? log.add_sha1_event(0, 8, std::vector<uint8_t>(c.first_event_data, 7))
                                       : log.add_event2(0, 8, std::vector<uint8_t>(c.first_event_data, 7));
    ASSERT_LT(log.size(), c.location + 4096);
    if (c.last_event_size_override != 0)
        std::memcpy(log.data() + first + 28, &c.last_event_size_override, 4);
    tpm.set_log(c.format, &log);
    tpm.location_offset = c.location;
    tpm.last_entry_offset = c.last_entry;
    if (c.format == 2) fw.fail("Tcg2.GetEventLog", 2, EFI_DEVICE_ERROR);  // no SHA-1 fallback

    EXPECT_EQ(stub_locate_event_log(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.con_out_text(), "EFI stub: ERROR: Invalid event log, not installed\r\n");
    EXPECT_EQ(fw.config_table(TAVRO_EFI_MEASUREMENT_LOG_GUID), nullptr);
    EXPECT_EQ(fw.calls("AllocatePool"), 0u);
}

INSTANTIATE_TEST_SUITE_P(table, measure_bad_log_test, ::testing::ValuesIn(bad_logs),
                         [](const auto& p) { return std::string(p.param.name); });

// A last entry at the location itself is not below it: the log is copied.
TEST_F(measure_test, log_ending_at_the_location_is_copied) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::sha1();
    log.add_sha1_event(0, 8, bytes_of("abc"));
    tpm.set_log(1, &log);
    tpm.last_entry_offset = 0;  // the last entry is the log's first byte
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    expect_record(take_record(), log.data(), 32 + 3, 0, 1);
}

// The order is the point: options, copy, initrd. The first event is in the log before it is
// copied. The second comes too late for the copy and can be found just in the final-events table.
TEST_F(measure_test, initrd_event_after_the_copy_is_only_in_final_events) {
    fwsim::tcg2_protocol tpm(fw);
    event_log log = event_log::crypto_agile(three_banks);
    log.add_event2(0, 8, bytes_of("firmware"));
    tpm.set_log(2, &log);
    final_events_table final_events(three_banks);
    tpm.install_final_events(&final_events);

    std::vector<uint8_t> options = {'q', 0, 0, 0};
    EXPECT_EQ(stub_measure_buffer(reinterpret_cast<uint64_t>(options.data()), options.size(),
                                  MEASURED_EVENT_LOAD_OPTIONS),
              EFI_SUCCESS);
    EXPECT_EQ(stub_locate_event_log(), EFI_SUCCESS);
    std::vector<uint8_t> initrd(64, 7);
    EXPECT_EQ(stub_measure_buffer(reinterpret_cast<uint64_t>(initrd.data()), initrd.size(),
                                  MEASURED_EVENT_INITRD),
              EFI_SUCCESS);

    std::vector<uint8_t> record = take_record();
    // std::search returns the end of the range when nothing matches. The text is looked for as raw
    // bytes, so the event around it needs no parsing.
    auto contains = [](const uint8_t* begin, size_t size, const std::string& what) {
        return std::search(begin, begin + size, what.begin(), what.end()) != begin + size;
    };
    // Keeps size() - 12 from wrapping around in the searches below, which skip the 9-byte header
    // and leave out the three trailing bytes.
    ASSERT_GE(record.size(), 12u);
    EXPECT_TRUE(contains(record.data() + 9, record.size() - 12, "LOADED_IMAGE::LoadOptions"));
    EXPECT_FALSE(contains(record.data() + 9, record.size() - 12, "Tavro initrd"));
    // A count of 1 shows that the options event, logged before the copy, did not enter the table.
    EXPECT_EQ(final_events.number_of_events(), 1u);
    EXPECT_TRUE(contains(final_events.data(), final_events.size(), "Tavro initrd"));
}

}  // namespace
