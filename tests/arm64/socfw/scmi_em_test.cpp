// The shipped oxa_scmi_em.ko in the host stand-in: energy-model registration
// from a device's operating points, the SCMI performance domain taken from
// its firmware node ("perf" power domain, else the first clock), the
// module-wide domain cache, scale conversion and the failure messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/services.h"
#include "host/soc/energy.h"
#include "host/soc/fwnode.h"
#include "tests/arm64/socfw/sim/fdt_builder.h"
#include "tests/arm64/socfw/sim/scmi_perf_sim.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using namespace tavro::host::soc;
using tavro::test::fdt_builder;
using tavro::test::scmi_perf_sim;

namespace {

constexpr uint32_t PERF = 1, CLK = 2, CORE = 3;  // phandles of the providers
using node_props = std::function<void(fdt_builder&)>;

// A tree with the SCMI performance and clock providers, a second power
// domain provider and one "gpu@N" device per entry.
std::vector<uint8_t> make_tree(const std::vector<node_props>& gpus) {
    fdt_builder b;
    b.begin("scmi-perf").u32("phandle", {PERF}).u32("#power-domain-cells", {1}).end();
    b.begin("scmi-clk").u32("phandle", {CLK}).u32("#clock-cells", {1}).end();
    b.begin("core-pd").u32("phandle", {CORE}).u32("#power-domain-cells", {1}).end();
    for (size_t i = 0; i < gpus.size(); ++i) {
        b.begin("gpu@" + std::to_string(i)).strings("compatible", {"oxa,gpu-sim"});
        gpus[i](b);
        b.end();
    }
    return b.finish();
}

class scmi_em : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        auto r = load_module(tavro::test::read_bytes(OXA_SCMI_EM_KO), {}, "oxa_scmi_em.ko");
        ASSERT_EQ(r.error, 0) << r.message;
        mod = r.mod;
        for (auto& e : mod->exports)
            if (e.name == "oxa_scmi_register_em") register_em = reinterpret_cast<int (*)(device*)>(e.address);
        ASSERT_NE(register_em, nullptr);
        // Domains 3, 5 and 7 in milliwatts, microwatts and milliwatts.
        fw.domains[3] = {.scale = 1, .levels = {{400'000'000, 300}, {800'000'000, 1500}, {1'200'000'000, 2800}}};
        fw.domains[5] = {.scale = 2, .levels = {{400'000'000, 310'000}, {800'000'000, 1'510'000}}};
        fw.domains[7] = {.scale = 1, .levels = {{400'000'000, 100}, {800'000'000, 200}}};
    }
    void TearDown() override {
        EXPECT_EQ(hardening_reports(), 0u);
        EXPECT_FALSE(log_contains("aborted"));
        unload_all();
        reset();
    }
    static void reset() {
        unload_all();
        reset_platform();
        reset_opp();
        reset_em();
        reset_fwnode();
        log_clear();
        fault_clear();
        reset_call_counts();
    }
    void bind(const std::vector<node_props>& gpus) {
        std::string error;
        ASSERT_EQ(bind_device_tree(make_tree(gpus), &error), 0) << error;
    }
    device* gpu(int n) {
        for (auto& hd : platform_devices())
            if (hd->dev_name == std::to_string(n) + ".gpu") return &hd->pdev.dev;
        ADD_FAILURE() << "no gpu " << n;
        return nullptr;
    }
    void add_opps(device* dev, std::vector<unsigned long> hz) {
        for (unsigned long f : hz) opp_add(dev, f);
    }
    void debug_all() {
        for (size_t i = 0; i < mod->sites.size(); ++i) ASSERT_EQ(set_debug_site(*mod, i, true), 0);
    }
    std::vector<std::string> lines(int level) const {
        std::vector<std::string> v;
        for (auto& l : log_lines())
            if (l.level == level) v.push_back(l.text);
        return v;
    }

    scmi_perf_sim fw;
    loaded_module* mod = nullptr;
    int (*register_em)(device*) = nullptr;
};

// ---- where the domain id comes from ----

struct domain_case {
    const char* name;
    node_props props;
    int domain;                // domain asked of the firmware; -1: registration fails
    const char* first_error;   // from the id lookup, when it fails
};
void PrintTo(const domain_case& c, std::ostream* os) { *os << c.name; }
class scmi_em_domain : public scmi_em, public ::testing::WithParamInterface<domain_case> {};

const domain_case domain_cases[] = {
    {.name = "perf_at_index_1_takes_the_second_power_domain",
     .props = [](fdt_builder& b) { b.u32("power-domains", {CORE, 9, PERF, 3}).strings("power-domain-names", {"core", "perf"}); },
     .domain = 3, .first_error = nullptr},
    {.name = "perf_at_index_0",
     .props = [](fdt_builder& b) { b.u32("power-domains", {PERF, 5}).strings("power-domain-names", {"perf"}); },
     .domain = 5, .first_error = nullptr},
    {.name = "no_names_takes_the_first_clock",
     .props = [](fdt_builder& b) { b.u32("power-domains", {PERF, 3}).u32("clocks", {CLK, 7, CLK, 3}); },
     .domain = 7, .first_error = nullptr},
    {.name = "names_without_perf_takes_the_first_clock",
     .props = [](fdt_builder& b) { b.u32("power-domains", {CORE, 3}).strings("power-domain-names", {"core"}).u32("clocks", {CLK, 5}); },
     .domain = 5, .first_error = nullptr},
    {.name = "perf_named_but_no_such_reference",
     .props = [](fdt_builder& b) { b.u32("power-domains", {PERF, 3}).strings("power-domain-names", {"core", "perf"}).u32("clocks", {CLK, 5}); },
     .domain = -1, .first_error = "Failed to get domain ID from power-domains"},
    {.name = "no_perf_and_no_clocks",
     .props = [](fdt_builder& b) { b.u32("power-domains", {PERF, 3}); },
     .domain = -1, .first_error = "Failed to get domain ID from clocks"},
    {.name = "first_cell_with_the_top_bit_reads_negative",
     .props = [](fdt_builder& b) { b.u32("clocks", {CLK, 0x80000003}); },
     .domain = -1, .first_error = nullptr},
};

TEST_P(scmi_em_domain, the_callback_asks_the_firmware_for_the_domain_the_node_names) {
    const domain_case& c = GetParam();
    bind({c.props});
    device* dev = gpu(0);
    add_opps(dev, {400'000'000, 800'000'000});
    int r = register_em(dev);
    if (c.domain >= 0) {
        ASSERT_EQ(r, 0);
        ASSERT_FALSE(fw.estimates.empty());
        for (auto& e : fw.estimates) EXPECT_EQ(e.domain, c.domain);
        EXPECT_TRUE(log_contains("SCMI perf domain ID from fwnode: " + std::to_string(c.domain)));
        EXPECT_TRUE(log_contains("Energy Model registered successfully (domain " + std::to_string(c.domain) + ")"));
        ASSERT_NE(em_table_of(dev), nullptr);
        EXPECT_EQ(em_table_of(dev)->size(), 2u);
        EXPECT_TRUE(lines(3).empty()) << lines(3).front();
    } else {
        EXPECT_EQ(r, -EINVAL);
        EXPECT_TRUE(fw.estimates.empty());
        EXPECT_EQ(em_table_of(dev), nullptr);
        auto errors = lines(3);
        if (c.first_error) {
            ASSERT_GE(errors.size(), 2u);
            EXPECT_NE(errors[0].find(c.first_error), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(log_contains("SCMI perf domain ID from fwnode: 2147483651"));
        }
        EXPECT_TRUE(log_contains("Failed to parse SCMI perf domain ID from fwnode"));
        EXPECT_TRUE(log_contains("Failed to register Energy Model: -22"));
    }
}
INSTANTIATE_TEST_SUITE_P(nodes, scmi_em_domain, ::testing::ValuesIn(domain_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- power figures ----

TEST_F(scmi_em, milliwatts_become_microwatts_and_kilohertz_go_out_as_hertz) {
    bind({[](fdt_builder& b) { b.u32("power-domains", {PERF, 3}).strings("power-domain-names", {"perf"}); }});
    device* dev = gpu(0);
    add_opps(dev, {400'000'000, 800'000'000, 1'200'000'000});
    ASSERT_EQ(register_em(dev), 0);
    ASSERT_EQ(fw.estimates.size(), 3u);
    EXPECT_EQ(fw.estimates[1].rate_hz, 800'000'000u);
    const auto& t = *em_table_of(dev);
    EXPECT_EQ(t[0].frequency, 400'000u);
    EXPECT_EQ(t[0].power, 300'000u);
    EXPECT_EQ(t[1].frequency, 800'000u);
    EXPECT_EQ(t[1].power, 1'500'000u);
    EXPECT_EQ(t[2].power, 2'800'000u);
}

TEST_F(scmi_em, microwatts_stay_as_the_firmware_gives_them) {
    bind({[](fdt_builder& b) { b.u32("clocks", {CLK, 5}); }});
    device* dev = gpu(0);
    add_opps(dev, {400'000'000, 800'000'000});
    ASSERT_EQ(register_em(dev), 0);
    EXPECT_EQ((*em_table_of(dev))[0].power, 310'000u);
    EXPECT_EQ((*em_table_of(dev))[1].power, 1'510'000u);
}

TEST_F(scmi_em, a_rate_the_firmware_rewrites_comes_back_in_kilohertz) {
    fw.domains[3].levels = {{799'999'999, 1500}};
    bind({[](fdt_builder& b) { b.u32("clocks", {CLK, 3}); }});
    device* dev = gpu(0);
    add_opps(dev, {799'000'000});
    ASSERT_EQ(register_em(dev), 0);
    EXPECT_EQ(fw.estimates[0].rate_hz, 799'000'000u);
    EXPECT_EQ((*em_table_of(dev))[0].frequency, 799'999u);
}

TEST_F(scmi_em, a_failed_estimate_leaves_the_frequency_as_it_was) {
    bind({[](fdt_builder& b) { b.u32("clocks", {CLK, 3}); }});
    device* dev = gpu(0);
    add_opps(dev, {400'000'000});
    ASSERT_EQ(register_em(dev), 0);
    auto power_of = em_last_active_power();
    ASSERT_NE(power_of, nullptr);
    fw.domains[3].fail_estimates = -EIO;
    unsigned long freq = 600'000, power = 77;
    EXPECT_EQ(power_of(dev, &power, &freq), -EIO);
    EXPECT_EQ(freq, 600'000u);
    EXPECT_TRUE(log_contains("SCMI est_power_get failed: -5"));
    // A rate beyond the last level: the firmware's error passes through.
    fw.domains[3].fail_estimates = 0;
    freq = 5'000'000;
    EXPECT_EQ(power_of(dev, &power, &freq), -ERANGE);
    EXPECT_EQ(freq, 5'000'000u);
}

// ---- the module-wide cache ----

TEST_F(scmi_em, the_first_resolved_domain_serves_every_later_device) {
    bind({[](fdt_builder& b) { b.u32("clocks", {CLK, 3}); }, [](fdt_builder& b) { b.u32("clocks", {CLK, 5}); }});
    add_opps(gpu(0), {400'000'000});
    add_opps(gpu(1), {400'000'000, 800'000'000});
    ASSERT_EQ(register_em(gpu(0)), 0);
    fw.estimates.clear();
    log_clear();
    ASSERT_EQ(register_em(gpu(1)), 0);
    ASSERT_EQ(fw.estimates.size(), 2u);
    EXPECT_EQ(fw.estimates[0].domain, 3);
    EXPECT_EQ(fw.estimates[1].domain, 3);
    EXPECT_FALSE(log_contains("from fwnode"));  // the second node is never read
    EXPECT_TRUE(log_contains("1.gpu: Energy Model registered successfully (domain 3)"));
    EXPECT_EQ((*em_table_of(gpu(1)))[1].power, 1'500'000u);  // domain 3's figure, in milliwatts
}

TEST_F(scmi_em, a_domain_without_power_figures_is_not_cached) {
    fw.domains[3].scale = 0;
    bind({[](fdt_builder& b) { b.u32("clocks", {CLK, 3}); }});
    device* dev = gpu(0);
    add_opps(dev, {400'000'000});
    EXPECT_EQ(register_em(dev), -EINVAL);
    EXPECT_TRUE(log_contains("SCMI perf domain 3 (from fwnode) is not available"));
    EXPECT_TRUE(fw.estimates.empty());
    auto power_of = em_last_active_power();
    ASSERT_NE(power_of, nullptr);
    unsigned long freq = 400'000, power = 0;
    EXPECT_EQ(power_of(dev, &power, &freq), -ENODEV);
    // Once the firmware offers figures the node is read again.
    fw.domains[3].scale = 1;
    log_clear();
    ASSERT_EQ(register_em(dev), 0);
    EXPECT_TRUE(log_contains("SCMI perf domain 3 (from fwnode)"));
    EXPECT_TRUE(log_contains("registered successfully (domain 3)"));
}

TEST_F(scmi_em, a_cached_domain_that_loses_its_figures_fails_every_call) {
    bind({[](fdt_builder& b) { b.u32("clocks", {CLK, 3}); }, [](fdt_builder& b) { b.u32("clocks", {CLK, 5}); }});
    add_opps(gpu(0), {400'000'000});
    add_opps(gpu(1), {400'000'000});
    ASSERT_EQ(register_em(gpu(0)), 0);
    fw.domains[3].scale = 0;
    EXPECT_EQ(register_em(gpu(1)), -EINVAL);
    EXPECT_TRUE(log_contains("SCMI perf domain 3 not available"));
    EXPECT_FALSE(log_contains("SCMI perf domain 5"));
}

TEST_F(scmi_em, a_reloaded_module_starts_with_no_domain) {
    bind({[](fdt_builder& b) { b.u32("clocks", {CLK, 3}); }, [](fdt_builder& b) { b.u32("clocks", {CLK, 5}); }});
    add_opps(gpu(0), {400'000'000});
    add_opps(gpu(1), {400'000'000});
    ASSERT_EQ(register_em(gpu(0)), 0);
    std::string msg;
    ASSERT_EQ(unload_module("oxa_scmi_em", &msg), 0) << msg;
    auto r = load_module(tavro::test::read_bytes(OXA_SCMI_EM_KO), {}, "oxa_scmi_em.ko");
    ASSERT_EQ(r.error, 0) << r.message;
    mod = r.mod;
    auto reg = reinterpret_cast<int (*)(device*)>(mod->exports.at(0).address);
    fw.estimates.clear();
    ASSERT_EQ(reg(gpu(1)), 0);
    EXPECT_EQ(fw.estimates.at(0).domain, 5);
}

// ---- registration errors ----

struct count_case {
    const char* name;
    int fault;     // error injected into the count, 0: the device's own table
    bool with_opps;
    int printed;   // the count in the message
};
void PrintTo(const count_case& c, std::ostream* os) { *os << c.name; }
class scmi_em_count : public scmi_em, public ::testing::WithParamInterface<count_case> {};

const count_case count_cases[] = {
    {.name = "no_operating_points", .fault = 0, .with_opps = false, .printed = -ENODEV},
    {.name = "count_fails", .fault = -EIO, .with_opps = true, .printed = -EIO},
};

TEST_P(scmi_em_count, no_operating_points_is_invalid) {
    const count_case& c = GetParam();
    bind({[](fdt_builder& b) { b.u32("clocks", {CLK, 3}); }});
    if (c.with_opps) add_opps(gpu(0), {400'000'000});
    if (c.fault) fault_arm("dev_pm_opp_get_opp_count", 1, c.fault);
    EXPECT_EQ(register_em(gpu(0)), -EINVAL);
    EXPECT_TRUE(log_contains("0.gpu: Failed to get OPP counts: " + std::to_string(c.printed)));
    EXPECT_EQ(call_count("em_dev_register_perf_domain"), 0u);
    EXPECT_EQ(em_table_of(gpu(0)), nullptr);
}
INSTANTIATE_TEST_SUITE_P(counts, scmi_em_count, ::testing::ValuesIn(count_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(scmi_em, the_frameworks_error_is_passed_on) {
    bind({[](fdt_builder& b) { b.u32("clocks", {CLK, 3}); }});
    add_opps(gpu(0), {400'000'000});
    ASSERT_EQ(register_em(gpu(0)), 0);
    EXPECT_EQ(register_em(gpu(0)), -EEXIST);  // one model per device
    EXPECT_TRUE(log_contains("Failed to register Energy Model: -17"));
    fault_arm("em_dev_register_perf_domain", 1, -ENOMEM);
    EXPECT_EQ(register_em(gpu(0)), -ENOMEM);
    EXPECT_TRUE(log_contains("Failed to register Energy Model: -12"));
}

// ---- debug sites ----

TEST_F(scmi_em, debug_messages_stay_off_until_enabled) {
    bind({[](fdt_builder& b) { b.u32("clocks", {CLK, 3}); }, [](fdt_builder& b) { b.u32("clocks", {CLK, 5}); }});
    add_opps(gpu(0), {800'000'000});
    add_opps(gpu(1), {800'000'000});
    ASSERT_EQ(register_em(gpu(0)), 0);
    EXPECT_TRUE(lines(7).empty());
    ASSERT_EQ(mod->sites.size(), 6u);
    debug_all();
    ASSERT_EQ(register_em(gpu(1)), 0);
    std::vector<std::string> want = {
        "1.gpu: Registering Energy Model via SCMI",
        "1.gpu: Found 1 OPPs",
        "1.gpu: SCMI: using domain 3, power scale: mW",
        "1.gpu: SCMI: freq=800000000 Hz, power=1500 (raw)",
        "1.gpu: Converted mW -> uW: 1500000",
    };
    auto got = lines(7);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NE(got[i].find(want[i]), std::string::npos) << got[i];
}

TEST_F(scmi_em, the_clock_fallback_and_scale_labels_print_when_enabled) {
    fw.domains[9] = {.scale = 7, .levels = {{400'000'000, 5}}};
    bind({[](fdt_builder& b) { b.u32("clocks", {CLK, 9}); }});
    add_opps(gpu(0), {400'000'000});
    debug_all();
    ASSERT_EQ(register_em(gpu(0)), 0);
    EXPECT_TRUE(log_contains("No 'perf' power-domain name, trying first clock"));
    EXPECT_TRUE(log_contains("SCMI: using domain 9, power scale: BogoWatts"));
    EXPECT_FALSE(log_contains("Converted"));
    EXPECT_EQ((*em_table_of(gpu(0)))[0].power, 5u);
}

}  // namespace
