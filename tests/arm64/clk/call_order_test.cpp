// The host calls of every clock module's init, probes, removes and exit, in
// order and with the table, count and lock each call receives, compared whole
// with one expected table: a row per module for load and unload, a row for
// each failure point of each probe (with the unwinding it must do) and of init.
// The rows are built from each probe's steps and what undoes each step:
// a failed step is followed by the undoing of the completed ones in reverse
// order, and remove undoes them all in reverse order.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/clk/clk.h"
#include "host/clk/transcript.h"
#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "tests/arm64/clk/transcript.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
namespace hc = tavro::host::clk;

namespace {

// One probe step: the call as the transcript shows it (without indentation)
// and the call that takes it back in unwinding and in remove ("" for none).
struct step {
    std::string call;
    std::string undo = "";
    std::string returns = "";     // the result on success, where the transcript shows one
    bool examined = true;          // false: the probe goes on when the call fails
    std::string on_fail = "";      // the module's message when the call fails, before unwinding ("%e": the error)
    std::vector<std::string> nested = {};  // calls the module makes inside this one (a hook the library calls)
    bool failure_point = true;     // false: the call cannot fail
    bool reported = true;          // false: the probe's own error message is not printed for this failure
};

struct probe {
    std::string device;  // the platform device's name
    std::string label;   // how the rows name it: "" for "dev", else "dev(label)"
    std::string driver;  // driver.name
    // The order carries meaning: the load lists the steps forwards, while unwinding and remove
    // walk the same list backwards.
    std::vector<step> steps;
    std::string on_error = "";  // printed when the probe fails ("%e": the error)
};

struct driver {
    std::string record;  // the driver record's symbol
    std::vector<probe> probes;  // in binding order
    bool has_remove;
};

struct clk_module {
    std::string name;
    bool blocks_board;  // the board of the block modules, else the PLL board
    std::vector<driver> drivers;
    // When false, the row has no unload transcript and the test expects the unload to be refused.
    bool has_exit;
};

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// expanded again. `what` must not be empty, or the loop would not end.
std::string replace_all(std::string s, const std::string& what, const std::string& with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

// The trailing clk_data is a placeholder that expected_load() numbers when the load has already
// made another table.
const std::string provider = "of_clk_add_hw_provider(node, of_clk_hw_onecell_get, clk_data)";
const std::string del_provider = "of_clk_del_provider(node)";

// The undo text is the exact call expected in the transcript. The device-managed variant below has
// no undo, since such memory is released with the device and the module makes no call for it.
step alloc(unsigned n) { return {.call = "mtk_alloc_clk_data(" + std::to_string(n) + ")", .undo = "mtk_free_clk_data(clk_data)"}; }
step devm_alloc(unsigned n) { return {.call = "mtk_devm_alloc_clk_data(dev, " + std::to_string(n) + ")"}; }
step map() { return {.call = "devm_platform_ioremap_resource(pdev, 0)"}; }
// The table and its count are formatted once for both calls, because unregistering must name the
// same entries as registering; only the register call also takes dev.
step plls(const std::string& table, int n) {
    std::string args = table + ", " + std::to_string(n);
    return {.call = "mtk_clk_register_plls(dev, " + args + ", clk_data)", .undo = "mtk_clk_unregister_plls(" + args + ", clk_data)"};
}
step pllfhs(int n, int fhs) {
    std::string args = "plls, " + std::to_string(n) + ", pllfhs, " + std::to_string(fhs);
    return {.call = "mtk_clk_register_pllfhs(dev, " + args + ", clk_data)",
            .undo = "mtk_clk_unregister_pllfhs(" + args + ", clk_data)"};
}
// It is marked as unable to fail and has no undo, so it gets no failure row, and unwinding passes
// over it without a line.
step fhctl(const std::string& compatible, int fhs) {
    return {.call = "fhctl_parse_dt(\"" + compatible + "\", pllfhs, " + std::to_string(fhs) + ")", .failure_point = false};
}
step gates(const std::string& table, int n) {
    std::string args = table + ", " + std::to_string(n);
    return {.call = "mtk_clk_register_gates(dev, node, " + args + ", clk_data)",
            .undo = "mtk_clk_unregister_gates(" + args + ", clk_data)"};
}
step cpumuxes(int n) {
    std::string args = "cpu_muxes, " + std::to_string(n);
    return {.call = "mtk_clk_register_cpumuxes(dev, node, " + args + ", clk_data)",
            .undo = "mtk_clk_unregister_cpumuxes(" + args + ", clk_data)"};
}
// No undo is listed, so neither unwinding nor remove shows a line for the reset controller.
step reset() { return {.call = "mtk_register_reset_controller_with_dev(dev, clk_rst_desc)"}; }
// The tables that use this step put it last. Its undo therefore opens the remove sequence and does
// not appear in the unwinding of a failed probe.
step publish() { return {.call = provider, .undo = del_provider}; }
// The library's whole probe counts as one step with one undo. The label must be the one given to
// the probe, since it becomes part of the rendered argument: "infra" gives pdev(infra), an empty
// label plain pdev.
step simple_probe(const std::string& label, std::vector<std::string> nested = {}) {
    std::string pdev = label.empty() ? "pdev" : "pdev(" + label + ")";
    return {.call = "mtk_clk_simple_probe(" + pdev + ")", .undo = "mtk_clk_simple_remove(" + pdev + ")",
            .nested = std::move(nested)};
}
// The order is fixed: the allocation comes first and the registration, which takes that memory,
// second. hook_rows() picks the failing call by its index here. The size follows the host's own
// structure, so the text changes along with it.
std::vector<std::string> mfg_hook(const std::string& label, const std::string& mux) {
    std::string dev = "dev(" + label + ")";
    return {"devm_kmalloc(" + dev + ", " + std::to_string(sizeof(mtk_mux_nb)) + ", 0xdc0)",
            "devm_mtk_clk_mux_notifier_register(" + dev + ", clk:" + mux + ", mem)"};
}

// Pattern A and B modules: one driver, one device.
clk_module one_block(const std::string& name, bool blocks_board, const std::string& device, const std::string& drv,
                     std::vector<step> steps, bool has_remove) {
    // The record symbol is derived from the driver name: mt8188clk-apmixed becomes
    // mt8188clk_apmixed_drv. has_remove also sets has_exit, so a module built here either undoes
    // its steps on unload or is expected not to unload.
    return {.name = name, .blocks_board = blocks_board,
            .drivers = {{.record = replace_all(drv, "-", "_") + "_drv",
                         .probes = {{.device = device, .label = "", .driver = drv, .steps = std::move(steps)}},
                         .has_remove = has_remove}},
            .has_exit = has_remove};
}

// Built on first use and kept for the life of the program, because each row stores a pointer to
// its module in this vector.
const std::vector<clk_module>& modules() {
    static const std::vector<clk_module> m = [] {
        std::vector<clk_module> v;
        // Pattern A: PLL blocks.
        v.push_back(one_block("mt8188clk_apmixedsys", false, "1000c000.syscon", "mt8188clk-apmixed",
                              {alloc(16), plls("plls", 15), gates("apmixed_clks", 1), publish()}, true));
        v.push_back(one_block("mt7622clk_apmixedsys", false, "10209000.syscon", "mt7622clk-apmixed",
                              {map(), devm_alloc(10), plls("plls", 9), gates("apmixed_clks", 1), publish()}, true));
        v.push_back(one_block("mt8183clk_apmixedsys", false, "1000d000.syscon", "mt8183clk-apmixed",
                              {map(), devm_alloc(22), plls("plls", 11), gates("apmixed_clks", 11), publish()}, false));
        v.push_back(one_block("mt8192clk_apmixedsys", false, "1000c100.syscon", "mt8192clk-apmixed",
                              {alloc(11), fhctl("mediatek,mt8192-fhctl", 6), pllfhs(10, 6), gates("apmixed_clks", 1),
                               publish()},
                              true));
        v.push_back(one_block("mt8186clk_apmixedsys", false, "1000c200.syscon", "mt8186clk-apmixed",
                              {alloc(14), fhctl("mediatek,mt8186-fhctl", 11), pllfhs(14, 11), publish()}, true));
        // This probe prints its own message before it unwinds. As step index 2 it is armed with
        // -EINVAL, so the row expects the call with -22, the message ending in -22, then the
        // unregistering of the PLLs and the freeing of the table.
        step mt2712_provider = publish();
        mt2712_provider.on_fail = "log(3) mt2712clk-apmixed 10209100.syscon: Cannot register clock provider: %e";
        v.push_back(one_block("mt2712clk_apmixedsys", false, "10209100.syscon", "mt2712clk-apmixed",
                              {alloc(15), plls("plls", 15), mt2712_provider}, true));
        v.push_back(one_block("mt8195clk_apusys_pll", false, "190f3000.syscon", "mt8195clk-apusys_pll",
                              {alloc(4), plls("apusys_plls", 4), publish()}, true));
        v.push_back(one_block("mt8516clk_apmixedsys", false, "10018000.syscon", "mt8516clk-apmixed",
                              {map(), devm_alloc(6), plls("plls", 6), publish()}, false));
        // The module has no remove, so the undo calls of its steps matter only in the rows where a
        // probe fails.
        step mt7986_provider = publish();
        mt7986_provider.on_fail = "log(3) mt7986clk_apmixed_probe(): could not register clock provider: %e";
        v.push_back(one_block("mt7986clk_apmixed", false, "1001e000.syscon", "mt7986clk-apmixed",
                              {alloc(8), plls("plls", 8), mt7986_provider}, false));
        // The gate's handle is shown on success, as in " -> hw:univ_en". When the gate fails, the
        // form from failure_of() takes the place of this text.
        auto plain_gate = [](const char* name, const char* parent, int bit) {
            return step{.call = std::string("__devm_clk_hw_register_gate(dev, null, \"") + name + "\", \"" + parent +
                                "\", null, null, 0, base+0x204, " + std::to_string(bit) + ", 0, null)",
                        .returns = std::string(" -> hw:") + name};
        };
        v.push_back(one_block("mt8365clk_apmixedsys", false, "1000c300.syscon", "mt8365clk-apmixed",
                              {map(), devm_alloc(13), plain_gate("univ_en", "univpll2", 0),
                               plain_gate("usb20_en", "univ_en", 1), plls("plls", 11), publish()},
                              false));
        // If the provider fails here, the dividers are unregistered before the PLLs; the mapping
        // and the managed table add no lines.
        v.push_back(one_block(
            "mt8167clk_apmixedsys", false, "10018100.syscon", "mt8167clk-apmixed",
            {map(), devm_alloc(9), plls("plls", 8),
             {.call = "mtk_clk_register_dividers(dev, adj_divs, 1, base, mt8167_apmixed_clk_lock, clk_data)",
              .undo = "mtk_clk_unregister_dividers(adj_divs, 1, clk_data)"},
             publish()},
            false));
        // Pattern B: blocks with a reset controller.
        v.push_back(one_block(
            "mt6795clk_pericfg", true, "10003000.pericfg", "mt6795clk-pericfg",
            {map(), alloc(34), reset(), gates("peri_gates", 30),
             {.call = "mtk_clk_register_composites(dev, peri_clks, 4, base, mt6795_peri_clk_lock, clk_data)",
              .undo = "mtk_clk_unregister_composites(peri_clks, 4, clk_data)"},
             publish()},
            true));
        v.push_back(one_block("mt6795clk_infracfg", true, "10001000.infracfg", "mt6795clk-infracfg",
                              {map(), alloc(16), reset(), gates("infra_gates", 14), cpumuxes(2), publish()}, true));
        v.push_back(one_block("mt7622clk_infracfg", true, "10000000.infracfg", "mt7622clk-infracfg",
                              {map(), alloc(7), reset(), gates("infra_clks", 6), cpumuxes(1), publish()}, true));
        // Pattern C wrapped to populate child devices.
        step aud7622 = simple_probe("");
        // The device name is written out here instead of using %d; only %e is left to fill. As the
        // first step it has nothing to unwind, so this message is followed directly by the driver
        // core's line.
        aud7622.on_fail = "log(3) mt7622clk-aud 11220000.audsys: could not register clock provider: 11220000.audsys: %e";
        // Because populate follows the clock probe, remove takes the child devices away before the
        // clocks. If populate itself fails, only the clock probe is undone.
        const step populate{.call = "devm_of_platform_populate(dev)", .undo = "of_platform_depopulate(dev)"};
        v.push_back(one_block("mt7622clk_aud", true, "11220000.audsys", "mt7622clk-aud", {aud7622, populate}, true));
        v.push_back(one_block("mt8192clk_aud", true, "11210000.audsys", "mt8192clk-aud", {simple_probe(""), populate}, true));
        // Pattern C with the library's own probe, and E: the mfg mux notifier hook.
        v.push_back({.name = "mt8192clk", .blocks_board = true,
                     .drivers = {{.record = "mt8192clk_drv",
                                  .probes = {{.device = "30000000.topckgen", .label = "top", .driver = "mt8192clk",
                                              .steps = {simple_probe("top", mfg_hook("top", "mfg_pll_sel"))}},
                                             {.device = "30001000.infracfg", .label = "infra", .driver = "mt8192clk",
                                              .steps = {simple_probe("infra")}},
                                             {.device = "30003000.pericfg", .label = "peri", .driver = "mt8192clk",
                                              .steps = {simple_probe("peri")}}},
                                  .has_remove = true}},
                     .has_exit = true});
        // A single device, yet it keeps the label "top", so its arguments read pdev(top) and
        // dev(top) and its failure rows carry the label in their names.
        v.push_back({.name = "mt8186clk_topckgen", .blocks_board = true,
                     .drivers = {{.record = "mt8186clk_topck_drv",
                                  .probes = {{.device = "40000000.topckgen", .label = "top", .driver = "mt8186clk-topck",
                                              .steps = {simple_probe("top", mfg_hook("top", "top_mfg"))}}},
                                  .has_remove = true}},
                     .has_exit = true});
        // Pattern D: the dispatcher with best-effort probes that undo nothing, then
        // the infrastructure block on the library's probe; no remove, no exit.
        auto best_effort = [](std::string call) { return step{.call = std::move(call), .examined = false}; };
        // A missing match ends the probe with -EINVAL and without the dispatcher's message, hence
        // reported is false; only the driver core's warning is expected. The label also forms the
        // result: "top" gives mt6779clk_top_probe.
        auto matched = [](const std::string& label) {
            return step{.call = "of_device_get_match_data(dev(" + label + "))",
                        .returns = " -> mt6779clk_" + label + "_probe", .reported = false};
        };
        // Both %d become the device name. A null table in the topckgen probe gives "mt6779clk
        // 50001000.topckgen: could not register clock provider: 50001000.topckgen: -12", although
        // the failing call is not the provider's.
        const std::string dispatcher_error = "log(3) mt6779clk %d: could not register clock provider: %d: %e";
        v.push_back(
            {.name = "mt6779clk", .blocks_board = true,
             .drivers =
                 {{.record = "mt6779clk_drv",
                   .probes = {{.device = "50000000.apmixedsys", .label = "apmixed", .driver = "mt6779clk",
                               .steps = {matched("apmixed"), {.call = "mtk_alloc_clk_data(25)"},
                                         best_effort("mtk_clk_register_plls(dev(apmixed), plls, 12, clk_data)"),
                                         best_effort("mtk_clk_register_gates(dev(apmixed), node(apmixed), apmixed_clks, 11, clk_data)"),
                                         {.call = "of_clk_add_hw_provider(node(apmixed), of_clk_hw_onecell_get, clk_data)"}},
                               .on_error = dispatcher_error},
                              {.device = "50001000.topckgen", .label = "top", .driver = "mt6779clk",
                               .steps = {matched("top"), {.call = "devm_platform_ioremap_resource(pdev(top), 0)"},
                                         {.call = "mtk_alloc_clk_data(153)"},
                                         best_effort("mtk_clk_register_fixed_clks(top_fixed_clks, 1, clk_data)"),
                                         best_effort("mtk_clk_register_factors(top_divs, 82, clk_data)"),
                                         best_effort("mtk_clk_register_muxes(dev(top), top_muxes, 54, node(top), mt6779_clk_lock, clk_data)"),
                                         best_effort("mtk_clk_register_composites(dev(top), top_aud_muxes, 6, base, mt6779_clk_lock, clk_data)"),
                                         best_effort("mtk_clk_register_composites(dev(top), top_aud_divs, 7, base, mt6779_clk_lock, clk_data)"),
                                         {.call = "of_clk_add_hw_provider(node(top), of_clk_hw_onecell_get, clk_data)"}},
                               .on_error = dispatcher_error}},
                   .has_remove = false},
                  {.record = "mt6779clk_infra_drv",
                   .probes = {{.device = "50002000.infracfg_ao", .label = "infra", .driver = "mt6779clk-infra",
                               .steps = {simple_probe("infra")}}},
                   .has_remove = true}},
             .has_exit = false});
        return v;
    }();
    return m;
}

// The bare name serves as the key for counting calls and as the name of the fault to arm. Text
// without a parenthesis comes back whole.
std::string call_of(const std::string& line) { return line.substr(0, line.find('(')); }

// How a failing call shows its failure and what the probe returns then.
struct failure_form {
    std::string shown;
    int returned;
};
// The armed error does not always reach the probe's result. mtk_alloc_clk_data armed with -EIO
// shows " -> null" and the probe returns -12, while devm_platform_ioremap_resource armed with
// -EBUSY shows " -> error -16" and returns -16. Calls not named here are taken to return a plain
// integer.
failure_form failure_of(const std::string& call, int error) {
    if (call == "mtk_alloc_clk_data" || call == "mtk_devm_alloc_clk_data" || call == "devm_kmalloc")
        return {" -> null", -ENOMEM};
    if (call == "of_device_get_match_data") return {" -> null", -EINVAL};
    if (call == "devm_platform_ioremap_resource" || call == "__devm_clk_hw_register_gate")
        return {" -> error " + std::to_string(error), error};
    return {" -> " + std::to_string(error), error};
}

// One row: what fails (nothing, an init registration, or one probe step).
struct row {
    std::string name;
    // Points into the vector held by modules(), so copying a row does not copy the module.
    const clk_module* module;
    std::optional<size_t> init_failure;  // driver index
    size_t driver = 0, probe = 0, step = 0;
    bool probe_failure = false;
    int error = 0;
    std::string fault;  // host call armed
    unsigned nth = 1;   // its call number within the load
    std::vector<std::string> load;
    std::optional<std::vector<std::string>> unload;  // none: the module cannot be unloaded
};
// GoogleTest finds this overload by argument lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const row& r, std::ostream* os) { *os << r.name; }

// Steps without an undo leave no line. The table name stays plain clk_data, which fits because no
// driver with a remove lists more than one table.
std::vector<std::string> remove_lines(const probe& p, const std::string& indent) {
    std::vector<std::string> out;
    for (auto s = p.steps.rbegin(); s != p.steps.rend(); ++s)
        if (!s->undo.empty()) out.push_back(indent + s->undo);
    return out;
}

// The load of a module with at most one failure; fills the fault to arm.
std::vector<std::string> expected_load(row& r) {
    const clk_module& m = *r.module;
    std::vector<std::string> out;
    std::map<std::string, unsigned> calls;  // earlier calls by name, to find the failing call's number
    // Strips the indentation before taking the name, so nested and outer calls are counted alike.
    auto note = [&](const std::string& line) { ++calls[call_of(line.substr(line.find_first_not_of(' ')))]; };
    for (size_t d = 0; d < m.drivers.size(); ++d) {
        const driver& drv = m.drivers[d];
        std::string reg = "__platform_driver_register(" + drv.record + ", __this_module)";
        // An empty init_failure compares unequal to every index, so rows without an init failure
        // pass by.
        if (r.init_failure == d) {
            r.fault = "__platform_driver_register";
            // Counts from one: a failure at the second driver arms the second registration call of
            // the load.
            r.nth = calls["__platform_driver_register"] + 1;
            out.push_back(reg + " -> " + std::to_string(r.error));
            // A failed registration unregisters the drivers registered before it.
            for (size_t e = d; e-- > 0;) {
                out.push_back("platform_driver_unregister(" + m.drivers[e].record + ")");
                if (m.drivers[e].has_remove)
                    for (const probe& p : m.drivers[e].probes)
                        for (auto& l : remove_lines(p, "  ")) out.push_back(l);
            }
            // The loader's message follows all the unwinding. For mt6779clk failing at driver 2,
            // the transcript holds both dispatcher probes, the failed registration, the
            // unregistering of mt6779clk_drv without remove lines, and then this one.
            out.push_back("log(3) " + m.name + ".ko: init failed with error " + std::to_string(r.error));
            return out;
        }
        out.push_back(reg);
        note(reg);
        for (size_t p = 0; p < drv.probes.size(); ++p) {
            const probe& pr = drv.probes[p];
            bool failing = r.probe_failure && r.driver == d && r.probe == p;
            // The transcript numbers clock tables by the allocating calls made so far.
            unsigned tables = calls["mtk_alloc_clk_data"] + calls["mtk_devm_alloc_clk_data"];
            // The name is fixed before this probe's own allocation is counted. After the apmixed
            // probe has allocated, topckgen uses clk_data#2; had apmixed stopped at its match
            // lookup, no allocation would be counted and topckgen would use plain clk_data.
            std::string table = tables ? "clk_data#" + std::to_string(tables + 1) : "clk_data";
            // Matches clk_data only as a sole or a last argument. Replacing the bare word would
            // also alter function names such as mtk_alloc_clk_data.
            auto in = [&](const std::string& line) {
                return replace_all(replace_all(replace_all(line, "%d", pr.device), "(clk_data)", "(" + table + ")"),
                                   " clk_data)", " " + table + ")");
            };
            for (size_t k = 0; k < pr.steps.size(); ++k) {
                const step& s = pr.steps[k];
                if (failing && k == r.step) {
                    std::string name = call_of(s.call);
                    r.fault = name;
                    // Earlier calls of the same name must be let through. The second gate of
                    // mt8365clk_apmixedsys needs 2 here, or the fault would hit the first one.
                    r.nth = calls[name] + 1;
                    failure_form f = failure_of(name, r.error);
                    out.push_back("  " + in(s.call) + f.shown);
                    // A failed call is counted too, because the transcript numbers later tables by
                    // calls made, not by tables obtained.
                    note(s.call);
                    // The probe ignores this result, so the failed call is the only difference
                    // from a good load and the remaining steps follow as usual.
                    if (!s.examined) continue;
                    if (!s.on_fail.empty())
                        out.push_back("  " + in(replace_all(s.on_fail, "%e", std::to_string(f.returned))));
                    // Starts below the failed step, whose own undo must not appear. With
                    // mt8188clk_apmixedsys failing at its provider, k is 3 and the lines are
                    // gates, PLLs and then the table.
                    for (size_t u = k; u-- > 0;)
                        if (!pr.steps[u].undo.empty()) out.push_back("  " + in(pr.steps[u].undo));
                    // Unlike on_fail, this message comes after the unwinding.
                    if (s.reported && !pr.on_error.empty())
                        out.push_back("  " + in(replace_all(pr.on_error, "%e", std::to_string(f.returned))));
                    // This line carries what the probe returned, which for a null result differs
                    // from the armed error.
                    out.push_back("  log(4) " + pr.driver + " " + pr.device + ": probe with driver " + pr.driver +
                                  " failed with error " + std::to_string(f.returned));
                    // Leaves only the loop over steps: the module stays loaded, and its other
                    // devices and drivers still bind.
                    break;
                }
                out.push_back("  " + in(s.call) + s.returns);
                note(s.call);
                // Nested calls follow the line of the call they run in, one level deeper. They are
                // counted as well, so that later calls of the same name get the right number.
                for (const auto& n : s.nested) {
                    out.push_back("    " + n);
                    note(n);
                }
            }
        }
    }
    return out;
}

// Drivers go in reverse order of registration, but the devices of one driver in binding order:
// mt8192clk removes top, infra and then peri. Within a device the steps are undone backwards.
std::vector<std::string> expected_unload(const clk_module& m) {
    std::vector<std::string> out;
    for (auto d = m.drivers.rbegin(); d != m.drivers.rend(); ++d) {
        out.push_back("platform_driver_unregister(" + d->record + ")");
        if (d->has_remove)
            for (const probe& p : d->probes)
                for (auto& l : remove_lines(p, "  ")) out.push_back(l);
    }
    return out;
}

// Test names may hold only letters, digits and underscores. The cast is needed because isalnum()
// is undefined for negative char values.
std::string ident(const std::string& s) {
    std::string out;
    for (char c : s) out += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

// Step index k takes entry k modulo 9, so neighbouring steps fail with different codes and a
// mixed-up error shows. The longest probe, topckgen of mt6779clk, has nine steps and uses each
// entry once. -ENOMEM is not in the list, so -12 in a probe row comes from a null allocation.
const int errors[] = {-EIO, -EBUSY, -EINVAL, -ENODEV, -EAGAIN, -ENOSPC, -EPERM, -EEXIST, -ENXIO};

// A module yields one row for success, one for each driver registration and one for each step that
// can fail. mt8188clk_apmixedsys has one driver and four such steps, which makes six rows.
std::vector<row> rows() {
    std::vector<row> out;
    for (const clk_module& m : modules()) {
        row ok{.name = m.name, .module = &m};
        ok.load = expected_load(ok);
        // Only the success row gets an unload transcript, since the test ends after the load in
        // the failure rows.
        if (m.has_exit) ok.unload = expected_unload(m);
        out.push_back(ok);
        for (size_t d = 0; d < m.drivers.size(); ++d) {
            row r{.name = m.name + "_init_fails_at_driver_" + std::to_string(d + 1), .module = &m, .init_failure = d,
                  .error = -ENOMEM};
            // Must run before the row is stored: it also writes the fault and nth into r, and
            // push_back() takes a copy.
            r.load = expected_load(r);
            out.push_back(r);
            for (size_t p = 0; p < m.drivers[d].probes.size(); ++p) {
                const probe& pr = m.drivers[d].probes[p];
                for (size_t k = 0; k < pr.steps.size(); ++k) {
                    if (!pr.steps[k].failure_point) continue;
                    // The step number keeps names unique where one probe makes the same call
                    // twice: topckgen of mt6779clk has mtk_clk_register_composites at steps 7 and
                    // 8. Its table allocation is named
                    // mt6779clk_top_fails_at_3_mtk_alloc_clk_data.
                    row f{.name = m.name + (pr.label.empty() ? "" : "_" + pr.label) + "_fails_at_" +
                                  std::to_string(k + 1) + "_" + ident(call_of(pr.steps[k].call)),
                          .module = &m, .driver = d, .probe = p, .step = k, .probe_failure = true,
                          .error = errors[k % std::size(errors)]};
                    f.load = expected_load(f);
                    out.push_back(f);
                }
            }
        }
    }
    return out;
}

const clk_module& module_named(const std::string& name) {
    for (const auto& m : modules())
        if (m.name == name) return m;
    // A misspelt module name stops the building of the table instead of silently dropping its
    // rows.
    throw std::runtime_error("no module " + name);
}

// The notifier hook's own failure points: the library's probe fails with the
// hook's error and undoes the block itself, which the module does not see.
std::vector<row> hook_rows() {
    std::vector<row> out;
    struct hook {
        const char* module;
        const char* device;
        const char* driver;
        const char* mux;
    };
    for (hook h : {hook{"mt8192clk", "30000000.topckgen", "mt8192clk", "mfg_pll_sel"},
                   hook{"mt8186clk_topckgen", "40000000.topckgen", "mt8186clk-topck", "top_mfg"}}) {
        const clk_module* const m = &module_named(h.module);  // a pointer: the table outlives the name
        std::vector<std::string> calls = mfg_hook("top", h.mux);
        for (int failing = 0; failing < 2; ++failing) {
            // A null allocation makes the hook return -ENOMEM; a failed registration passes on the
            // armed -EBUSY.
            int returned = failing == 0 ? -ENOMEM : -EBUSY;
            // probe_failure stays false because the failing call is no step of the probe. The
            // fault is set by hand for the same reason, as expected_load() does not fill it for
            // these rows.
            row r{.name = std::string(h.module) + "_mfg_hook_fails_at_" + call_of(calls[failing]), .module = m,
                  .error = -EBUSY, .fault = call_of(calls[failing]), .nth = 1};
            // The outer line already shows the final result although the nested calls come after
            // it. When the allocation fails, the registration is not reached and has no line.
            r.load = {"__platform_driver_register(" + m->drivers[0].record + ", __this_module)",
                      "  mtk_clk_simple_probe(pdev(top)) -> " + std::to_string(returned),
                      "    " + calls[0] + (failing == 0 ? " -> null" : "")};
            if (failing == 1) r.load.push_back("    " + calls[1] + " -> -16");
            r.load.push_back(std::string("  log(4) ") + h.driver + " " + h.device + ": probe with driver " + h.driver +
                             " failed with error " + std::to_string(returned));
            // The other nodes of the module bind as usual.
            for (size_t p = 1; p < m->drivers[0].probes.size(); ++p)
                r.load.push_back("  " + m->drivers[0].probes[p].steps[0].call);
            out.push_back(r);
        }
    }
    return out;
}

// Resets the clock host before and after each row, because failure rows and modules without an
// exit finish with no completed unload.
class call_order : public ::testing::TestWithParam<row> {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() { tavro::test::reset_clock_host(); }
    // The calls recorded since call number `from`.
    std::vector<std::string> transcript(const std::map<std::string, tavro::test::module_symbols>& syms, size_t from = 0) {
        // Maps each device name to its label, so the rendered arguments read dev(top) or plain dev
        // just as in the expected lines.
        std::map<std::string, std::string> labels;
        for (const auto& d : GetParam().module->drivers)
            for (const auto& p : d.probes) labels[p.device] = p.label;
        const auto& calls = hc::host_calls();
        // Cutting off the calls before `from` lets the unload be compared on its own.
        return tavro::test::render({calls.begin() + static_cast<long>(from), calls.end()}, syms, labels);
    }
};

TEST_P(call_order, host_calls_match_the_expected_table) {
    const row& r = GetParam();
    const clk_module& m = *r.module;
    std::string err;
    ASSERT_EQ(bind_device_tree(tavro::test::read_bytes(m.blocks_board ? CLKBLOCKS_DTB : CLK_BOARD_DTB), &err), 0) << err;
    log_clear();
    // Cleared after the device tree is bound, so the transcript begins with the module's load.
    hc::reset_host_calls();
    // Armed just before the load, because nth counts the calls of that load.
    if (!r.fault.empty()) fault_arm(r.fault, r.nth, r.error);
    auto file = tavro::test::read_bytes(std::string(CLK_MODULES_DIR) + "/" + m.name + ".ko");
    std::map<std::string, tavro::test::module_symbols> syms{{m.name, tavro::test::module_symbols(file)}};
    load_result lr = load_module(file, {}, m.name + ".ko");
    // A failed probe must not fail the load; only a failed driver registration gives the module an
    // error.
    EXPECT_EQ(lr.error, r.init_failure ? r.error : 0) << lr.message;
    EXPECT_EQ(tavro::test::joined(transcript(syms)), tavro::test::joined(r.load));
    if (r.init_failure) {
        // After a failed init no platform driver may remain registered, so each one found is
        // reported by name.
        for (platform_driver* d : platform_drivers()) ADD_FAILURE() << "driver left registered: " << d->driver.name;
        return;
    }
    // Both conditions are needed: the hook rows arm a fault without setting probe_failure.
    if (r.probe_failure || !r.fault.empty()) return;
    fault_clear();
    log_clear();
    // Taken before the unload, as the record still holds the calls of the load.
    size_t from = hc::host_calls().size();
    std::string msg;
    int rc = unload_module(m.name, &msg);
    if (!r.unload) {
        EXPECT_NE(rc, 0) << "a module without exit must not unload";
        return;
    }
    ASSERT_EQ(rc, 0) << msg;
    EXPECT_EQ(tavro::test::joined(transcript(syms, from)), tavro::test::joined(*r.unload));
    // These counts would show a clock, table or provider left behind even if the calls agree with
    // the table.
    EXPECT_EQ(hc::live_clocks(), 0u);
    EXPECT_EQ(hc::live_clock_tables(), 0u);
    EXPECT_EQ(hc::live_providers(), 0u);
}

// The hook rows come last and have names of their own, since test names must be unique across the
// suite.
std::vector<row> all_rows() {
    std::vector<row> v = rows();
    for (auto& r : hook_rows()) v.push_back(r);
    return v;
}

INSTANTIATE_TEST_SUITE_P(modules, call_order, ::testing::ValuesIn(all_rows()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
