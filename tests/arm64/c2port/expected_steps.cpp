/*
 * Builds the list of events an operation on the port must leave behind, in order. Transfers are
 * made of strobes, commands of transfers and polls, and the attribute operations of these steps
 * between a lock and an unlock. Nothing touches the target's lines here: sampled values are
 * computed from the target's knobs and from status_, which a flash data write loads, status polls
 * drain and a flash data read clears. Reusing one object appends to events and carries that status
 * over.
 */
#include "tests/arm64/c2port/expected_steps.h"

#include <algorithm>
#include <cerrno>

namespace tavro::test {

namespace {
constexpr uint8_t FPCTL = 0x02, FPDAT = 0xb4, OK = 0x0d;
// Each limit counts tries, and the last try can still succeed: 19 busy status reads pass the
// input-busy poll on the 20th, while 20 busy reads fail it.
constexpr unsigned WAIT_LIMIT = 20, IN_BUSY_LIMIT = 20, OUT_READY_LIMIT = 10000;
constexpr unsigned MAX_TRANSFER = 128;
}  // namespace

// flash_ is a copy taken here, so erase() and write() leave later expected reads unchanged, while
// knobs, ids and the programming flag are read through target_ at the time of each call. The
// target must outlive this object.
c2_expect::c2_expect(const c2_target& target, std::string port, std::string dev, std::string name)
    : target_(target), flash_(target.flash), port_(std::move(port)), dev_(std::move(dev)), name_(std::move(name)) {}

void c2_expect::line(ev kind, int value, bool masked) {
    events.push_back({kind, static_cast<uint8_t>(masked ? 3 : 0), value, {}});
}
void c2_expect::call(std::string text) { events.push_back({ev::call, 0, 0, std::move(text)}); }
void c2_expect::log(int level, const std::string& text) { events.push_back({ev::log, 0, level, dev_ + ": " + text}); }
void c2_expect::lock() { call("mutex_lock " + port_ + "+48"); }
void c2_expect::unlock() { call("mutex_unlock " + port_ + "+48"); }

// Clock low and high with IRQ and FIQ masked, 1 us low, 1 us high unmasked.
void c2_expect::strobe() {
    line(ev::ck, 0, true);
    line(ev::delay, 1, true);
    line(ev::ck, 1, true);
    line(ev::delay, 1);
}

void c2_expect::write_ar(uint8_t a) {
    strobe();  // start
    line(ev::dir, 0);
    line(ev::set, 1), strobe();
    line(ev::set, 1), strobe();  // instruction 1, 1
    // Least significant bit first, each put on the line before its strobe: 0xb4 goes out as 0, 0,
    // 1, 0, 1, 1, 0, 1.
    for (int i = 0; i < 8; ++i) line(ev::set, (a >> i) & 1), strobe();
    line(ev::dir, 1);
    strobe();  // stop
}

void c2_expect::read_ar(uint8_t v) {
    strobe();
    line(ev::dir, 0);
    line(ev::set, 0), strobe();
    line(ev::set, 1), strobe();  // instruction 0, 1
    line(ev::dir, 1);
    // The target changes the line on the strobe, so a read samples after it, the reverse of a
    // write.
    for (int i = 0; i < 8; ++i) strobe(), line(ev::get, (v >> i) & 1);
    strobe();
}

// Header bits then the wait field: up to 20 strobes for C2D to rise.
static bool wait_field(c2_expect& x, unsigned misses) {
    // With 2 misses this gives three strobes sampling 0, 0, 1 and two delays; with 20 or more it
    // gives twenty of each and returns false.
    for (unsigned i = 0; i < WAIT_LIMIT; ++i) {
        x.strobe();
        x.line(ev::get, i == misses ? 1 : 0);
        if (i == misses) return true;
        x.line(ev::delay, 1);
    }
    return false;
}

bool c2_expect::write_dr(uint8_t d, unsigned misses) {
    strobe();
    line(ev::dir, 0);
    line(ev::set, 1), strobe();
    line(ev::set, 0), strobe();  // instruction 1, 0
    line(ev::set, 0), strobe();
    line(ev::set, 0), strobe();  // length 0, 0
    for (int i = 0; i < 8; ++i) line(ev::set, (d >> i) & 1), strobe();
    line(ev::dir, 1);
    // A missed acknowledge ends the transfer at once, with no stop strobe.
    if (!wait_field(*this, misses)) return false;
    strobe();  // stop
    return true;
}

bool c2_expect::read_dr(uint8_t v, unsigned misses) {
    strobe();
    line(ev::dir, 0);
    for (int i = 0; i < 4; ++i) line(ev::set, 0), strobe();  // instruction 0, 0, length 0, 0
    line(ev::dir, 1);
    if (!wait_field(*this, misses)) return false;
    for (int i = 0; i < 8; ++i) strobe(), line(ev::get, (v >> i) & 1);
    strobe();
    return true;
}

bool c2_expect::fpdat_write(uint8_t d, c2_step step, bool answers) {
    const c2_behaviour b = behaviour(step);
    const bool acked = write_dr(d, b.ack_misses);
    // The target may take a byte it did not acknowledge, and then its status moves on just the
    // same. A byte neither acknowledged nor carried out leaves the old status standing.
    if (acked || b.carry_out) status_.take(b.busy_reads, b.ready_reads, answers);
    return acked;
}

bool c2_expect::fpdat_read(uint8_t v, c2_step step) {
    if (!read_dr(v, behaviour(step).ack_misses)) return false;
    status_.pending = false;
    return true;
}

bool c2_expect::poll_in_busy() {
    for (unsigned i = 0; i < IN_BUSY_LIMIT; ++i) {
        // Reading the model uses up one busy or not-ready count, so it must be read once per
        // address read.
        const uint8_t s = status_.read();
        read_ar(s);
        if (!(s & 0x02)) return true;
        line(ev::delay, 1);
    }
    return false;
}

bool c2_expect::poll_out_ready() {
    for (unsigned i = 0; i < OUT_READY_LIMIT; ++i) {
        const uint8_t s = status_.read();
        read_ar(s);
        if (s & 0x01) return true;
        line(ev::delay, 1);
    }
    return false;
}

// Address write of the data register; the command (its acknowledge not
// checked); both polls; the status read, 0x0D meaning accepted.
int c2_expect::command_start(uint8_t command) {
    write_ar(FPDAT);
    const bool known = target_.programming && (command == 0x03 || command == 0x06 || command == 0x07);
    const uint8_t status = behaviour({c2_step::command, 0}).answer.value_or(known ? OK : 0x00);
    (void)fpdat_write(command, {c2_step::command, 0}, true);
    if (!poll_in_busy() || !poll_out_ready()) return -EIO;
    if (!fpdat_read(status, {c2_step::status, 0})) return -EIO;
    return status == OK ? 0 : -EBUSY;
}

// Command; offset high and low byte and length, each without its acknowledge
// checked and each followed by an input-busy poll; output-ready poll; status.
int c2_expect::block_setup(uint8_t command, long offset, unsigned n) {
    if (int r = command_start(command)) return r;
    const uint8_t params[3] = {static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                               static_cast<uint8_t>(n)};
    for (unsigned i = 0; i < 3; ++i) {
        (void)fpdat_write(params[i], {c2_step::param, i}, i == 2);
        if (!poll_in_busy()) return -EIO;
    }
    if (!poll_out_ready()) return -EIO;
    // Just 16 address bits are sent, so the range check uses those: 0x10010 is checked as 0x0010.
    // A block may end exactly at the flash size.
    const unsigned addr = static_cast<unsigned>(offset) & 0xffff;
    const uint8_t status = behaviour({c2_step::param, 2}).answer.value_or(addr + n <= flash_.size() ? OK : 0x00);
    if (!fpdat_read(status, {c2_step::status, 1})) return -EIO;
    if (status != OK) return -EBUSY;
    // Must follow the status read, which clears pending; this arms the first data byte for its own
    // output-ready poll.
    if (command == 0x06) status_.produce(behaviour({c2_step::data, 0}).ready_reads);
    return 0;
}

long c2_expect::reset(long len) {
    if (!access_bit) return -EBUSY;
    lock();
    line(ev::ck, 0, true);
    // 25 us is past the 20 us at which the simulated target takes a low clock as a reset; a
    // strobe's 1 us is far below it.
    line(ev::delay, 25, true);
    line(ev::ck, 1, true);
    line(ev::delay, 1);
    unlock();
    return len;
}

long c2_expect::access(int on, long len) {
    lock();
    if (on) {
        line(ev::ck, 1);
        line(ev::access, 1);
        line(ev::dir, 1);
    } else {
        line(ev::access, 0);
    }
    unlock();
    return len;
}

long c2_expect::flash_access(int on, long len) {
    lock();
    // The flag is tested under the lock, so a refusal still shows the lock pair and a log line,
    // unlike the silent -EBUSY of the other operations that test it.
    if (!access_bit) {
        unlock();
        log(3, "cannot enable " + name_ + " flash programming");
        return -EBUSY;
    }
    if (!on) {
        unlock();
        return len;
    }
    write_ar(FPCTL);
    if (!write_dr(0x02, behaviour({c2_step::fpctl, 0}).ack_misses) ||
        !write_dr(0x01, behaviour({c2_step::fpctl, 1}).ack_misses)) {
        unlock();
        log(3, "cannot enable " + name_ + " flash programming");
        return -EIO;
    }
    for (int i = 0; i < 25; ++i) line(ev::delay, 1000);
    unlock();
    return len;
}

long c2_expect::erase(long len) {
    if (!access_bit || !flash_bit) return -EBUSY;
    lock();
    int r = command_start(0x03);
    const uint8_t arm[3] = {0xde, 0xad, 0xa5};
    for (unsigned i = 0; i < 3 && !r; ++i) {
        (void)fpdat_write(arm[i], {c2_step::arm, i}, i == 2);
        if (!poll_in_busy()) r = -EIO;
    }
    if (!r && !poll_out_ready()) r = -EIO;
    unlock();
    if (r) {
        log(3, "cannot erase " + name_ + " flash");
        return r;
    }
    return len;
}

long c2_expect::show_id(uint8_t reg) {
    if (!access_bit) return -EBUSY;
    lock();
    write_ar(reg);
    const uint8_t v = reg == 0 ? target_.dev_id : target_.rev_id;
    if (!read_dr(v, behaviour({c2_step::id, 0}).ack_misses)) {
        unlock();
        log(3, "cannot read from " + name_);
        return -EIO;
    }
    unlock();
    return v;
}

long c2_expect::read(long offset, unsigned count) {
    if (!access_bit || !flash_bit) return -EBUSY;
    lock();
    const long size = static_cast<long>(flash_.size());
    // Clamped to the end of flash: offset 500 in 512 bytes with count 300 gives 12. At or past the
    // end n is 0, and the mutex pair is the whole transcript.
    const unsigned n = offset >= size ? 0 : std::min({count, MAX_TRANSFER, static_cast<unsigned>(size - offset)});
    int r = n ? block_setup(0x06, offset, n) : 0;
    for (unsigned k = 0; k < n && !r; ++k) {
        if (!poll_out_ready() || !fpdat_read(flash_[static_cast<size_t>(offset) + k], {c2_step::data, k})) r = -EIO;
        else if (k + 1 < n) status_.produce(behaviour({c2_step::data, k + 1}).ready_reads);
    }
    unlock();
    if (r) {
        log(3, "cannot read " + name_ + " flash");
        return r;
    }
    return n;
}

long c2_expect::write(long offset, const std::string& bytes) {
    if (!access_bit || !flash_bit) return -EBUSY;
    lock();
    const long size = static_cast<long>(flash_.size());
    const unsigned count = static_cast<unsigned>(bytes.size());
    // Unlike in read(), a start at or past the end is an error and gets logged. Empty input inside
    // the flash returns 0 with no transfer.
    int r = offset >= size ? -EINVAL : 0;
    const unsigned n = r ? 0 : std::min({count, MAX_TRANSFER, static_cast<unsigned>(size - offset)});
    if (!r && n) {
        r = block_setup(0x07, offset, n);
        for (unsigned k = 0; k < n && !r; ++k) {
            // Marking just the last byte as answered is what lets the output-ready poll below
            // succeed.
            if (!fpdat_write(static_cast<uint8_t>(bytes[k]), {c2_step::data, k}, k + 1 == n) || !poll_in_busy())
                r = -EIO;
        }
        if (!r && !poll_out_ready()) r = -EIO;
    }
    unlock();
    if (r) {
        log(3, "cannot write " + name_ + " flash");
        return r;
    }
    return n;
}

}  // namespace tavro::test
