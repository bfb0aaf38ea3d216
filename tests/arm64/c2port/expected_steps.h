#pragma once
// Expected transcripts of the C2 port core, built step by step as the
// protocol and the programming sequences run: a strobe, an address
// or data transfer with its wait field, the input-busy and output-ready polls,
// and each attribute operation made of them. What the target answers (wait
// misses, status bytes, flash bytes) comes from the target's knobs and its
// status model, so a table row only names the knobs and the operation.
#include <string>
#include <vector>

#include "tests/arm64/c2port/sim/c2target.h"
#include "tests/arm64/c2port/sim/transcript.h"

namespace tavro::test {

class c2_expect {
public:
    // `port`: the journal's name of the port record; `dev`: the log prefix.
    c2_expect(const c2_target& target, std::string port, std::string dev, std::string name);

    std::vector<event> events;
    bool access_bit = false, flash_bit = false;  // the port's flags before the operation

    // Boundary records.
    void line(ev kind, int value, bool masked = false);
    void call(std::string text);
    void log(int level, const std::string& text);
    void lock();
    void unlock();

    // Protocol steps; the bool results tell whether the target acknowledged.
    void strobe();
    void write_ar(uint8_t a);
    void read_ar(uint8_t v);
    bool write_dr(uint8_t d, unsigned misses);
    bool read_dr(uint8_t v, unsigned misses);
    bool fpdat_write(uint8_t d, c2_step step, bool answers);
    bool fpdat_read(uint8_t v, c2_step step);
    bool poll_in_busy();
    bool poll_out_ready();
    int command_start(uint8_t command);  // 0, -EIO or -EBUSY
    int block_setup(uint8_t command, long offset, unsigned n);

    // Attribute operations: each returns the result the operation must give.
    long reset(long len);
    long access(int on, long len);
    long flash_access(int on, long len);
    long erase(long len);
    long show_id(uint8_t reg);  // the shown value or the error
    long read(long offset, unsigned n);
    long write(long offset, const std::string& bytes);

private:
    c2_behaviour behaviour(c2_step s) const { return target_.behaviour(s); }
    const c2_target& target_;
    std::vector<uint8_t> flash_;
    c2_status_model status_;
    std::string port_, dev_, name_;
};

}  // namespace tavro::test
