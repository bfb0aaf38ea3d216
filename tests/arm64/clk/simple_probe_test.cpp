// The library's description-driven probe and remove, driven by a host-side
// driver whose match data is a small description: every kind of record lands
// at its id, the notifier hook and reset controller run, a failure at any step
// leaves nothing registered, and remove takes the provider away first.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/clk/clk.h"
#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/registry.h"
#include "tests/arm64/clk/transcript.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
namespace hc = tavro::host::clk;

namespace {

spinlock_t test_lock;
// The repeated name must survive registration: the parent list is later compared entry by entry,
// so dropping the duplicate would leave two names instead of three and shift the selector
// positions.
const char* const mux_parents[] = {"clk26m", "test_fixed", "clk26m"};  // one parent twice
// These tables form one chain across record kinds: test_fixed runs at 26000000, test_d2 multiplies
// by 1 and divides by 2 to give 13000000, and test_gate hangs off test_d2. Ids 0 to 3 are each
// used once, so a provider lookup identifies exactly one record.
const mtk_fixed_clk fixed[] = {
    {.id = 0, .name = "test_fixed", .parent = nullptr, .rate = 26000000},
};
const mtk_fixed_factor factors[] = {
    {.id = 1, .name = "test_d2", .parent_name = "test_fixed", .mult = 1, .div = 2, .flags = 0},
};
// The selector is 2 bits wide and can hold 0 to 3, enough for the three parents. num_parents has
// to match the length of mux_parents, because only a pointer to that array is passed.
const mtk_mux muxes[] = {
    {.id = 3, .name = "test_mfg", .parent_names = mux_parents, .parent_index = nullptr, .flags = 0, .mux_ofs = 0x40,
     .set_ofs = 0x44, .clr_ofs = 0x48, .upd_ofs = 0x4, .hwv_set_ofs = 0, .hwv_clr_ofs = 0, .hwv_sta_ofs = 0,
     .fenc_sta_mon_ofs = 0, .mux_shift = 0, .mux_width = 2, .gate_shift = 7, .upd_shift = 0, .fenc_shift = 0,
     .ops = &mtk_mux_gate_clr_set_upd_ops, .num_parents = 3},
};
const mtk_gate_regs regs{.sta_ofs = 0x10, .clr_ofs = 0x14, .set_ofs = 0x18};
const mtk_gate gates[] = {
    {.id = 2, .name = "test_gate", .parent_name = "test_d2", .regs = &regs, .hwv_regs = nullptr, .shift = 3,
     .ops = &mtk_clk_gate_ops_setclr, .flags = 0},
};
const uint16_t banks[] = {0x120, 0x130};
// Each entry is a flat bit number over 32-bit banks: 3 is bit 3 of the first bank, and 33 is 33 -
// 32 = bit 1 of the second, so both banks are covered.
const uint16_t idx_map[] = {3, 33};
const mtk_clk_rst_desc rst{.version = MTK_RST_SET_CLR, .rst_bank_ofs = banks, .rst_bank_nr = 2,
                           .rst_idx_map = idx_map, .rst_idx_map_nr = 2};

// The host's exported services that are not linkable by name.
template <typename F>
F host_fn(const char* name) {
    // An unknown name yields null. The cast is unchecked, so F must spell out the exact signature
    // of the exported function.
    const host_export* e = find_host_export(name);
    return e ? reinterpret_cast<F>(const_cast<void*>(e->address)) : nullptr;
}
int register_driver(platform_driver* d) {
    return host_fn<int (*)(platform_driver*, module*)>("__platform_driver_register")(d, nullptr);
}

// Reached from the probe through desc.clk_notifier_func, with the clock selected by mfg_clk_idx. A
// nonzero return fails the probe, which is how an error from the notifier registration gets out.
// The block is allocated against the device because the registered notifier keeps using it after
// this function returns.
int notifier_hook(device* dev, ::clk* c) {
    auto* alloc = host_fn<void* (*)(device*, size_t, gfp_t)>("devm_kmalloc");
    auto* nb = static_cast<mtk_mux_nb*>(alloc(dev, sizeof(mtk_mux_nb), GFP_KERNEL_ZERO));
    if (!nb) return -ENOMEM;
    nb->ops = &mtk_mux_gate_clr_set_upd_ops;
    // Parent 0 is clk26m, the first entry of mux_parents.
    nb->bypass_index = 0;
    return devm_mtk_clk_mux_notifier_register(dev, c, nb);
}

// Counts stand beside their tables and must be kept in step by hand. mfg_clk_idx has to equal the
// id of the mux, 3, or the hook would be handed a different clock and the test_mfg notifier check
// would fail.
const mtk_clk_desc desc{.clks = gates, .num_clks = 1, .composite_clks = nullptr, .num_composite_clks = 0,
                        .divider_clks = nullptr, .num_divider_clks = 0, .fixed_clks = fixed, .num_fixed_clks = 1,
                        .factor_clks = factors, .num_factor_clks = 1, .mux_clks = muxes, .num_mux_clks = 1,
                        .rst_desc = &rst, .clk_lock = &test_lock, .shared_io = false,
                        .clk_notifier_func = notifier_hook, .mfg_clk_idx = 3, .need_runtime_pm = false};

// The second entry stays zeroed as the terminator that ends a match table. Both objects are global
// because the driver core keeps pointers to them while the driver is registered.
of_device_id match[2];
platform_driver drv;

class simple_probe : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        std::string err;
        ASSERT_EQ(bind_device_tree(tavro::test::read_bytes(CLK_BOARD_DTB), &err), 0) << err;
        match[0] = {};
        match[1] = {};
        std::snprintf(match[0].compatible, sizeof(match[0].compatible), "tavro,test-topckgen");
        match[0].data = &desc;
        // Clears whatever the previous test's registration left in the shared driver object before
        // it is filled in again.
        drv = {};
        drv.probe = mtk_clk_simple_probe;
        drv.remove = mtk_clk_simple_remove;
        drv.driver.name = "test-topck";
        drv.driver.of_match_table = match;
    }
    // Devices are released first so that device-managed resources are gone when the counters are
    // read; the final reset comes after the checks so that it cannot hide a leak.
    void TearDown() override {
        reset_platform();
        EXPECT_EQ(hc::live_clocks(), 0u);
        EXPECT_EQ(hc::live_clock_tables(), 0u);
        EXPECT_EQ(hc::live_providers(), 0u);
        EXPECT_EQ(hc::live_reset_controllers(), 0u);
        EXPECT_TRUE(hc::mux_notifiers().empty());
        for (const auto& v : hc::clock_violations()) ADD_FAILURE() << v;
        reset();
    }
    static void reset() { tavro::test::reset_clock_host(); }
    // The result is null when no device has that node, and the pointer is borrowed from the
    // platform's device list.
    static host_device* device() {
        for (auto& hd : platform_devices())
            if (hd->node && hd->node->full_name == "/clock-controller@10000000") return hd.get();
        return nullptr;
    }
};

TEST_F(simple_probe, registers_the_whole_block_and_removes_it) {
    ASSERT_EQ(register_driver(&drv), 0);
    ASSERT_NE(device(), nullptr);
    ASSERT_NE(device()->driver, nullptr);
    const std::string node = "/clock-controller@10000000";
    EXPECT_EQ(hc::provider_lookup(node, 0), "test_fixed");
    EXPECT_EQ(hc::provider_lookup(node, 1), "test_d2");
    EXPECT_EQ(hc::provider_lookup(node, 2), "test_gate");
    EXPECT_EQ(hc::provider_lookup(node, 3), "test_mfg");
    EXPECT_EQ(hc::find_clock("test_mfg")->parents, (std::vector<std::string>{"clk26m", "test_fixed", "clk26m"}));
    ASSERT_EQ(hc::mux_notifiers().size(), 1u);
    EXPECT_EQ(hc::mux_notifiers()[0].first, "test_mfg");
    // Compares addresses: the controller must refer to this very description, not to an equal one.
    EXPECT_EQ(hc::reset_controller_of(&device()->pdev.dev), &rst);
    // Unregistering unbinds the driver but leaves the device in the list, so device() still finds
    // it and its driver field can be read as null.
    platform_driver_unregister(&drv);
    EXPECT_EQ(device()->driver, nullptr);
    EXPECT_EQ(hc::live_clocks(), 0u);
    EXPECT_EQ(hc::live_providers(), 0u);
}

class simple_probe_step : public simple_probe, public ::testing::WithParamInterface<const char*> {};

TEST_P(simple_probe_step, failure_leaves_nothing_registered) {
    // Armed before registration, because registering the driver is what runs the probe. The first
    // call of the named function then returns -EIO, the -5 expected in the log.
    fault_arm(GetParam(), 1, -EIO);
    // Registration still succeeds when the probe fails, so the failure shows only in the unbound
    // device and the log.
    ASSERT_EQ(register_driver(&drv), 0);
    EXPECT_EQ(device()->driver, nullptr);
    EXPECT_TRUE(log_contains("probe with driver test-topck failed with error -5"));
    EXPECT_EQ(hc::live_clocks(), 0u);
    EXPECT_EQ(hc::live_clock_tables(), 0u);
    EXPECT_EQ(hc::live_providers(), 0u);
    platform_driver_unregister(&drv);
}

// Each name must be a call the probe really makes for this description; otherwise the fault would
// never fire, the driver would bind and the case would fail.
INSTANTIATE_TEST_SUITE_P(steps, simple_probe_step,
                         ::testing::Values("devm_platform_ioremap_resource", "mtk_clk_register_fixed_clks",
                                           "mtk_clk_register_factors", "mtk_clk_register_muxes",
                                           "mtk_clk_register_gates", "devm_mtk_clk_mux_notifier_register",
                                           "mtk_register_reset_controller_with_dev", "of_clk_add_hw_provider"));

// Child population: the node's children become the device's own, and go
// with it when it is unbound.
TEST_F(simple_probe, populate_hands_children_to_the_device_until_unbind) {
    ASSERT_EQ(register_driver(&drv), 0);
    ::device* dev = &device()->pdev.dev;
    ASSERT_EQ(devm_of_platform_populate(dev), 0);
    EXPECT_EQ(hc::populated_children(dev), std::vector<std::string>{"audio-front-end"});
    host_device* child = nullptr;
    for (auto& hd : platform_devices())
        if (hd->dev_name == "audio-front-end") child = hd.get();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->pdev.dev.parent, dev);
    platform_driver_unregister(&drv);
    EXPECT_TRUE(hc::populated_children(dev).empty());
    // The child object outlives the unbind and only loses its parent link, which is why the
    // pointer found earlier can still be read here.
    EXPECT_EQ(child->pdev.dev.parent, nullptr);
    // Armed only now, after the successful call, so that the next call is the one to fail and its
    // error comes back unchanged.
    fault_arm("devm_of_platform_populate", 1, -ENOMEM);
    EXPECT_EQ(devm_of_platform_populate(dev), -ENOMEM);
}

}  // namespace
