#pragma once
// A simulated C2 target: decodes the bit-level protocol from the clock and
// data lines as a client drives them (start, instruction, length, data, wait
// and stop fields, the reset pulse), answers address and data reads, and runs
// the flash programming interface over a flash array. It also checks the
// line discipline: IRQ and FIQ masked from each falling to rising clock edge,
// low phases of at least 1 us, data driven only while the host owns the line,
// no byte sent while the target is busy, no read before output is ready.
//
// Timing is counted in address (status) reads: after the target takes a byte
// of the flash data register it shows input busy for `busy_reads` status
// reads; of the reads after that, the first `ready_reads` show its answer
// (if the byte has one) not yet ready. A data byte of a block read comes out
// `ready_reads` status reads after the previous data read. Every knob can be
// set per step of the programming sequence. Test-only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavro::test {

// One data-register transfer of the programming sequences.
struct c2_step {
    enum kind_t : uint8_t { fpctl, id, command, param, arm, status, data } kind;
    unsigned index = 0;  // fpctl 0-1; param and arm 0-2; status 0 command, 1 block, 2 final; data byte k
    auto operator<=>(const c2_step&) const = default;
};

struct c2_behaviour {
    unsigned ack_misses = 0;   // wait-field strobes answered low first; 20 or more: never acknowledged
    bool carry_out = true;     // an unacknowledged write is still taken
    std::optional<uint8_t> answer;  // status answered in place of the normal one (command, param 2)
    unsigned busy_reads = 1;
    unsigned ready_reads = 0;
};

struct c2_knob {  // per-step changes to the defaults
    std::optional<unsigned> ack_misses;
    std::optional<bool> carry_out;
    std::optional<uint8_t> answer;
    std::optional<unsigned> busy_reads;
    std::optional<unsigned> ready_reads;
};

// The address-register status as the target shows it; used by the target and
// by tests that spell out what a host must see.
struct c2_status_model {
    unsigned busy_left = 0, ready_left = 0;
    bool pending = false;
    void take(unsigned busy, unsigned ready, bool answers);  // a byte taken
    void produce(unsigned ready);  // a read data byte on its way out
    uint8_t read();                // one status read: 0x02 busy, 0x01 output ready
};

class c2_target {
public:
    explicit c2_target(size_t flash_size, uint8_t dev_id = 0x16, uint8_t rev_id = 0x02);

    // Line inputs from the client.
    void clock(int level);
    void direction(int dir);  // 0: host drives C2D; 1: released
    void data(int level);
    int data_level() const;

    // Knobs.
    c2_behaviour defaults;
    std::map<c2_step, c2_knob> knobs;
    c2_behaviour behaviour(c2_step s) const;
    uint8_t dev_id, rev_id;

    // What the target holds and saw.
    std::vector<uint8_t> flash;
    bool programming = false;
    unsigned resets = 0, erases = 0;
    std::vector<uint16_t> block_addresses;  // address of each block command
    std::vector<std::string> violations;

private:
    enum class field { idle, ins, len, data_in, wait, data_out, stop };
    enum class cmd { none, erase, block_params, read_data, write_data };
    void strobe();
    void finish_instruction();
    void start_wait();
    void end_wait(bool acked);
    c2_step write_step() const;
    c2_step read_step() const;
    void data_write(uint8_t v);
    uint8_t data_read();
    void fpdat_byte(uint8_t v);
    void reset_state();

    int ck_ = 1, dir_ = 1, line_ = 0, out_ = 0;
    uint64_t low_since_ = 0;
    field f_ = field::idle;
    unsigned ins_ = 0, bits_ = 0, value_ = 0, waits_ = 0;
    c2_behaviour wait_for_{};
    uint8_t out_value_ = 0;
    uint8_t addr_ = 0;
    unsigned fpctl_step_ = 0;
    c2_status_model status_;
    uint8_t answer_ = 0;
    c2_step answer_step_{c2_step::status, 0};
    cmd cmd_ = cmd::none;
    uint8_t command_ = 0;
    unsigned param_ = 0, byte_ = 0;
    uint8_t params_[3] = {};
    unsigned block_addr_ = 0, remaining_ = 0;
};

}  // namespace tavro::test
