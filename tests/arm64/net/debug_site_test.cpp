// Debug sites of the shipped 6421.ko (network device messages): the watchdog's
// site prints its message, and dumps the stack from the library's own call
// block only when the record's flags byte has 0x40.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/loader.h"
#include "host/log.h"
#include "host/net/chipio.h"
#include "host/net/netdev.h"
#include "tests/arm64/net/sim/client6421.h"
#include "tests/common/debug_site.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using namespace tavro::host::net;
using namespace tavro::test;

namespace {

// Each flags case loads the module afresh, builds a simulated card on its exports, opens the
// device and calls the transmit-timeout hook directly, so no real timeout has to pass. The card
// holds pointers into the module, so it has to exist after the load and go before the unload.
class ns6421_debug_site : public ::testing::TestWithParam<site_flags_case> {
protected:
    void SetUp() override {
        reset();
        auto r = load_module(read_bytes(NS6421_KO), {}, "6421.ko");
        ASSERT_EQ(r.error, 0) << r.message;
        mod = r.mod;
        card = std::make_unique<card6421>(lib6421::from(*mod), card_layout{},
                                          std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
        ASSERT_NE(card->dev, nullptr) << card->register_error;
        ASSERT_EQ(open_device(card->dev), 0);
    }
    void TearDown() override {
        // The card's `lib` table points into the module that reset() unloads, so the card is
        // destroyed first.
        card.reset();
        reset();
    }
    static void reset() {
        unload_all();
        reset_net();
        reset_chipio();
        log_clear();
    }
    loaded_module* mod = nullptr;
    std::unique_ptr<card6421> card;
};

TEST_P(ns6421_debug_site, the_watchdog_prints_and_dumps_the_stack_as_the_flags_ask) {
    enable_site(*mod, "Tx timed out, %s TSR=%#2x, ISR=%#2x, t=%d\n", GetParam().flags);
    // A fatal assertion in a helper ends just the helper, so the test must stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    // Drops what loading and opening logged, leaving the timeout's output for site_trace().
    log_clear();
    card->dev->netdev_ops->ndo_tx_timeout(card->dev, 0);
    EXPECT_EQ(site_trace("Tx timed out, "), expected_trace(GetParam(), "6421"));
}

INSTANTIATE_TEST_SUITE_P(flags, ns6421_debug_site, ::testing::ValuesIn(SITE_FLAGS_CASES),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
