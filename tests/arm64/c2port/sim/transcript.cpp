/*
 * Keeps one ordered list of boundary events and turns a mismatch between two lists into readable
 * text. Log lines arrive through the recorder, so line(), call() and stop() drain them first,
 * which puts a log event ahead of the event that follows it. Events and pointer names share the
 * single journal; start() clears the events alone, reset() both.
 */
#include "tests/arm64/c2port/sim/transcript.h"

#include <algorithm>
#include <sstream>

#include "host/calls/recorder.h"
#include "host/el1.h"

namespace tavro::test {

std::string to_string(const event& e) {
    // Indexed by ev, so the order must follow the enum; the empty entry belongs to call, whose
    // text replaces it.
    static const char* const kinds[] = {"c2ck_set", "c2d_dir", "c2d_set", "c2d_get", "access", "udelay", "", "log"};
    std::string s = kinds[static_cast<int>(e.kind)];
    switch (e.kind) {
    case ev::call: s = e.text; break;
    case ev::log: s.append("<").append(std::to_string(e.value)).append("> ").append(e.text); break;
    case ev::delay: s.append(" ").append(std::to_string(e.value)).append(" us"); break;
    default: s.append(e.kind == ev::get ? " -> " : " ").append(std::to_string(e.value)); break;
    }
    if (e.mask == 3) s += "  [IRQ+FIQ masked]";
    else if (e.mask) s += "  [DAIF.IF=" + std::to_string(e.mask) + "]";
    return s;
}

journal& journal::get() {
    static journal j;
    return j;
}

void journal::start() {
    events_.clear();
    host::calls::skip_log();
    on_ = true;
}

std::vector<event> journal::stop() {
    // Drained while on_ is still true, because log() drops lines once recording is off.
    drain_log();
    on_ = false;
    return std::move(events_);
}

// Log lines reach log() through the recorder (host_calls.cpp).
void journal::drain_log() { host::calls::flush_log(); }

void journal::log(int level, std::string text) {
    if (on_) events_.push_back({ev::log, 0, level, std::move(text)});
}

void journal::line(ev kind, int value) {
    if (!on_) return;
    drain_log();
    events_.push_back({kind, static_cast<uint8_t>((host::el1_daif() >> 6) & 3), value, {}});
}

void journal::call(std::string text) {
    if (!on_) return;
    drain_log();
    events_.push_back({ev::call, static_cast<uint8_t>((host::el1_daif() >> 6) & 3), 0, std::move(text)});
}

std::string journal::name_of(const void* p) {
    if (!p) return "null";
    auto a = reinterpret_cast<uintptr_t>(p);
    for (auto& n : names_) {
        auto b = reinterpret_cast<uintptr_t>(n.p);
        if (a == b) return n.name;
        // An address 16 bytes into alloc2 becomes alloc2+16; entries of size 0 match their exact
        // address alone.
        if (n.size && a > b && a < b + n.size) return n.name + "+" + std::to_string(a - b);
    }
    names_.push_back({p, 0, "obj" + std::to_string(++others_)});
    return names_.back().name;
}

void journal::name_allocation(const void* p, size_t size) {
    // The old entry must go first: name_of() returns the first match, so a reused address would
    // keep its former name.
    forget(p);
    names_.push_back({p, size, "alloc" + std::to_string(++allocations_)});
}

void journal::name(const void* p, std::string n) {
    forget(p);
    names_.push_back({p, 0, std::move(n)});
}

void journal::forget(const void* p) {
    std::erase_if(names_, [p](const named& n) { return n.p == p; });
}

void journal::reset() {
    on_ = false;
    events_.clear();
    names_.clear();
    allocations_ = others_ = 0;
}

::testing::AssertionResult same_transcript(const std::vector<event>& expected, const std::vector<event>& actual) {
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    if (i == expected.size() && i == actual.size()) return ::testing::AssertionSuccess();
    std::ostringstream os;
    os << "transcripts differ at event " << i << " (expected " << expected.size() << " events, got "
       << actual.size() << ")\n";
    // Shows up to eight events before the difference and five after it: a difference at 10 prints
    // 2 to 15.
    size_t from = i > 8 ? i - 8 : 0;
    auto side = [&](const char* title, const std::vector<event>& v) {
        os << title << ":\n";
        for (size_t k = from; k < std::min(v.size(), i + 6); ++k)
            os << (k == i ? " >> " : "    ") << k << ": " << to_string(v[k]) << "\n";
        if (i >= v.size()) os << " >> " << i << ": (end)\n";
    };
    side("expected", expected);
    side("actual", actual);
    return ::testing::AssertionFailure() << os.str();
}

}  // namespace tavro::test
