// What the journal shows of each host export the C2 port core calls. The
// core binds these exports through recording stubs (host/calls) from the
// program's start; each row writes its call to the journal, on entry or, for
// calls whose result it shows, on return.
#include <cstdio>
#include <string>
#include <string_view>

#include "host/calls/recorder.h"
#include "include/tavro/c2port.h"
#include "tests/arm64/c2port/sim/transcript.h"

using tavro::host::calls::call;
using tavro::test::journal;

namespace {

// The longest result is 0x, sixteen digits and the terminator, 19 bytes, so the buffer never cuts
// a value.
std::string hex(unsigned long v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%lx", v);
    return b;
}

journal& j() { return journal::get(); }
std::string named(uint64_t p) { return j().name_of(reinterpret_cast<const void*>(p)); }
std::string num(int64_t v) { return std::to_string(v); }
// An int argument fills just the low half of its 64-bit register and the upper half is
// unspecified, so that half is dropped before the sign is taken: 0x00000000ffffffff reads as -1.
int as_int(uint64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); }
unsigned long gfp(uint64_t v) { return static_cast<uint32_t>(v); }
const char* text(uint64_t p) { return reinterpret_cast<const char*>(p); }
// Kernel calls that return pointers can carry a negative errno in the pointer itself: ERR_PTR(-12)
// reads "error -12", while any other value, null included, gets the caller's text.
std::string error_or(uint64_t p, const std::string& otherwise) {
    const void* v = reinterpret_cast<const void*>(p);
    return IS_ERR(v) ? "error " + std::to_string(PTR_ERR(v)) : otherwise;
}

// The label is built from the table indices, not from the cache's own name: entry [0][7] reads
// kmalloc-128 and entry [1][7] reads kmalloc-1-128. A pointer that is not in the table gets its
// journal name instead.
std::string cache_name(uint64_t s) {
    for (int t = 0; t < KMALLOC_TYPES; ++t)
        for (int i = 0; i <= KMALLOC_SHIFT_HIGH; ++i)
            if (kmalloc_caches[t][i] == reinterpret_cast<const kmem_cache*>(s))
                return "kmalloc-" + std::string(t ? std::to_string(t) + "-" : "") + std::to_string(1u << i);
    return named(s);
}

// device_create's name: its format with the arguments after it, in x5-x7.
std::string device_name(const call& c) {
    char name[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Unused trailing arguments are ignored by snprintf, so passing three registers suits formats
    // with up to three integer conversions; a fourth would read an argument that was not passed.
    // Names longer than 63 characters are cut.
    std::snprintf(name, sizeof name, text(c.x[4]), c.x[5], c.x[6], c.x[7]);
#pragma GCC diagnostic pop
    return name;
}

// The record functions are captureless lambdas held as plain pointers, so they take what they need
// from the call and from the journal singleton.
struct row {
    const char* name;
    bool on_return;  // shows the result: written when the call returns
    void (*record)(const call& c);
};

// This table also decides which exports are recorded: wants() accepts a name when it has a row
// here, and an export without a row writes no line.
const row rows[] = {
    {.name = "__const_udelay", .on_return = false, .record = [](const call& c) {
         // xloops = microseconds x 4295
         unsigned long xloops = c.x[0];
         // A whole number of microseconds is turned back into that number: 21475 is 5 x 4295 and
         // is recorded as 5. Any other value is recorded raw and negated, 5000 as -5000, so that
         // it cannot pass for a proper delay.
         j().line(tavro::test::ev::delay, xloops % 4295 ? -static_cast<int>(xloops) : static_cast<int>(xloops / 4295));
     }},
    {.name = "mutex_init_generic", .on_return = false, .record = [](const call& c) { j().call("mutex_init_generic " + named(c.x[0])); }},
    {.name = "mutex_lock", .on_return = false, .record = [](const call& c) { j().call("mutex_lock " + named(c.x[0])); }},
    {.name = "mutex_unlock", .on_return = false, .record = [](const call& c) { j().call("mutex_unlock " + named(c.x[0])); }},
    {.name = "__kmalloc_cache_noprof", .on_return = true, .record = [](const call& c) {
         // The name must be given before the line is built, or the result would print as objN
         // instead of allocN. The size from x2 lets later pointers into the block print as
         // offsets.
         if (c.result) j().name_allocation(reinterpret_cast<const void*>(c.result), c.x[2]);
         j().call("__kmalloc_cache_noprof " + cache_name(c.x[0]) + " " + hex(gfp(c.x[1])) + " " + num(static_cast<int64_t>(c.x[2])) +
                  " = " + named(c.result));
     }},
    {.name = "kfree", .on_return = false, .record = [](const call& c) { j().call("kfree " + named(c.x[0])); }},
    {.name = "idr_preload", .on_return = false, .record = [](const call& c) { j().call("idr_preload " + hex(gfp(c.x[0]))); }},
    {.name = "idr_alloc", .on_return = true, .record = [](const call& c) {
         j().call("idr_alloc " + named(c.x[0]) + " " + named(c.x[1]) + " " + num(as_int(c.x[2])) + " " + num(as_int(c.x[3])) +
                  " " + hex(gfp(c.x[4])) + " = " + num(as_int(c.result)));
     }},
    {.name = "idr_remove", .on_return = false, .record = [](const call& c) {
         j().call("idr_remove " + named(c.x[0]) + " " + std::to_string(c.x[1]));
     }},
    {.name = "_raw_spin_lock_irq", .on_return = false, .record = [](const call& c) { j().call("_raw_spin_lock_irq " + named(c.x[0])); }},
    {.name = "_raw_spin_unlock_irq", .on_return = false, .record = [](const call& c) { j().call("_raw_spin_unlock_irq " + named(c.x[0])); }},
    {.name = "preempt_schedule", .on_return = false, .record = [](const call&) { j().call("preempt_schedule"); }},
    {.name = "sized_strscpy", .on_return = false, .record = [](const call& c) {
         j().call("sized_strscpy " + named(c.x[0]) + " \"" + text(c.x[1]) + "\" " + std::to_string(c.x[2]));
     }},
    {.name = "class_create", .on_return = true, .record = [](const call& c) {
         // Naming the class first makes this line and later ones that receive the pointer print
         // class: and its name. An error pointer gets no class name.
         if (!IS_ERR(reinterpret_cast<const void*>(c.result)))
             j().name(reinterpret_cast<const void*>(c.result), std::string("class:") + text(c.x[0]));
         j().call(std::string("class_create \"") + text(c.x[0]) + "\" = " + error_or(c.result, named(c.result)));
     }},
    {.name = "class_destroy", .on_return = false, .record = [](const call& c) { j().call("class_destroy " + named(c.x[0])); }},
    {.name = "device_create", .on_return = true, .record = [](const call& c) {
         // Both the raw format and the expanded name go into the line, so a change in either
         // shows. A format of "x%d" with 0 in x5 names the device dev:x0.
         std::string name = device_name(c);
         if (!IS_ERR(reinterpret_cast<const void*>(c.result))) j().name(reinterpret_cast<const void*>(c.result), "dev:" + name);
         j().call("device_create " + named(c.x[0]) + " " + named(c.x[1]) + " " + std::to_string(static_cast<uint32_t>(c.x[2])) +
                  " " + named(c.x[3]) + " \"" + text(c.x[4]) + "\" \"" + name + "\" = " + error_or(c.result, named(c.result)));
     }},
    {.name = "device_unregister", .on_return = false, .record = [](const call& c) { j().call("device_unregister " + named(c.x[0])); }},
};

const row* row_of(std::string_view name) {
    for (const row& r : rows)
        if (name == r.name) return &r;
    return nullptr;
}

struct c2port_recorder final : tavro::host::calls::recorder {
    bool wants(std::string_view name) override { return row_of(name) != nullptr; }
    void enter(call& c) override {
        // Rows that show a result are left to leave(), where c.result is filled in, so a call
        // gives one line and not two.
        if (const row* r = row_of(c.name); r && !r->on_return) r->record(c);
    }
    void leave(const call& c) override {
        if (const row* r = row_of(c.name); r && r->on_return) r->record(c);
    }
    void log(const tavro::host::log_line& l, unsigned) override { j().log(l.level, l.text); }
} recorder;

// The core binds through the recorder from the program's start.
struct installer {
    // The recorder object is defined earlier in this file, so it is already constructed when this
    // static constructor hands out its address.
    installer() { tavro::host::calls::install(&recorder); }
} installed;

}  // namespace
