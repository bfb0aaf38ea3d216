// The shipped PLL-block clock modules in the host stand-in: each binds its
// node, lands every clock at its id behind a one-cell provider, undoes exactly
// the completed steps when any probe step fails, and takes everything back on
// unload in the reverse order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/clk/clk.h"
#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
namespace hc = tavro::host::clk;

namespace {

struct pll_block {
    const char* module;
    const char* driver;     // driver.name, the log prefix of a failed probe
    const char* node;       // device-tree path of the block
    unsigned table_size;
    bool has_exit;          // module exit and remove
    std::vector<const char*> probe_steps;      // host calls in probe order
    std::map<unsigned, std::string> clocks;    // a sample of id -> global name
    std::vector<unsigned> empty_ids;
    unsigned clock_count;
};

std::string step_name(const std::string& s) {
    std::string out;
    for (char c : s) out += (isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return out;
}

const std::vector<pll_block>& blocks() {
    static const std::vector<pll_block> b = {
        {.module = "mt8188clk_apmixedsys", .driver = "mt8188clk-apmixed", .node = "/syscon@1000c000",
         .table_size = 16, .has_exit = true,
         .probe_steps = {"mtk_alloc_clk_data", "mtk_clk_register_plls", "mtk_clk_register_gates", "of_clk_add_hw_provider"},
         .clocks = {{0, "ethpll"}, {5, "mainpll"}, {9, "apll1"}, {14, "mfgpll"}, {15, "pll_ssusb26m_en"}},
         .empty_ids = {}, .clock_count = 16},
        {.module = "mt7622clk_apmixedsys", .driver = "mt7622clk-apmixed", .node = "/syscon@10209000",
         .table_size = 10, .has_exit = true,
         .probe_steps = {"devm_platform_ioremap_resource", "mtk_devm_alloc_clk_data", "mtk_clk_register_plls",
                         "mtk_clk_register_gates", "of_clk_add_hw_provider"},
         .clocks = {{0, "armpll"}, {2, "univ2pll"}, {8, "sgmipll"}, {9, "main_core_en"}},
         .empty_ids = {}, .clock_count = 10},
        {.module = "mt8183clk_apmixedsys", .driver = "mt8183clk-apmixed", .node = "/syscon@1000d000",
         .table_size = 22, .has_exit = false,
         .probe_steps = {"devm_platform_ioremap_resource", "mtk_devm_alloc_clk_data", "mtk_clk_register_plls",
                         "mtk_clk_register_gates", "of_clk_add_hw_provider"},
         .clocks = {{0, "armpll_ll"}, {5, "msdcpll"}, {6, "mmpll"}, {7, "mfgpll"}, {8, "tvdpll"}, {11, "apmixed_ssusb26m"},
                    {12, "apmixed_appll26m"}, {21, "apmixed_mipid126m"}},
         .empty_ids = {}, .clock_count = 22},
    };
    return b;
}

class clk_block_test : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        unload_all();
        reset_platform();
        EXPECT_EQ(hc::live_clocks(), 0u);
        EXPECT_EQ(hc::live_clock_tables(), 0u);
        EXPECT_EQ(hc::live_providers(), 0u);
        EXPECT_EQ(hc::live_reset_controllers(), 0u);
        reset();
    }
    static void reset() {
        unload_all();
        reset_platform();
        hc::reset_clk();
        log_clear();
        fault_clear();
        reset_call_counts();
    }
    void bind_board() {
        std::string err;
        ASSERT_EQ(bind_device_tree(tavro::test::read_bytes(CLK_BOARD_DTB), &err), 0) << err;
    }
    loaded_module* load(const pll_block& b) {
        auto r = load_module(tavro::test::read_bytes(std::string(CLK_MODULES_DIR) + "/" + b.module + ".ko"), {},
                             std::string(b.module) + ".ko");
        EXPECT_EQ(r.error, 0) << r.message;
        return r.mod;
    }
    static host_device* device_at(const std::string& path) {
        for (auto& hd : platform_devices())
            if (hd->node && hd->node->full_name == path) return hd.get();
        return nullptr;
    }
    static void expect_no_violations() {
        for (const auto& v : hc::clock_violations()) ADD_FAILURE() << v;
    }
};

class pll_block_test : public clk_block_test, public ::testing::WithParamInterface<pll_block> {};

TEST_P(pll_block_test, binds_and_publishes_every_clock_at_its_id) {
    const pll_block& b = GetParam();
    bind_board();
    ASSERT_NE(load(b), nullptr);
    host_device* hd = device_at(b.node);
    ASSERT_NE(hd, nullptr);
    ASSERT_NE(hd->driver, nullptr) << "not bound";
    EXPECT_EQ(hc::live_clocks(), b.clock_count);
    EXPECT_EQ(hc::live_providers(), 1u);
    for (auto& [id, name] : b.clocks) {
        EXPECT_EQ(hc::provider_lookup(b.node, id), name) << "id " << id;
        const hc::clock_info* c = hc::find_clock(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->id, static_cast<int>(id));
    }
    for (unsigned id : b.empty_ids) EXPECT_EQ(hc::provider_lookup(b.node, id), "") << "id " << id;
    EXPECT_EQ(hc::provider_lookup(b.node, b.table_size), "error -22");
    // Every id below the table size holds a clock or is one of the gaps.
    unsigned filled = 0;
    for (unsigned id = 0; id < b.table_size; ++id)
        if (!hc::provider_lookup(b.node, id).empty()) ++filled;
    EXPECT_EQ(filled, b.clock_count);
    expect_no_violations();
}

TEST_P(pll_block_test, unload_removes_provider_first_and_everything_after) {
    const pll_block& b = GetParam();
    if (!b.has_exit) GTEST_SKIP() << "module without exit";
    bind_board();
    ASSERT_NE(load(b), nullptr);
    std::string msg;
    ASSERT_EQ(unload_module(b.module, &msg), 0) << msg;
    EXPECT_EQ(hc::live_clocks(), 0u);
    EXPECT_EQ(hc::live_clock_tables(), 0u);
    EXPECT_EQ(hc::live_providers(), 0u);
    expect_no_violations();
    // The same global names register anew on a second load.
    ASSERT_NE(load(b), nullptr);
    EXPECT_EQ(hc::live_clocks(), b.clock_count);
    EXPECT_NE(device_at(b.node)->driver, nullptr);
}

INSTANTIATE_TEST_SUITE_P(blocks, pll_block_test, ::testing::ValuesIn(blocks()),
                         [](const auto& info) { return std::string(info.param.module); });

struct failing_step {
    pll_block block;
    std::string call;
    int error;
};

std::vector<failing_step> failing_steps() {
    std::vector<failing_step> out;
    for (const auto& b : blocks())
        for (const char* s : b.probe_steps) {
            std::string call = s;
            bool alloc = call == "mtk_alloc_clk_data" || call == "mtk_devm_alloc_clk_data";
            out.push_back({b, call, alloc ? -ENOMEM : -EIO});
        }
    return out;
}

class probe_failure_test : public clk_block_test, public ::testing::WithParamInterface<failing_step> {};

// A failure at any probe step leaves the device unbound with nothing of the
// module registered and the failed call's error number returned.
TEST_P(probe_failure_test, undoes_completed_steps_and_returns_the_error) {
    const failing_step& f = GetParam();
    bind_board();
    fault_arm(f.call, 1, f.error);
    ASSERT_NE(load(f.block), nullptr);  // the driver registers; its probe fails
    host_device* hd = device_at(f.block.node);
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(hd->driver, nullptr);
    EXPECT_TRUE(log_contains(std::string("probe with driver ") + f.block.driver + " failed with error " +
                             std::to_string(f.error)));
    EXPECT_EQ(hc::live_clocks(), 0u);
    EXPECT_EQ(hc::live_clock_tables(), 0u);
    EXPECT_EQ(hc::live_providers(), 0u);
    expect_no_violations();
    // Steps after the failed one never ran.
    bool after = false;
    for (const char* s : f.block.probe_steps) {
        if (after) {
            EXPECT_EQ(call_count(s), 0u) << s << " ran after " << f.call << " failed";
        }
        if (f.call == s) after = true;
    }
}

INSTANTIATE_TEST_SUITE_P(steps, probe_failure_test, ::testing::ValuesIn(failing_steps()),
                         [](const auto& info) { return std::string(info.param.block.module) + "_" + step_name(info.param.call); });

// A clock that fails in the middle of one registration call: the library
// drops the clocks of that call, the module undoes the earlier steps.
TEST_F(clk_block_test, failure_inside_a_registration_call_leaves_nothing) {
    bind_board();
    fault_arm("clk_hw_register", 8, -ENOMEM);  // the eighth PLL
    ASSERT_NE(load(blocks()[0]), nullptr);
    EXPECT_EQ(device_at(blocks()[0].node)->driver, nullptr);
    EXPECT_EQ(hc::live_clocks(), 0u);
    EXPECT_EQ(hc::live_clock_tables(), 0u);
    EXPECT_TRUE(log_contains("failed with error -12"));
    expect_no_violations();
}

}  // namespace
