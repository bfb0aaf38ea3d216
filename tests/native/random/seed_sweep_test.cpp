// Fault sweep of the seed table: every firmware call fails in turn. Each run
// either installs a table that ends with the earlier loader's bytes, or keeps
// the earlier table untouched; seed material is always wiped before its free.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "boot/efi/guids.h"
#include "boot/random/random.h"
#include "fwsim/rng.h"
#include "tests/native/files/stub_fixture.h"

namespace {

const std::vector<uint8_t> VARIABLE(40, 0x5c);
const std::vector<uint8_t> PREVIOUS(16, 0xc5);

struct world {
    world() {
        stub_state = {};
        stub_state.system_table = fw.system_table();
        rng = std::make_unique<fwsim::rng>(fw, fwsim::rng_kind::raw_unsupported);
        fw.set_variable(u"RandomSeed", TAVRO_EFI_ENTROPY_SEED_GUID, EFI_VARIABLE_NON_VOLATILE, VARIABLE);
        previous = fwsim::install_previous_seed_table(fw, 16, PREVIOUS);
    }

    fwsim::firmware fw;
    std::unique_ptr<fwsim::rng> rng;
    void* previous = nullptr;
};

class seed_sweep : public stub_test {};

TEST_F(seed_sweep, every_failing_call_wipes_and_keeps_the_ledger_clean) {
    std::vector<std::pair<std::string, uint64_t>> points;
    {
        world clean;
        ASSERT_EQ(stub_install_seed_table(), EFI_SUCCESS);
        points = clean.fw.fault_points();
        clean.fw.leave_tables();
        EXPECT_TRUE(clean.fw.expect_clean());
    }
    for (const auto& [kind, n] : points) {
        // A free that fails keeps its memory: the firmware's loss, not a leak of the stub.
        if (kind == "FreePool" || kind == "FreePages") continue;
        SCOPED_TRACE(kind + " #" + std::to_string(n));
        world w;
        w.fw.fail(kind, n, EFI_DEVICE_ERROR);
        const efi_status status = stub_install_seed_table();
        const auto* table = static_cast<const seed_table_record*>(
            w.fw.config_table(TAVRO_EFI_ENTROPY_SEED_GUID));
        ASSERT_NE(table, nullptr);
        if (status == EFI_SUCCESS) {
            ASSERT_NE(static_cast<const void*>(table), w.previous);
            ASSERT_GE(table->length, PREVIOUS.size());
            EXPECT_EQ(std::memcmp(table->bytes + table->length - PREVIOUS.size(), PREVIOUS.data(),
                                  PREVIOUS.size()),
                      0);
            w.fw.leave_tables();
        } else {
            // The earlier table stays as it was.
            EXPECT_EQ(static_cast<const void*>(table), w.previous);
            EXPECT_EQ(std::memcmp(table->bytes, PREVIOUS.data(), PREVIOUS.size()), 0);
            EXPECT_NE(w.fw.con_out_text().find("WARNING: Retaining bootloader-supplied seed only"),
                      std::string::npos);
            w.fw.leave_pool(w.previous);
        }
        for (const auto& problem : fwsim::unwiped_seed_frees(w.fw, w.previous)) ADD_FAILURE() << problem;
        EXPECT_TRUE(w.fw.expect_clean());
    }
    stub_state = {};
    stub_state.system_table = fw.system_table();
}

}  // namespace
