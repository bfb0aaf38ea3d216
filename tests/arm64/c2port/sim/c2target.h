#pragma once
// A simulated C2 target: decodes the bit-level protocol from the clock and
// data lines as a client drives them (start, instruction, length, data, wait
// and stop fields, the reset pulse), answers address and data reads, and runs
// the flash programming interface over a flash array. It also checks the
// line discipline: IRQ and FIQ masked from each falling to rising clock edge,
// low phases of at least 1 us, data driven only while the host owns the line.
// Test-only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro::test {

class c2_target {
public:
    explicit c2_target(size_t flash_size, uint8_t dev_id = 0x16, uint8_t rev_id = 0x02);

    // Line inputs from the client.
    void clock(int level);
    void direction(int dir);  // 0: host drives C2D; 1: released
    void data(int level);
    int data_level() const;

    // Knobs for failure cases.
    bool ack = true;                 // false: the wait field never ends
    unsigned in_busy_reads = 1;      // address reads that show input busy after each data write
    bool in_busy_stuck = false;
    std::optional<uint8_t> status_override;  // status sent in place of 0x0D

    // What the target saw.
    std::vector<uint8_t> flash;
    bool programming = false;
    unsigned strobes = 0;
    unsigned resets = 0;
    unsigned erases = 0;
    std::vector<uint16_t> block_addresses;  // address of each block command
    std::vector<std::string> violations;

private:
    enum class field { idle, ins, len, data_in, wait, data_out, stop };
    void strobe();
    void finish_instruction();
    void address_write(uint8_t v);
    uint8_t address_read();
    void data_write(uint8_t v);
    uint8_t data_read();
    void command_byte(uint8_t v);
    void respond(uint8_t v);

    uint8_t dev_id_, rev_id_;
    int ck_ = 1, dir_ = 1, line_ = 0, out_ = 0;
    uint64_t low_since_ = 0;
    field f_ = field::idle;
    unsigned ins_ = 0, bits_ = 0, value_ = 0, waits_ = 0;
    uint8_t out_value_ = 0;
    uint8_t addr_ = 0;
    unsigned fpctl_step_ = 0;
    unsigned busy_left_ = 0;
    bool out_ready_ = false;
    uint8_t pending_ = 0;
    // Flash command machine.
    enum class cmd { none, erase, block_params, read_data, write_data };
    cmd cmd_ = cmd::none;
    uint8_t command_ = 0;
    unsigned param_ = 0;
    uint8_t params_[3] = {};
    unsigned block_addr_ = 0, remaining_ = 0;
};

}  // namespace tavro::test
