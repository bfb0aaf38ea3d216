#pragma once
// The transcript of the clock library's and platform bus's host calls: what
// a module calls (and the host functions a module names as its own probe or
// remove), in order, with every argument as the host knows it, the result and
// the nesting (a probe's calls run inside the driver registration). Kernel log
// lines are interleaved where they were printed. Host code calling the same
// functions directly is not recorded. Recorded through host/calls: modules
// loaded after reset_host_calls() are seen.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro::host::clk {

struct call_value {
    std::string text;    // "null", "15", "\"mediatek,mt8192-fhctl\"", "clk_data", "dev", "clk:top_mfg", "error -16"
    std::string device;  // with "pdev", "dev" and "node": the platform device's name
    std::string module;  // a pointer into a loaded module: the module, the section index and the offset
    unsigned section = 0;
    uint64_t offset = 0;
    uintptr_t address = 0;  // a pointer's value
};

struct host_call {
    std::string call;  // the exported name, or "log" for a kernel log line
    std::vector<call_value> args;  // a log line: its level and its text
    std::optional<call_value> result;  // unset for functions that return nothing
    unsigned depth = 0;
};

// Flushes the log lines printed since the last call into the transcript first.
const std::vector<host_call>& host_calls();
// Clears the transcript and records the calls of modules loaded from now on.
void reset_host_calls();

call_value describe_pointer(const void* p);

}  // namespace tavro::host::clk
