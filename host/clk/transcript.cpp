// The host-call transcript: entries in call order, pointers named by what the
// host knows of them (devices, nodes, clock tables and mapped blocks handed
// out through recorded calls, clock handles, exports, module data).
#include "host/clk/transcript.h"

#include <map>

#include "host/clk/clk.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/registry.h"

namespace tavro::host::clk {

namespace {

struct transcript {
    std::vector<host_call> calls;
    std::map<const void*, std::string> named;  // results of the allocating calls
    unsigned tables = 0;
    unsigned depth = 0;
    size_t log_seen = 0;
};
transcript& tr() {
    static transcript t;
    return t;
}

void flush_log() {
    const auto& lines = log_lines();
    if (lines.size() < tr().log_seen) tr().log_seen = 0;  // the log was cleared
    for (; tr().log_seen < lines.size(); ++tr().log_seen) {
        const log_line& l = lines[tr().log_seen];
        tr().calls.push_back({.call = "log",
                              .args = {{.text = std::to_string(l.level)}, {.text = l.text}},
                              .result = std::nullopt,
                              .depth = tr().depth});
    }
}

// What an allocating call's result is called from then on; clock tables are
// numbered by the allocating calls made, failed ones included.
std::string name_for_result(const std::string& call) {
    if (call == "mtk_alloc_clk_data" || call == "mtk_devm_alloc_clk_data") {
        unsigned n = ++tr().tables;
        return n == 1 ? "clk_data" : "clk_data#" + std::to_string(n);
    }
    if (call == "devm_platform_ioremap_resource") return "base";
    if (call == "devm_kmalloc") return "mem";
    return "";
}

call_value describe_unaddressed(const void* p) {
    if (!p) return {.text = "null"};
    auto v = reinterpret_cast<uintptr_t>(p);
    if (v >= static_cast<uintptr_t>(-4095)) return {.text = "error " + std::to_string(static_cast<long>(v))};
    if (auto it = tr().named.find(p); it != tr().named.end()) return {.text = it->second};
    for (auto& [block, name] : tr().named) {
        auto b = reinterpret_cast<uintptr_t>(block);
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
    for (loaded_module* m : loaded_modules()) {
        auto base = reinterpret_cast<uintptr_t>(m->base);
        if (v < base || v >= base + m->size) continue;
        call_value out{.text = "", .device = "", .module = m->name};
        uintptr_t best = 0;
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
        if (e.address == p && exported.empty()) exported = e.name;
    });
    if (!exported.empty()) return {.text = exported};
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

size_t begin_call(const char* name, std::vector<call_value> args) {
    flush_log();
    tr().calls.push_back({.call = name, .args = std::move(args), .result = std::nullopt, .depth = tr().depth});
    ++tr().depth;
    return tr().calls.size() - 1;
}

void end_call(size_t slot, std::optional<call_value> result, const void* raw) {
    flush_log();
    if (tr().depth) --tr().depth;
    if (slot >= tr().calls.size()) return;
    host_call& c = tr().calls[slot];
    // A block handed out by an allocating call is named from then on.
    std::string n = name_for_result(c.call);
    if (raw && reinterpret_cast<uintptr_t>(raw) < static_cast<uintptr_t>(-4095)) {
        if (!n.empty()) {
            tr().named[raw] = n;
            result = call_value{.text = n};
        }
    }
    c.result = std::move(result);
}

const std::vector<host_call>& host_calls() {
    flush_log();
    return tr().calls;
}

void reset_host_calls() {
    tr() = transcript{};
    tr().log_seen = log_lines().size();
}

}  // namespace tavro::host::clk
