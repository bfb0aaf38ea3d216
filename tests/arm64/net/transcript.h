#pragma once
// Boundary transcripts for the network-driver tests: the host's record of
// port accesses and host calls rendered one line per event, with the log
// lines and busy-waits placed between them, and an expected script written
// the same way. Port lines read "w 0:IMR 0x3f @LM": direction, page and
// register, value, then the caller's state (L spinlock held, M interrupts
// masked, D an interrupt line disabled, H in the interrupt handler, - none).
#include <cstdint>
#include <string>
#include <vector>

namespace tavro::test {

struct script {
    std::vector<std::string> lines;
    std::string state = "-";

    script& at(const std::string& s) {
        state = s;
        return *this;
    }
    script& w(const std::string& reg, unsigned value);
    script& r(const std::string& reg, unsigned value);
    script& call(const std::string& text);
    script& msg(int level, const std::string& text);
    // A debug-site line of the device: debug level, the device's name first.
    script& dbg(const std::string& text) { return msg(7, "eth0: " + text); }
    script& wait_us(uint64_t us);
};

// Records from now on: the chip's register page is `page`, ports from `base`.
class transcript_recorder {
public:
    void start(unsigned long base, unsigned page);
    std::vector<std::string> lines() const;
    void stop();

private:
    unsigned long base_ = 0;
    unsigned page_ = 0;
    size_t log_base_ = 0;
    uint64_t clock_base_ = 0;
};

// The members of a statistics record (net_device_stats or its 64-bit form)
// that differ from `untouched`, as "name=value" in record order.
std::string changed_stats(const uint64_t* fields, size_t count, uint64_t untouched = 0);
template <typename T>
std::string changed_stats(const T& record, uint64_t untouched = 0) {
    static_assert(sizeof(T) % 8 == 0);
    uint64_t f[sizeof(T) / 8];
    __builtin_memcpy(f, &record, sizeof(T));
    return changed_stats(f, sizeof(T) / 8, untouched);
}

// Both lists side by side, mismatching lines marked.
std::string side_by_side(const std::vector<std::string>& expected, const std::vector<std::string>& actual);

}  // namespace tavro::test
