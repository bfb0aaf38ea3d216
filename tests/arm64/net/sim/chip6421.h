#pragma once
// Register-level simulation of a 6421 controller and its card memory, mapped
// into the host stand-in's port space: the command register and both
// register pages, clear-on-read tally counters, the receive ring written as
// the chip writes it, remote DMA through the data port, transmit start and
// completion, the interrupt line (masked status) and a knob for each failure
// the library handles.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavro::test {

class chip6421 {
public:
    static constexpr unsigned long PORTS = 0x20;
    static constexpr unsigned long DATA_PORT = 0x10;
    static constexpr unsigned long RESET_PORT = 0x1f;

    explicit chip6421(unsigned long base);
    ~chip6421();
    chip6421(const chip6421&) = delete;
    chip6421& operator=(const chip6421&) = delete;

    uint8_t read(unsigned long offset);
    void write(unsigned long offset, uint8_t value);

    // A frame arriving from the wire: stored at the current page with its
    // header unless the receiver is stopped or monitoring (a missed frame) or
    // the ring has no room (overrun). Returns true when stored.
    bool receive(const std::vector<uint8_t>& frame, uint8_t status = 0);
    // Writes a ring entry exactly as given (for inconsistent headers).
    void write_entry(uint8_t page, uint8_t status, uint8_t next, uint16_t count,
                     const std::vector<uint8_t>& payload = {});
    // Ends the running transmission with this transmit status: interrupt
    // status 0x02 when it went out (0x01), else 0x08.
    bool complete_tx(uint8_t tsr);
    // A transmit error that does not end the transmission (carrier lost,
    // heartbeat, late collision): transmit status and interrupt status 0x08.
    void report_tx_error(uint8_t tsr);
    // Receive errors counted by the tally counters (0 alignment, 1 CRC,
    // 2 missed); a counter that reaches `counter_alarm` raises status 0x20,
    // and one that passes 0xff wraps and loses the counts.
    void count_error(unsigned counter, unsigned n = 1);

    bool irq_asserted() const { return (isr & imr) != 0; }
    bool started() const { return (cr & 0x03) == 0x02; }
    bool transmitting() const { return txing; }

    // Registers and card memory (public for the tests' checks).
    uint8_t cr = 0x21, isr = 0, imr = 0, rcr = 0, tcr = 0, dcr = 0;
    uint8_t pstart = 0, pstop = 0, bnry = 0, curr = 0, tpsr = 0, tsr = 0;
    uint16_t tbcr = 0, rsar = 0, rbcr = 0;
    std::array<uint8_t, 6> par{};
    std::array<uint8_t, 8> mar{};
    std::array<uint8_t, 3> tally{};  // alignment, CRC, missed
    std::array<uint8_t, 65536> mem{};
    std::vector<std::vector<uint8_t>> sent;  // frames the transmitter put on the wire
    std::vector<std::string> warnings;       // what the chip would have lost
    unsigned resets = 0;

    // What a stop command does to a transmission in progress: it is cut
    // short (neither finished nor failed, nothing on the wire), or it ends
    // during the stop as sent (status 0x02) or as aborted (status 0x08).
    enum class stop_effect { interrupts, finishes, fails };
    stop_effect tx_at_stop = stop_effect::interrupts;
    uint8_t counter_alarm = 0x80;  // tally value that raises status 0x20

    // Faults.
    bool removed = false;           // every read gives 0xff, writes are lost
    uint8_t par_readback_xor = 0;   // address bytes do not read back ...
    uint8_t par_readback_bytes = 0x3f;  // ... for these byte positions (bit i: byte i)
    bool stuck_tx = false;          // the transmitter never finishes, not even at a stop
    uint8_t stuck_isr = 0;          // event sources that raise their status again at once

private:
    void command(uint8_t v);
    uint8_t page() const { return cr >> 6; }
    unsigned long base_;
    bool txing = false;
    bool dma_write = false;
    unsigned dma_pos = 0;  // bytes of the remote transfer done
};

}  // namespace tavro::test
