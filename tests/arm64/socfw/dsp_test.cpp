// The shipped oxa_dsp.ko in the host stand-in, driven by the test DSP
// consumer against the simulated doorbell controller. Each operation (init,
// the child device's probe, opening the "txdb" and "rxdb" channels, sends,
// receive dispatch, closing) is compared whole with the record of its host
// calls, results and messages; a few end-state checks cover what no host
// call shows (the link record's members, words kept until taken).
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
#include "tests/arm64/socfw/sim/host_call_trace.h"
#include "tests/arm64/socfw/sim/mbox_sim.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using namespace tavro::host::soc;
using tavro::test::dsp_consumer;
using tavro::test::fdt_builder;
using tavro::test::mbox_sim;
namespace trace = tavro::test::trace;
using lines = std::vector<std::string>;

namespace {

// Loads the module with its host calls routed through a recorder, then runs one operation at a
// time and compares the resulting lines, in order, with a written record. The fixture swaps the
// driver's probe for a recording wrapper; up() binds a tree, registers the controller and starts
// the consumer, and up_open() also insists on an open link and clears the trace. Case tables feed
// the init, probe, open, send and receive tests. In a record the operation comes first with its
// result, and the host calls it made follow, indented.
constexpr uint32_t MU = 1, MU2 = 2;  // phandles of the two controller nodes
using node_props = std::function<void(fdt_builder&)>;

// Each channel takes a phandle and, as #mbox-cells is 1, one index cell: "txdb" is channel 0 and
// "rxdb" channel 1 of the first controller.
void standard_dsp(fdt_builder& b) { b.u32("mboxes", {MU, 0, MU, 1}).strings("mbox-names", {"txdb", "rxdb"}); }

// The caller fills in the dsp node's mailbox properties. The tree always has a mailbox@1 node, but
// up() registers a controller for mailbox@0 alone, so a channel that refers to MU2 stays deferred.
std::vector<uint8_t> make_tree(const node_props& dsp) {
    fdt_builder b;
    b.begin("mailbox@0").u32("phandle", {MU}).u32("#mbox-cells", {1}).end();
    b.begin("mailbox@1").u32("phandle", {MU2}).u32("#mbox-cells", {1}).end();
    b.begin("dsp@2").strings("compatible", {"oxa,dsp-sim"});
    dsp(b);
    b.end();
    return b.finish();
}

// Pieces of expected records.
const std::string ID = "oxa-dsp oxa-dsp: ";
// Builds the line of one channel request, including the client settings the module must have
// filled in by then. `result` is the channel, such as "/mailbox@0:1", or an error, such as "ERR
// -22".
std::string request(int chan, const std::string& name, const std::string& result) {
    return "  mbox_request_channel_byname(link.chans[" + std::to_string(chan) +
           "].cl{dev=oxa-dsp tx_block=0 tx_tout=0 knows_txdone=0 rx_callback=oxa_dsp_rx_callback "
           "tx_prepare=null tx_done=null}, \"" + name + "\") = " + result;
}
const std::string REQUESTED = "  dbg: " + ID + "OXA DSP IPC mailbox channels requested";
// The module's message for a failed request. Records of a deferred request (-517) leave it out,
// because that error must stay silent.
std::string failed(const std::string& name, int e) {
    return "  err: " + ID + "Failed to request mbox chan " + name + " ret " + std::to_string(e);
}
const std::string FREE_TXDB = "  mbox_free_channel(/mailbox@0:0)";

// The probe of the link's driver, recorded with its result.
int (*module_probe)(platform_device*) = nullptr;
// Sits in the driver's probe slot, which takes a plain function pointer and so cannot hold a
// capturing lambda; that is why the real probe is kept in a global. SetUp must have stored it
// before a device can bind.
int traced_probe(platform_device* pdev) {
    return trace::entry("oxa_dsp_probe(" + std::string(pdev->name) + ")", [&] { return module_probe(pdev); });
}

class oxa_dsp : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        // Kept in the fixture because attaching the recorder and the failed-load test need the
        // same image again.
        file = tavro::test::read_bytes(OXA_DSP_KO);
        trace::start();
        auto r = load_module(file, {}, "oxa_dsp.ko");
        ASSERT_EQ(r.error, 0) << r.message;
        mod = r.mod;
        // With no call routed, records would lack the module's host calls, so setup stops here
        // instead of letting tests compare incomplete traces.
        size_t routed = trace::attach(*mod, file);
        ASSERT_GT(routed, 0u) << "the module's host calls are recorded";
        auto drivers = drivers_of(mod->record);
        ASSERT_EQ(drivers.size(), 1u);
        // The swap happens before the consumer creates the child device, so the child's probe
        // already goes through the wrapper.
        module_probe = drivers[0]->probe;
        drivers[0]->probe = traced_probe;
        // Turns on each debug site so that the "dbg:" lines appear in the records. Sites are
        // enabled after the load, hence messages printed during init would not be covered.
        if (debug) {
            for (size_t i = 0; i < mod->sites.size(); ++i) ASSERT_EQ(set_debug_site(*mod, i, true), 0);
        }
    }
    void TearDown() override {
        // The consumer closes its channels while the controller and the module are still there;
        // the next check then proves that no test leaves a channel open.
        dsp_consumer::stop();
        EXPECT_EQ(mbox_open_channels(), 0u);
        EXPECT_EQ(hardening_reports(), 0u);
        EXPECT_FALSE(log_contains("aborted"));
        controller.reset();
        reset();
        trace::detach();
    }
    // Runs before and after each test, so modules, devices, armed faults and call counts of one
    // test cannot reach the next.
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
    void up(const node_props& dsp = standard_dsp, bool with_controller = true, bool open_in_probe = true,
            std::vector<int> startup_errors = {}) {
        std::string error;
        ASSERT_EQ(bind_device_tree(make_tree(dsp), &error), 0) << error;
        if (with_controller) {
            controller = std::make_unique<mbox_sim>(
                "/mailbox@0", std::vector<txdone_method>{txdone_method::by_client_ack, txdone_method::by_controller});
            ASSERT_EQ(controller->registered, 0);
            // Set after registration but before the consumer starts, since the errors take effect
            // when a channel is opened: {0, -EIO} lets channel 0 start and makes channel 1 fail.
            for (size_t i = 0; i < startup_errors.size(); ++i) controller->startup_error[i] = startup_errors[i];
        }
        // A zero here says that the consumer was started, not that its probe succeeded; tests
        // check `probe_result` separately.
        ASSERT_EQ(dsp_consumer::start(*mod, open_in_probe), 0);
    }
    void up_open() {
        up();
        // An assertion that fails in up() returns from up() alone, and without this check the code
        // below would go on with a half-built setup.
        if (HasFatalFailure()) return;
        ASSERT_EQ(c().probe_result, 0);
        ASSERT_TRUE(c().open);
        // Drops the probe and open lines, so a test's record starts with its own first operation.
        trace::clear();
    }
    static dsp_consumer& c() { return dsp_consumer::get(); }
    // Compares the whole list, so an extra, missing or reordered call fails as well as a wrong
    // value; both lists are printed on a mismatch.
    static void expect_record(const lines& want) {
        EXPECT_TRUE(trace::lines() == want) << "got:\n" << trace::dump(trace::lines()) << "want:\n" << trace::dump(want);
    }

    // Read by SetUp, so a derived fixture has to change it before calling the base version.
    bool debug = true;
    std::vector<uint8_t> file;
    loaded_module* mod = nullptr;
    std::unique_ptr<mbox_sim> controller;
};

// ---- init ----

struct init_case {
    const char* name;
    int fault;  // error of the driver registration (0: none)
    lines want;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const init_case& c, std::ostream* os) { *os << c.name; }
// Uses WithParamInterface because oxa_dsp already derives from Test; TestWithParam would bring in
// a second Test base.
class oxa_dsp_init : public oxa_dsp, public ::testing::WithParamInterface<init_case> {};

const init_case init_cases[] = {
    {.name = "registers_the_driver", .fault = 0,
     .want = {"oxa_dsp_driver_init() = 0", "  __platform_driver_register(oxa_dsp_driver, __this_module) = 0"}},
    {.name = "passes_the_registrations_error_on", .fault = -ENOMEM,
     .want = {"oxa_dsp_driver_init() = -12", "  __platform_driver_register(oxa_dsp_driver, __this_module) = -12"}},
};

TEST_P(oxa_dsp_init, init_registers_its_driver_and_returns_the_result) {
    const init_case& k = GetParam();
    platform_driver_unregister(drivers_of(mod->record).at(0));  // as before the load's init ran
    if (k.fault) fault_arm("__platform_driver_register", 1, k.fault);
    trace::clear();
    (void)trace::entry("oxa_dsp_driver_init()", [&] { return mod->record->init(); });
    expect_record(k.want);
}
INSTANTIATE_TEST_SUITE_P(cases, oxa_dsp_init, ::testing::ValuesIn(init_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(oxa_dsp, the_driver_binds_by_name_and_the_module_has_no_exit) {
    EXPECT_TRUE(mod->initialised);
    EXPECT_EQ(mod->record->exit, nullptr);
    platform_driver* drv = drivers_of(mod->record).at(0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(drv), trace::symbol("oxa_dsp_driver"));
    EXPECT_STREQ(drv->driver.name, "oxa-dsp");
    EXPECT_EQ(drv->driver.of_match_table, nullptr);
    EXPECT_EQ(drv->remove, nullptr);
    // Compares the saved pointer, since the driver's own slot now holds traced_probe.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(module_probe), trace::symbol("oxa_dsp_probe"));
    ASSERT_EQ(mod->exports.size(), 3u);
    for (auto& e : mod->exports) EXPECT_EQ(e.flags, e.name == "oxa_dsp_ipc_send" ? 1 : 0) << e.name;
}

TEST_F(oxa_dsp, a_failed_driver_registration_fails_the_load) {
    // SetUp has already loaded the module, so that copy goes first. `mod` must not be used after
    // this; TearDown does not need it.
    unload_all();
    fault_arm("__platform_driver_register", 1, -ENOMEM);
    auto r = load_module(file, {}, "oxa_dsp.ko");
    EXPECT_EQ(r.error, -ENOMEM);
    EXPECT_EQ(find_module("oxa_dsp"), nullptr);
}

// ---- probe ----

struct probe_case {
    const char* name;
    bool no_memory;
    lines want;
};
void PrintTo(const probe_case& c, std::ostream* os) { *os << c.name; }
class oxa_dsp_probe : public oxa_dsp, public ::testing::WithParamInterface<probe_case> {};

// The size comes from the struct as this test compiles it, so a layout whose size differs from the
// module's shows up as a mismatch. Each case appends the result, "mem" or "null".
const std::string ALLOC = "  devm_kmalloc(oxa-dsp, " + std::to_string(sizeof(oxa_dsp_ipc)) + ", 0xdc0) = ";
const probe_case probe_cases[] = {
    {.name = "takes_the_parents_node_and_a_zeroed_record", .no_memory = false,
     .want = {"oxa_dsp_probe(oxa-dsp) = 0", "  device_set_node(oxa-dsp, /dsp@2)", ALLOC + "mem",
              "  dbg: " + ID + "OXA DSP IPC initialized"}},
    {.name = "no_record_is_out_of_memory", .no_memory = true,
     .want = {"oxa_dsp_probe(oxa-dsp) = -12", "  device_set_node(oxa-dsp, /dsp@2)", ALLOC + "null"}},
};

TEST_P(oxa_dsp_probe, the_probe_sets_up_the_link_record) {
    const probe_case& k = GetParam();
    // Armed before up(), because the child's probe, which makes the allocation, runs while the
    // consumer starts.
    if (k.no_memory) fault_arm("devm_kmalloc", 1, -ENOMEM);
    trace::clear();
    // The last argument keeps the consumer from opening the link in its probe, so the record ends
    // with the link's own probe and holds no channel requests.
    ASSERT_NO_FATAL_FAILURE(up(standard_dsp, true, false));
    expect_record(k.want);
    EXPECT_EQ(c().probe_result, k.no_memory ? -EPROBE_DEFER : 0);  // the consumer found no link
}
INSTANTIATE_TEST_SUITE_P(cases, oxa_dsp_probe, ::testing::ValuesIn(probe_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(oxa_dsp, the_link_record_is_the_childs_driver_data) {
    ASSERT_NO_FATAL_FAILURE(up_open());
    platform_device* child = c().child;
    oxa_dsp_ipc* ipc = c().ipc;
    EXPECT_EQ(child->dev.parent, &c().self->dev);
    // The child shares its parent's firmware node, which is where the "mboxes" and "mbox-names"
    // properties of the channels are.
    EXPECT_EQ(child->dev.fwnode, c().self->dev.fwnode);
    EXPECT_EQ(child->dev.driver_data, ipc);
    EXPECT_EQ(ipc->dev, &child->dev);
    for (int i = 0; i < OXA_DSP_MBOX_NUM; ++i) {
        // Receive dispatch depends on these members: a channel's `idx` selects the handler and
        // `ipc` leads back to the link, so both must be right for each channel.
        EXPECT_EQ(ipc->chans[i].ipc, ipc);
        EXPECT_EQ(ipc->chans[i].idx, i);
    }
    EXPECT_EQ(ipc->private_data, &c());
}

// ---- opening the channels ----

struct open_case {
    const char* name;
    node_props dsp;
    bool with_controller;
    std::vector<int> startup_errors;  // per channel of the controller
    int result;
    lines want;
};
void PrintTo(const open_case& c, std::ostream* os) { *os << c.name; }
class oxa_dsp_open : public oxa_dsp, public ::testing::WithParamInterface<open_case> {};

const std::string OPEN = "oxa_dsp_request_mbox(link) = ";
// A failure on "txdb" ends the record at once, as nothing is held yet. A failure on "rxdb" comes
// with "txdb" already open, so those records end with its release, after the error message if
// there is one. For example, naming both as channel 0 gives -16 on the second request, the
// message, then the free of /mailbox@0:0.
const open_case open_cases[] = {
    {.name = "both_channels", .dsp = standard_dsp, .with_controller = true, .startup_errors = {}, .result = 0,
     .want = {OPEN + "0", request(0, "txdb", "/mailbox@0:0"), request(1, "rxdb", "/mailbox@0:1"), REQUESTED}},
    {.name = "controller_not_there_yet_is_silent", .dsp = standard_dsp, .with_controller = false,
     .startup_errors = {}, .result = -EPROBE_DEFER,
     .want = {OPEN + "-517", request(0, "txdb", "ERR -517")}},
    {.name = "txdb_not_named",
     .dsp = [](fdt_builder& b) { b.u32("mboxes", {MU, 1}).strings("mbox-names", {"rxdb"}); },
     .with_controller = true, .startup_errors = {}, .result = -EINVAL,
     .want = {OPEN + "-22", request(0, "txdb", "ERR -22"), failed("txdb", -22)}},
    {.name = "txdb_does_not_start", .dsp = standard_dsp, .with_controller = true, .startup_errors = {-EIO, 0},
     .result = -EIO, .want = {OPEN + "-5", request(0, "txdb", "ERR -5"), failed("txdb", -5)}},
    {.name = "rxdb_not_named",
     .dsp = [](fdt_builder& b) { b.u32("mboxes", {MU, 0}).strings("mbox-names", {"txdb"}); },
     .with_controller = true, .startup_errors = {}, .result = -EINVAL,
     .want = {OPEN + "-22", request(0, "txdb", "/mailbox@0:0"), request(1, "rxdb", "ERR -22"), failed("rxdb", -22),
              FREE_TXDB}},
    {.name = "rxdb_controller_not_there_yet_is_silent",
     .dsp = [](fdt_builder& b) { b.u32("mboxes", {MU, 0, MU2, 1}).strings("mbox-names", {"txdb", "rxdb"}); },
     .with_controller = true, .startup_errors = {}, .result = -EPROBE_DEFER,
     .want = {OPEN + "-517", request(0, "txdb", "/mailbox@0:0"), request(1, "rxdb", "ERR -517"), FREE_TXDB}},
    {.name = "rxdb_channel_held_by_txdb",
     .dsp = [](fdt_builder& b) { b.u32("mboxes", {MU, 0, MU, 0}).strings("mbox-names", {"txdb", "rxdb"}); },
     .with_controller = true, .startup_errors = {}, .result = -EBUSY,
     .want = {OPEN + "-16", request(0, "txdb", "/mailbox@0:0"), request(1, "rxdb", "ERR -16"), failed("rxdb", -16),
              FREE_TXDB}},
    {.name = "rxdb_does_not_start", .dsp = standard_dsp, .with_controller = true, .startup_errors = {0, -EIO},
     .result = -EIO,
     .want = {OPEN + "-5", request(0, "txdb", "/mailbox@0:0"), request(1, "rxdb", "ERR -5"), failed("rxdb", -5),
              FREE_TXDB}},
};

TEST_P(oxa_dsp_open, opening_requests_txdb_then_rxdb_and_undoes_a_half_open) {
    const open_case& k = GetParam();
    // The link is left closed by the consumer's probe, so that the test makes the first request
    // itself and sees its result.
    ASSERT_NO_FATAL_FAILURE(up(k.dsp, k.with_controller, false, k.startup_errors));
    ASSERT_EQ(c().probe_result, 0);
    trace::clear();
    EXPECT_EQ(c().request(c().ipc), k.result);
    expect_record(k.want);
    // Either both channels are open or none is; a failed open must not leave "txdb" held.
    EXPECT_EQ(mbox_open_channels(), k.result ? 0u : 2u);
}
INSTANTIATE_TEST_SUITE_P(cases, oxa_dsp_open, ::testing::ValuesIn(open_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// ---- closing, and opening again ----

TEST_F(oxa_dsp, closing_frees_txdb_then_rxdb_and_the_link_opens_again) {
    ASSERT_NO_FATAL_FAILURE(up_open());
    c().free(c().ipc);
    EXPECT_EQ(mbox_open_channels(), 0u);
    // Opens again without clearing the trace, so one record shows the close followed directly by
    // the new requests.
    ASSERT_EQ(c().request(c().ipc), 0);
    expect_record({"oxa_dsp_free_mbox(link)", FREE_TXDB, "  mbox_free_channel(/mailbox@0:1)",
                   "  dbg: " + ID + "OXA DSP IPC mailbox channels freed", OPEN + "0",
                   request(0, "txdb", "/mailbox@0:0"), request(1, "rxdb", "/mailbox@0:1"), REQUESTED});
    // One shutdown per channel, from the close above; the channels opened again are still in use.
    EXPECT_EQ(controller->shutdowns, (std::vector<unsigned>{1, 1}));
}

class oxa_dsp_quiet : public oxa_dsp {
protected:
    void SetUp() override {
        // Has to come before the base SetUp, which reads the flag when it decides whether to
        // enable the sites.
        debug = false;
        oxa_dsp::SetUp();
    }
};

TEST_F(oxa_dsp_quiet, debug_messages_stay_off_until_enabled) {
    // One site for each debug message in this file's records: link initialized, channels requested
    // and channels freed.
    EXPECT_EQ(mod->sites.size(), 3u);
    trace::clear();
    ASSERT_NO_FATAL_FAILURE(up_open());
    c().free(c().ipc);
    expect_record({"oxa_dsp_free_mbox(link)", FREE_TXDB, "  mbox_free_channel(/mailbox@0:1)"});
    // The log reaches back to the load, so this also covers the probe and the open, whose trace
    // lines up_open() has cleared. Level 7 is the debug level.
    for (auto& l : log_lines()) EXPECT_NE(l.level, 7) << l.text;
}

// ---- sends ----

struct send_step {
    // The index is unsigned so that a case can pass 0xffffffff: a signed bounds check would see
    // -1, which is below 2, and let it through.
    uint32_t idx, msg;
};
struct send_case {
    const char* name;
    std::vector<send_step> sends;
    int fault;         // error the mailbox layer gives on the last send (0: none)
    int busy;          // words the controller refuses before taking one
    int result;        // of the last send
    lines want;
};
void PrintTo(const send_case& c, std::ostream* os) { *os << c.name; }
class oxa_dsp_send : public oxa_dsp, public ::testing::WithParamInterface<send_case> {};

// The mailbox layer returns a token of zero or more for a queued word, while the module must
// return 0. In the two-word case the layer gives 0 for 0xa and 1 for 0xb, yet both sends report 0;
// 0xb has no "takes" line because 0xa still occupies the channel. Negative values come back
// unchanged.
const send_case send_cases[] = {
    {.name = "reply_channel", .sends = {{0, 0x1234}}, .fault = 0, .busy = 0, .result = 0,
     .want = {"oxa_dsp_ipc_send(link, 0, 0x1234) = 0", "  mbox_send_message(/mailbox@0:0, *0x1234) = 0",
              "    controller /mailbox@0:0 takes 0x1234"}},
    {.name = "request_channel", .sends = {{1, 0xd5}}, .fault = 0, .busy = 0, .result = 0,
     .want = {"oxa_dsp_ipc_send(link, 1, 0xd5) = 0", "  mbox_send_message(/mailbox@0:1, *0xd5) = 0",
              "    controller /mailbox@0:1 takes 0xd5"}},
    {.name = "a_queued_words_token_is_not_passed_on", .sends = {{1, 0xa}, {1, 0xb}}, .fault = 0, .busy = 0,
     .result = 0,
     .want = {"oxa_dsp_ipc_send(link, 1, 0xa) = 0", "  mbox_send_message(/mailbox@0:1, *0xa) = 0",
              "    controller /mailbox@0:1 takes 0xa", "oxa_dsp_ipc_send(link, 1, 0xb) = 0",
              "  mbox_send_message(/mailbox@0:1, *0xb) = 1"}},
    {.name = "a_busy_controller_keeps_the_word_queued", .sends = {{0, 0x77}}, .fault = 0, .busy = 1, .result = 0,
     .want = {"oxa_dsp_ipc_send(link, 0, 0x77) = 0", "  mbox_send_message(/mailbox@0:0, *0x77) = 0",
              "    controller /mailbox@0:0 busy"}},
    {.name = "index_2_touches_no_channel", .sends = {{2, 0x1}}, .fault = 0, .busy = 0, .result = -EINVAL,
     .want = {"oxa_dsp_ipc_send(link, 2, 0x1) = -22"}},
    {.name = "index_ffffffff_touches_no_channel", .sends = {{0xffffffffu, 0x1}}, .fault = 0, .busy = 0,
     .result = -EINVAL, .want = {"oxa_dsp_ipc_send(link, 4294967295, 0x1) = -22"}},
    {.name = "the_layers_error_is_passed_on", .sends = {{0, 0x3}}, .fault = -EIO, .busy = 0, .result = -EIO,
     .want = {"oxa_dsp_ipc_send(link, 0, 0x3) = -5", "  mbox_send_message(/mailbox@0:0, *0x3) = -5"}},
};

TEST_P(oxa_dsp_send, a_send_queues_the_word_and_passes_on_only_errors) {
    const send_case& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(up_open());
    controller->refuse_words = k.busy;
    // Starts at a value that no case expects, so a case without sends could not pass by accident.
    int r = 1;
    for (size_t i = 0; i < k.sends.size(); ++i) {
        // Armed just before the last send, so earlier sends of the case go through normally.
        if (k.fault && i + 1 == k.sends.size()) fault_arm("mbox_send_message", 1, k.fault);
        r = c().send(c().ipc, k.sends[i].idx, k.sends[i].msg);
    }
    EXPECT_EQ(r, k.result);
    expect_record(k.want);
}
INSTANTIATE_TEST_SUITE_P(cases, oxa_dsp_send, ::testing::ValuesIn(send_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(oxa_dsp, queued_words_reach_the_controller_as_given) {
    ASSERT_NO_FATAL_FAILURE(up_open());
    std::vector<uint32_t> sent;
    // Two rounds through a full queue, with refused sends at the full point.
    for (int round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < MBOX_TX_QUEUE_LEN; ++i) {
            // Makes each word unique by round and position, so a lost, repeated or swapped word
            // shows in the final comparison: round 1, i = 2 gives 0xd5000102.
            uint32_t w = 0xd5000000u | static_cast<uint32_t>(round) << 8 | i;
            ASSERT_EQ(c().send(c().ipc, OXA_DSP_MBOX_REQUEST, w), 0) << i;
            sent.push_back(w);
        }
        // The refused words are not added to `sent`, so if one were queued after all, the
        // comparison at the end would fail.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c().send(c().ipc, OXA_DSP_MBOX_REQUEST, 0xbad0 + k), -ENOBUFS);
        // Only the first word of the round has been taken; the rest wait.
        EXPECT_EQ(controller->taken[1].size(), sent.size() - MBOX_TX_QUEUE_LEN + 1);
        // One completion per word: each of the first ones lets the next waiting word be taken, and
        // the last finishes the final word. The queue is then empty for the second round, which
        // reuses its slots.
        for (uint32_t i = 0; i < MBOX_TX_QUEUE_LEN; ++i) controller->complete(OXA_DSP_MBOX_REQUEST);
    }
    EXPECT_EQ(controller->taken[1], sent);
    EXPECT_TRUE(controller->taken[0].empty());
}

TEST_F(oxa_dsp, sends_on_both_channels_keep_their_own_words) {
    ASSERT_NO_FATAL_FAILURE(up_open());
    // On each channel the first word is taken at once and the other four wait. Sending alternately
    // would expose storage shared between the channels.
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(c().send(c().ipc, OXA_DSP_MBOX_REPLY, 0x100 + i), 0);
        ASSERT_EQ(c().send(c().ipc, OXA_DSP_MBOX_REQUEST, 0x200 + i), 0);
    }
    for (int i = 0; i < 5; ++i) {
        // The channels finish a word in different ways: channel 0 waits for the client's
        // acknowledgement, which the reply handling gives when the channel rings, and channel 1
        // for the controller's own completion.
        controller->ring(OXA_DSP_MBOX_REPLY);  // the reply handler acknowledges
        controller->complete(OXA_DSP_MBOX_REQUEST);
    }
    EXPECT_EQ(controller->taken[0], (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x104}));
    EXPECT_EQ(controller->taken[1], (std::vector<uint32_t>{0x200, 0x201, 0x202, 0x203, 0x204}));
}

// ---- receive ----

struct receive_case {
    const char* name;
    unsigned chan;       // the channel that rings
    // Signed, unlike the channel number, so that -1 can mean "leave the index alone".
    int32_t wrong_idx;   // index written into its record first (-1: none)
    lines want;
};
void PrintTo(const receive_case& c, std::ostream* os) { *os << c.name; }
class oxa_dsp_receive : public oxa_dsp, public ::testing::WithParamInterface<receive_case> {};

// With 0xa in flight and 0xb queued, the reply signal reports 0xa as done, and the controller
// takes 0xb within the same call. The request signal leaves its queue alone, because that
// channel's words are completed by the controller, so its record has no "takes" line.
const receive_case receive_cases[] = {
    {.name = "reply_calls_the_handler_then_reports_done", .chan = 0, .wrong_idx = -1,
     .want = {"controller /mailbox@0:0 rings", "  handle_reply(link)", "  mbox_client_txdone(/mailbox@0:0, 0)",
              "    controller /mailbox@0:0 takes 0xb"}},
    {.name = "request_calls_only_the_request_handler", .chan = 1, .wrong_idx = -1,
     .want = {"controller /mailbox@0:1 rings", "  handle_request(link)"}},
    {.name = "a_wrong_index_calls_nothing", .chan = 1, .wrong_idx = 7,
     .want = {"controller /mailbox@0:1 rings", "  err: " + ID + "wrong mbox chan 7"}},
};

TEST_P(oxa_dsp_receive, a_signal_goes_to_the_channels_handler) {
    const receive_case& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(up_open());
    // A word in flight and one queued behind it on each channel.
    for (uint32_t w : {0xau, 0xbu}) {
        ASSERT_EQ(c().send(c().ipc, OXA_DSP_MBOX_REPLY, w), 0);
        ASSERT_EQ(c().send(c().ipc, OXA_DSP_MBOX_REQUEST, w), 0);
    }
    oxa_dsp_chan& ch = c().ipc->chans[k.chan];
    if (k.wrong_idx >= 0) ch.idx = k.wrong_idx;
    // Drops the lines of the four sends, so the record starts with the signal.
    trace::clear();
    controller->ring(k.chan);
    // Restores the channel's own index before teardown closes the link; in the cases that did not
    // change it, this writes the same value back.
    ch.idx = static_cast<int32_t>(k.chan);
    expect_record(k.want);
}
INSTANTIATE_TEST_SUITE_P(cases, oxa_dsp_receive, ::testing::ValuesIn(receive_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
