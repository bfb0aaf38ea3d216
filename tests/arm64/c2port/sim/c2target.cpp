/*
 * Rebuilds protocol fields from clock edges and acts on the transfers they form. clock() sorts
 * each low pulse into reset or strobe; strobe() moves f_ from field to field, and end_wait() hands
 * data transfers to data_write() or data_read(). Bytes for the flash data register reach
 * fpdat_byte(), where cmd_ holds the place in the command sequence. status_ and answer_ link the
 * two sides: a taken byte sets the status, address reads count it down, and a data read collects
 * the answer. Broken rules go into violations instead of stopping the run.
 */
#include "tests/arm64/c2port/sim/c2target.h"

#include <algorithm>

#include "host/el1.h"
#include "host/services.h"

namespace tavro::test {

namespace {
constexpr unsigned INS_DATA_READ = 0, INS_DATA_WRITE = 1, INS_ADDR_READ = 2, INS_ADDR_WRITE = 3;
constexpr uint8_t FPCTL = 0x02, FPDAT = 0xb4, DEVICEID = 0x00, REVID = 0x01;
constexpr uint8_t OK = 0x0d, REFUSED = 0x00;
constexpr unsigned HOST_WAIT_LIMIT = 20;  // a host gives up a wait field after this many strobes
// Bits 7 and 6 of DAIF mask IRQ and FIQ; both must be set.
bool masked() { return (host::el1_daif() & 0xc0) == 0xc0; }
}  // namespace

void c2_status_model::take(unsigned busy, unsigned ready, bool answers) {
    busy_left = busy;
    ready_left = ready;
    pending = answers;
}

void c2_status_model::produce(unsigned ready) { take(0, ready, true); }

// Each read uses up a count, busy before not-ready: after take(1, 2, true) the reads give 0x02,
// 0x00, 0x00, then 0x01 until pending is cleared. With no answer pending, output ready does not
// show.
uint8_t c2_status_model::read() {
    if (busy_left) {
        --busy_left;
        return 0x02;
    }
    if (!pending) return 0x00;
    if (ready_left) {
        --ready_left;
        return 0x00;
    }
    return 0x01;
}

c2_target::c2_target(size_t flash_size, uint8_t dev, uint8_t rev) : dev_id(dev), rev_id(rev), flash(flash_size, 0xff) {}

c2_behaviour c2_target::behaviour(c2_step s) const {
    c2_behaviour b = defaults;
    auto it = knobs.find(s);
    if (it == knobs.end()) return b;
    const c2_knob& k = it->second;
    if (k.ack_misses) b.ack_misses = *k.ack_misses;
    if (k.carry_out) b.carry_out = *k.carry_out;
    if (k.answer) b.answer = k.answer;
    if (k.busy_reads) b.busy_reads = *k.busy_reads;
    if (k.ready_reads) b.ready_reads = *k.ready_reads;
    return b;
}

int c2_target::data_level() const { return out_; }
void c2_target::direction(int dir) { dir_ = dir; }
void c2_target::data(int level) {
    if (dir_ != 0) violations.push_back("C2D set while the line is released");
    line_ = level;
}

// addr_, the flash contents and the counters survive a reset.
void c2_target::reset_state() {
    programming = false;
    f_ = field::idle;
    cmd_ = cmd::none;
    status_ = {};
    fpctl_step_ = 0;
    out_ = 0;
}

void c2_target::clock(int level) {
    uint64_t now = host::virtual_clock_ns();
    if (ck_ == 1 && level == 0) {
        low_since_ = now;
        if (!masked()) violations.push_back("falling clock edge with interrupts unmasked");
    } else if (ck_ == 0 && level == 1) {
        uint64_t low = now - low_since_;
        if (!masked()) violations.push_back("rising clock edge with interrupts unmasked");
        // Stored before the early returns below, or the next falling edge would be missed.
        ck_ = level;
        // A reset pulse must not reach strobe(), which would open a start field.
        if (low >= 20000) {  // a clock held low for 20 us resets the target
            ++resets;
            reset_state();
            return;
        }
        if (low < 1000) violations.push_back("clock low for less than 1 us");
        strobe();
        return;
    }
    ck_ = level;
}

void c2_target::strobe() {
    int bit = line_ & 1;
    switch (f_) {
    case field::idle:  // start field
        f_ = field::ins;
        ins_ = bits_ = 0;
        out_ = 0;
        return;
    case field::ins:
        if (dir_ != 0) violations.push_back("instruction bit while the host does not drive C2D");
        // The first bit is the low one: 0 then 1 makes 2, an address read.
        ins_ |= bit << bits_;
        if (++bits_ == 2) finish_instruction();
        return;
    case field::len:
        if (dir_ != 0) violations.push_back("length bit while the host does not drive C2D");
        if (bit) violations.push_back("length field other than one byte");
        if (++bits_ == 2) {
            bits_ = value_ = 0;
            if (ins_ == INS_DATA_WRITE) f_ = field::data_in;
            else start_wait();
        }
        return;
    case field::data_in:
        if (dir_ != 0) violations.push_back("data bit while the host does not drive C2D");
        value_ |= bit << bits_;
        if (++bits_ < 8) return;
        // Address writes have no wait field, so the register is latched on the eighth bit.
        if (ins_ == INS_ADDR_WRITE) {
            addr_ = static_cast<uint8_t>(value_);
            f_ = field::stop;
        } else {
            start_wait();
        }
        return;
    case field::wait:
        if (dir_ != 1) violations.push_back("wait field while the host drives C2D");
        // With 2 misses the third strobe acknowledges. With 19 the 20th still does, and with 20
        // the target gives up on that same strobe, in step with the host.
        if (++waits_ > wait_for_.ack_misses) {
            out_ = 1;
            end_wait(true);
        } else {
            out_ = 0;
            if (waits_ == HOST_WAIT_LIMIT) end_wait(false);
        }
        return;
    case field::data_out:
        if (dir_ != 1) violations.push_back("read bit while the host drives C2D");
        out_ = (out_value_ >> bits_) & 1;
        if (++bits_ == 8) f_ = field::stop;
        return;
    case field::stop:
        out_ = 0;
        f_ = field::idle;
        return;
    }
}

void c2_target::finish_instruction() {
    bits_ = value_ = 0;
    switch (ins_) {
    case INS_ADDR_WRITE: f_ = field::data_in; break;
    case INS_ADDR_READ:
        // Sampled once per address read, so all eight bits come from one status and at most one
        // count is used.
        out_value_ = status_.read();
        f_ = field::data_out;
        break;
    default: f_ = field::len; break;
    }
}

void c2_target::start_wait() {
    f_ = field::wait;
    waits_ = 0;
    wait_for_ = behaviour(ins_ == INS_DATA_WRITE ? write_step() : read_step());
}

// An acknowledged transfer goes on (a write to its stop field, a read to its
// data bits); an unacknowledged one is dropped, a write taken all the same
// when the step says so.
void c2_target::end_wait(bool acked) {
    if (ins_ == INS_DATA_WRITE) {
        if (acked || wait_for_.carry_out) data_write(static_cast<uint8_t>(value_));
        f_ = acked ? field::stop : field::idle;
        return;
    }
    if (!acked) {
        f_ = field::idle;
        return;
    }
    out_value_ = data_read();
    f_ = field::data_out;
    bits_ = 0;
}

// Names the step of the byte about to be taken, so it has to be asked before param_, byte_ or cmd_
// changes.
c2_step c2_target::write_step() const {
    if (addr_ == FPCTL) return {c2_step::fpctl, fpctl_step_};
    switch (cmd_) {
    case cmd::none: return {c2_step::command, 0};
    case cmd::erase: return {c2_step::arm, param_};
    case cmd::block_params: return {c2_step::param, param_};
    default: return {c2_step::data, byte_};
    }
}

c2_step c2_target::read_step() const {
    if (addr_ == DEVICEID || addr_ == REVID) return {c2_step::id, 0};
    return answer_step_;
}

void c2_target::data_write(uint8_t v) {
    if (addr_ == FPCTL) {
        // 0x02 then 0x01 enables programming. A wrong byte goes back to the start, so 0x02, 0x02,
        // 0x01 does not enable it.
        if (v == 0x02 && fpctl_step_ == 0) fpctl_step_ = 1;
        else if (v == 0x01 && fpctl_step_ == 1) {
            programming = true;
            fpctl_step_ = 0;
        } else {
            fpctl_step_ = 0;
        }
    } else if (addr_ == FPDAT) {
        // A byte sent while busy is dropped: the command state and status stay as they were.
        if (status_.busy_left) {
            violations.push_back("byte sent to the flash data register while input busy");
            return;
        }
        fpdat_byte(v);
    } else {
        violations.push_back("data write to register " + std::to_string(addr_));
    }
}

uint8_t c2_target::data_read() {
    if (addr_ == DEVICEID) return dev_id;
    if (addr_ == REVID) return rev_id;
    if (addr_ != FPDAT) {
        violations.push_back("data read of register " + std::to_string(addr_));
        return 0;
    }
    if (!status_.pending || status_.busy_left || status_.ready_left)
        violations.push_back("data read before output ready");
    uint8_t v = answer_;
    status_.pending = false;
    if (cmd_ != cmd::read_data) return v;
    // A block read puts out one byte after the other.
    unsigned next = answer_step_.kind == c2_step::data ? answer_step_.index + 1 : 0;
    // For a two-byte block, the status read loads byte 0, reading byte 0 loads byte 1, and reading
    // byte 1 finds next equal to remaining_ and ends the command.
    if (next == remaining_) {
        cmd_ = cmd::none;
        return v;
    }
    // The wrap matters when a knob accepts a block that runs past the end.
    answer_ = flash[(block_addr_ + next) % flash.size()];
    answer_step_ = {c2_step::data, next};
    status_.produce(behaviour(answer_step_).ready_reads);
    return v;
}

// One byte taken by the flash data register: a command, its parameters or
// block data, in the order the programming interface expects them.
void c2_target::fpdat_byte(uint8_t v) {
    const c2_behaviour b = behaviour(write_step());
    auto answer = [&](uint8_t normal, unsigned status_index) {
        answer_ = b.answer.value_or(normal);
        answer_step_ = {c2_step::status, status_index};
        status_.take(b.busy_reads, b.ready_reads, true);
    };
    auto no_answer = [&] { status_.take(b.busy_reads, b.ready_reads, false); };
    switch (cmd_) {
    case cmd::none: {
        command_ = v;
        const bool known = programming && (v == 0x03 || v == 0x06 || v == 0x07);
        answer(known ? OK : REFUSED, 0);
        // A refused command leaves cmd_ at none, so the next byte is taken as a new command. A
        // knob that answers OK to an unknown command does not start one.
        if (known && answer_ == OK) cmd_ = v == 0x03 ? cmd::erase : cmd::block_params;
        param_ = 0;
        return;
    }
    case cmd::erase: {
        static constexpr uint8_t arm[3] = {0xde, 0xad, 0xa5};
        // The erase is abandoned without an answer, so output ready does not show until a later
        // command gives one.
        if (v != arm[param_]) {
            violations.push_back("wrong erase arming byte");
            cmd_ = cmd::none;
            no_answer();
            return;
        }
        if (++param_ < 3) return no_answer();
        std::fill(flash.begin(), flash.end(), 0xff);
        ++erases;
        cmd_ = cmd::none;
        answer(OK, 2);
        return;
    }
    case cmd::block_params: {
        params_[param_] = v;
        if (++param_ < 3) return no_answer();
        // Parameters 0x12, 0x34, 0 mean 256 bytes at 0x1234.
        block_addr_ = (params_[0] << 8) | params_[1];
        remaining_ = params_[2] ? params_[2] : 256;
        block_addresses.push_back(static_cast<uint16_t>(block_addr_));
        // A knob's answer overrides the range check, and cmd_ follows the answer given, not the
        // range.
        answer(block_addr_ + remaining_ <= flash.size() ? OK : REFUSED, 1);
        cmd_ = answer_ != OK ? cmd::none : command_ == 0x06 ? cmd::read_data : cmd::write_data;
        byte_ = 0;
        return;
    }
    case cmd::write_data:
        // A cell holding 0xf0 and written with 0x3c becomes 0x30.
        flash[block_addr_ + byte_] &= v;  // flash bits only go from 1 to 0
        // The last byte alone makes a final status ready; earlier ones show just input busy.
        if (++byte_ < remaining_) return no_answer();
        cmd_ = cmd::none;
        answer(OK, 2);
        return;
    case cmd::read_data:
        // The byte is ignored, and the block read goes on where it was.
        violations.push_back("data write during a block read");
        return;
    }
}

}  // namespace tavro::test
