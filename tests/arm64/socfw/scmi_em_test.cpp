// The shipped oxa_scmi_em.ko in the host stand-in against the simulated SCMI
// firmware: the registration and the power callback, each compared whole
// with the record of its host calls, results and messages, with a row per
// way of finding the domain (the "perf" power domain, else the first clock),
// per failure, per power scale and for the module-wide domain cache.
#include <gtest/gtest.h>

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
#include "include/tavro/energy_model.h"
#include "tests/arm64/socfw/sim/fdt_builder.h"
#include "tests/arm64/socfw/sim/host_call_trace.h"
#include "tests/arm64/socfw/sim/scmi_perf_sim.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using namespace tavro::host::soc;
using tavro::test::fdt_builder;
using tavro::test::scmi_perf_sim;
namespace trace = tavro::test::trace;
using lines = std::vector<std::string>;

namespace {

constexpr uint32_t PERF = 1, CLK = 2, CORE = 3, FIXED = 4;  // phandles of the providers
using node_props = std::function<void(fdt_builder&)>;

// A tree with the SCMI performance and clock providers, a second power
// domain provider, a clock provider without cells and one "gpu@N" device
// per entry.
std::vector<uint8_t> make_tree(const std::vector<node_props>& gpus) {
    // The cell count of a provider says how many values follow its phandle in a reference list.
    // With one cell each, {CORE, 9, PERF, 3} reads as two entries; the fixed clock has none, so
    // {FIXED} is a complete entry without any argument.
    fdt_builder b;
    b.begin("scmi-perf").u32("phandle", {PERF}).u32("#power-domain-cells", {1}).end();
    b.begin("scmi-clk").u32("phandle", {CLK}).u32("#clock-cells", {1}).end();
    b.begin("core-pd").u32("phandle", {CORE}).u32("#power-domain-cells", {1}).end();
    b.begin("fixed-clk").u32("phandle", {FIXED}).u32("#clock-cells", {0}).end();
    for (size_t i = 0; i < gpus.size(); ++i) {
        // The node "gpu@0" becomes the platform device "0.gpu", the name that dev() looks for and
        // that the messages carry.
        b.begin("gpu@" + std::to_string(i)).strings("compatible", {"oxa,gpu-sim"});
        gpus[i](b);
        b.end();
    }
    return b.finish();
}

// Joins pieces of a record. The first operand has to be written as lines{...}, because a bare
// braced list cannot stand on the left of an operator.
lines operator+(lines a, const lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Adds two spaces per level, the way the trace nests calls: level 1 for what the module does in a
// call made by the test, level 3 when the energy-model framework calls it from within a
// registration.
lines indented(const lines& v, int depth) {
    lines r;
    for (auto& l : v) r.push_back(std::string(2 * static_cast<size_t>(depth), ' ') + l);
    return r;
}

// Pieces of expected records, for device `g` ("N.gpu", node "/gpu@N").
std::string gpu(int g) { return std::to_string(g) + ".gpu"; }
std::string msg(const char* level, int g, const std::string& text) {
    return std::string(level) + ": platform " + gpu(g) + ": " + text;
}
std::string q(const char* s) { return std::string("\"") + s + "\""; }
const std::string ZERO_ARGS = "memset(ptr, 0, " + std::to_string(sizeof(fwnode_reference_args)) + ")";
// The result is the position of "perf" among the names, or an error: -EINVAL when the node has no
// names at all, -ENODATA when it has names but not this one. The module treats both errors alike
// and goes on to the clocks.
std::string match(int g, int result) {
    return "fwnode_property_match_string(/gpu@" + std::to_string(g) + ", \"power-domain-names\", \"perf\") = " +
           std::to_string(result);
}
// `cells` names the property that gives the provider's argument count, and `index` picks the
// entry. The result is either an error number or the text from found_ref.
std::string ref(int g, const char* prop, const char* cells, int index, const std::string& result) {
    return "fwnode_property_get_reference_args(/gpu@" + std::to_string(g) + ", " + q(prop) + ", " + q(cells) +
           ", 1, " + std::to_string(index) + ") = " + result;
}
// A success prints 0 followed by the arguments that were filled in. The module uses args[0] as the
// domain id even when nargs is 0, so an entry of the fixed clock, with args[0]=0, is read as
// domain 0.
std::string found_ref(const char* node, int nargs, uint64_t arg0) {
    return "0 {node=" + std::string(node) + " nargs=" + std::to_string(nargs) + " args[0]=" + std::to_string(arg0) + "}";
}
// The id lookup by the "perf" entry at `index`, or by the first clock after a failed match.
lines by_perf(int g, int index, const std::string& result) {
    // A non-negative `index` from the name match is reused as the index of the reference, which
    // keeps names and entries paired.
    return {ZERO_ARGS, match(g, index), ref(g, "power-domains", "#power-domain-cells", index, result)};
}
// Index 0 is fixed here: however many clocks the node lists, only the first one counts. {CLK, 7,
// CLK, 3} gives domain 7.
lines by_clock(int g, int match_result, const std::string& result) {
    return {ZERO_ARGS, match(g, match_result), msg("dbg", g, "No 'perf' power-domain name, trying first clock"),
            ref(g, "clocks", "#clock-cells", 0, result)};
}
// Prints the cell as an unsigned number, so the text shows 2147483651 for a value that the caller
// then sees as negative.
std::string id_found(int g, const std::string& id) { return msg("info", g, "SCMI perf domain ID from fwnode: " + id); }
std::string scale(int id, int s) {
    return "scmi_perf_domain_power_scale_by_id(" + std::to_string(id) + ") = " + std::to_string(s);
}
// The scale is asked for once just to see whether the domain has figures; 0 means it has none. The
// message follows only for a domain that passed.
lines resolved(int g, int id, int s) {
    return {scale(id, s), msg("info", g, "SCMI perf domain " + std::to_string(id) + " (from fwnode)")};
}
// A scale of 0 is turned away before a label is needed, so the last case covers values such as 7.
const char* label(int s) { return s == 1 ? "mW" : s == 2 ? "uW" : "BogoWatts"; }
// Scale asked again, the estimate at `khz` and what comes of it.
lines estimate(int g, int id, int s, unsigned long khz, unsigned long hz_out, unsigned long raw) {
    // The module asks for the scale again on every call, also for a domain it has cached. The
    // callback's kilohertz become hertz for the firmware: 800'000 turns into rate=800000000.
    // `hz_out` is the rate the firmware answers with, which may differ from the one asked for.
    lines v = {scale(id, s), msg("dbg", g, "SCMI: using domain " + std::to_string(id) + ", power scale: " + label(s)),
               "scmi_perf_domain_est_power_by_id(" + std::to_string(id) + ", rate=" + std::to_string(khz * 1000) +
                   ") = 0 {rate=" + std::to_string(hz_out) + " power=" + std::to_string(raw) + "}",
               msg("dbg", g, "SCMI: freq=" + std::to_string(hz_out) + " Hz, power=" + std::to_string(raw) + " (raw)")};
    // Only milliwatts are converted, so 1500 becomes 1500000. Microwatts and figures of an unknown
    // scale are handed on as they are, without this line.
    if (s == 1) v.push_back(msg("dbg", g, "Converted mW -> uW: " + std::to_string(raw * 1000)));
    return v;
}
// `power` and `khz_out` are what the caller's variables hold after the call. On failure the rows
// expect the starting values, 77 and the frequency asked for, which shows that neither was
// written.
std::string callback(int g, unsigned long khz, int result, unsigned long power, unsigned long khz_out) {
    return "oxa_scmi_get_em_power(" + gpu(g) + ", freq=" + std::to_string(khz) + ") = " + std::to_string(result) +
           " {power=" + std::to_string(power) + " freq=" + std::to_string(khz_out) + "}";
}
const std::string PARSE_FAILED = "Failed to parse SCMI perf domain ID from fwnode";

// Firmware node properties of the cases.
void perf_at_1(fdt_builder& b) { b.u32("power-domains", {CORE, 9, PERF, 3}).strings("power-domain-names", {"core", "perf"}); }
void clock_3(fdt_builder& b) { b.u32("clocks", {CLK, 3}); }
void clock_5(fdt_builder& b) { b.u32("clocks", {CLK, 5}); }

// Each test gets a fresh module, which matters more than usual here because the module remembers
// the first domain it resolves for as long as it is loaded. bind() supplies the devices, and reg()
// and power() make the recorded calls.
class scmi_em : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        file = tavro::test::read_bytes(OXA_SCMI_EM_KO);
        load();
        // Domains 0, 3, 5, 7 and 9 in milliwatts, milliwatts, microwatts, milliwatts and an unknown scale.
        fw.domains[0] = {.scale = 1, .levels = {{400'000'000, 40}}};
        // Each level pairs a rate in hertz with a power in the domain's own unit, so 1500 here is
        // milliwatts while 1'510'000 in domain 5 is microwatts.
        fw.domains[3] = {.scale = 1, .levels = {{400'000'000, 300}, {800'000'000, 1500}, {1'200'000'000, 2800}}};
        fw.domains[5] = {.scale = 2, .levels = {{400'000'000, 310'000}, {800'000'000, 1'510'000}}};
        fw.domains[7] = {.scale = 1, .levels = {{400'000'000, 100}, {800'000'000, 200}}};
        fw.domains[9] = {.scale = 7, .levels = {{400'000'000, 5}}};
    }
    // The checks come before reset(), which empties the log, and the trace is detached only after
    // the module has been unloaded.
    void TearDown() override {
        EXPECT_EQ(hardening_reports(), 0u);
        EXPECT_FALSE(log_contains("aborted"));
        reset();
        trace::detach();
    }
    // Kept apart from SetUp so that a test can load the module a second time. Everything taken
    // from the loaded image, such as the module pointer and both function addresses, is replaced
    // here, since the old values die with the unload.
    void load() {
        trace::start();
        auto r = load_module(file, {}, "oxa_scmi_em.ko");
        ASSERT_EQ(r.error, 0) << r.message;
        mod = r.mod;
        size_t routed = trace::attach(*mod, file);
        ASSERT_GT(routed, 0u) << "the module's host calls are recorded";
        register_em = reinterpret_cast<int (*)(device*)>(trace::symbol("oxa_scmi_register_em"));
        // Mind the argument order: the power comes before the frequency, as in the energy-model
        // callback. Both are unsigned long pointers, so the compiler would not notice a swap.
        power_of = reinterpret_cast<int (*)(device*, unsigned long*, unsigned long*)>(trace::symbol("oxa_scmi_get_em_power"));
        ASSERT_NE(register_em, nullptr);
        ASSERT_NE(power_of, nullptr);
        // The expected records contain the debug messages, so all sites are enabled unless the
        // quiet fixture cleared the flag beforehand.
        if (debug) {
            for (size_t i = 0; i < mod->sites.size(); ++i) ASSERT_EQ(set_debug_site(*mod, i, true), 0);
        }
    }
    // The host's devices, operating points, energy models and faults are global, so they are
    // cleared before and after each test.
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
    static device* dev(int n) {
        for (auto& hd : platform_devices())
            if (hd->dev_name == gpu(n)) return &hd->pdev.dev;
        // An ASSERT cannot be used in a function that returns a value, so the failure is added by
        // hand and the caller gets null.
        ADD_FAILURE() << "no gpu " << n;
        return nullptr;
    }
    int reg(int g) {
        return trace::entry("oxa_scmi_register_em(" + gpu(g) + ")", [&] { return register_em(dev(g)); });
    }
    // The frequency goes in and comes out through the same variable, in kilohertz. The power
    // starts at 77, a value no row expects as a computed result, so an untouched output can be
    // told from a written one. The last lambda runs after the call and adds both outputs to the
    // heading.
    int power(int g, unsigned long khz) {
        unsigned long freq = khz, p = 77;
        return trace::entry("oxa_scmi_get_em_power(" + gpu(g) + ", freq=" + std::to_string(khz) + ")",
                            [&] { return power_of(dev(g), &p, &freq); },
                            [&] { return " {power=" + std::to_string(p) + " freq=" + std::to_string(freq) + "}"; });
    }
    // The whole record must match in order, so a repeated lookup or an extra message fails a row
    // just as a wrong figure does.
    static void expect_record(const lines& want) {
        EXPECT_TRUE(trace::lines() == want) << "got:\n" << trace::dump(trace::lines()) << "want:\n" << trace::dump(want);
    }

    bool debug = true;
    scmi_perf_sim fw;
    std::vector<uint8_t> file;
    loaded_module* mod = nullptr;
    int (*register_em)(device*) = nullptr;
    int (*power_of)(device*, unsigned long*, unsigned long*) = nullptr;
};

// ---- the power callback ----

struct power_call {
    int gpu;
    unsigned long khz;
};
struct power_case {
    const char* name;
    std::vector<node_props> gpus;
    // Applied after the warm-up call, so a row can break a domain that has already been resolved.
    std::function<void(scmi_perf_sim&)> firmware;  // knobs, or null
    bool warm;                                     // gpu 0 resolves its domain first (not recorded)
    std::vector<power_call> calls;
    lines want;
};
void PrintTo(const power_case& c, std::ostream* os) { *os << c.name; }
class scmi_em_power : public scmi_em, public ::testing::WithParamInterface<power_case> {};

// The first row traced: "perf" is at index 1, entry 1 is {PERF, 3}, so the domain is 3; its scale
// is 1, the estimate for 800000000 Hz is 1500 mW and the callback returns 1500000 uW. In the row
// with a rewritten rate, 799000 kHz is asked for as 799000000 Hz, the firmware answers 799999999
// Hz, and the caller gets 799999, since the division by 1000 drops the rest.
const power_case power_cases[] = {
    {.name = "perf_at_index_1_takes_the_second_power_domain", .gpus = {perf_at_1}, .firmware = nullptr,
     .warm = false, .calls = {{0, 800'000}},
     .want = lines{callback(0, 800'000, 0, 1'500'000, 800'000)} +
             indented(by_perf(0, 1, found_ref("/scmi-perf", 1, 3)) + lines{id_found(0, "3")} + resolved(0, 3, 1) +
                          estimate(0, 3, 1, 800'000, 800'000'000, 1500), 1)},
    {.name = "perf_at_index_0_in_microwatts_is_kept",
     .gpus = {[](fdt_builder& b) { b.u32("power-domains", {PERF, 5}).strings("power-domain-names", {"perf"}); }},
     .firmware = nullptr, .warm = false, .calls = {{0, 400'000}},
     .want = lines{callback(0, 400'000, 0, 310'000, 400'000)} +
             indented(by_perf(0, 0, found_ref("/scmi-perf", 1, 5)) + lines{id_found(0, "5")} + resolved(0, 5, 2) +
                          estimate(0, 5, 2, 400'000, 400'000'000, 310'000), 1)},
    {.name = "no_names_takes_the_first_clock",
     .gpus = {[](fdt_builder& b) { b.u32("power-domains", {PERF, 3}).u32("clocks", {CLK, 7, CLK, 3}); }},
     .firmware = nullptr, .warm = false, .calls = {{0, 800'000}},
     .want = lines{callback(0, 800'000, 0, 200'000, 800'000)} +
             indented(by_clock(0, -EINVAL, found_ref("/scmi-clk", 1, 7)) + lines{id_found(0, "7")} +
                          resolved(0, 7, 1) + estimate(0, 7, 1, 800'000, 800'000'000, 200), 1)},
    {.name = "names_without_perf_takes_the_first_clock",
     .gpus = {[](fdt_builder& b) {
         // The core provider's cell is 3, also a valid performance domain. The expected domain 5
         // and its 1'510'000 show that the module took the clock and not the only power domain on
         // offer.
         b.u32("power-domains", {CORE, 3}).strings("power-domain-names", {"core"}).u32("clocks", {CLK, 5});
     }},
     .firmware = nullptr, .warm = false, .calls = {{0, 800'000}},
     .want = lines{callback(0, 800'000, 0, 1'510'000, 800'000)} +
             indented(by_clock(0, -ENODATA, found_ref("/scmi-clk", 1, 5)) + lines{id_found(0, "5")} +
                          resolved(0, 5, 2) + estimate(0, 5, 2, 800'000, 800'000'000, 1'510'000), 1)},
    {.name = "a_clock_without_cells_reads_as_domain_0",
     .gpus = {[](fdt_builder& b) { b.u32("clocks", {FIXED}); }}, .firmware = nullptr, .warm = false,
     .calls = {{0, 400'000}},
     .want = lines{callback(0, 400'000, 0, 40'000, 400'000)} +
             indented(by_clock(0, -EINVAL, found_ref("/fixed-clk", 0, 0)) + lines{id_found(0, "0")} +
                          resolved(0, 0, 1) + estimate(0, 0, 1, 400'000, 400'000'000, 40), 1)},
    {.name = "perf_named_but_no_such_reference",
     .gpus = {[](fdt_builder& b) {
         // Two names but one entry, so index 1 lies past the end and the lookup gives -ENOENT
         // (-2). The usable clock is ignored: once "perf" is named, a bad reference is an error
         // and the clocks are no longer tried. The callback returns -EINVAL, not the -2.
         b.u32("power-domains", {PERF, 3}).strings("power-domain-names", {"core", "perf"}).u32("clocks", {CLK, 5});
     }},
     .firmware = nullptr, .warm = false, .calls = {{0, 400'000}},
     .want = lines{callback(0, 400'000, -EINVAL, 77, 400'000)} +
             indented(by_perf(0, 1, "-2") + lines{msg("err", 0, "Failed to get domain ID from power-domains"),
                                                   msg("err", 0, PARSE_FAILED)}, 1)},
    {.name = "no_perf_and_no_clocks", .gpus = {[](fdt_builder& b) { b.u32("power-domains", {PERF, 3}); }},
     .firmware = nullptr, .warm = false, .calls = {{0, 400'000}},
     .want = lines{callback(0, 400'000, -EINVAL, 77, 400'000)} +
             indented(by_clock(0, -EINVAL, "-2") + lines{msg("err", 0, "Failed to get domain ID from clocks"),
                                                          msg("err", 0, PARSE_FAILED)}, 1)},
    {.name = "a_first_cell_with_the_top_bit_reads_negative",
     .gpus = {[](fdt_builder& b) { b.u32("clocks", {CLK, 0x80000003}); }}, .firmware = nullptr, .warm = false,
     .calls = {{0, 400'000}},
     .want = lines{callback(0, 400'000, static_cast<int>(0x80000003u), 77, 400'000)} +
             indented(by_clock(0, -EINVAL, found_ref("/scmi-clk", 1, 0x80000003u)) +
                          lines{id_found(0, "2147483651"), msg("err", 0, PARSE_FAILED)}, 1)},
    {.name = "a_domain_without_figures_is_not_cached", .gpus = {clock_3},
     .firmware = [](scmi_perf_sim& f) { f.domains[3].scale = 0; }, .warm = false,
     .calls = {{0, 400'000}, {0, 400'000}},
     .want = [] {
         // The id is found, but a scale of 0 makes the domain unusable and the callback returns
         // -ENODEV.
         lines one = lines{callback(0, 400'000, -ENODEV, 77, 400'000)} +
                     indented(by_clock(0, -EINVAL, found_ref("/scmi-clk", 1, 3)) +
                                  lines{id_found(0, "3"), scale(3, 0),
                                        msg("err", 0, "SCMI perf domain 3 (from fwnode) is not available")}, 1);
         // The second call has to repeat the entire lookup, which shows that a domain is
         // remembered only after its scale has been accepted.
         return one + one;
     }()},
    {.name = "a_cached_domain_that_loses_its_figures_fails", .gpus = {clock_3},
     .firmware = [](scmi_perf_sim& f) { f.domains[3].scale_answers = 1; }, .warm = false,
     .calls = {{0, 400'000}, {0, 400'000}},
     .want = lines{callback(0, 400'000, -ENODEV, 77, 400'000)} +
             indented(by_clock(0, -EINVAL, found_ref("/scmi-clk", 1, 3)) + lines{id_found(0, "3")} +
                          resolved(0, 3, 1) + lines{scale(3, 0), msg("err", 0, "SCMI perf domain 3 not available")}, 1) +
             lines{callback(0, 400'000, -ENODEV, 77, 400'000), "  " + scale(3, 0),
                   "  " + msg("err", 0, "SCMI perf domain 3 not available")}},
    {.name = "a_failed_estimate_leaves_the_frequency", .gpus = {clock_3},
     .firmware = [](scmi_perf_sim& f) { f.domains[3] = {.scale = 1, .levels = {{800'000'000, 1500}}, .fail_estimates = -EIO, .fail_after_rewrite = true}; },
     .warm = true,
     .calls = {{0, 600'000}},
     .want = {callback(0, 600'000, -EIO, 77, 600'000), "  " + scale(3, 1),
              "  " + msg("dbg", 0, "SCMI: using domain 3, power scale: mW"),
              "  scmi_perf_domain_est_power_by_id(3, rate=600000000) = -5",
              "  " + msg("err", 0, "SCMI est_power_get failed: -5")}},
    {.name = "a_rate_the_firmware_rewrites_comes_back_in_kilohertz", .gpus = {clock_3},
     .firmware = [](scmi_perf_sim& f) { f.domains[3].levels = {{799'999'999, 1500}}; }, .warm = false,
     .calls = {{0, 799'000}},
     .want = lines{callback(0, 799'000, 0, 1'500'000, 799'999)} +
             indented(by_clock(0, -EINVAL, found_ref("/scmi-clk", 1, 3)) + lines{id_found(0, "3")} +
                          resolved(0, 3, 1) + estimate(0, 3, 1, 799'000, 799'999'999, 1500), 1)},
    {.name = "an_unknown_scale_is_bogowatts_and_kept", .gpus = {[](fdt_builder& b) { b.u32("clocks", {CLK, 9}); }},
     .firmware = nullptr, .warm = false, .calls = {{0, 400'000}},
     .want = lines{callback(0, 400'000, 0, 5, 400'000)} +
             indented(by_clock(0, -EINVAL, found_ref("/scmi-clk", 1, 9)) + lines{id_found(0, "9")} +
                          resolved(0, 9, 7) + estimate(0, 9, 7, 400'000, 400'000'000, 5), 1)},
    {.name = "the_first_resolved_domain_serves_every_later_device", .gpus = {clock_3, clock_5}, .firmware = nullptr,
     .warm = true, .calls = {{1, 800'000}},
     .want = lines{callback(1, 800'000, 0, 1'500'000, 800'000)} +
             indented(estimate(1, 3, 1, 800'000, 800'000'000, 1500), 1)},
};

TEST_P(scmi_em_power, the_callback_asks_the_firmware_for_the_nodes_domain) {
    const power_case& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(bind(k.gpus));
    if (k.warm) { ASSERT_EQ(power(0, 400'000), 0); }
    if (k.firmware) k.firmware(fw);
    trace::clear();
    for (auto& c : k.calls) (void)power(c.gpu, c.khz);
    expect_record(k.want);
}
INSTANTIATE_TEST_SUITE_P(cases, scmi_em_power, ::testing::ValuesIn(power_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// ---- the registration ----

struct register_case {
    const char* name;
    int opps;         // operating points of gpu 0 (-1: no table at all)
    int fault;        // error of the energy-model registration (0: none)
    int scale;        // of domain 3
    int result;
    lines want;
};
void PrintTo(const register_case& c, std::ostream* os) { *os << c.name; }
class scmi_em_register : public scmi_em, public ::testing::WithParamInterface<register_case> {};

const std::string REGISTERING = "  " + msg("dbg", 0, "Registering Energy Model via SCMI");
// `n` is the number of operating points. The null is the CPU mask, which a device other than a CPU
// does not have, and the final 1 tells the framework that powers are in microwatts. That is why
// the callback has to convert milliwatts.
std::string perf_domain(int n, int result) {
    return "  em_dev_register_perf_domain(0.gpu, " + std::to_string(n) +
           ", {active_power=oxa_scmi_get_em_power get_cost=null}, null, 1) = " + std::to_string(result);
}
// The framework's own view of a callback, one level inside the registration. Its power reads 0
// after a failure, not 77, because here the variable belongs to the framework and not to power().
std::string framework_call(unsigned long khz, int result, unsigned long power) {
    return "    active_power(0.gpu, freq=" + std::to_string(khz) + ") = " + std::to_string(result) +
           " {power=" + std::to_string(power) + " freq=" + std::to_string(khz) + "}";
}
// With two operating points the first callback resolves the domain and the second, at 800'000 kHz,
// goes straight to the estimate, because the domain is cached by then. A count of 0 and a failed
// count both end in -EINVAL; the -19 of the failed count is only printed. Errors from the
// framework, in contrast, are returned unchanged, and so is the -ENODEV of a callback that fails
// inside it.
const register_case register_cases[] = {
    {.name = "two_states_from_the_firmware", .opps = 2, .fault = 0, .scale = 1, .result = 0,
     .want = lines{"oxa_scmi_register_em(0.gpu) = 0", REGISTERING, "  dev_pm_opp_get_opp_count(0.gpu) = 2",
                   "  " + msg("dbg", 0, "Found 2 OPPs"), perf_domain(2, 0), framework_call(400'000, 0, 300'000)} +
             indented(by_clock(0, -EINVAL, found_ref("/scmi-clk", 1, 3)) + lines{id_found(0, "3")} +
                          resolved(0, 3, 1) + estimate(0, 3, 1, 400'000, 400'000'000, 300), 3) +
             lines{framework_call(800'000, 0, 1'500'000)} + indented(estimate(0, 3, 1, 800'000, 800'000'000, 1500), 3) +
             lines{"  " + msg("info", 0, "Energy Model registered successfully (domain 3)")}},
    {.name = "no_operating_points", .opps = 0, .fault = 0, .scale = 1, .result = -EINVAL,
     .want = {"oxa_scmi_register_em(0.gpu) = -22", REGISTERING, "  dev_pm_opp_get_opp_count(0.gpu) = 0",
              "  " + msg("err", 0, "Failed to get OPP counts: 0")}},
    {.name = "the_count_fails", .opps = -1, .fault = 0, .scale = 1, .result = -EINVAL,
     .want = {"oxa_scmi_register_em(0.gpu) = -22", REGISTERING, "  dev_pm_opp_get_opp_count(0.gpu) = -19",
              "  " + msg("err", 0, "Failed to get OPP counts: -19")}},
    {.name = "the_frameworks_error_is_passed_on", .opps = 1, .fault = -ENOMEM, .scale = 1, .result = -ENOMEM,
     .want = {"oxa_scmi_register_em(0.gpu) = -12", REGISTERING, "  dev_pm_opp_get_opp_count(0.gpu) = 1",
              "  " + msg("dbg", 0, "Found 1 OPPs"), perf_domain(1, -12),
              "  " + msg("err", 0, "Failed to register Energy Model: -12")}},
    {.name = "a_failing_callback_fails_the_registration", .opps = 1, .fault = 0, .scale = 0, .result = -ENODEV,
     .want = lines{"oxa_scmi_register_em(0.gpu) = -19", REGISTERING, "  dev_pm_opp_get_opp_count(0.gpu) = 1",
                   "  " + msg("dbg", 0, "Found 1 OPPs"), perf_domain(1, -19), framework_call(400'000, -19, 0)} +
             indented(by_clock(0, -EINVAL, found_ref("/scmi-clk", 1, 3)) +
                          lines{id_found(0, "3"), scale(3, 0),
                                msg("err", 0, "SCMI perf domain 3 (from fwnode) is not available")}, 3) +
             lines{"  " + msg("err", 0, "Failed to register Energy Model: -19")}},
};

TEST_P(scmi_em_register, registration_builds_the_model_from_the_operating_points) {
    const register_case& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(bind({clock_3}));
    if (k.opps >= 0) opp_add_table(dev(0));
    for (int i = 0; i < k.opps; ++i) opp_add(dev(0), 400'000'000ul * static_cast<unsigned long>(i + 1));
    if (k.fault) fault_arm("em_dev_register_perf_domain", 1, k.fault);
    fw.domains[3].scale = k.scale;
    trace::clear();
    EXPECT_EQ(reg(0), k.result);
    expect_record(k.want);
    EXPECT_EQ(em_table_of(dev(0)) != nullptr, k.result == 0);
}
INSTANTIATE_TEST_SUITE_P(cases, scmi_em_register, ::testing::ValuesIn(register_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The two devices have different clocks so that the answer tells where the domain came from. The
// first call caches domain 3; had that outlived the reload, device 1 would be served from 3
// instead of its own 5.
TEST_F(scmi_em, a_reloaded_module_starts_with_no_domain) {
    ASSERT_NO_FATAL_FAILURE(bind({clock_3, clock_5}));
    ASSERT_EQ(power(0, 400'000), 0);
    std::string message;
    ASSERT_EQ(unload_module("oxa_scmi_em", &message), 0) << message;
    // Also fetches the function addresses again; the ones from before the unload no longer point
    // at the module.
    ASSERT_NO_FATAL_FAILURE(load());
    trace::clear();
    ASSERT_EQ(power(1, 400'000), 0);
    EXPECT_EQ(trace::lines().at(5), "  " + id_found(1, "5")) << trace::dump(trace::lines());
}

// The base SetUp reads the flag while loading, so it has to be cleared before that call.
class scmi_em_quiet : public scmi_em {
protected:
    void SetUp() override {
        debug = false;
        scmi_em::SetUp();
    }
};

TEST_F(scmi_em_quiet, debug_messages_stay_off_until_enabled) {
    // Four of the sites belong to the power callback and its lookup, two to the registration.
    ASSERT_EQ(mod->sites.size(), 6u);
    ASSERT_NO_FATAL_FAILURE(bind({clock_3}));
    trace::clear();
    ASSERT_EQ(power(0, 800'000), 0);
    // Written out line by line, because by_clock and estimate include the debug messages that must
    // be absent here. The two info messages stay, as they do not depend on a site, and the
    // conversion to 1'500'000 still happens without its message.
    expect_record(lines{callback(0, 800'000, 0, 1'500'000, 800'000)} +
                  indented({ZERO_ARGS, match(0, -EINVAL), ref(0, "clocks", "#clock-cells", 0, found_ref("/scmi-clk", 1, 3)),
                            id_found(0, "3"), scale(3, 1), msg("info", 0, "SCMI perf domain 3 (from fwnode)"),
                            scale(3, 1), "scmi_perf_domain_est_power_by_id(3, rate=800000000) = 0 {rate=800000000 power=1500}"},
                           1));
}

}  // namespace
