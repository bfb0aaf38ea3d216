#include "tests/arm64/socfw/sim/host_call_trace.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/calls/recorder.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/registry.h"
#include "host/soc/fwnode.h"
#include "host/soc/mailbox.h"
#include "include/tavro/energy_model.h"
#include "include/tavro/mailbox.h"
#include "tools/modcheck/elf_file.h"

namespace tavro::test::trace {
namespace {

using args_fn = std::string (*)(uint64_t* x);
using result_fn = std::string (*)(const uint64_t* x, uint64_t ret);

struct call_format {
    const char* name;
    bool message;       // prints: recorded as the lines it printed, with their levels
    args_fn args;       // may rewrite an argument register
    result_fn result;   // null: returns nothing
};

// An open call of a host export (format set or a name) or a test-side entry.
struct frame {
    // An index into the recorded lines, not a pointer, because nested calls append lines and can
    // move the storage.
    size_t line;
    // The argument registers as they stood after args ran, kept so that result can read output
    // parameters through them.
    uint64_t x[9];
    const call_format* format = nullptr;
    const char* call = nullptr;  // null for an entry of the test side
    std::vector<host::log_line> printed = {};
};

struct range {
    uintptr_t base;
    size_t size;
    std::function<std::string(size_t)> namer;
};

struct symbol_row {
    uintptr_t address;
    size_t size;
    std::string name;
};

// Replaced as a whole by attach() and detach(), so names given with name_range() do not survive
// either call.
struct state {
    std::vector<std::string> lines;
    std::vector<frame> frames;
    std::vector<range> ranges;
    std::vector<symbol_row> symbols;
    host::loaded_module* mod = nullptr;
} st;

std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}
std::string num(int64_t v) { return std::to_string(v); }
std::string indent() { return std::string(2 * st.frames.size(), ' '); }
std::string quoted(uint64_t p) {
    return p ? std::string("\"").append(reinterpret_cast<const char*>(p)).append("\"") : "null";
}
int as_int(uint64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); }

std::string dev(uint64_t p) {
    if (const host::host_device* hd = host::host_device_of(reinterpret_cast<const device*>(p))) return hd->dev_name;
    return pointer(reinterpret_cast<const void*>(p));
}
std::string node(uint64_t p) {
    if (!p) return "null";
    std::string path = host::soc::fwnode_path(reinterpret_cast<const fwnode_handle*>(p));
    return path.empty() ? pointer(reinterpret_cast<const void*>(p)) : path;
}
// Error pointers occupy the top 4095 addresses, so a pointer holding -517 prints as "ERR -517".
std::string err_or(uint64_t p, const std::string& otherwise) {
    if (p >= static_cast<uint64_t>(-4095)) return "ERR " + num(static_cast<int64_t>(p));
    return otherwise;
}
std::string chan(uint64_t p) { return err_or(p, p ? host::soc::mbox_chan_label(reinterpret_cast<const mbox_chan*>(p)) : "null"); }
std::string client(uint64_t p) {
    auto* cl = reinterpret_cast<const mbox_client*>(p);
    if (!cl) return "null";
    return pointer(cl) + "{dev=" + dev(reinterpret_cast<uint64_t>(cl->dev)) + " tx_block=" + num(cl->tx_block) +
           " tx_tout=" + num(static_cast<int64_t>(cl->tx_tout)) + " knows_txdone=" + num(cl->knows_txdone) +
           " rx_callback=" + pointer(reinterpret_cast<const void*>(cl->rx_callback)) +
           " tx_prepare=" + pointer(reinterpret_cast<const void*>(cl->tx_prepare)) +
           " tx_done=" + pointer(reinterpret_cast<const void*>(cl->tx_done)) + "}";
}
std::string int_result(const uint64_t*, uint64_t r) { return num(as_int(r)); }

// The energy-model framework calls back through a copy of the module's
// record whose active_power records the call and its result.
em_data_callback traced_cb;
int (*module_active_power)(device*, unsigned long*, unsigned long*) = nullptr;
// The frequency is both input and output: it is printed before the call as requested and again
// afterwards as the module set it, next to the power.
int traced_active_power(device* d, unsigned long* power, unsigned long* freq) {
    return entry("active_power(" + dev(reinterpret_cast<uint64_t>(d)) + ", freq=" + num(static_cast<int64_t>(*freq)) + ")",
                 [&] { return module_active_power(d, power, freq); },
                 [&] { return " {power=" + num(static_cast<int64_t>(*power)) + " freq=" + num(static_cast<int64_t>(*freq)) + "}"; });
}

const call_format formats[] = {
    {.name = "_dev_err", .message = true, .args = nullptr, .result = nullptr},
    {.name = "_dev_info", .message = true, .args = nullptr, .result = nullptr},
    {.name = "_printk", .message = true, .args = nullptr, .result = nullptr},
    {.name = "__dynamic_dev_dbg", .message = true, .args = nullptr, .result = nullptr},
    {.name = "__platform_driver_register", .message = false,
     .args = [](uint64_t* x) { return pointer(reinterpret_cast<void*>(x[0])) + ", " + pointer(reinterpret_cast<void*>(x[1])); },
     .result = int_result},
    {.name = "device_set_node", .message = false,
     .args = [](uint64_t* x) { return dev(x[0]) + ", " + node(x[1]); }, .result = nullptr},
    {.name = "devm_kmalloc", .message = false,
     .args = [](uint64_t* x) { return dev(x[0]) + ", " + num(static_cast<int64_t>(x[1])) + ", " + hex(x[2]); },
     .result = [](const uint64_t*, uint64_t r) { return std::string(r ? "mem" : "null"); }},
    {.name = "memset", .message = false,
     .args = [](uint64_t* x) { return pointer(reinterpret_cast<void*>(x[0])) + ", " + num(as_int(x[1])) + ", " + num(static_cast<int64_t>(x[2])); },
     .result = nullptr},
    {.name = "mbox_request_channel_byname", .message = false,
     .args = [](uint64_t* x) { return client(x[0]) + ", " + quoted(x[1]); },
     .result = [](const uint64_t*, uint64_t r) { return chan(r); }},
    {.name = "mbox_send_message", .message = false,
     .args = [](uint64_t* x) {
         return chan(x[0]) + ", " + (x[1] ? std::string("*").append(hex(*reinterpret_cast<const uint32_t*>(x[1]))) : "null");
     },
     .result = int_result},
    {.name = "mbox_client_txdone", .message = false,
     .args = [](uint64_t* x) { return chan(x[0]) + ", " + num(as_int(x[1])); }, .result = nullptr},
    {.name = "mbox_free_channel", .message = false, .args = [](uint64_t* x) { return chan(x[0]); }, .result = nullptr},
    {.name = "dev_pm_opp_get_opp_count", .message = false, .args = [](uint64_t* x) { return dev(x[0]); },
     .result = int_result},
    {.name = "em_dev_register_perf_domain", .message = false,
     .args = [](uint64_t* x) {
         auto* cb = reinterpret_cast<const em_data_callback*>(x[2]);
         std::string s = dev(x[0]) + ", " + num(static_cast<unsigned>(x[1])) + ", ";
         if (cb) {
             s += "{active_power=" + pointer(reinterpret_cast<const void*>(cb->active_power)) +
                  " get_cost=" + pointer(reinterpret_cast<const void*>(cb->get_cost)) + "}";
             traced_cb = *cb;
             if (cb->active_power) {
                 // The module's own function is saved before the copy's pointer is replaced, so
                 // the traced version has something to forward to.
                 module_active_power = cb->active_power;
                 traced_cb.active_power = traced_active_power;
             }
             // These are the call's live registers, so the host function receives the copy in
             // place of the module's record.
             x[2] = reinterpret_cast<uint64_t>(&traced_cb);
         } else {
             s += "null";
         }
         // The last argument is a bool, of which just the low byte of the register is defined.
         return s + ", " + pointer(reinterpret_cast<void*>(x[3])) + ", " + num(x[4] & 0xff);
     },
     .result = int_result},
    {.name = "fwnode_property_match_string", .message = false,
     .args = [](uint64_t* x) { return node(x[0]) + ", " + quoted(x[1]) + ", " + quoted(x[2]); },
     .result = int_result},
    {.name = "fwnode_property_get_reference_args", .message = false,
     .args = [](uint64_t* x) {
         return node(x[0]) + ", " + quoted(x[1]) + ", " + quoted(x[2]) + ", " + num(static_cast<unsigned>(x[3])) +
                ", " + num(static_cast<unsigned>(x[4]));
     },
     .result = [](const uint64_t* x, uint64_t r) {
         std::string s = num(as_int(r));
         auto* a = reinterpret_cast<const fwnode_reference_args*>(x[5]);
         // The callee fills the structure behind x[5], so it is read only after a result of 0.
         if (as_int(r) == 0 && a) s += " {node=" + node(reinterpret_cast<uint64_t>(a->fwnode)) + " nargs=" +
                                      num(a->nargs) + " args[0]=" + num(static_cast<int64_t>(a->args[0])) + "}";
         return s;
     }},
    {.name = "scmi_perf_domain_power_scale_by_id", .message = false,
     .args = [](uint64_t* x) { return num(as_int(x[0])); }, .result = int_result},
    {.name = "scmi_perf_domain_est_power_by_id", .message = false,
     .args = [](uint64_t* x) {
         // The rate is read here before the call, as requested; the result formatter reads the
         // same variable again to show the value left there, beside the power.
         return num(as_int(x[0])) + ", rate=" +
                (x[1] ? num(static_cast<int64_t>(*reinterpret_cast<const unsigned long*>(x[1]))) : "null");
     },
     .result = [](const uint64_t* x, uint64_t r) {
         std::string s = num(as_int(r));
         if (as_int(r) == 0 && x[1] && x[2])
             s += " {rate=" + num(static_cast<int64_t>(*reinterpret_cast<const unsigned long*>(x[1]))) +
                  " power=" + num(static_cast<int64_t>(*reinterpret_cast<const unsigned long*>(x[2]))) + "}";
         return s;
     }},
};

const call_format* format_of(const std::string& name) {
    for (const call_format& f : formats)
        if (name == f.name) return &f;
    return nullptr;
}

std::string level_name(int level) {
    switch (level) {
    case 3: return "err";
    case 6: return "info";
    case 7: return "dbg";
    default: return "level" + std::to_string(level);
    }
}

void read_symbols(host::loaded_module& m, const std::vector<uint8_t>& bytes) {
    elf::file f(bytes);
    if (!f.ok()) throw std::runtime_error("module file unreadable: " + f.error());
    for (const elf::symbol& y : f.symbols()) {
        // Keeps functions and objects whose section was loaded. Index 0 marks an undefined symbol,
        // reserved indexes such as that of absolute symbols lie past the section table, and a zero
        // address means the section has no place in memory.
        if ((y.type != elf::STT_OBJECT && y.type != elf::STT_FUNC) || y.shndx == 0 ||
            y.shndx >= m.section_address.size() || !m.section_address[y.shndx])
            continue;
        // Symbol values are offsets into their section: value 0x40 in a section loaded at 0x1000
        // gives 0x1040.
        st.symbols.push_back({m.section_address[y.shndx] + y.value, y.size, y.name});
    }
}

// Records every call a module makes to a host function.
struct trace_recorder final : host::calls::recorder {
    bool wants(std::string_view) override { return true; }
    void enter(host::calls::call& c) override {
        const call_format* format = format_of(c.name);
        std::string line = c.name;
        if (!format || !format->message)
            line.append("(").append(format && format->args ? format->args(c.x) : std::string("?")).append(")");
        st.lines.push_back(indent() + line);
        frame f{.line = st.lines.size() - 1, .x = {}, .format = format, .call = c.name};
        std::memcpy(f.x, c.x, sizeof f.x);
        st.frames.push_back(std::move(f));
    }
    void leave(const host::calls::call& c) override {
        if (st.frames.empty() || st.frames.back().call != c.name) return;  // entered before the record was reset
        frame f = std::move(st.frames.back());
        st.frames.pop_back();
        if (f.format && f.format->message) {
            // The call's line becomes the lines it printed.
            std::vector<std::string> printed;
            for (const auto& l : f.printed) printed.push_back(indent() + level_name(l.level) + ": " + l.text);
            if (printed.empty()) printed.push_back(indent() + c.name + " printed nothing");
            st.lines.erase(st.lines.begin() + static_cast<long>(f.line));
            st.lines.insert(st.lines.begin() + static_cast<long>(f.line), printed.begin(), printed.end());
            return;
        }
        if (!f.format) st.lines[f.line] += " = " + hex(c.result);
        else if (f.format->result) st.lines[f.line] += " = " + f.format->result(f.x, c.result);
    }
    // Only what the module prints itself is recorded.
    void log(const host::log_line& l, unsigned) override {
        if (!st.frames.empty() && st.frames.back().format && st.frames.back().format->message)
            st.frames.back().printed.push_back(l);
    }
} recorder;
size_t routed_before_start = 0;

}  // namespace

// Takes the baseline count that attach() subtracts: with 10 routed before and 35 by then, attach()
// returns 25. The module is loaded between the two calls.
void start() {
    routed_before_start = host::calls::interposed();
    host::calls::install(&recorder);
}

// The file must be the one the module was loaded from, because its section indexes are looked up
// in the module's address table. Resetting first discards whatever was recorded during loading,
// including open frames, whose leave() is then ignored.
size_t attach(host::loaded_module& m, const std::vector<uint8_t>& file) {
    st = state{};
    st.mod = &m;
    read_symbols(m, file);
    return host::calls::interposed() - routed_before_start;
}

void detach() {
    // The recorder is removed before the state it writes to is reset.
    host::calls::install(nullptr);
    st = state{};
}

// Drops the lines but not the frames, which hold indexes into them, so it must be called with no
// call open.
void clear() { st.lines.clear(); }
const std::vector<std::string>& lines() { return st.lines; }

std::string dump(const std::vector<std::string>& v) {
    std::string s;
    for (auto& l : v) s += "    " + l + "\n";
    return s;
}

// Adds a line at the current depth without opening a frame, so a handler's note appears nested
// under the call that ran it.
void note(std::string line) { st.lines.push_back(indent() + std::move(line)); }

int entry(const std::string& what, const std::function<int()>& f, const std::function<std::string()>& after) {
    st.lines.push_back(indent() + what);
    // The frame has no call name, so a stray leave() does not match it, and calls made by f are
    // indented below this line.
    st.frames.push_back({.line = st.lines.size() - 1, .x = {}});
    int r = f();
    size_t line = st.frames.back().line;
    st.frames.pop_back();
    // The result goes on the opening line even when nested calls have added lines after it. The
    // after callback runs once f has returned, so it can read values f wrote.
    st.lines[line] += " = " + num(r) + (after ? after() : "");
    return r;
}

void entry_void(const std::string& what, const std::function<void()>& f) {
    st.lines.push_back(indent() + what);
    st.frames.push_back({.line = st.lines.size() - 1, .x = {}});
    f();
    st.frames.pop_back();
}

void name_range(const void* base, size_t size, std::function<std::string(size_t)> namer) {
    st.ranges.push_back({reinterpret_cast<uintptr_t>(base), size, std::move(namer)});
}

std::string pointer(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    if (!a) return "null";
    // Named ranges are tried first, and the earliest registered match wins. Comparing the offset
    // with the size avoids overflow in base plus size.
    for (auto& r : st.ranges)
        if (a >= r.base && a - r.base < r.size) return r.namer(a - r.base);
    // Exact starts are checked across the whole table before any interior match, so an address
    // that begins one symbol is not shown as an offset into another.
    for (auto& s : st.symbols)
        if (a == s.address) return s.name;
    // With a symbol at 0x1000 of size 0x40, address 0x1010 prints as its name followed by "+0x10".
    // A symbol of size 0 matches at its start alone.
    for (auto& s : st.symbols)
        if (a > s.address && a - s.address < s.size) return s.name + "+" + hex(a - s.address);
    const char* host_name = nullptr;
    host::for_each_host_export([&](const host::export_table&, const host::host_export& e) {
        if (reinterpret_cast<uintptr_t>(e.address) == a) host_name = e.name;
    });
    if (!host_name) host_name = host::calls::export_at(p);
    // An address without a name prints as "ptr", which keeps values that vary from run to run out
    // of the record.
    return host_name ? host_name : "ptr";
}

// Returns the first match in symbol table order, or 0 when the name is absent or its section was
// not loaded.
uintptr_t symbol(const std::string& name) {
    for (auto& s : st.symbols)
        if (s.name == name) return s.address;
    return 0;
}


}  // namespace tavro::test::trace
