#pragma once
// Debug-site helpers for module tests: turn a site on by its format with a
// given flags byte, and reduce the log to what the site printed, in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/loader.h"
#include "host/log.h"

namespace tavro::test {

// Enables the site whose record holds `format`, with `flags` as its flags byte.
inline void enable_site(host::loaded_module& m, const std::string& format, uint8_t flags) {
    for (size_t i = 0; i < m.sites.size(); ++i)
        if (format == m.sites[i].record->format) {
            ASSERT_EQ(host::set_debug_site(m, i, true, flags), 0);
            return;
        }
    FAIL() << "no debug site " << format;
}

// The log reduced to the site's output: "message" for each line holding
// `message`, "stack dump" for each dump header, then "from <module>" for the
// frame that follows it when it lies in a loaded module, else "from the host".
inline std::vector<std::string> site_trace(const std::string& message) {
    std::vector<std::string> trace;
    bool frame_next = false;
    for (const auto& l : host::log_lines()) {
        if (frame_next) {
            frame_next = false;
            size_t plus = l.text.find('+');
            trace.push_back(plus == std::string::npos ? "from the host" : "from " + l.text.substr(1, plus - 1));
        } else if (l.text == "dump_stack: Call trace:") {
            trace.push_back("stack dump");
            frame_next = true;
        } else if (l.text.find(message) != std::string::npos) {
            trace.push_back("message");
        }
    }
    return trace;
}

// Expected traces of one enabled site, by its flags byte.
struct site_flags_case {
    const char* name;
    uint8_t flags;
    bool stack;
};
inline void PrintTo(const site_flags_case& c, std::ostream* os) { *os << c.name; }
inline const std::vector<site_flags_case> SITE_FLAGS_CASES = {
    {.name = "print_only_0x01", .flags = 0x01, .stack = false},
    {.name = "print_and_stack_0x41", .flags = 0x41, .stack = true},
};
inline std::vector<std::string> expected_trace(const site_flags_case& c, const std::string& module) {
    if (!c.stack) return {"message"};
    return {"message", "stack dump", "from " + module};
}

}  // namespace tavro::test
