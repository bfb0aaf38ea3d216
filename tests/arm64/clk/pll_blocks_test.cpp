// The shipped PLL-block clock modules in the host stand-in: each binds its
// node, lands every clock at its id behind a one-cell provider, undoes exactly
// the completed steps when any probe step fails, and takes everything back on
// unload in the reverse order.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/clk/clk.h"
#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "tests/arm64/clk/transcript.h"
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
    bool leaves_clocks = false;  // no remove and a table of its own: stays registered for good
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
        {.module = "mt8192clk_apmixedsys", .driver = "mt8192clk-apmixed", .node = "/syscon@1000c100",
         .table_size = 11, .has_exit = true,
         .probe_steps = {"mtk_alloc_clk_data", "mtk_clk_register_pllfhs", "mtk_clk_register_gates", "of_clk_add_hw_provider"},
         .clocks = {{0, "mainpll"}, {2, "usbpll"}, {9, "apll2"}, {10, "mipid26m"}},
         .empty_ids = {}, .clock_count = 11},
        {.module = "mt8186clk_apmixedsys", .driver = "mt8186clk-apmixed", .node = "/syscon@1000c200",
         .table_size = 14, .has_exit = true,
         .probe_steps = {"mtk_alloc_clk_data", "mtk_clk_register_pllfhs", "of_clk_add_hw_provider"},
         .clocks = {{0, "armpll_ll"}, {4, "univ2pll"}, {7, "nnapll"}, {13, "apll2"}},
         .empty_ids = {}, .clock_count = 14},
        {.module = "mt2712clk_apmixedsys", .driver = "mt2712clk-apmixed", .node = "/syscon@10209100",
         .table_size = 15, .has_exit = true,
         .probe_steps = {"mtk_alloc_clk_data", "mtk_clk_register_plls", "of_clk_add_hw_provider"},
         .clocks = {{0, "mainpll"}, {12, "armca35pll"}, {14, "etherpll"}},
         .empty_ids = {}, .clock_count = 15},
        {.module = "mt8195clk_apusys_pll", .driver = "mt8195clk-apusys_pll", .node = "/syscon@190f3000",
         .table_size = 4, .has_exit = true,
         .probe_steps = {"mtk_alloc_clk_data", "mtk_clk_register_plls", "of_clk_add_hw_provider"},
         .clocks = {{0, "apusys_pll_apupll"}, {3, "apusys_pll_apupll2"}},
         .empty_ids = {}, .clock_count = 4},
        {.module = "mt8516clk_apmixedsys", .driver = "mt8516clk-apmixed", .node = "/syscon@10018000",
         .table_size = 6, .has_exit = false,
         .probe_steps = {"devm_platform_ioremap_resource", "mtk_devm_alloc_clk_data", "mtk_clk_register_plls", "of_clk_add_hw_provider"},
         .clocks = {{0, "armpll"}, {3, "mmpll"}, {5, "apll2"}},
         .empty_ids = {}, .clock_count = 6},
        {.module = "mt7986clk_apmixed", .driver = "mt7986clk-apmixed", .node = "/syscon@1001e000",
         .table_size = 8, .has_exit = false,
         .probe_steps = {"mtk_alloc_clk_data", "mtk_clk_register_plls", "of_clk_add_hw_provider"},
         .clocks = {{0, "armpll"}, {4, "wedmcupll"}, {7, "apll2"}},
         .empty_ids = {}, .clock_count = 8, .leaves_clocks = true},
        {.module = "mt8365clk_apmixedsys", .driver = "mt8365clk-apmixed", .node = "/syscon@1000c300",
         .table_size = 13, .has_exit = false,
         .probe_steps = {"devm_platform_ioremap_resource", "mtk_devm_alloc_clk_data", "__devm_clk_hw_register_gate", "mtk_clk_register_plls", "of_clk_add_hw_provider"},
         .clocks = {{0, "armpll"}, {2, "univpll2"}, {10, "apupll"}, {11, "univ_en"}, {12, "usb20_en"}},
         .empty_ids = {}, .clock_count = 13},
        {.module = "mt8167clk_apmixedsys", .driver = "mt8167clk-apmixed", .node = "/syscon@10018100",
         .table_size = 9, .has_exit = false,
         .probe_steps = {"devm_platform_ioremap_resource", "mtk_devm_alloc_clk_data", "mtk_clk_register_plls", "mtk_clk_register_dividers", "of_clk_add_hw_provider"},
         .clocks = {{0, "armpll"}, {6, "tvdpll"}, {8, "hdmi_ref"}},
         .empty_ids = {}, .clock_count = 9},
    };
    return b;
}

class clk_block_test : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    bool clean_teardown = true;
    void TearDown() override {
        unload_all();
        reset_platform();
        if (!clean_teardown) {
            reset();
            return;
        }
        EXPECT_EQ(hc::live_clocks(), 0u);
        EXPECT_EQ(hc::live_clock_tables(), 0u);
        EXPECT_EQ(hc::live_providers(), 0u);
        EXPECT_EQ(hc::live_reset_controllers(), 0u);
        reset();
    }
    static void reset() { tavro::test::reset_clock_host(); }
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
    clean_teardown = !b.leaves_clocks;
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
        if (c->kind != hc::clock_kind::plain_gate) {  // plain gates are stored by the module
            EXPECT_EQ(c->id, static_cast<int>(id));
        }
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
    clean_teardown = !b.leaves_clocks;
    bind_board();
    ASSERT_NE(load(b), nullptr);
    std::string msg;
    if (!b.has_exit) {
        // A module without an exit entry cannot be unloaded: its clocks stay.
        EXPECT_NE(unload_module(b.module, &msg), 0);
        EXPECT_EQ(hc::live_clocks(), b.clock_count);
        EXPECT_EQ(hc::live_providers(), 1u);
        return;
    }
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
                         [](const auto& p) { return std::string(p.param.module); });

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
                         [](const auto& p) { return std::string(p.param.block.module) + "_" + step_name(p.param.call); });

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

// Hopping: the controller's node is read into the module's table before the
// PLLs register; the channels name PLLs by id, the rest register without one.
TEST_F(clk_block_test, hopping_tables_are_parsed_before_the_plls_register) {
    bind_board();
    std::string msg;
    ASSERT_NE(load(blocks()[3]), nullptr);
    EXPECT_EQ(hc::fhctl_calls(), std::vector<std::string>{"mediatek,mt8192-fhctl"});
    const hc::clock_info* mfg = hc::find_clock("mfgpll");  // MT8192 block
    ASSERT_NE(mfg, nullptr);
    ASSERT_NE(mfg->hopping, nullptr);
    EXPECT_EQ(mfg->hopping->data.fh_id, 6);
    EXPECT_EQ(mfg->hopping->data.fhx_offset, 0x3cu + 0x14u * 6);
    EXPECT_EQ(mfg->hopping->state.fh_enable, 1u);  // the MT8192 controller is in the tree
    EXPECT_NE(mfg->hopping->state.base, nullptr);
    EXPECT_EQ(hc::find_clock("usbpll")->hopping, nullptr);
    // The blocks share global names ("mainpll"): one block at a time.
    ASSERT_EQ(unload_module("mt8192clk_apmixedsys", &msg), 0) << msg;
    ASSERT_NE(load(blocks()[4]), nullptr);
    EXPECT_EQ(hc::fhctl_calls().back(), "mediatek,mt8186-fhctl");
    const hc::clock_info* nna = hc::find_clock("nnapll");  // MT8186 block, no controller node
    ASSERT_NE(nna, nullptr);
    ASSERT_NE(nna->hopping, nullptr);
    EXPECT_EQ(nna->hopping->data.fh_id, 9);
    EXPECT_EQ(nna->hopping->state.fh_enable, 0u);
    EXPECT_EQ(hc::find_clock("univ2pll")->hopping, nullptr);
    // A second probe after remove parses the same table again.
    ASSERT_EQ(unload_module("mt8186clk_apmixedsys", &msg), 0) << msg;
    ASSERT_NE(load(blocks()[4]), nullptr);
    EXPECT_EQ(hc::fhctl_calls().size(), 3u);
    expect_no_violations();
}

// Records as the library receives them: out-of-order rows land at their ids,
// critical gates carry the framework flag, and odd PLL fields pass unchanged.
TEST_F(clk_block_test, description_records_reach_the_library_unchanged) {
    bind_board();
    auto pll = [](const char* n) { return static_cast<const mtk_pll_data*>(hc::find_clock(n)->record); };
    std::string msg;
    ASSERT_NE(load(blocks()[1]), nullptr);  // MT7622
    EXPECT_EQ(hc::find_clock("main_core_en")->flags, CLK_IS_CRITICAL);
    EXPECT_EQ(hc::find_clock("main_core_en")->parents, std::vector<std::string>{"mainpll"});
    EXPECT_EQ(pll("univ2pll")->pcwbits, 7);  // 7-bit PCW at bit 14
    EXPECT_EQ(pll("univ2pll")->pcw_shift, 14);
    EXPECT_EQ(hc::find_clock("armpll")->parents, std::vector<std::string>{"clkxtal"});
    ASSERT_EQ(unload_module("mt7622clk_apmixedsys", &msg), 0) << msg;
    ASSERT_NE(load(blocks()[3]), nullptr);  // MT8192
    EXPECT_EQ(pll("usbpll")->en_reg, 0x3ccu);  // separate enable register
    EXPECT_EQ(pll("usbpll")->pll_en_bit, 2);
    EXPECT_EQ(pll("usbpll")->pcw_chg_reg, 0x3c4u);
    ASSERT_EQ(unload_module("mt8192clk_apmixedsys", &msg), 0) << msg;
    ASSERT_NE(load(blocks()[2]), nullptr);  // MT8183
    EXPECT_EQ(hc::provider_lookup("/syscon@1000d000", 7), "mfgpll");  // sixth row of the MT8183 table
    ASSERT_NE(pll("mfgpll")->div_table, nullptr);
    EXPECT_EQ(pll("mfgpll")->div_table[1].freq, 1600000000u);
    EXPECT_EQ(pll("mfgpll")->div_table[5].div, 0u);
    EXPECT_EQ(pll("mfgpll")->div_table[5].freq, 0u);
    EXPECT_EQ(hc::find_clock("apmixed_appll26m")->flags, CLK_IS_CRITICAL);
    EXPECT_EQ(hc::find_clock("apmixed_ufs26m")->flags, 0u);
    expect_no_violations();
}

const pll_block& block(const std::string& module) {
    for (const auto& b : blocks())
        if (module == b.module) return b;
    throw std::runtime_error("no block " + module);
}

// The two probes that print do so only when the provider fails, once.
TEST_F(clk_block_test, provider_failure_messages) {
    bind_board();
    fault_arm("of_clk_add_hw_provider", 1, -EIO);
    ASSERT_NE(load(block("mt2712clk_apmixedsys")), nullptr);
    fault_arm("of_clk_add_hw_provider", 1, -EBUSY);
    ASSERT_NE(load(block("mt7986clk_apmixed")), nullptr);
    std::vector<std::string> errors;
    for (const auto& l : log_lines())
        if (l.level == 3) errors.push_back(l.text);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("Cannot register clock provider: -5"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].rfind("mt2712clk-apmixed ", 0), 0u) << "a device message: " << errors[0];
    EXPECT_EQ(errors[1], "mt7986clk_apmixed_probe(): could not register clock provider: -16");
    EXPECT_EQ(hc::live_clocks(), 0u);
    EXPECT_EQ(hc::live_clock_tables(), 0u);
    expect_no_violations();
}

// The second MT8365 gate fails: its error is returned with the first gate
// still registered, and the host releases that one with the device.
TEST_F(clk_block_test, mt8365_second_gate_failure_leaves_first_gate_to_the_device) {
    bind_board();
    fault_arm("__devm_clk_hw_register_gate", 2, -ENOMEM);
    ASSERT_NE(load(block("mt8365clk_apmixedsys")), nullptr);
    EXPECT_EQ(device_at("/syscon@1000c300")->driver, nullptr);
    EXPECT_TRUE(log_contains("probe with driver mt8365clk-apmixed failed with error -12"));
    EXPECT_EQ(call_count("mtk_clk_register_plls"), 0u);
    EXPECT_EQ(hc::live_clocks(), 0u);
    EXPECT_EQ(hc::live_clock_tables(), 0u);
    expect_no_violations();
}

// Gates registered before their parent, the divider over the PLL's own
// post-divider field, and the MT8365 enable masks.
TEST_F(clk_block_test, mt8365_and_mt8167_records) {
    bind_board();
    auto pll = [](const char* n) { return static_cast<const mtk_pll_data*>(hc::find_clock(n)->record); };
    ASSERT_NE(load(block("mt8365clk_apmixedsys")), nullptr);
    EXPECT_EQ(hc::find_clock("univ_en")->kind, hc::clock_kind::plain_gate);
    EXPECT_EQ(hc::find_clock("univ_en")->parents, std::vector<std::string>{"univpll2"});
    EXPECT_EQ(hc::find_clock("usb20_en")->parents, std::vector<std::string>{"univ_en"});
    EXPECT_EQ(hc::provider_lookup("/syscon@1000c300", 12), "usb20_en");
    EXPECT_EQ(pll("mainpll")->en_mask, 0xff000001u);
    EXPECT_EQ(pll("univpll2")->en_mask, 0xff000001u);
    EXPECT_EQ(pll("apupll")->en_mask, 0x1u);
    EXPECT_EQ(pll("armpll")->div_table[4].freq, 182500000u);
    reset_platform();  // no remove, no exit: the host releases the device
    unload_all();
    hc::reset_clk();
    bind_board();
    ASSERT_NE(load(block("mt8167clk_apmixedsys")), nullptr);
    const auto* div = static_cast<const mtk_clk_divider*>(hc::find_clock("hdmi_ref")->record);
    EXPECT_EQ(div->div_reg, pll("tvdpll")->pd_reg);
    EXPECT_EQ(static_cast<int>(div->div_shift), pll("tvdpll")->pd_shift);
    EXPECT_EQ(div->div_width, 3);
    EXPECT_EQ(div->clk_divider_flags, 2);
    EXPECT_EQ(hc::find_clock("hdmi_ref")->parents, std::vector<std::string>{"tvdpll"});
    expect_no_violations();
}

}  // namespace
