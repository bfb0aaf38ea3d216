// The host-call transcript: entries in call order, pointers named by what the
// host knows of them (devices, nodes, clock tables and mapped blocks handed
// out through recorded calls, clock handles, exports, module data).
#include "host/clk/transcript.h"

#include <cstdio>
#include <map>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/calls/recorder.h"
#include "host/clk/clk.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/registry.h"
#include "include/tavro/clk.h"
#include "include/tavro/host.h"

namespace tavro::host::clk {

namespace {

// Replaced as a whole by reset_host_calls. `open` holds indexes into `calls` rather than pointers,
// because nested calls and log lines append to the vector and may move its elements before the
// outer call returns.
struct transcript {
    std::vector<host_call> calls;
    std::map<const void*, std::string> named;  // results of the allocating calls
    unsigned tables = 0;
    std::vector<size_t> open;  // the entries of the calls open, outermost first
};
transcript& tr() {
    static transcript t;
    return t;
}

// What an allocating call's result is called from then on; clock tables are
// numbered by the allocating calls made, failed ones included.
std::string name_for_result(const std::string& call) {
    // Only these two calls advance the count, and leave asks for a name before it looks at the
    // result. If the first allocation returns null and the second succeeds, the second is
    // therefore "clk_data#2".
    if (call == "mtk_alloc_clk_data" || call == "mtk_devm_alloc_clk_data") {
        unsigned n = ++tr().tables;
        return n == 1 ? "clk_data" : "clk_data#" + std::to_string(n);
    }
    if (call == "devm_platform_ioremap_resource") return "base";
    if (call == "devm_kmalloc") return "mem";
    return "";
}

// The first match wins, in this order: null, error value, recorded result, clock handle, device or
// node, module section, export, raw number. The address is left unset here; describe_pointer fills
// it in for every outcome.
call_value describe_unaddressed(const void* p) {
    if (!p) return {.text = "null"};
    auto v = reinterpret_cast<uintptr_t>(p);
    // Kernel error pointers occupy the top 4095 addresses, so one unsigned comparison picks them
    // out: -16 held in a pointer gives "error -16". Testing for them here keeps such values away
    // from the lookups below.
    if (v >= static_cast<uintptr_t>(-4095)) return {.text = "error " + std::to_string(static_cast<long>(v))};
    if (auto it = tr().named.find(p); it != tr().named.end()) return {.text = it->second};
    for (auto& [block, name] : tr().named) {
        auto b = reinterpret_cast<uintptr_t>(block);
        // The start itself was matched exactly above, so only interior pointers are left. A
        // pointer 0x10 bytes into the block named "base" becomes "base+0x10"; one just past the
        // end does not match.
        if (v > b && v < b + mapped_block_size(block)) {
            char off[24];
            std::snprintf(off, sizeof off, "+%#lx", static_cast<unsigned long>(v - b));
            return {.text = name + off};
        }
    }
    if (std::string c = clock_name_of_handle(p); !c.empty()) return {.text = "clk:" + c};
    if (std::string c = clock_name_of(static_cast<const clk_hw*>(p)); !c.empty()) return {.text = "hw:" + c};
    for (const auto& hd : platform_devices()) {
        if (p == &hd->pdev) return {.text = "pdev", .device = hd->dev_name};
        if (p == &hd->pdev.dev) return {.text = "dev", .device = hd->dev_name};
        if (p == hd->node.get()) return {.text = "node", .device = hd->dev_name};
    }
    if (const loaded_module* m = module_containing(v)) {
        call_value out{.text = "", .device = "", .module = m->name};
        uintptr_t best = 0;
        // Picks the section with the highest start that is not above the pointer. With sections at
        // 0x1000 and 0x3000, 0x3010 belongs to the second at offset 0x10. A zero address is
        // skipped, and of sections sharing a start the later index wins.
        for (size_t i = 0; i < m->section_address.size(); ++i) {
            uintptr_t a = m->section_address[i];
            if (a && a <= v && a >= best) {
                best = a;
                out.section = static_cast<unsigned>(i);
            }
        }
        out.offset = v - best;
        return out;
    }
    std::string exported;
    for_each_host_export([&](const export_table&, const host_export& e) {
        // The empty check keeps the first name when several exports share one address.
        if (e.address == p && exported.empty()) exported = e.name;
    });
    if (!exported.empty()) return {.text = exported};
    if (const char* stubbed = calls::export_at(p)) return {.text = stubbed};
    char buf[24];
    std::snprintf(buf, sizeof buf, "%#lx", static_cast<unsigned long>(v));
    return {.text = buf};
}

}  // namespace

call_value describe_pointer(const void* p) {
    call_value out = describe_unaddressed(p);
    out.address = reinterpret_cast<uintptr_t>(p);
    return out;
}

namespace {

// Chooses the form from the static type alone: strings are quoted, other pointers looked up, enums
// shown as numbers. A type that is neither pointer, enum nor integer stops the build at the
// static_assert.
template <typename T>
call_value describe(T v) {
    if constexpr (std::is_same_v<T, const char*>) {
        return {.text = v ? "\"" + std::string(v) + "\"" : "null"};
    } else if constexpr (std::is_pointer_v<T>) {
        return describe_pointer(reinterpret_cast<const void*>(v));
    } else if constexpr (std::is_enum_v<T>) {
        return {.text = std::to_string(static_cast<long long>(v))};
    } else {
        static_assert(std::is_integral_v<T>);
        if constexpr (std::is_signed_v<T>) {
            return {.text = std::to_string(static_cast<long long>(v))};
        } else {
            // Counts and indexes in decimal, masks and flag words in hex.
            auto u = static_cast<unsigned long long>(v);
            // 255 prints as "255" and 256 as "0x100".
            if (u < 0x100) return {.text = std::to_string(u)};
            char buf[24];
            std::snprintf(buf, sizeof buf, "0x%llx", u);
            return {.text = buf};
        }
    }
}

// An argument or result of type T as its register holds it.
template <typename T>
T from_register(uint64_t v) {
    // Narrow types are cut to their own width, since the upper part of the register is not part of
    // the value. A 32-bit int returned as 0xfffffff0 thus reads as -16, and a bool looks at its
    // low byte only.
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(v);
    else if constexpr (std::is_same_v<T, bool>)
        return (v & 0xff) != 0;
    else if constexpr (std::is_enum_v<T>)
        return static_cast<T>(static_cast<std::underlying_type_t<T>>(v));
    else
        return static_cast<T>(v);
}

// Describes a call's arguments and result by the export's declared type.
template <typename Fn>
struct described;
template <typename R, typename... A>
struct described<R (*)(A...)> {
    // The first eight arguments come from registers and the rest from successive stack slots, so
    // the ninth (I = 8) is stack[0]. This mapping fits integer, enum and pointer parameters, the
    // kinds that describe accepts.
    static std::vector<call_value> args(const calls::call& c) {
        return [&c]<size_t... I>(std::index_sequence<I...>) {
            return std::vector<call_value>{describe(from_register<A>(I < 8 ? c.x[I] : c.stack[I - 8]))...};
        }(std::index_sequence_for<A...>{});
    }
    // After a void function the register holds no result, so nothing is reported instead of a
    // leftover value.
    static std::optional<call_value> result(uint64_t r) {
        if constexpr (std::is_void_v<R>)
            return std::nullopt;
        else
            return describe(from_register<R>(r));
    }
    static constexpr bool pointer_result = std::is_pointer_v<R>;
};

struct describer {
    const char* name;
    std::vector<call_value> (*args)(const calls::call& c);
    std::optional<call_value> (*result)(uint64_t r);
    bool pointer_result;
};

#define TAVRO_CLK_DESCRIBED(fn) \
    {.name = #fn, .args = &described<decltype(&::fn)>::args, .result = &described<decltype(&::fn)>::result, \
     .pointer_result = described<decltype(&::fn)>::pointer_result}

// Membership here decides what is recorded, because clk_recorder::wants answers from this table. A
// function added to it must be declared with its true signature, since its registers are decoded
// by that type.
const describer describers[] = {
    TAVRO_CLK_DESCRIBED(mtk_alloc_clk_data),
    TAVRO_CLK_DESCRIBED(mtk_devm_alloc_clk_data),
    TAVRO_CLK_DESCRIBED(mtk_free_clk_data),
    TAVRO_CLK_DESCRIBED(mtk_clk_register_plls),
    TAVRO_CLK_DESCRIBED(mtk_clk_unregister_plls),
    TAVRO_CLK_DESCRIBED(mtk_clk_register_pllfhs),
    TAVRO_CLK_DESCRIBED(mtk_clk_unregister_pllfhs),
    TAVRO_CLK_DESCRIBED(mtk_clk_register_gates),
    TAVRO_CLK_DESCRIBED(mtk_clk_unregister_gates),
    TAVRO_CLK_DESCRIBED(mtk_clk_register_composites),
    TAVRO_CLK_DESCRIBED(mtk_clk_unregister_composites),
    TAVRO_CLK_DESCRIBED(mtk_clk_register_cpumuxes),
    TAVRO_CLK_DESCRIBED(mtk_clk_unregister_cpumuxes),
    TAVRO_CLK_DESCRIBED(mtk_clk_register_dividers),
    TAVRO_CLK_DESCRIBED(mtk_clk_unregister_dividers),
    TAVRO_CLK_DESCRIBED(mtk_clk_register_fixed_clks),
    TAVRO_CLK_DESCRIBED(mtk_clk_unregister_fixed_clks),
    TAVRO_CLK_DESCRIBED(mtk_clk_register_factors),
    TAVRO_CLK_DESCRIBED(mtk_clk_unregister_factors),
    TAVRO_CLK_DESCRIBED(mtk_clk_register_muxes),
    TAVRO_CLK_DESCRIBED(mtk_clk_unregister_muxes),
    TAVRO_CLK_DESCRIBED(fhctl_parse_dt),
    TAVRO_CLK_DESCRIBED(mtk_register_reset_controller_with_dev),
    TAVRO_CLK_DESCRIBED(of_clk_add_hw_provider),
    TAVRO_CLK_DESCRIBED(of_clk_del_provider),
    TAVRO_CLK_DESCRIBED(__devm_clk_hw_register_gate),
    TAVRO_CLK_DESCRIBED(devm_platform_ioremap_resource),
    TAVRO_CLK_DESCRIBED(of_device_get_match_data),
    TAVRO_CLK_DESCRIBED(mtk_clk_simple_probe),
    TAVRO_CLK_DESCRIBED(mtk_clk_simple_remove),
    TAVRO_CLK_DESCRIBED(devm_mtk_clk_mux_notifier_register),
    TAVRO_CLK_DESCRIBED(devm_of_platform_populate),
    TAVRO_CLK_DESCRIBED(of_platform_depopulate),
    TAVRO_CLK_DESCRIBED(__platform_driver_register),
    TAVRO_CLK_DESCRIBED(platform_driver_unregister),
    TAVRO_CLK_DESCRIBED(devm_kmalloc),
};
#undef TAVRO_CLK_DESCRIBED

const describer* describer_of(std::string_view name) {
    for (const describer& d : describers)
        if (name == d.name) return &d;
    return nullptr;
}

struct clk_recorder final : calls::recorder {
    bool wants(std::string_view name) override { return describer_of(name) != nullptr; }
    void enter(calls::call& c) override {
        const describer* d = describer_of(c.name);
        if (!d) return;  // bound while another recorder was installed
        // Drops entries at this depth or deeper whose calls never reached leave, so that the push
        // below lands at index c.depth, where leave looks for it.
        tr().open.resize(c.depth);
        tr().open.push_back(tr().calls.size());
        // Arguments are described on entry, before the callee can change or release what they
        // point to.
        tr().calls.push_back({.call = c.name, .args = d->args(c), .result = std::nullopt, .depth = c.depth});
    }
    void leave(const calls::call& c) override {
        const describer* d = describer_of(c.name);
        if (!d || c.depth >= tr().open.size()) return;  // not entered since the transcript was cleared
        host_call& e = tr().calls[tr().open[c.depth]];
        tr().open.resize(c.depth);
        std::optional<call_value> result = d->result(c.result);
        // A block handed out by an allocating call is named from then on.
        const void* raw = d->pointer_result ? reinterpret_cast<const void*>(c.result) : nullptr;
        std::string n = name_for_result(e.call);
        // Null and error results get no name. A later block at the same address takes over the
        // entry in the map.
        if (raw && reinterpret_cast<uintptr_t>(raw) < static_cast<uintptr_t>(-4095) && !n.empty()) {
            tr().named[raw] = n;
            result = call_value{.text = n};
        }
        e.result = std::move(result);
    }
    // A log line goes into `calls` but not into `open`, since no leave follows it.
    void log(const log_line& l, unsigned depth) override {
        tr().calls.push_back({.call = "log",
                              .args = {{.text = std::to_string(l.level)}, {.text = l.text}},
                              .result = std::nullopt,
                              .depth = depth});
    }
} recorder;

}  // namespace

// The reference is to the live vector: later recorded calls appear in it and may move its
// elements, and reset_host_calls replaces its contents.
const std::vector<host_call>& host_calls() {
    calls::flush_log();
    return tr().calls;
}

void reset_host_calls() {
    // A fresh transcript also drops the names of earlier results and restarts the table numbering,
    // so the next table allocated is "clk_data" again.
    tr() = transcript{};
    calls::install(&recorder);
    calls::skip_log();
}

}  // namespace tavro::host::clk
