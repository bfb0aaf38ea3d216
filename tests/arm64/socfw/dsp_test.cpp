// The shipped oxa_dsp.ko in the host stand-in, driven by the test DSP
// consumer against the simulated doorbell controller: the child device's
// probe, opening the "txdb" and "rxdb" channels and its failures, sends
// (queued words kept until the controller takes them), receive dispatch to
// the consumer's handlers, and closing the channels.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/services.h"
#include "host/soc/fwnode.h"
#include "host/soc/mailbox.h"
#include "tests/arm64/socfw/sim/dsp_consumer.h"
#include "tests/arm64/socfw/sim/fdt_builder.h"
#include "tests/arm64/socfw/sim/mbox_sim.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using namespace tavro::host::soc;
using tavro::test::dsp_consumer;
using tavro::test::fdt_builder;
using tavro::test::mbox_sim;

namespace {

constexpr uint32_t MU = 1, MU2 = 2;  // phandles of the two controller nodes
using node_props = std::function<void(fdt_builder&)>;

void standard_dsp(fdt_builder& b) { b.u32("mboxes", {MU, 0, MU, 1}).strings("mbox-names", {"txdb", "rxdb"}); }

std::vector<uint8_t> make_tree(const node_props& dsp) {
    fdt_builder b;
    b.begin("mailbox@0").u32("phandle", {MU}).u32("#mbox-cells", {1}).end();
    b.begin("mailbox@1").u32("phandle", {MU2}).u32("#mbox-cells", {1}).end();
    b.begin("dsp@2").strings("compatible", {"oxa,dsp-sim"});
    dsp(b);
    b.end();
    return b.finish();
}

class oxa_dsp : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        auto r = load_module(tavro::test::read_bytes(OXA_DSP_KO), {}, "oxa_dsp.ko");
        ASSERT_EQ(r.error, 0) << r.message;
        mod = r.mod;
    }
    void TearDown() override {
        dsp_consumer::stop();
        EXPECT_EQ(mbox_open_channels(), 0u);
        EXPECT_EQ(hardening_reports(), 0u);
        EXPECT_FALSE(log_contains("aborted"));
        controller.reset();
        reset();
    }
    static void reset() {
        unload_all();
        reset_platform();
        reset_mailbox();
        reset_fwnode();
        log_clear();
        fault_clear();
        reset_call_counts();
    }
    // Binds the tree, registers the controller (unless told not to) and the consumer.
    void up(const node_props& dsp = standard_dsp, bool with_controller = true) {
        std::string error;
        ASSERT_EQ(bind_device_tree(make_tree(dsp), &error), 0) << error;
        if (with_controller) {
            controller = std::make_unique<mbox_sim>(
                "/mailbox@0", std::vector<txdone_method>{txdone_method::by_client_ack, txdone_method::by_controller});
            ASSERT_EQ(controller->registered, 0);
        }
        ASSERT_EQ(dsp_consumer::start(*mod), 0);
    }
    void up_open() {
        up();
        if (HasFatalFailure()) return;
        ASSERT_EQ(c().probe_result, 0);
        ASSERT_TRUE(c().open);
    }
    static dsp_consumer& c() { return dsp_consumer::get(); }
    void debug_all() {
        for (size_t i = 0; i < mod->sites.size(); ++i) ASSERT_EQ(set_debug_site(*mod, i, true), 0);
    }
    static bool has_device(const std::string& name) {
        for (auto& hd : platform_devices())
            if (hd->dev_name == name) return true;
        return false;
    }
    static std::vector<std::string> errors() {
        std::vector<std::string> v;
        for (auto& l : log_lines())
            if (l.level <= 3) v.push_back(l.text);
        return v;
    }

    loaded_module* mod = nullptr;
    std::unique_ptr<mbox_sim> controller;
};

// ---- the module and the probe ----

TEST_F(oxa_dsp, init_registers_the_driver_by_name_and_the_module_has_no_exit) {
    EXPECT_TRUE(mod->initialised);
    EXPECT_EQ(mod->record->exit, nullptr);
    auto drivers = drivers_of(mod->record);
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_STREQ(drivers[0]->driver.name, "oxa-dsp");
    EXPECT_EQ(drivers[0]->driver.of_match_table, nullptr);
    EXPECT_EQ(drivers[0]->remove, nullptr);
    ASSERT_EQ(mod->exports.size(), 3u);
    for (auto& e : mod->exports) EXPECT_EQ(e.flags, e.name == "oxa_dsp_ipc_send" ? 1 : 0) << e.name;
}

TEST_F(oxa_dsp, a_failed_driver_registration_fails_the_load) {
    unload_all();
    fault_arm("__platform_driver_register", 1, -ENOMEM);
    auto r = load_module(tavro::test::read_bytes(OXA_DSP_KO), {}, "oxa_dsp.ko");
    EXPECT_EQ(r.error, -ENOMEM);
    EXPECT_EQ(find_module("oxa_dsp"), nullptr);
}

TEST_F(oxa_dsp, the_child_takes_the_consumers_node_and_opens_both_channels) {
    up_open();
    platform_device* child = c().child;
    oxa_dsp_ipc* ipc = c().ipc;
    EXPECT_STREQ(child->name, "oxa-dsp");
    EXPECT_EQ(child->dev.parent, &c().self->dev);
    EXPECT_EQ(child->dev.fwnode, c().self->dev.fwnode);
    EXPECT_EQ(child->dev.driver_data, ipc);
    EXPECT_EQ(ipc->dev, &child->dev);
    for (int i = 0; i < OXA_DSP_MBOX_NUM; ++i) {
        const oxa_dsp_chan& ch = ipc->chans[i];
        EXPECT_EQ(ch.ipc, ipc);
        EXPECT_EQ(ch.idx, i);
        EXPECT_FALSE(IS_ERR_OR_NULL(ch.ch));
        EXPECT_EQ(ch.cl.dev, &child->dev);
        EXPECT_FALSE(ch.cl.tx_block);
        EXPECT_FALSE(ch.cl.knows_txdone);
        EXPECT_EQ(ch.cl.tx_tout, 0u);
        EXPECT_NE(ch.cl.rx_callback, nullptr);
        EXPECT_EQ(ch.cl.tx_prepare, nullptr);
        EXPECT_EQ(ch.cl.tx_done, nullptr);
    }
    EXPECT_NE(ipc->chans[0].ch, ipc->chans[1].ch);
    EXPECT_EQ(mbox_open_channels(), 2u);
    EXPECT_EQ(controller->startups, (std::vector<unsigned>{1, 1}));
    EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(oxa_dsp, a_link_record_that_cannot_be_allocated_fails_the_probe) {
    fault_arm("devm_kmalloc", 1, -ENOMEM);
    up();
    EXPECT_EQ(c().probe_result, -EPROBE_DEFER);  // the consumer found no link
    EXPECT_TRUE(log_contains("probe with driver oxa-dsp failed with error -12"));
    EXPECT_FALSE(has_device("oxa-dsp"));
    EXPECT_EQ(mbox_open_channels(), 0u);
}

// ---- opening the channels ----

struct open_case {
    const char* name;
    node_props dsp;
    bool with_controller;
    int error;
    const char* message;  // null: nothing printed
    std::vector<unsigned> startups;
};
void PrintTo(const open_case& c, std::ostream* os) { *os << c.name; }
class oxa_dsp_open : public oxa_dsp, public ::testing::WithParamInterface<open_case> {};

const open_case open_cases[] = {
    {.name = "controller_not_there_yet", .dsp = standard_dsp, .with_controller = false, .error = -EPROBE_DEFER,
     .message = nullptr, .startups = {}},
    {.name = "txdb_not_named",
     .dsp = [](fdt_builder& b) { b.u32("mboxes", {MU, 1}).strings("mbox-names", {"rxdb"}); },
     .with_controller = true, .error = -EINVAL, .message = "Failed to request mbox chan txdb ret -22",
     .startups = {0, 0}},
    {.name = "rxdb_not_named",
     .dsp = [](fdt_builder& b) { b.u32("mboxes", {MU, 0}).strings("mbox-names", {"txdb"}); },
     .with_controller = true, .error = -EINVAL, .message = "Failed to request mbox chan rxdb ret -22",
     .startups = {1, 0}},
    {.name = "rxdb_controller_not_there_yet",
     .dsp = [](fdt_builder& b) { b.u32("mboxes", {MU, 0, MU2, 1}).strings("mbox-names", {"txdb", "rxdb"}); },
     .with_controller = true, .error = -EPROBE_DEFER, .message = nullptr, .startups = {1, 0}},
    {.name = "rxdb_channel_held_by_txdb",
     .dsp = [](fdt_builder& b) { b.u32("mboxes", {MU, 0, MU, 0}).strings("mbox-names", {"txdb", "rxdb"}); },
     .with_controller = true, .error = -EBUSY, .message = "Failed to request mbox chan rxdb ret -16",
     .startups = {1, 0}},
};

TEST_P(oxa_dsp_open, a_failed_request_leaves_no_channel_open) {
    const open_case& k = GetParam();
    up(k.dsp, k.with_controller);
    EXPECT_EQ(c().probe_result, k.error);
    EXPECT_FALSE(c().open);
    EXPECT_EQ(mbox_open_channels(), 0u);
    std::vector<std::string> e;  // the module's request messages
    for (auto& line : errors())
        if (line.find("Failed to request mbox chan") != std::string::npos) e.push_back(line);
    if (k.message) {
        ASSERT_EQ(e.size(), 1u);
        EXPECT_NE(e[0].find("oxa-dsp oxa-dsp: " + std::string(k.message)), std::string::npos) << e[0];
    } else {
        EXPECT_TRUE(e.empty()) << e.front();
    }
    if (controller) {
        EXPECT_EQ(controller->startups, k.startups);
        EXPECT_EQ(controller->shutdowns, k.startups);  // each opened channel closed again
    }
}
INSTANTIATE_TEST_SUITE_P(requests, oxa_dsp_open, ::testing::ValuesIn(open_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(oxa_dsp, a_fault_on_the_second_request_releases_the_first_channel) {
    fault_arm("mbox_request_channel_byname", 2, -ENODEV);
    up();
    EXPECT_EQ(c().probe_result, -ENODEV);
    EXPECT_TRUE(log_contains("Failed to request mbox chan rxdb ret -19"));
    EXPECT_EQ(controller->shutdowns, (std::vector<unsigned>{1, 0}));
    EXPECT_EQ(mbox_open_channels(), 0u);
}

TEST_F(oxa_dsp, closed_channels_can_be_opened_again) {
    debug_all();
    up_open();
    oxa_dsp_ipc* ipc = c().ipc;
    c().free_mbox(ipc);
    EXPECT_EQ(mbox_open_channels(), 0u);
    EXPECT_EQ(controller->shutdowns, (std::vector<unsigned>{1, 1}));
    ASSERT_EQ(c().request_mbox(ipc), 0);
    EXPECT_EQ(mbox_open_channels(), 2u);
    ASSERT_EQ(c().ipc_send(ipc, OXA_DSP_MBOX_REQUEST, 0x55), 0);
    EXPECT_EQ(controller->taken[1], (std::vector<uint32_t>{0x55}));
    std::vector<std::string> debug;
    for (auto& l : log_lines())
        if (l.level == 7) debug.push_back(l.text);
    ASSERT_EQ(debug.size(), 4u);
    EXPECT_EQ(debug[0], "oxa-dsp oxa-dsp: OXA DSP IPC initialized");
    EXPECT_EQ(debug[1], "oxa-dsp oxa-dsp: OXA DSP IPC mailbox channels requested");
    EXPECT_EQ(debug[2], "oxa-dsp oxa-dsp: OXA DSP IPC mailbox channels freed");
    EXPECT_EQ(debug[3], "oxa-dsp oxa-dsp: OXA DSP IPC mailbox channels requested");
}

TEST_F(oxa_dsp, debug_messages_stay_off_until_enabled) {
    up_open();
    c().free_mbox(c().ipc);
    ASSERT_EQ(c().request_mbox(c().ipc), 0);
    for (auto& l : log_lines()) EXPECT_NE(l.level, 7) << l.text;
    EXPECT_EQ(mod->sites.size(), 3u);
}

// ---- sends ----

TEST_F(oxa_dsp, an_index_above_1_is_refused_without_touching_a_channel) {
    up_open();
    for (uint32_t idx : {2u, 3u, 0xffffffffu}) EXPECT_EQ(c().ipc_send(c().ipc, idx, 0x1234), -EINVAL) << idx;
    EXPECT_EQ(call_count("mbox_send_message"), 0u);
    EXPECT_TRUE(controller->taken[0].empty());
    EXPECT_TRUE(controller->taken[1].empty());
}

TEST_F(oxa_dsp, a_send_returns_0_for_any_token_and_the_layers_error_otherwise) {
    up_open();
    EXPECT_EQ(c().ipc_send(c().ipc, OXA_DSP_MBOX_REPLY, 1), 0);
    EXPECT_EQ(c().ipc_send(c().ipc, OXA_DSP_MBOX_REPLY, 2), 0);  // the layer's token is 1
    EXPECT_EQ(mbox_queued("/mailbox@0", 0), 2u);
    fault_arm("mbox_send_message", 1, -EIO);
    EXPECT_EQ(c().ipc_send(c().ipc, OXA_DSP_MBOX_REPLY, 3), -EIO);
    EXPECT_EQ(mbox_queued("/mailbox@0", 0), 2u);
}

TEST_F(oxa_dsp, queued_words_reach_the_controller_as_given) {
    up_open();
    std::vector<uint32_t> sent;
    // Two rounds through a full queue, with refused sends at the full point.
    for (int round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < MBOX_TX_QUEUE_LEN; ++i) {
            uint32_t w = 0xd5000000u | static_cast<uint32_t>(round) << 8 | i;
            ASSERT_EQ(c().ipc_send(c().ipc, OXA_DSP_MBOX_REQUEST, w), 0) << i;
            sent.push_back(w);
        }
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c().ipc_send(c().ipc, OXA_DSP_MBOX_REQUEST, 0xbad0 + k), -ENOBUFS);
        // Only the first word of the round has been taken; the rest wait.
        EXPECT_EQ(controller->taken[1].size(), sent.size() - MBOX_TX_QUEUE_LEN + 1);
        for (uint32_t i = 0; i < MBOX_TX_QUEUE_LEN; ++i) controller->complete(OXA_DSP_MBOX_REQUEST);
    }
    EXPECT_EQ(controller->taken[1], sent);
    EXPECT_TRUE(controller->taken[0].empty());
}

TEST_F(oxa_dsp, sends_on_both_channels_keep_their_own_words) {
    up_open();
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(c().ipc_send(c().ipc, OXA_DSP_MBOX_REPLY, 0x100 + i), 0);
        ASSERT_EQ(c().ipc_send(c().ipc, OXA_DSP_MBOX_REQUEST, 0x200 + i), 0);
    }
    for (int i = 0; i < 5; ++i) {
        controller->ring(OXA_DSP_MBOX_REPLY);  // the reply handler acknowledges
        controller->complete(OXA_DSP_MBOX_REQUEST);
    }
    EXPECT_EQ(controller->taken[0], (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x104}));
    EXPECT_EQ(controller->taken[1], (std::vector<uint32_t>{0x200, 0x201, 0x202, 0x203, 0x204}));
}

// ---- receive ----

TEST_F(oxa_dsp, a_reply_calls_the_handler_then_reports_the_transmission_done) {
    up_open();
    ASSERT_EQ(c().ipc_send(c().ipc, OXA_DSP_MBOX_REPLY, 0xa1), 0);
    ASSERT_EQ(c().ipc_send(c().ipc, OXA_DSP_MBOX_REPLY, 0xa2), 0);
    EXPECT_EQ(controller->taken[0], (std::vector<uint32_t>{0xa1}));
    controller->ring(OXA_DSP_MBOX_REPLY);
    EXPECT_EQ(c().events, (std::vector<std::string>{"reply"}));
    EXPECT_EQ(c().queued_at_reply, 2u);  // done is reported after the handler
    EXPECT_EQ(controller->taken[0], (std::vector<uint32_t>{0xa1, 0xa2}));
    EXPECT_EQ(call_count("mbox_client_txdone"), 1u);
    EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(oxa_dsp, a_request_calls_only_the_request_handler) {
    up_open();
    ASSERT_EQ(c().ipc_send(c().ipc, OXA_DSP_MBOX_REQUEST, 0xb1), 0);
    ASSERT_EQ(c().ipc_send(c().ipc, OXA_DSP_MBOX_REQUEST, 0xb2), 0);
    controller->ring(OXA_DSP_MBOX_REQUEST);
    EXPECT_EQ(c().events, (std::vector<std::string>{"request"}));
    EXPECT_EQ(call_count("mbox_client_txdone"), 0u);
    EXPECT_EQ(controller->taken[1], (std::vector<uint32_t>{0xb1}));
    controller->complete(OXA_DSP_MBOX_REQUEST);
    EXPECT_EQ(controller->taken[1], (std::vector<uint32_t>{0xb1, 0xb2}));
}

TEST_F(oxa_dsp, a_channel_record_with_a_wrong_index_calls_no_handler) {
    up_open();
    c().ipc->chans[OXA_DSP_MBOX_REQUEST].idx = 7;
    controller->ring(OXA_DSP_MBOX_REQUEST);
    c().ipc->chans[OXA_DSP_MBOX_REQUEST].idx = OXA_DSP_MBOX_REQUEST;
    EXPECT_TRUE(c().events.empty());
    EXPECT_TRUE(log_contains("oxa-dsp oxa-dsp: wrong mbox chan 7"));
    EXPECT_EQ(call_count("mbox_client_txdone"), 0u);
}

}  // namespace
