// Debug sites of the shipped oxa_dsp.ko (device messages): an enabled site
// prints its message, and dumps the stack from the module's own call block
// only when the record's flags byte has 0x40.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/soc/fwnode.h"
#include "host/soc/mailbox.h"
#include "tests/arm64/socfw/sim/dsp_consumer.h"
#include "tests/arm64/socfw/sim/fdt_builder.h"
#include "tests/arm64/socfw/sim/mbox_sim.h"
#include "tests/common/debug_site.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using namespace tavro::host::soc;
using namespace tavro::test;

namespace {

// Each flags case loads the module, binds a small device tree, registers a simulated two-channel
// controller and starts the consumer, whose start also opens the link. The test then closes the
// link to reach the one debug site it enabled. Setup order matters, since the consumer looks up
// channels that the tree names and the controller provides; teardown runs the other way.
class oxa_dsp_debug_site : public ::testing::TestWithParam<site_flags_case> {
protected:
    void SetUp() override {
        reset();
        auto r = load_module(read_bytes(OXA_DSP_KO), {}, "oxa_dsp.ko");
        ASSERT_EQ(r.error, 0) << r.message;
        mod = r.mod;
        fdt_builder b;
        b.begin("mailbox@0").u32("phandle", {1}).u32("#mbox-cells", {1}).end();
        b.begin("dsp@2").strings("compatible", {"oxa,dsp-sim"});
        // Two cells per channel, phandle then index: {1, 0} is "txdb" on channel 0 of mailbox@0
        // and {1, 1} is "rxdb" on channel 1.
        b.u32("mboxes", {1, 0, 1, 1}).strings("mbox-names", {"txdb", "rxdb"});
        b.end();
        std::string error;
        ASSERT_EQ(bind_device_tree(b.finish(), &error), 0) << error;
        controller = std::make_unique<mbox_sim>("/mailbox@0", std::vector<txdone_method>{
                                                                  txdone_method::by_client_ack,
                                                                  txdone_method::by_controller});
        ASSERT_EQ(dsp_consumer::start(*mod), 0);
        ASSERT_TRUE(dsp_consumer::get().open);
    }
    void TearDown() override {
        // The consumer still uses its channels and the module, so it stops before the controller
        // and the module go.
        dsp_consumer::stop();
        controller.reset();
        reset();
    }
    static void reset() {
        unload_all();
        reset_platform();
        reset_mailbox();
        reset_fwnode();
        log_clear();
    }
    loaded_module* mod = nullptr;
    std::unique_ptr<mbox_sim> controller;
};

TEST_P(oxa_dsp_debug_site, closing_prints_and_dumps_the_stack_as_the_flags_ask) {
    enable_site(*mod, "OXA DSP IPC mailbox channels freed\n", GetParam().flags);
    ASSERT_FALSE(HasFatalFailure());
    // Opening the link during setup may have logged lines too; the comparison is meant for the
    // close alone.
    log_clear();
    dsp_consumer& c = dsp_consumer::get();
    c.free_mbox(c.ipc);
    EXPECT_EQ(site_trace("OXA DSP IPC mailbox channels freed"), expected_trace(GetParam(), "oxa_dsp"));
    ASSERT_EQ(c.request_mbox(c.ipc), 0);  // the consumer's remove closes them again
}

INSTANTIATE_TEST_SUITE_P(flags, oxa_dsp_debug_site, ::testing::ValuesIn(SITE_FLAGS_CASES),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
