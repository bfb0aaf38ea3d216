#include "tests/arm64/c2port/sim/c2target.h"

#include "host/el1.h"
#include "host/services.h"

namespace tavro::test {

namespace {
constexpr unsigned INS_DATA_READ = 0, INS_DATA_WRITE = 1, INS_ADDR_READ = 2, INS_ADDR_WRITE = 3;
constexpr uint8_t FPCTL = 0x02, FPDAT = 0xb4, DEVICEID = 0x00, REVID = 0x01;
constexpr uint8_t OK = 0x0d;
bool masked() { return (host::el1_daif() & 0xc0) == 0xc0; }
}  // namespace

c2_target::c2_target(size_t flash_size, uint8_t dev_id, uint8_t rev_id)
    : flash(flash_size, 0xff), dev_id_(dev_id), rev_id_(rev_id) {}

int c2_target::data_level() const { return out_; }
void c2_target::direction(int dir) { dir_ = dir; }
void c2_target::data(int level) {
    if (dir_ != 0) violations.push_back("C2D set while the line is released");
    line_ = level;
}

void c2_target::clock(int level) {
    uint64_t now = host::virtual_clock_ns();
    if (ck_ == 1 && level == 0) {
        low_since_ = now;
        if (!masked()) violations.push_back("falling clock edge with interrupts unmasked");
    } else if (ck_ == 0 && level == 1) {
        uint64_t low = now - low_since_;
        if (!masked()) violations.push_back("rising clock edge with interrupts unmasked");
        if (low >= 20000) {  // a long low clock resets the target
            ++resets;
            programming = false;
            f_ = field::idle;
            cmd_ = cmd::none;
            out_ready_ = false;
            busy_left_ = 0;
            out_ = 0;
        } else {
            if (low < 1000) violations.push_back("clock low for less than 1 us");
            ck_ = level;
            strobe();
            return;
        }
    }
    ck_ = level;
}

void c2_target::strobe() {
    ++strobes;
    int bit = line_ & 1;
    switch (f_) {
    case field::idle:  // start field
        f_ = field::ins;
        ins_ = bits_ = 0;
        out_ = 0;
        return;
    case field::ins:
        if (dir_ != 0) violations.push_back("instruction bit while the host does not drive C2D");
        ins_ |= bit << bits_;
        if (++bits_ == 2) finish_instruction();
        return;
    case field::len:
        if (dir_ != 0) violations.push_back("length bit while the host does not drive C2D");
        if (bit) violations.push_back("length field other than one byte");
        if (++bits_ == 2) {
            bits_ = value_ = 0;
            if (ins_ == INS_DATA_WRITE) f_ = field::data_in;
            else { f_ = field::wait; waits_ = 0; }
        }
        return;
    case field::data_in:
        if (dir_ != 0) violations.push_back("data bit while the host does not drive C2D");
        value_ |= bit << bits_;
        if (++bits_ < 8) return;
        if (ins_ == INS_ADDR_WRITE) {
            address_write(static_cast<uint8_t>(value_));
            f_ = field::stop;
        } else {
            f_ = field::wait;
            waits_ = 0;
        }
        return;
    case field::wait:
        if (dir_ != 1) violations.push_back("wait field while the host drives C2D");
        ++waits_;
        if (!ack) {
            out_ = 0;
            if (waits_ == 20) f_ = field::idle;  // the host gives up after 20
            return;
        }
        out_ = 1;
        if (ins_ == INS_DATA_WRITE) {
            data_write(static_cast<uint8_t>(value_));
            f_ = field::stop;
        } else {
            out_value_ = data_read();
            f_ = field::data_out;
            bits_ = 0;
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
        out_value_ = address_read();
        f_ = field::data_out;
        break;
    default: f_ = field::len; break;
    }
}

void c2_target::address_write(uint8_t v) { addr_ = v; }

uint8_t c2_target::address_read() {
    bool busy = in_busy_stuck || busy_left_ > 0;
    if (busy_left_) --busy_left_;
    return static_cast<uint8_t>((busy ? 0x02 : 0) | (out_ready_ ? 0x01 : 0));
}

void c2_target::data_write(uint8_t v) {
    if (addr_ == FPCTL) {
        if (v == 0x02) fpctl_step_ = 1;
        else if (v == 0x01 && fpctl_step_ == 1) { programming = true; fpctl_step_ = 0; }
        else fpctl_step_ = 0;
    } else if (addr_ == FPDAT) {
        busy_left_ = in_busy_reads;
        command_byte(v);
    }
}

uint8_t c2_target::data_read() {
    if (addr_ == DEVICEID) return dev_id_;
    if (addr_ == REVID) return rev_id_;
    if (addr_ != FPDAT) return 0;
    if (!out_ready_) violations.push_back("data read with output not ready");
    uint8_t v = pending_;
    out_ready_ = false;
    if (cmd_ == cmd::read_data && remaining_) {
        respond(flash[block_addr_ % flash.size()]);
        ++block_addr_;
        if (--remaining_ == 0) cmd_ = cmd::none;
    }
    return v;
}

void c2_target::respond(uint8_t v) {
    pending_ = v;
    out_ready_ = true;
}

void c2_target::command_byte(uint8_t v) {
    out_ready_ = false;
    switch (cmd_) {
    case cmd::none:
        command_ = v;
        if (!programming || (v != 0x03 && v != 0x06 && v != 0x07)) {
            respond(0x00);
            return;
        }
        respond(status_override.value_or(OK));
        if (status_override) return;
        cmd_ = v == 0x03 ? cmd::erase : cmd::block_params;
        param_ = 0;
        return;
    case cmd::erase: {
        static constexpr uint8_t arm[3] = {0xde, 0xad, 0xa5};
        if (v != arm[param_]) { cmd_ = cmd::none; violations.push_back("wrong erase arming byte"); return; }
        if (++param_ == 3) {
            std::fill(flash.begin(), flash.end(), 0xff);
            ++erases;
            cmd_ = cmd::none;
            respond(OK);
        }
        return;
    }
    case cmd::block_params:
        params_[param_] = v;
        if (++param_ < 3) return;
        block_addr_ = (params_[0] << 8) | params_[1];
        remaining_ = params_[2] ? params_[2] : 256;
        block_addresses.push_back(static_cast<uint16_t>(block_addr_));
        if (block_addr_ + remaining_ > flash.size()) {
            respond(0x00);
            cmd_ = cmd::none;
            return;
        }
        respond(OK);
        cmd_ = command_ == 0x06 ? cmd::read_data : cmd::write_data;
        return;
    case cmd::write_data:
        flash[block_addr_] &= v;  // flash bits only go from 1 to 0
        ++block_addr_;
        if (--remaining_ == 0) {
            cmd_ = cmd::none;
            respond(OK);
        }
        return;
    case cmd::read_data:
        violations.push_back("data write during a block read");
        return;
    }
}

}  // namespace tavro::test
