#pragma once
// The transcript of host calls that go through the export table: what a
// module calls (and the host functions a module names as its own probe or
// remove), in order, with every argument as the host knows it, the result and
// the nesting (a probe's calls run inside the driver registration). Kernel log
// lines are interleaved where they were printed. Host code calling the same
// functions directly is not recorded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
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
void reset_host_calls();

call_value describe_pointer(const void* p);
size_t begin_call(const char* name, std::vector<call_value> args);
void end_call(size_t slot, std::optional<call_value> result, const void* raw = nullptr);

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
            if (u < 0x100) return {.text = std::to_string(u)};
            char buf[24];
            std::snprintf(buf, sizeof buf, "0x%llx", u);
            return {.text = buf};
        }
    }
}

template <size_t N>
struct call_name {
    char text[N];
    constexpr call_name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <call_name Name, auto Impl, typename Fn = decltype(Impl)>
struct recorded;

// The function the export table hands out in place of `Impl`.
template <call_name Name, auto Impl, typename R, typename... A>
struct recorded<Name, Impl, R (*)(A...)> {
    static R call(A... a) {
        size_t slot = begin_call(Name.text, {describe(a)...});
        if constexpr (std::is_void_v<R>) {
            Impl(a...);
            end_call(slot, std::nullopt);
        } else {
            R r = Impl(a...);
            if constexpr (std::is_pointer_v<R>)
                end_call(slot, describe(r), reinterpret_cast<const void*>(r));
            else
                end_call(slot, describe(r));
            return r;
        }
    }
};

}  // namespace tavro::host::clk

// An export row whose calls are recorded; `fn` is the host function behind `name`.
#define TAVRO_RECORDED_EXPORT(export_name, fn)                                                                  \
    {.name = export_name,                                                                                      \
     .address = reinterpret_cast<const void*>(&::tavro::host::clk::recorded<export_name, &fn>::call), .flags = 0}
