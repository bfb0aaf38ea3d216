#pragma once
// The record of what the C2 port core does at its boundary, in order: every
// line callback of the client (with the value read back by c2d_get), every
// busy-wait asked for, every host call with its arguments and every log line
// with its level. Each event carries the IRQ/FIQ mask state at that moment.
// Host calls are seen through recording stubs the core binds to
// (host_calls.cpp). Test-only.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavro::test {

enum class ev : uint8_t { ck, dir, set, get, access, delay, call, log };

struct event {
    ev kind;
    uint8_t mask;   // DAIF I and F bits: 0 none, 3 both
    int32_t value;  // line level, delay in microseconds or log level
    std::string text;  // host call with its arguments, or log text
    bool operator==(const event&) const = default;
};

std::string to_string(const event& e);

class journal {
public:
    static journal& get();
    void start();  // clears the record and begins recording
    std::vector<event> stop();
    bool recording() const { return on_; }

    void line(ev kind, int value);
    void call(std::string text);
    void log(int level, std::string text);
    // Symbolic names of pointers in host-call arguments: an allocation and
    // offsets into it, class devices by name, anything else by first sight.
    std::string name_of(const void* p);
    void name_allocation(const void* p, size_t size);
    void name(const void* p, std::string n);
    void forget(const void* p);
    void reset();  // forgets the names too

private:
    void drain_log();
    bool on_ = false;
    std::vector<event> events_;
    struct named {
        const void* p;
        size_t size;
        std::string name;
    };
    std::vector<named> names_;
    unsigned allocations_ = 0, others_ = 0;
};

// Compares two records whole; on a difference shows where, with context.
::testing::AssertionResult same_transcript(const std::vector<event>& expected, const std::vector<event>& actual);

}  // namespace tavro::test
