/*
 * Renders the host's boundary trace as text and builds expected text in the same form, so a test
 * can compare two lists of strings. The script methods append to `lines`, stamping port and call
 * lines with the current `state`. The recorder notes in start() where the log, the clock and the
 * register page stand, and lines() replays the trace from those marks on local copies. Both sides
 * rely on the same prefixes and number format, so a change to one must be made to the other.
 */
#include "tests/arm64/net/transcript.h"

#include <algorithm>
#include <cstdio>

#include "host/log.h"
#include "host/net/chipio.h"
#include "host/services.h"

namespace tavro::test {

namespace {
std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof(b), "0x%02x", v & 0xffu);
    return b;
}

// Register names as the 6421 pages them (offset 0 is the command register
// on every page).
std::string reg_name(unsigned page, bool write, unsigned long off) {
    static const char* const p0w[16] = {"CMD", "PSTART", "PSTOP", "BNRY", "TPSR", "TBCR0", "TBCR1", "ISR",
                                        "RSAR0", "RSAR1", "RBCR0", "RBCR1", "RCR", "TCR", "DCR", "IMR"};
    // Page 0 needs a table per direction because one offset is two registers there: offset 4 is
    // TPSR when written and TSR when read.
    static const char* const p0r[16] = {"CMD", "CLDA0", "CLDA1", "BNRY", "TSR", "NCR", "FIFO", "ISR",
                                        "CRDA0", "CRDA1", "R0A", "R0B", "RSR", "CNTR0", "CNTR1", "CNTR2"};
    static const char* const p1[16] = {"CMD", "PAR0", "PAR1", "PAR2", "PAR3", "PAR4", "PAR5", "CURR",
                                       "MAR0", "MAR1", "MAR2", "MAR3", "MAR4", "MAR5", "MAR6", "MAR7"};
    if (off == 0) return "CMD";
    // A port below `base_` also ends up here, since the unsigned subtraction in lines() wraps to a
    // huge offset.
    if (off >= 16) return "port+" + hex2(static_cast<unsigned>(off));
    if (page == 0) return std::string("0:") + (write ? p0w : p0r)[off];
    if (page == 1) return std::string("1:") + p1[off];
    return std::to_string(page) + ":" + hex2(static_cast<unsigned>(off));
}

// Letters come in the fixed order L, M, D, H, with a count only above one: one spinlock and
// interrupts masked twice give "LM2". Expected scripts must use the same order.
std::string state_of(const host::net::boundary_event& e) {
    std::string s;
    auto flag = [&s](char c, long n) {
        if (n) s += c;
        if (n > 1) s += std::to_string(n);
    };
    flag('L', e.spinlocks);
    flag('M', e.irqs_masked);
    flag('D', e.lines_disabled);
    flag('H', e.hard_irq);
    return s.empty() ? "-" : s;
}
}  // namespace

// `state` is copied into the line now, so a later at() affects only the lines added after it.
script& script::w(const std::string& reg, unsigned value) {
    lines.push_back("w " + reg + " " + hex2(value) + " @" + state);
    return *this;
}
script& script::r(const std::string& reg, unsigned value) {
    lines.push_back("r " + reg + " " + hex2(value) + " @" + state);
    return *this;
}
script& script::call(const std::string& text) {
    lines.push_back(text + " @" + state);
    return *this;
}
script& script::msg(int level, const std::string& text) {
    lines.push_back("msg" + std::to_string(level) + " " + text);
    return *this;
}
script& script::wait_us(uint64_t us) {
    lines.push_back("wait " + std::to_string(us) + "us");
    return *this;
}

void transcript_recorder::start(unsigned long base, unsigned page) {
    base_ = base;
    page_ = page;
    log_base_ = host::log_lines().size();
    clock_base_ = host::virtual_clock_ns();
    host::net::trace_boundary(true);
}

void transcript_recorder::stop() { host::net::trace_boundary(false); }

std::vector<std::string> transcript_recorder::lines() const {
    std::vector<std::string> out;
    const auto& log = host::log_lines();
    size_t log_at = log_base_;
    uint64_t clock = clock_base_;
    unsigned page = page_;
    // Messages up to the event's mark come first, then the whole clock advance as one line: 5000
    // to 12000 ns gives "wait 7us". A script must therefore sum the waits between two events and
    // put them after the messages.
    auto between = [&](size_t mark, uint64_t ns) {
        for (; log_at < mark && log_at < log.size(); ++log_at)
            out.push_back("msg" + std::to_string(log[log_at].level) + " " + log[log_at].text);
        if (ns > clock) {
            out.push_back("wait " + std::to_string((ns - clock) / 1000) + "us");
            clock = ns;
        }
    };
    for (const auto& e : host::net::boundary_trace()) {
        between(e.log_mark, e.clock_ns);
        if (e.kind == host::net::boundary_event::call) {
            out.push_back(e.text + " @" + state_of(e));
            continue;
        }
        bool write = e.kind == host::net::boundary_event::port_write;
        unsigned long off = e.port - base_;
        out.push_back(std::string(write ? "w " : "r ") + reg_name(page, write, off) + " " + hex2(e.value) + " @" +
                      state_of(e));
        // The top two bits of a command write select the page for the lines that follow: 0x61
        // gives page 1, 0x21 page 0.
        if (write && off == 0) page = e.value >> 6;
    }
    between(log.size(), host::virtual_clock_ns());
    return out;
}

// Fields are matched to names by position, and those past the last name are ignored. A non-zero
// `untouched` lets a field written to zero show up.
std::string changed_stats(const uint64_t* fields, size_t count, uint64_t untouched) {
    static const char* const names[] = {
        "rx_packets", "tx_packets", "rx_bytes", "tx_bytes", "rx_errors", "tx_errors", "rx_dropped",
        "tx_dropped", "multicast", "collisions", "rx_length_errors", "rx_over_errors", "rx_crc_errors",
        "rx_frame_errors", "rx_fifo_errors", "rx_missed_errors", "tx_aborted_errors", "tx_carrier_errors",
        "tx_fifo_errors", "tx_heartbeat_errors", "tx_window_errors", "rx_compressed", "tx_compressed",
        "rx_nohandler", "rx_otherhost_dropped"};
    std::string s;
    for (size_t i = 0; i < count && i < sizeof(names) / sizeof(names[0]); ++i)
        if (fields[i] != untouched) {
            if (!s.empty()) s += ' ';
            s.append(names[i]).append("=").append(std::to_string(fields[i]));
        }
    return s;
}

std::string side_by_side(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    // Starting at 8, the length of "expected", keeps `width - 8` from wrapping when the lines are
    // shorter.
    size_t width = 8;
    for (auto& l : expected) width = std::max(width, l.size());
    std::string s = "\n   " + std::string("expected") + std::string(width - 8, ' ') + " | actual\n";
    for (size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const std::string a = i < expected.size() ? expected[i] : "";
        const std::string b = i < actual.size() ? actual[i] : "";
        s += (a == b ? "   " : "!! ") + a + std::string(width - a.size(), ' ') + " | " + b + "\n";
    }
    return s;
}

}  // namespace tavro::test
