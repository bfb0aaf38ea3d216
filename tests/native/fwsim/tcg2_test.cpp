// The simulated measurement protocols: what they record, when events reach
// the final-events table, refusal of malformed events, and failure injection.
#include <gtest/gtest.h>

#include <cstring>

#include "boot/efi/guids.h"
#include "fwsim/fixture.h"
#include "fwsim/tcg2.h"

namespace {

// Builds a 28-byte event record: total size at offset 0, header size at 4, header version at 8,
// PCR at 10, event type at 14, the event's own bytes from 18 on. The correct header size is 14 (4
// + 2 + 4 + 4), hence the default; another value makes a record malformed in that field alone.
std::vector<uint8_t> tagged_event(uint32_t pcr, uint32_t header_size = 14) {
    std::vector<uint8_t> e(26 + 2, 0);
    uint32_t size = static_cast<uint32_t>(e.size());
    std::memcpy(&e[0], &size, 4);
    std::memcpy(&e[4], &header_size, 4);
    e[8] = 1;
    // Offset 10 is not aligned for a uint32_t, so the value is copied bytewise rather than stored
    // through a cast pointer.
    std::memcpy(&e[10], &pcr, 4);
    e[14] = 6;
    e[26] = 'h';
    return e;
}

class tcg2_sim : public fwsim::fixture {};

TEST_F(tcg2_sim, events_reach_final_table_only_after_crypto_agile_get_event_log) {
    fwsim::tcg2_protocol tpm(fw);
    auto log = fwsim::event_log::crypto_agile({{TPM_ALG_SHA256, 32}});
    tpm.set_log(2, &log);
    fwsim::final_events_table final_events({{TPM_ALG_SHA256, 32}});
    tpm.install_final_events(&final_events);
    EXPECT_EQ(fw.config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID), final_events.table());

    efi_tcg2_protocol* p = tpm.protocol();
    auto event = tagged_event(9);
    uint8_t data[2] = {1, 2};
    auto* record = reinterpret_cast<efi_tcg2_event*>(event.data());
    ASSERT_EQ(p->hash_log_extend_event(p, 0, reinterpret_cast<uint64_t>(data), 2, record), EFI_SUCCESS);
    // One call gives a count of two because the crypto-agile log already counts an entry before
    // the first measurement.
    EXPECT_EQ(log.event_count(), 2u);
    EXPECT_EQ(final_events.number_of_events(), 0u);

    efi_physical_address location = 0, last = 0;
    // Starts out set, so the zero expected below proves that the call wrote it.
    boolean truncated = 1;
    ASSERT_EQ(p->get_event_log(p, 2, &location, &last, &truncated), EFI_SUCCESS);
    EXPECT_EQ(location, reinterpret_cast<uint64_t>(log.data()));
    EXPECT_EQ(last, reinterpret_cast<uint64_t>(log.data() + log.last_event()));
    EXPECT_EQ(truncated, 0);
    // Only format 2 was given a log, so asking for format 1 is refused.
    EXPECT_EQ(p->get_event_log(p, 1, &location, &last, &truncated), EFI_INVALID_PARAMETER);

    ASSERT_EQ(p->hash_log_extend_event(p, 0, reinterpret_cast<uint64_t>(data), 2, record), EFI_SUCCESS);
    EXPECT_EQ(final_events.number_of_events(), 1u);
    ASSERT_EQ(p->hash_log_extend_event(p, EFI_TCG2_EXTEND_ONLY, reinterpret_cast<uint64_t>(data), 2, record),
              EFI_SUCCESS);
    EXPECT_EQ(final_events.number_of_events(), 1u);  // extended, not logged
    // The protocol's own record holds all three accepted calls, including the extend-only one that
    // the final table left out.
    ASSERT_EQ(tpm.events().size(), 3u);
    EXPECT_EQ(tpm.events()[0].data, std::vector<uint8_t>({1, 2}));
    EXPECT_EQ(tpm.events()[0].event, event);
}

TEST_F(tcg2_sim, malformed_event_is_refused_and_not_recorded) {
    fwsim::tcg2_protocol tpm(fw);
    efi_tcg2_protocol* p = tpm.protocol();
    // Header size 12 instead of 14 is the only thing that differs from a good record.
    auto event = tagged_event(9, 12);
    EXPECT_EQ(p->hash_log_extend_event(p, 0, 0, 0, reinterpret_cast<efi_tcg2_event*>(event.data())),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(p->hash_log_extend_event(p, 0, 0, 0, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(tpm.events().empty());
}

TEST_F(tcg2_sim, calls_fail_by_injection) {
    fwsim::tcg2_protocol tpm(fw);
    fwsim::cc_protocol cc(fw);
    // The injections hit the first call only: below, the first mapping call fails and an identical
    // second one succeeds.
    fw.fail("Tcg2.HashLogExtendEvent", 1, EFI_DEVICE_ERROR);
    fw.fail("Cc.MapPcrToMrIndex", 1, EFI_NOT_READY);
    efi_tcg2_protocol* p = tpm.protocol();
    auto event = tagged_event(9);
    EXPECT_EQ(p->hash_log_extend_event(p, 0, 0, 0, reinterpret_cast<efi_tcg2_event*>(event.data())),
              EFI_DEVICE_ERROR);
    // A call that fails by injection leaves no record, just like a refused one.
    EXPECT_TRUE(tpm.events().empty());
    efi_cc_measurement_protocol* c = cc.protocol();
    efi_cc_mr_index mr = 0;
    EXPECT_EQ(c->map_pcr_to_mr_index(c, 9, &mr), EFI_NOT_READY);
    EXPECT_EQ(c->map_pcr_to_mr_index(c, 9, &mr), EFI_SUCCESS);
    EXPECT_EQ(mr, 4u);
    EXPECT_EQ(c->map_pcr_to_mr_index(c, 16, &mr), EFI_INVALID_PARAMETER);
    efi_physical_address location = 0, last = 0;
    boolean truncated = 0;
    EXPECT_EQ(c->get_event_log(c, 1, &location, &last, &truncated), EFI_INVALID_PARAMETER);
}

TEST_F(tcg2_sim, sha1_log_event_sizes) {
    auto log = fwsim::event_log::sha1();
    size_t a = log.add_sha1_event(0, 8, {1, 2, 3});
    // PCR 4 bytes, type 4, SHA-1 digest 20, length 4 and data 3 make 35.
    EXPECT_EQ(log.event_size_at(a), 35u);
    // The total equals that one event, so a SHA-1 log starts out empty, unlike the crypto-agile
    // one.
    EXPECT_EQ(log.size(), 35u);
}

}  // namespace
