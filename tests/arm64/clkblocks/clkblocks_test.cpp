// The shipped clock block modules with reset controllers (MT6795 pericfg and
// infracfg, MT7622 infracfg) and the audio blocks with child devices (MT7622,
// MT8192) in the host stand-in: probe, what lands at each id, the provider,
// remove in order at unload, and a failure injected at each probe step.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "host/clk/clk.h"
#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using tavro::host::clk::clock_kind;
using tavro::test::read_bytes;

namespace {

// One fault and the probe result it must lead to. The armed and the expected error are kept apart
// so that a probe that translates an error can be described; in the rows below the two are equal,
// so the error must come through unchanged.
struct probe_step {
    const char* call;  // host call made to fail
    int injected;      // error armed
    int returned;      // error the probe must return
};

// One row feeds the three clk_block tests. clocks is compared with the library's count of live
// clocks, while table_size bounds the sweep over ids; for a block without gaps the two must agree,
// as they do in each row here.
struct block_case {
    const char* name;
    const char* module;
    const char* node;  // device-tree path of the block
    const char* driver;
    const char* compatible;
    const char* description;
    unsigned table_size;
    size_t clocks;  // clocks the probe registers
    bool reset;     // registers a reset controller itself
    std::vector<std::pair<unsigned, const char*>> ids;  // id -> global name samples
    std::vector<probe_step> steps;
};
// GoogleTest finds this overload through the argument's type and prints the row's name in failure
// messages instead of dumping the object's bytes.
void PrintTo(const block_case& c, std::ostream* os) { *os << c.name; }

// The order of the rows matters: the TEST_F cases below pick their block by position, blocks[0]
// for mt6795_pericfg up to blocks[4] for mt8192_aud. A new row belongs at the end, or those
// indexes must move with it.
const std::vector<block_case> blocks = {
    {.name = "mt6795_pericfg", .module = "mt6795clk_pericfg", .node = "/pericfg@10003000",
     .driver = "mt6795clk-pericfg",
     .compatible = "mediatek,mt6795-pericfg", .description = "MediaTek MT6795 pericfg clocks driver", .table_size = 34, .clocks = 34, .reset = true,
     .ids = {{0, "peri_nfi"}, {9, "peri_pwm"}, {10, "peri_usb0"}, {28, "peri_auxadc"}, {29, "peri_spi0"},
             {30, "uart0_ck_sel"}, {33, "uart3_ck_sel"}},
     .steps = {{"devm_platform_ioremap_resource", -EBUSY, -EBUSY},
               {"mtk_alloc_clk_data", -ENOMEM, -ENOMEM},
               {"mtk_register_reset_controller_with_dev", -EINVAL, -EINVAL},
               {"mtk_clk_register_gates", -EINVAL, -EINVAL},
               {"mtk_clk_register_composites", -ENOMEM, -ENOMEM},
               {"of_clk_add_hw_provider", -EINVAL, -EINVAL}}},
    {.name = "mt6795_infracfg", .module = "mt6795clk_infracfg", .node = "/infracfg@10001000",
     .driver = "mt6795clk-infracfg",
     .compatible = "mediatek,mt6795-infracfg", .description = "MediaTek MT6795 infracfg clocks driver", .table_size = 16, .clocks = 16, .reset = true,
     .ids = {{0, "infra_dbgclk"}, {12, "infra_cpum"}, {13, "infra_kp"}, {14, "infra_ca53_c0_sel"},
             {15, "infra_ca53_c1_sel"}},
     .steps = {{"devm_platform_ioremap_resource", -ENODEV, -ENODEV},
               {"mtk_alloc_clk_data", -ENOMEM, -ENOMEM},
               {"mtk_register_reset_controller_with_dev", -ENOMEM, -ENOMEM},
               {"mtk_clk_register_gates", -EINVAL, -EINVAL},
               {"mtk_clk_register_cpumuxes", -EINVAL, -EINVAL},
               {"of_clk_add_hw_provider", -ENOMEM, -ENOMEM}}},
    {.name = "mt7622_infracfg", .module = "mt7622clk_infracfg", .node = "/infracfg@10000000",
     .driver = "mt7622clk-infracfg",
     .compatible = "mediatek,mt7622-infracfg", .description = "MediaTek MT7622 infracfg clocks driver", .table_size = 7, .clocks = 7, .reset = true,
     .ids = {{0, "infra_mux1_sel"}, {1, "infra_dbgclk_pd"}, {2, "infra_audio_pd"}, {5, "infra_pmic_pd"},
             {6, "trng_ck"}},
     .steps = {{"devm_platform_ioremap_resource", -EBUSY, -EBUSY},
               {"mtk_alloc_clk_data", -ENOMEM, -ENOMEM},
               {"mtk_register_reset_controller_with_dev", -EINVAL, -EINVAL},
               {"mtk_clk_register_gates", -ENOMEM, -ENOMEM},
               {"mtk_clk_register_cpumuxes", -EINVAL, -EINVAL},
               {"of_clk_add_hw_provider", -EINVAL, -EINVAL}}},
    {.name = "mt7622_aud", .module = "mt7622clk_aud", .node = "/audsys@11220000", .driver = "mt7622clk-aud",
     .compatible = "mediatek,mt7622-audsys", .description = "MediaTek MT7622 audio clocks driver",
     .table_size = 48, .clocks = 48, .reset = false,
     .ids = {{0, "audio_afe"}, {18, "audio_a2sys"}, {19, "audio_ul1"}, {45, "audio_mem_asrc5"},
             {46, "audio_afe_conn"}, {47, "audio_afe_mrgif"}},
     .steps = {{"mtk_clk_simple_probe", -EINVAL, -EINVAL}, {"devm_of_platform_populate", -ENOMEM, -ENOMEM}}},
    {.name = "mt8192_aud", .module = "mt8192clk_aud", .node = "/audsys@11210000", .driver = "mt8192clk-aud",
     .compatible = "mediatek,mt8192-audsys", .description = "MediaTek MT8192 audio clocks driver",
     .table_size = 32, .clocks = 32, .reset = false,
     .ids = {{0, "aud_afe"}, {10, "aud_nle"}, {11, "aud_i2s1_b"}, {26, "aud_3rd_dac_hires"}, {31, "aud_i2s9_b"}},
     .steps = {{"mtk_clk_simple_probe", -ENOMEM, -ENOMEM}, {"devm_of_platform_populate", -EINVAL, -EINVAL}}},
};

// Finds a device by the exact full name of its tree node, unit address included. Devices without a
// node are passed over, and null means no match. The pointer is borrowed from the platform's
// device list, so it must not be kept across reset().
host_device* device_at(const std::string& path) {
    for (const auto& hd : platform_devices())
        if (hd->node && hd->node->full_name == path) return hd.get();
    return nullptr;
}

// Starts each test with the device tree bound and no module loaded, so loading a module is what
// sets off its probes. After the test it unloads what is left and checks that the clock library is
// empty again.
class clk_block_fixture : public ::testing::Test {
protected:
    // The host state is shared by all tests in the process, so it is cleared before the tree is
    // bound. A failed ASSERT here keeps GoogleTest from running the test body, though TearDown
    // still runs.
    void SetUp() override {
        reset();
        std::string err;
        ASSERT_EQ(bind_device_tree(read_bytes(CLKBLOCKS_DTB), &err), 0) << err;
    }
    // This also runs after a fatal assertion in the test body, so modules can still be loaded at
    // this point. The checks stand between unload_all() and reset(), where they see what the
    // modules' own removal left behind.
    void TearDown() override {
        unload_all();
        // Nothing of a block may outlive its module.
        EXPECT_EQ(clk::live_clocks(), 0u);
        EXPECT_EQ(clk::live_clock_tables(), 0u);
        EXPECT_EQ(clk::live_providers(), 0u);
        // The streamed part of an EXPECT is evaluated only when the check fails, so front() is not
        // called on an empty list. The same pattern is used in the tests below.
        EXPECT_TRUE(clk::clock_violations().empty()) << clk::clock_violations().front();
        reset();
    }
    // Modules go first, while the devices and the clock library that their remove paths work on
    // still exist. Logs, armed faults and call counts are cleared last, so nothing from the
    // unloading carries over into the next test.
    static void reset() {
        unload_all();
        reset_platform();
        clk::reset_clk();
        log_clear();
        fault_clear();
        reset_call_counts();
    }
    // The error in the result is that of loading the module and running its init. A probe that
    // failed shows up elsewhere: in a null driver pointer on the device and in the log.
    static load_result load(const block_case& c) {
        std::string file = std::string(TAVRO_MODULES_DIR) + "/" + c.module + ".ko";
        return load_module(read_bytes(file), {}, std::string(c.module) + ".ko");
    }
};

// Adds the table row as a parameter. The base fixture stays free of it, so that the TEST_F cases
// for individual tables can use the same setup and leak checks.
class clk_block : public clk_block_fixture, public ::testing::WithParamInterface<block_case> {};

// Follows one successful load from the outside: the driver bound to the node, the module's info
// strings, the live counts, the clocks at their ids and the reset controller. With one module
// loaded, the library's global counts are the counts of this block.
TEST_P(clk_block, probe_registers_every_clock_at_its_id_and_publishes_the_provider) {
    const block_case& c = GetParam();
    auto r = load(c);
    ASSERT_EQ(r.error, 0) << r.message;
    host_device* hd = device_at(c.node);
    ASSERT_NE(hd, nullptr);
    ASSERT_NE(hd->driver, nullptr);
    EXPECT_STREQ(hd->driver->driver.name, c.driver);
    // The module's declared keys, then its match table's aliases.
    const std::vector<std::string> expected_info = {
        "license=GPL", std::string("description=") + c.description,
        std::string("alias=of:N*T*C") + c.compatible + "C*", std::string("alias=of:N*T*C") + c.compatible};
    // The size is asserted first because the next line forms begin() + 4. Only this prefix is
    // compared, so further info strings may follow. The one compatible string gives two aliases:
    // with a trailing C* for nodes that list more strings after it, and without for an exact
    // match.
    ASSERT_GE(r.mod->modinfo.size(), expected_info.size());
    EXPECT_EQ(std::vector<std::string>(r.mod->modinfo.begin(), r.mod->modinfo.begin() + 4), expected_info);
    EXPECT_EQ(clk::live_clocks(), c.clocks);
    EXPECT_EQ(clk::live_providers(), 1u);
    EXPECT_EQ(clk::live_clock_tables(), 1u);
    for (auto [id, name] : c.ids) {
        EXPECT_EQ(clk::provider_lookup(c.node, id), name) << "id " << id;
        // The same clock is looked up a second way, by its global name, so that the id stored with
        // the clock and its slot in the provider's table are shown to agree.
        const clk::clock_info* info = clk::find_clock(name);
        ASSERT_NE(info, nullptr) << name;
        EXPECT_EQ(info->id, static_cast<int>(id)) << name;
    }
    // Every slot of the table is filled: these blocks leave no gaps.
    for (unsigned id = 0; id < c.table_size; ++id)
        EXPECT_NE(clk::provider_lookup(c.node, id), "") << "id " << id;
    // Checks both directions: a row with reset set must have a controller on its device, and the
    // audio rows, where reset is false, must have none.
    EXPECT_EQ(clk::reset_controller_of(&hd->pdev.dev) != nullptr, c.reset);
    EXPECT_TRUE(clk::clock_violations().empty());
}

TEST_P(clk_block, unload_removes_the_provider_before_the_clocks_and_frees_the_table) {
    const block_case& c = GetParam();
    auto r = load(c);
    ASSERT_EQ(r.error, 0) << r.message;
    ASSERT_EQ(clk::live_providers(), 1u);
    ASSERT_EQ(unload_module(c.module, nullptr), 0);
    // The device comes from the device tree and not from the module, so it is still found after
    // the unload; just its driver pointer has been cleared.
    host_device* hd = device_at(c.node);
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(hd->driver, nullptr);
    EXPECT_EQ(clk::live_clocks(), 0u);
    EXPECT_EQ(clk::live_providers(), 0u);
    EXPECT_EQ(clk::live_clock_tables(), 0u);
    EXPECT_EQ(clk::reset_controller_of(&hd->pdev.dev), nullptr);
    // The order faults the library notices: a table freed under its
    // provider, clocks removed while the provider still points at them.
    EXPECT_TRUE(clk::clock_violations().empty()) << clk::clock_violations().front();
    // The whole provider must be gone, not just the entry: an emptied slot would answer with an
    // empty string instead.
    EXPECT_EQ(clk::provider_lookup(c.node, c.ids.front().first), "no provider");
}

// Runs a full load and unload for each step of the row. The device stays unbound after each
// failure and the live counts must return to zero before the module is unloaded, which shows that
// the failed probe cleaned up after itself.
TEST_P(clk_block, each_failed_probe_step_undoes_the_earlier_ones_and_a_later_probe_succeeds) {
    const block_case& c = GetParam();
    for (const probe_step& s : c.steps) {
        SCOPED_TRACE(s.call);
        fault_clear();
        // The expected message differs between steps only in its error number, and several steps
        // share one. The pericfg row expects -EINVAL three times, so a line left from an earlier
        // round would satisfy the check for a later one.
        log_clear();
        // The 1 selects the first call of that name; a 2 would let one call through and fail the
        // next, as the MT6779 init test at the end does.
        fault_arm(s.call, 1, s.injected);
        auto r = load(c);
        // A failed probe does not fail the driver's registration.
        ASSERT_EQ(r.error, 0) << r.message;
        host_device* hd = device_at(c.node);
        ASSERT_NE(hd, nullptr);
        EXPECT_EQ(hd->driver, nullptr);
        // The error is printed with its sign, so -EBUSY in the pericfg row makes the message
        // "probe with driver mt6795clk-pericfg failed with error -16".
        EXPECT_TRUE(log_contains(std::string("probe with driver ") + c.driver + " failed with error " +
                                 std::to_string(s.returned)));
        EXPECT_EQ(clk::live_clocks(), 0u);
        EXPECT_EQ(clk::live_providers(), 0u);
        EXPECT_EQ(clk::live_clock_tables(), 0u);
        EXPECT_TRUE(clk::clock_violations().empty()) << clk::clock_violations().front();
        // The module stays loaded although its probe failed, so it has to be unloaded here before
        // the next round can load it afresh.
        ASSERT_EQ(unload_module(c.module, nullptr), 0);
    }
    // The same global names register anew once nothing fails.
    fault_clear();
    auto r = load(c);
    ASSERT_EQ(r.error, 0) << r.message;
    EXPECT_NE(device_at(c.node)->driver, nullptr);
    EXPECT_EQ(clk::live_clocks(), c.clocks);
}

// The row's name becomes the suffix of the test name. GoogleTest accepts only letters, digits and
// underscores there and requires the names to be unique.
INSTANTIATE_TEST_SUITE_P(blocks, clk_block, ::testing::ValuesIn(blocks),
                         [](const auto& p) { return std::string(p.param.name); });

// Edge cases of the individual tables.
TEST_F(clk_block_fixture, mt7622_cpu_mux_offers_armpll_at_field_values_one_and_three) {
    auto r = load(blocks[2]);
    ASSERT_EQ(r.error, 0) << r.message;
    const clk::clock_info* mux = clk::find_clock("infra_mux1_sel");
    ASSERT_NE(mux, nullptr);
    EXPECT_EQ(mux->kind, clock_kind::cpumux);
    // A parent's position in this list is the field value that selects it. armpll therefore
    // appears twice, at 1 and at 3, and the duplicate is part of the expected table.
    EXPECT_EQ(mux->parents, (std::vector<std::string>{"clkxtal", "armpll", "main_core_en", "armpll"}));
    EXPECT_EQ(mux->flags, 0x4u);
    const clk::clock_info* trng = clk::find_clock("trng_ck");
    ASSERT_NE(trng, nullptr);
    EXPECT_EQ(trng->kind, clock_kind::gate);
    EXPECT_EQ(trng->id, 6);
    const mtk_clk_rst_desc* rst = clk::reset_controller_of(&device_at("/infracfg@10000000")->pdev.dev);
    ASSERT_NE(rst, nullptr);
    EXPECT_EQ(rst->version, MTK_RST_SIMPLE);
    EXPECT_EQ(rst->rst_bank_nr, 1u);
    EXPECT_EQ(rst->rst_bank_ofs[0], 0x30);
    // This controller has no index map, so the pointer must be null and the count zero together;
    // the MT6795 and MT8192 controllers below do carry one.
    EXPECT_EQ(rst->rst_idx_map, nullptr);
    EXPECT_EQ(rst->rst_idx_map_nr, 0u);
}

TEST_F(clk_block_fixture, mt6795_infracfg_gates_use_the_ops_without_set_and_clear) {
    auto r = load(blocks[1]);
    ASSERT_EQ(r.error, 0) << r.message;
    const clk::clock_info* kp = clk::find_clock("infra_kp");
    ASSERT_NE(kp, nullptr);
    // record is an untyped pointer to the description the clock was registered from, and the cast
    // is not checked. The name looked up must belong to a gate here, to a composite, mux or fixed
    // factor in the tests further down.
    auto* g = static_cast<const mtk_gate*>(kp->record);
    // Compares addresses, not contents: the module must refer to the host's own ops object, so
    // choosing a different ops table fails even if the two behaved alike.
    EXPECT_EQ(g->ops, &mtk_clk_gate_ops_no_setclr);
    EXPECT_EQ(g->shift, 16);
    // Status, clear and set offsets are three different values although the ops are the ones
    // without set and clear. The offsets and the choice of ops are separate parts of a gate's
    // description, so both are checked.
    EXPECT_EQ(g->regs->sta_ofs, 0x48u);
    EXPECT_EQ(g->regs->clr_ofs, 0x44u);
    EXPECT_EQ(g->regs->set_ofs, 0x40u);
    const clk::clock_info* c1 = clk::find_clock("infra_ca53_c1_sel");
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->kind, clock_kind::cpumux);
    EXPECT_EQ(c1->parents, (std::vector<std::string>{"clk26m", "armca53pll", "mainpll", "univpll"}));
    const mtk_clk_rst_desc* rst = clk::reset_controller_of(&device_at("/infracfg@10001000")->pdev.dev);
    ASSERT_NE(rst, nullptr);
    EXPECT_EQ(rst->version, MTK_RST_SET_CLR);
    ASSERT_EQ(rst->rst_bank_nr, 2u);
    EXPECT_EQ(rst->rst_bank_ofs[1], 0x34);
    // The asserted count covers the index used next: with five entries, 4 is the last one. The
    // other map checks in this file guard their index in the same way.
    ASSERT_EQ(rst->rst_idx_map_nr, 5u);
    EXPECT_EQ(rst->rst_idx_map[4], 47);
}

TEST_F(clk_block_fixture, mt6795_pericfg_uart_selectors_are_mux_only_composites_on_one_register) {
    auto r = load(blocks[0]);
    ASSERT_EQ(r.error, 0) << r.message;
    // The loop index serves as both the number in the name and the expected shift: i = 2 looks up
    // uart2_ck_sel and expects shift 2. With two parents each, one bit per selector is enough, so
    // four of them fit side by side in the register at 0x40c.
    for (int i = 0; i < 4; ++i) {
        std::string name = "uart" + std::to_string(i) + "_ck_sel";
        const clk::clock_info* sel = clk::find_clock(name);
        ASSERT_NE(sel, nullptr) << name;
        EXPECT_EQ(sel->kind, clock_kind::composite);
        EXPECT_EQ(sel->parents, (std::vector<std::string>{"clk26m", "uart_sel"}));
        auto* m = static_cast<const mtk_composite*>(sel->record);
        EXPECT_EQ(m->mux_reg, 0x40cu);
        EXPECT_EQ(m->mux_shift, i);
        // The value -1 marks a part the composite does not have. Zero could not do so, because 0
        // is a real position, as the mux_shift of uart0_ck_sel shows.
        EXPECT_EQ(m->gate_shift, -1);
        EXPECT_EQ(m->divider_shift, -1);
    }
    EXPECT_EQ(clk::find_clock("peri_usb1")->parents, (std::vector<std::string>{"usb20_sel"}));
    EXPECT_EQ(clk::find_clock("peri_uart2")->parents, (std::vector<std::string>{"axi_sel"}));
    const mtk_clk_rst_desc* rst = clk::reset_controller_of(&device_at("/pericfg@10003000")->pdev.dev);
    ASSERT_NE(rst, nullptr);
    EXPECT_EQ(rst->rst_bank_ofs[0], 0);
    ASSERT_EQ(rst->rst_idx_map_nr, 3u);
    EXPECT_EQ(rst->rst_idx_map[2], 20);
}

// The two audio modules get the same fault and differ only in what they log. The first half also
// fixes the exact wording of the message, which gives the later checks for its absence their
// meaning.
TEST_F(clk_block_fixture, only_the_mt7622_audio_module_reports_a_failed_clock_probe) {
    fault_arm("mtk_clk_simple_probe", 1, -EINVAL);
    ASSERT_EQ(load(blocks[3]).error, 0);
    // The device name is the unit address followed by the node name, so /audsys@11220000 appears
    // as 11220000.audsys; -22 is -EINVAL.
    EXPECT_TRUE(log_contains("could not register clock provider: 11220000.audsys: -22"));
    fault_arm("mtk_clk_simple_probe", 1, -EINVAL);
    ASSERT_EQ(load(blocks[4]).error, 0);
    // The device name has to be part of the searched text, since the log still holds the MT7622
    // line from above. After the log_clear() below, the shorter text is enough.
    EXPECT_FALSE(log_contains("could not register clock provider: 11210000.audsys"));
    // Nor does either report a failed child population.
    unload_all();
    log_clear();
    fault_arm("devm_of_platform_populate", 1, -ENOMEM);
    // The MT7622 module was still loaded from the first half, with its device unbound. Having been
    // unloaded, it probes again here, this time with the child step failing.
    ASSERT_EQ(load(blocks[3]).error, 0);
    EXPECT_FALSE(log_contains("could not register clock provider"));
}

TEST_F(clk_block_fixture, audio_children_come_with_the_clocks_and_go_before_them) {
    ASSERT_EQ(load(blocks[3]).error, 0);
    ASSERT_EQ(load(blocks[4]).error, 0);
    // These pointers stay usable after one of the modules is unloaded below, because unloading
    // unbinds a device but does not remove it.
    const device* with_child = &device_at("/audsys@11220000")->pdev.dev;
    const device* without = &device_at("/audsys@11210000")->pdev.dev;
    EXPECT_EQ(clk::populated_children(with_child), (std::vector<std::string>{"afe"}));
    // A node without children binds with its clocks and no child device.
    EXPECT_TRUE(clk::populated_children(without).empty());
    EXPECT_NE(device_at("/audsys@11210000")->driver, nullptr);
    // The library counts across all modules, so the expected values are sums over both blocks: 48
    // clocks from MT7622 and 32 from MT8192, with one provider each.
    EXPECT_EQ(clk::live_clocks(), 48u + 32u);
    EXPECT_EQ(clk::live_providers(), 2u);
    // Only one of the two modules is unloaded. The remaining 32 clocks, and the last id of the
    // other block still answering, show that the removal touched nothing but its own block.
    ASSERT_EQ(unload_module("mt7622clk_aud", nullptr), 0);
    EXPECT_TRUE(clk::populated_children(with_child).empty());
    EXPECT_EQ(clk::live_clocks(), 32u);
    EXPECT_EQ(clk::provider_lookup("/audsys@11220000", 0), "no provider");
    EXPECT_EQ(clk::provider_lookup("/audsys@11210000", 31), "aud_i2s9_b");
}

TEST_F(clk_block_fixture, audio_bank_three_lies_far_from_the_others_and_every_gate_has_one_register) {
    auto r = load(blocks[3]);
    ASSERT_EQ(r.error, 0) << r.message;
    auto* g = static_cast<const mtk_gate*>(clk::find_clock("audio_asrci3")->record);
    // Status, set and clear all name the same offset, which goes with ops that have no separate
    // set and clear registers. The MT6795 infracfg gates use the same ops but keep three distinct
    // offsets.
    EXPECT_EQ(g->regs->sta_ofs, 0x634u);
    EXPECT_EQ(g->regs->set_ofs, 0x634u);
    EXPECT_EQ(g->regs->clr_ofs, 0x634u);
    EXPECT_EQ(g->ops, &mtk_clk_gate_ops_no_setclr);
    EXPECT_EQ(clk::find_clock("audio_afe")->parents, (std::vector<std::string>{"rtc"}));
}

// The MT8192 main module: one driver, three nodes, each from its own description.
class mt8192clk_fixture : public clk_block_fixture {
protected:
    static load_result load_main() {
        return load_module(read_bytes(std::string(TAVRO_MODULES_DIR) + "/mt8192clk.ko"), {}, "mt8192clk.ko");
    }
    // These paths must match the test device tree to the letter, since both device_at() and
    // provider_lookup() take them as keys.
    static constexpr const char* top = "/topckgen@30000000";
    static constexpr const char* infra = "/infracfg@30001000";
    static constexpr const char* peri = "/pericfg@30003000";
};

TEST_F(mt8192clk_fixture, binds_all_three_nodes_with_their_own_descriptions) {
    auto r = load_main();
    ASSERT_EQ(r.error, 0) << r.message;
    // Aliases come last entry first: topckgen, pericfg, infracfg.
    const std::vector<std::string> info = {
        "license=GPL", "description=MediaTek MT8192 main clocks driver",
        "alias=of:N*T*Cmediatek,mt8192-topckgenC*", "alias=of:N*T*Cmediatek,mt8192-topckgen",
        "alias=of:N*T*Cmediatek,mt8192-pericfgC*", "alias=of:N*T*Cmediatek,mt8192-pericfg",
        "alias=of:N*T*Cmediatek,mt8192-infracfgC*", "alias=of:N*T*Cmediatek,mt8192-infracfg"};
    // Eight strings are compared: the license, the description, and two aliases for each of the
    // three compatible strings.
    ASSERT_GE(r.mod->modinfo.size(), info.size());
    EXPECT_EQ(std::vector<std::string>(r.mod->modinfo.begin(), r.mod->modinfo.begin() + 8), info);
    for (const char* n : {top, infra, peri}) {
        host_device* hd = device_at(n);
        ASSERT_NE(hd, nullptr) << n;
        ASSERT_NE(hd->driver, nullptr) << n;
        EXPECT_STREQ(hd->driver->driver.name, "mt8192clk");
    }
    // The terms are the top generator, the infrastructure block and the peripheral block, 277
    // clocks in all. The sweeps below use the first two as their upper bounds.
    EXPECT_EQ(clk::live_clocks(), 155u + 121u + 1u);
    EXPECT_EQ(clk::live_providers(), 3u);
    // The top generator fills ids 0 to 154 without a gap.
    for (unsigned id = 0; id < 155; ++id) EXPECT_NE(clk::provider_lookup(top, id), "") << "id " << id;
    for (unsigned id = 0; id < 121; ++id) EXPECT_NE(clk::provider_lookup(infra, id), "") << "id " << id;
    // The samples favour places where one run of names gives way to the next, such as 58 and 59,
    // or 126, 127 and 128, because a table shifted by one entry shows up there. Between
    // apll12_div0 at 142 and apll12_div9 at 152, the extra apll12_divb takes id 147.
    const std::vector<std::pair<unsigned, const char*>> top_ids = {
        {0, "axi_sel"}, {14, "mfg_pll_sel"}, {58, "sflash_sel"}, {59, "apll_i2s0_m_sel"}, {69, "mainpll_d3"},
        {126, "msdcpll_d4"}, {127, "ulposc"}, {128, "osc_d2"}, {133, "osc_d20"}, {141, "univpll_192m_d32"}, {142, "apll12_div0"},
        {147, "apll12_divb"}, {152, "apll12_div9"}, {153, "ssusb_top_ref"}, {154, "ssusb_phy_ref"}};
    for (auto [id, name] : top_ids) EXPECT_EQ(clk::provider_lookup(top, id), name) << "id " << id;
    EXPECT_EQ(clk::provider_lookup(infra, 120), "infra_ap_dma");
    EXPECT_EQ(clk::provider_lookup(peri, 0), "peri_periaxi");
    EXPECT_EQ(clk::find_clock("ulposc")->kind, clock_kind::fixed);
    EXPECT_EQ(clk::find_clock("univpll_192m")->kind, clock_kind::factor);
    EXPECT_EQ(clk::find_clock("univpll_192m")->parents, (std::vector<std::string>{"univpll"}));
    EXPECT_EQ(clk::find_clock("osc_d10")->parents, (std::vector<std::string>{"ulposc"}));
    EXPECT_EQ(clk::find_clock("apll1_ck")->flags, 0x4u);
    EXPECT_EQ(clk::find_clock("univpll_d7")->flags, 0u);
    EXPECT_EQ(clk::find_clock("axi_sel")->flags, 0x804u);
    // clk26m fills both of the first two positions. As with the MT7622 mux, position is selector
    // value, so the repeated entry has to be kept for the later parents to stay at 2 and 3.
    EXPECT_EQ(clk::find_clock("mfg_ref_sel")->parents,
              (std::vector<std::string>{"clk26m", "clk26m", "univpll_d6", "mainpll_d5_d2"}));
    EXPECT_EQ(clk::find_clock("apll12_divb")->parents, (std::vector<std::string>{"apll12_div4"}));
    // Only the infrastructure node has a reset controller.
    const mtk_clk_rst_desc* rst = clk::reset_controller_of(&device_at(infra)->pdev.dev);
    ASSERT_NE(rst, nullptr);
    EXPECT_EQ(rst->version, MTK_RST_SET_CLR);
    ASSERT_EQ(rst->rst_bank_nr, 5u);
    EXPECT_EQ(rst->rst_bank_ofs[4], 0x730);
    ASSERT_EQ(rst->rst_idx_map_nr, 5u);
    EXPECT_EQ(rst->rst_idx_map[3], 129);
    EXPECT_EQ(clk::reset_controller_of(&device_at(top)->pdev.dev), nullptr);
}

TEST_F(mt8192clk_fixture, infrastructure_and_peripheral_gate_details) {
    ASSERT_EQ(load_main().error, 0);
    // The parent is another clock of the same block, not one from the top generator. The flags
    // check below also sets the two apart from their neighbours: the pseudo clock has none, while
    // the four gates in the loop carry 0x800.
    EXPECT_EQ(clk::find_clock("infra_ap_dma")->parents, (std::vector<std::string>{"infra_ap_dma_pseudo"}));
    for (const char* n : {"infra_device_apc", "infra_device_apc_sync", "infra_133m", "infra_66m"})
        EXPECT_EQ(clk::find_clock(n)->flags, 0x800u) << n;
    EXPECT_EQ(clk::find_clock("infra_ap_dma_pseudo")->flags, 0u);
    auto* g = static_cast<const mtk_gate*>(clk::find_clock("peri_periaxi")->record);
    EXPECT_EQ(g->ops, &mtk_clk_gate_ops_no_setclr_inv);
    EXPECT_EQ(g->shift, 31);
    EXPECT_EQ(g->regs->sta_ofs, 0x20cu);
    EXPECT_EQ(g->regs->set_ofs, 0x20cu);
    auto* m = static_cast<const mtk_mux*>(clk::find_clock("mfg_pll_sel")->record);
    EXPECT_EQ(m->mux_ofs, 0x50u);
    EXPECT_EQ(m->mux_shift, 18);
    // This is what -1 becomes in an unsigned 32-bit offset, and it goes with the -1 in upd_shift:
    // the mux has no update bit, even though its ops are the variant that knows about one.
    EXPECT_EQ(m->upd_ofs, 0xffffffffu);
    EXPECT_EQ(m->upd_shift, -1);
    EXPECT_EQ(m->ops, &mtk_mux_clr_set_upd_ops);
}

// Reads the notifier from the library as a pair of mux name and record, then resolves the record's
// index against the mux's parent list. Reordering those parents without adjusting the index would
// make the bypass point at another clock, and this test would fail.
TEST_F(mt8192clk_fixture, the_graphics_mux_gets_a_notifier_that_bypasses_to_mfg_ref_sel) {
    ASSERT_EQ(load_main().error, 0);
    auto nbs = clk::mux_notifiers();
    ASSERT_EQ(nbs.size(), 1u);
    EXPECT_EQ(nbs[0].first, "mfg_pll_sel");
    const mtk_mux_nb* nb = nbs[0].second;
    EXPECT_EQ(nb->ops, &mtk_mux_clr_set_upd_ops);
    EXPECT_EQ(nb->bypass_index, 0);
    const clk::clock_info* mfg = clk::find_clock("mfg_pll_sel");
    EXPECT_EQ(mfg->parents.at(nb->bypass_index), "mfg_ref_sel");
    // The record must not be read through nb after this. It comes from devm_kmalloc, whose memory
    // is released when the driver is unbound from the device.
    ASSERT_EQ(unload_module("mt8192clk", nullptr), 0);
    EXPECT_TRUE(clk::mux_notifiers().empty());
}

// Like probe_step, but with a name of its own, because each row runs as a separate test and needs
// a suffix for it.
struct top_failure {
    const char* name;
    const char* call;
    int injected;
    int returned;
};
void PrintTo(const top_failure& c, std::ostream* os) { *os << c.name; }

class mt8192clk_top_failure : public mt8192clk_fixture, public ::testing::WithParamInterface<top_failure> {};

TEST_P(mt8192clk_top_failure, fails_only_the_top_generator_and_leaves_none_of_its_clocks) {
    const top_failure& f = GetParam();
    // The top generator binds first in tree order; fail its call only.
    fault_arm(f.call, 1, f.injected);
    // One node failing does not fail the load: the driver stays registered and goes on to the
    // other two nodes.
    ASSERT_EQ(load_main().error, 0);
    EXPECT_EQ(device_at(top)->driver, nullptr);
    EXPECT_TRUE(log_contains("probe with driver mt8192clk failed with error " + std::to_string(f.returned)));
    // axi_sel is a mux and ulposc a fixed clock, so the two lookups cover different kinds of clock
    // that the block registers.
    EXPECT_EQ(clk::find_clock("axi_sel"), nullptr);
    EXPECT_EQ(clk::find_clock("ulposc"), nullptr);
    EXPECT_EQ(clk::provider_lookup(top, 0), "no provider");
    // The fault hits a single call. The infrastructure and peripheral nodes probe after it and
    // must bind as usual, which leaves 121 + 1 clocks and two providers.
    EXPECT_NE(device_at(infra)->driver, nullptr);
    EXPECT_NE(device_at(peri)->driver, nullptr);
    EXPECT_EQ(clk::live_clocks(), 121u + 1u);
    EXPECT_EQ(clk::live_providers(), 2u);
    EXPECT_TRUE(clk::mux_notifiers().empty());
    EXPECT_TRUE(clk::clock_violations().empty()) << clk::clock_violations().front();
}

// Each call must be one that the top generator's probe makes, and its first use must come from
// there. Calls such as of_clk_add_hw_provider are shared with the other nodes, so these rows
// depend on the top node being probed first.
const top_failure top_failures[] = {
    {.name = "notifier_record_allocation", .call = "devm_kmalloc", .injected = -ENOMEM, .returned = -ENOMEM},
    {.name = "notifier_registration", .call = "devm_mtk_clk_mux_notifier_register", .injected = -EBUSY, .returned = -EBUSY},
    {.name = "mux_registration", .call = "mtk_clk_register_muxes", .injected = -EINVAL, .returned = -EINVAL},
    {.name = "composite_registration", .call = "mtk_clk_register_composites", .injected = -ENOMEM, .returned = -ENOMEM},
    {.name = "provider", .call = "of_clk_add_hw_provider", .injected = -EINVAL, .returned = -EINVAL},
};
INSTANTIATE_TEST_SUITE_P(steps, mt8192clk_top_failure, ::testing::ValuesIn(top_failures),
                         [](const auto& p) { return std::string(p.param.name); });

// The MT8186 top clock generator: the whole block from one description.
class mt8186clk_fixture : public clk_block_fixture {
protected:
    static load_result load_top() {
        return load_module(read_bytes(std::string(TAVRO_MODULES_DIR) + "/mt8186clk_topckgen.ko"), {},
                           "mt8186clk_topckgen.ko");
    }
    static constexpr const char* top = "/topckgen@40000000";
};

TEST_F(mt8186clk_fixture, registers_136_clocks_and_a_notifier_on_top_mfg) {
    auto r = load_top();
    ASSERT_EQ(r.error, 0) << r.message;
    const std::vector<std::string> info = {"license=GPL",
                                           "description=MediaTek MT8186 top clock generators driver",
                                           "alias=of:N*T*Cmediatek,mt8186-topckgenC*",
                                           "alias=of:N*T*Cmediatek,mt8186-topckgen"};
    ASSERT_GE(r.mod->modinfo.size(), info.size());
    EXPECT_EQ(std::vector<std::string>(r.mod->modinfo.begin(), r.mod->modinfo.begin() + 4), info);
    host_device* hd = device_at(top);
    ASSERT_NE(hd->driver, nullptr);
    EXPECT_STREQ(hd->driver->driver.name, "mt8186clk-topck");
    // The count matches the number of ids swept on the next line, 0 to 135, so the block has
    // neither an empty slot nor a clock outside its table.
    EXPECT_EQ(clk::live_clocks(), 136u);
    for (unsigned id = 0; id < 136; ++id) EXPECT_NE(clk::provider_lookup(top, id), "") << "id " << id;
    const std::vector<std::pair<unsigned, const char*>> ids = {
        {0, "top_axi"}, {2, "top_mfg"}, {62, "top_adsp_bus"}, {63, "apll_i2s0_mck_sel"}, {68, "mainpll_d2"},
        {81, "univpll"}, {94, "univpll_192m"}, {111, "msdcpll_d2"}, {112, "ulposc1"}, {113, "ulposc1_d2"},
        {128, "f_bist2fpc_ck"}, {129, "hd_466m_fmem_ck"}, {130, "mpll"}, {135, "apll12_div_tdmout_m"}};
    for (auto [id, name] : ids) EXPECT_EQ(clk::provider_lookup(top, id), name) << "id " << id;
    // In this block univpll is itself a derived clock with a slot at id 81, and its source is
    // named univ2pll. On MT8192, by contrast, univpll appears just as the parent of other clocks.
    EXPECT_EQ(clk::find_clock("univpll")->parents, (std::vector<std::string>{"univ2pll"}));
    EXPECT_EQ(static_cast<const mtk_fixed_factor*>(clk::find_clock("univpll_192m")->record)->div, 13);
    EXPECT_EQ(clk::find_clock("f_bist2fpc_ck")->parents, (std::vector<std::string>{"univpll_d3_d2"}));
    EXPECT_EQ(clk::find_clock("univpll_192m_d32")->flags, 0u);
    EXPECT_EQ(clk::find_clock("apll1_d2")->flags, 0x4u);
    EXPECT_EQ(clk::find_clock("top_axi")->flags, 0x804u);
    auto* spinor = static_cast<const mtk_mux*>(clk::find_clock("top_spinor")->record);
    EXPECT_EQ(spinor->gate_shift, 6);
    EXPECT_EQ(static_cast<const mtk_mux*>(clk::find_clock("top_ssusb_xhci")->record)->gate_shift, 5);
    const auto& venc = clk::find_clock("top_venc")->parents;
    // Guards the access to index 7 below. mmpll is expected at both 1 and 7, again because the
    // position in the list is the selector value.
    ASSERT_EQ(venc.size(), 8u);
    EXPECT_EQ(venc[1], "mmpll");
    EXPECT_EQ(venc[7], "mmpll");
    // The notifier record names parent 0 of top_mfg (clk26m) as bypass.
    auto nbs = clk::mux_notifiers();
    ASSERT_EQ(nbs.size(), 1u);
    EXPECT_EQ(nbs[0].first, "top_mfg");
    // The ops differ from those of the MT8192 notifier, which uses the variant without the gate.
    EXPECT_EQ(nbs[0].second->ops, &mtk_mux_gate_clr_set_upd_ops);
    EXPECT_EQ(nbs[0].second->bypass_index, 0);
    EXPECT_EQ(nbs[0].second->original_index, 0);
    EXPECT_EQ(clk::find_clock("top_mfg")->parents.at(0), "clk26m");
    ASSERT_EQ(unload_module("mt8186clk_topckgen", nullptr), 0);
    EXPECT_TRUE(clk::mux_notifiers().empty());
    EXPECT_EQ(clk::live_clocks(), 0u);
}

TEST_F(mt8186clk_fixture, a_failed_notifier_leaves_no_clock_of_the_block) {
    // Both elements deduce to a pair of const char* and int, since the string literals decay to
    // pointers. That common type is what lets names of different length share one list.
    for (auto [call, err] : {std::pair{"devm_kmalloc", -ENOMEM}, std::pair{"devm_mtk_clk_mux_notifier_register", -EBUSY}}) {
        SCOPED_TRACE(call);
        log_clear();
        fault_arm(call, 1, err);
        ASSERT_EQ(load_top().error, 0);
        EXPECT_EQ(device_at(top)->driver, nullptr);
        EXPECT_TRUE(log_contains("probe with driver mt8186clk-topck failed with error " + std::to_string(err)));
        // The whole module serves a single node here, so the counts must drop to zero, unlike the
        // MT8192 failures, where two other nodes keep their clocks.
        EXPECT_EQ(clk::live_clocks(), 0u);
        EXPECT_EQ(clk::live_providers(), 0u);
        EXPECT_EQ(clk::live_clock_tables(), 0u);
        ASSERT_EQ(unload_module("mt8186clk_topckgen", nullptr), 0);
    }
}

// The MT6779 module: best-effort probes that undo nothing and no exit, so
// its clocks stay registered when the stand-in drops the module.
class mt6779clk_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        std::string err;
        ASSERT_EQ(bind_device_tree(read_bytes(CLKBLOCKS_DTB), &err), 0) << err;
    }
    // Leaves out the live-count checks of clk_block_fixture, which demand that no clock survives
    // unloading and would fail for this module. That is also why this fixture does not derive from
    // it; reset_clk() clears what remains.
    void TearDown() override { reset(); }
    static void reset() {
        unload_all();
        reset_platform();
        clk::reset_clk();
        log_clear();
        fault_clear();
        reset_call_counts();
    }
    static load_result load_main() {
        return load_module(read_bytes(std::string(TAVRO_MODULES_DIR) + "/mt6779clk.ko"), {}, "mt6779clk.ko");
    }
    static constexpr const char* apmixed = "/apmixedsys@50000000";
    static constexpr const char* top = "/topckgen@50001000";
    static constexpr const char* infra = "/infracfg_ao@50002000";
};

TEST_F(mt6779clk_fixture, both_drivers_bind_the_three_nodes_and_leave_the_unused_slots_empty) {
    auto r = load_main();
    ASSERT_EQ(r.error, 0) << r.message;
    // Only the dispatcher's table is published: no alias for infracfg_ao.
    const std::vector<std::string> info = {
        "license=GPL", "description=MediaTek MT6779 main clocks driver",
        "alias=of:N*T*Cmediatek,mt6779-topckgenC*", "alias=of:N*T*Cmediatek,mt6779-topckgen",
        "alias=of:N*T*Cmediatek,mt6779-apmixedC*", "alias=of:N*T*Cmediatek,mt6779-apmixed"};
    ASSERT_GE(r.mod->modinfo.size(), info.size());
    EXPECT_EQ(std::vector<std::string>(r.mod->modinfo.begin(), r.mod->modinfo.begin() + 6), info);
    // The prefix comparison above would not notice an extra alias further on, so every info string
    // is searched.
    for (const auto& line : r.mod->modinfo) EXPECT_EQ(line.find("infracfg_ao"), std::string::npos) << line;
    EXPECT_STREQ(device_at(apmixed)->driver->driver.name, "mt6779clk");
    EXPECT_STREQ(device_at(top)->driver->driver.name, "mt6779clk");
    // The third node is bound by the module's second driver. Binding needs only the driver's own
    // match table, so the missing alias does not prevent it.
    EXPECT_STREQ(device_at(infra)->driver->driver.name, "mt6779clk-infra");
    // The sums follow from the highest ids and the gaps checked below: apmixed ids 0 to 24 less
    // two gaps make 23, top ids 0 to 152 less three make 150, and infra ids 0 to 107 less one make
    // 107.
    EXPECT_EQ(clk::live_clocks(), 23u + 150u + 107u);
    EXPECT_EQ(clk::live_providers(), 3u);
    for (unsigned id : {0u, 3u}) EXPECT_EQ(clk::provider_lookup(apmixed, id), "") << "apmixed id " << id;
    for (unsigned id : {0u, 11u, 42u}) EXPECT_EQ(clk::provider_lookup(top, id), "") << "top id " << id;
    EXPECT_EQ(clk::provider_lookup(infra, 66), "");
    const std::vector<std::pair<const char*, std::pair<unsigned, const char*>>> samples = {
        {apmixed, {1, "armpll_ll"}}, {apmixed, {13, "apll2"}}, {apmixed, {14, "apmixed_ssusb26m"}},
        {apmixed, {24, "apmixed_mipid126m"}}, {top, {1, "axi_sel"}}, {top, {113, "f_f26m_ck"}},
        {top, {114, "clk13m"}}, {top, {152, "univpll_d3_d16"}}, {top, {122, "i2s0_m_ck_sel"}},
        {top, {134, "apll12_div5"}}, {top, {142, "camtg5_sel"}}, {infra, {0, "ifa_dummy"}},
        {infra, {92, "infra_devmpu_bclk"}}, {infra, {107, "infra_spi7"}}};
    for (const auto& [node, idn] : samples) EXPECT_EQ(clk::provider_lookup(node, idn.first), idn.second) << node;
    EXPECT_EQ(clk::find_clock("apmixed_appll26m")->flags, 0x800u);
    EXPECT_EQ(clk::find_clock("armpll_ll")->kind, clock_kind::pll);
    // mainpll_d2 is expected at two neighbouring selector values, 1 and 2.
    EXPECT_EQ(clk::find_clock("img_sel")->parents.at(1), "mainpll_d2");
    EXPECT_EQ(clk::find_clock("img_sel")->parents.at(2), "mainpll_d2");
    EXPECT_EQ(clk::find_clock("fpwrap_ulposc_sel")->parents.at(0), "osc_d10");
    EXPECT_EQ(clk::find_clock("fpwrap_ulposc_sel")->parents.at(1), "clk26m");
    EXPECT_EQ(clk::find_clock("univpll_192m_d4")->parents, (std::vector<std::string>{"univpll_192m_ck"}));
    auto* scam = static_cast<const mtk_mux*>(clk::find_clock("scam_sel")->record);
    auto* axi = static_cast<const mtk_mux*>(clk::find_clock("axi_sel")->record);
    EXPECT_EQ(scam->upd_ofs, axi->upd_ofs);
    EXPECT_EQ(scam->upd_shift, axi->upd_shift);
    EXPECT_EQ(clk::find_clock("infra_msdc2_sck")->parents, (std::vector<std::string>{"msdc30_2_sel"}));
    // ifa_dummy fills id 0 of the infrastructure table and has no parent at all, so the list is
    // empty and does not hold an empty name.
    EXPECT_EQ(clk::find_clock("ifa_dummy")->parents, (std::vector<std::string>{}));
}

TEST_F(mt6779clk_fixture, a_top_generator_without_its_register_window_is_reported_by_the_dispatcher) {
    // The top probe is the first to map its registers.
    fault_arm("devm_platform_ioremap_resource", 1, -EBUSY);
    ASSERT_EQ(load_main().error, 0);
    EXPECT_EQ(device_at(top)->driver, nullptr);
    // The number is -EBUSY, passed on unchanged from the register mapping, and the name is built
    // from the node /topckgen@50001000.
    EXPECT_TRUE(log_contains("could not register clock provider: 50001000.topckgen: -16"));
    EXPECT_EQ(clk::find_clock("axi_sel"), nullptr);
    EXPECT_NE(device_at(apmixed)->driver, nullptr);
    EXPECT_NE(device_at(infra)->driver, nullptr);
}

// Here the probe succeeds despite the failure, so the driver stays bound and no error is logged.
// The only trace is in the table: slot 1, where armpll_ll belongs, is empty, while the gate at id
// 14 is registered.
TEST_F(mt6779clk_fixture, failed_registrations_do_not_stop_the_pll_probe) {
    fault_arm("mtk_clk_register_plls", 1, -ENOMEM);
    ASSERT_EQ(load_main().error, 0);
    EXPECT_NE(device_at(apmixed)->driver, nullptr);
    EXPECT_EQ(clk::provider_lookup(apmixed, 1), "");
    EXPECT_EQ(clk::provider_lookup(apmixed, 14), "apmixed_ssusb26m");
    EXPECT_FALSE(log_contains("could not register clock provider"));
}

TEST_F(mt6779clk_fixture, a_failed_provider_is_reported_and_nothing_is_undone) {
    // The PLL block is the first node to publish its provider.
    fault_arm("of_clk_add_hw_provider", 1, -EINVAL);
    ASSERT_EQ(load_main().error, 0);
    EXPECT_EQ(device_at(apmixed)->driver, nullptr);
    EXPECT_TRUE(log_contains("could not register clock provider: 50000000.apmixedsys: -22"));
    // The clock stays registered although its device has no driver, and it can be found only by
    // its global name. The lookup by id answers "no provider", in contrast to the empty slot in
    // the test above.
    EXPECT_NE(clk::find_clock("armpll_ll"), nullptr);
    EXPECT_EQ(clk::provider_lookup(apmixed, 1), "no provider");
}

// Covers the one failure in this file that comes from the module's init and not from a probe, so
// the load itself must return the error.
TEST_F(mt6779clk_fixture, init_that_cannot_register_the_second_driver_leaves_neither) {
    // Counts calls of that name: the registration of mt6779clk goes through and that of the second
    // driver fails.
    fault_arm("__platform_driver_register", 2, -ENOMEM);
    auto r = load_main();
    EXPECT_EQ(r.error, -ENOMEM) << r.message;
    // The driver registered first must have been taken off the list again, since its code goes
    // away with the module whose init failed.
    for (platform_driver* d : platform_drivers()) EXPECT_STRNE(d->driver.name, "mt6779clk");
    EXPECT_EQ(find_module("mt6779clk"), nullptr);
}

}  // namespace
