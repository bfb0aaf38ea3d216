/*
 * Models a 6421 network controller one port access at a time, so that driver code can run without
 * hardware. Reads and writes pick a register by offset and by the page bits at the top of cr, and
 * command writes start or stop the chip, remote transfers and transmission. Remote transfers and
 * the receive ring share one card memory. Tests act as the wire through receive and complete_tx,
 * which leave their outcome in isr.
 */
#include "tests/arm64/net/sim/chip6421.h"

#include "host/net/chipio.h"

namespace tavro::test {

chip6421::chip6421(unsigned long base) : base_(base) {
    host::net::map_ports({.base = base,
                          .size = PORTS,
                          .read = [this](unsigned long o) { return read(o); },
                          .write = [this](unsigned long o, uint8_t v) { write(o, v); }});
}

chip6421::~chip6421() { host::net::unmap_ports(base_); }

void chip6421::command(uint8_t v) {
    uint8_t run = v & 0x03;
    if (run == 0) run = cr & 0x03;  // neither start nor stop: run state unchanged
    if (run & 0x01) run = 0x01;     // stop wins
    // Settled before cr is rebuilt below, so its transmit bit shows whether the frame is still
    // running. With stuck_tx the frame outlives the stop.
    if (run == 0x01 && txing && !stuck_tx) {
        switch (tx_at_stop) {
        case stop_effect::interrupts:  // cut short: the frame never made it out
            txing = false;
            sent.pop_back();
            break;
        case stop_effect::finishes: complete_tx(0x01); break;
        case stop_effect::fails: complete_tx(0x08); break;
        }
    }
    uint8_t dma = v & 0x38;
    cr = static_cast<uint8_t>((v & 0xc0) | dma | run | (txing ? 0x04 : 0));
    if (dma == 0x08 || dma == 0x10) {  // remote read or write starts
        dma_write = dma == 0x10;
        dma_pos = 0;
        // A count of 61 becomes 62; an even count is unchanged.
        if (dcr & 0x01) rbcr = static_cast<uint16_t>((rbcr + 1) & ~1u);  // word transfers move whole words
    }
    // Ignored while stopped or already sending. The frame is copied now, so later writes to card
    // memory cannot change what was sent.
    if ((v & 0x04) && run == 0x02 && !txing) {
        txing = true;
        cr |= 0x04;
        std::vector<uint8_t> f;
        for (unsigned i = 0; i < tbcr; ++i) f.push_back(mem[(tpsr * 256u + i) & 0xffff]);
        sent.push_back(std::move(f));
    }
}

uint8_t chip6421::read(unsigned long o) {
    if (removed) return 0xff;
    if (o == DATA_PORT) {
        if (dma_write || rbcr == 0) return 0xff;
        unsigned pos = dma_pos;
        // Word transfers with big-endian byte order swap the two bytes of a word.
        unsigned at = ((dcr & 0x03) == 0x03) ? (rsar ^ 1u) : rsar;
        uint8_t v = mem[at & 0xffff];
        rsar = static_cast<uint16_t>(rsar + 1);
        dma_pos = pos + 1;
        if (--rbcr == 0) isr |= 0x40;
        return v;
    }
    if (o == RESET_PORT) return 0;
    if (o == 0) return cr;
    // Page values other than 1 fall through to the page 0 registers.
    if (page() == 1) {
        if (o >= 1 && o <= 6)
            return static_cast<uint8_t>(par[o - 1] ^ ((par_readback_bytes >> (o - 1)) & 1 ? par_readback_xor : 0));
        if (o == 7) return curr;
        if (o >= 8 && o <= 15) return mar[o - 8];
        return 0;
    }
    switch (o) {
    case 0x03: return bnry;
    case 0x04: return tsr;
    case 0x07: return isr;
    case 0x0d:
    case 0x0e:
    case 0x0f: {
        uint8_t v = tally[o - 0x0d];
        tally[o - 0x0d] = 0;  // clear on read
        return v;
    }
    default: return 0;
    }
}

void chip6421::write(unsigned long o, uint8_t v) {
    if (removed) return;
    if (o == DATA_PORT) {
        if (!dma_write || rbcr == 0) return;
        unsigned at = ((dcr & 0x03) == 0x03) ? (rsar ^ 1u) : rsar;
        mem[at & 0xffff] = v;
        rsar = static_cast<uint16_t>(rsar + 1);
        ++dma_pos;
        if (--rbcr == 0) isr |= 0x40;
        return;
    }
    // The written value is ignored. The chip ends up stopped on page 0 with no pending status,
    // while memory and the ring registers keep their contents.
    if (o == RESET_PORT) {
        ++resets;
        txing = false;
        cr = 0x21;
        isr = 0;
        return;
    }
    if (o == 0) {
        command(v);
        return;
    }
    if (page() == 1) {
        if (o >= 1 && o <= 6) par[o - 1] = v;
        if (o == 7) curr = v;
        if (o >= 8 && o <= 15) mar[o - 8] = v;
        return;
    }
    switch (o) {
    case 0x01: pstart = v; break;
    case 0x02: pstop = v; break;
    case 0x03: bnry = v; break;
    case 0x04: tpsr = v; break;
    case 0x05: tbcr = static_cast<uint16_t>((tbcr & 0xff00) | v); break;
    case 0x06: tbcr = static_cast<uint16_t>((tbcr & 0x00ff) | v << 8); break;
    // Writing a one clears that bit unless its source is stuck: isr 0x43 written with 0xff while
    // stuck_isr is 0x01 leaves 0x01.
    case 0x07: isr = static_cast<uint8_t>((isr & ~v) | (isr & stuck_isr)); break;
    case 0x08: rsar = static_cast<uint16_t>((rsar & 0xff00) | v); break;
    case 0x09: rsar = static_cast<uint16_t>((rsar & 0x00ff) | v << 8); break;
    case 0x0a: rbcr = static_cast<uint16_t>((rbcr & 0xff00) | v); break;
    case 0x0b: rbcr = static_cast<uint16_t>((rbcr & 0x00ff) | v << 8); break;
    case 0x0c: rcr = v; break;
    case 0x0d: tcr = v; break;
    case 0x0e: dcr = v; break;
    case 0x0f: imr = v; break;
    default: break;
    }
}

bool chip6421::receive(const std::vector<uint8_t>& frame, uint8_t status) {
    if (!started()) return false;
    if (rcr & 0x20) {  // monitor mode: checked, counted, not stored
        count_error(2);
        return false;
    }
    unsigned ring = static_cast<unsigned>(pstop - pstart);
    // The four header bytes count too, so 252 frame bytes fit one page and 253 need two.
    unsigned count = static_cast<unsigned>(frame.size()) + 4;
    unsigned pages = (count + 255) / 256;
    // When curr equals bnry this gives 0, so the ring counts as full. With pstart 0x46, pstop
    // 0x80, curr 0x4a and bnry 0x49 it is (73 + 58 - 74) % 58 = 57.
    unsigned room = (bnry + ring - curr) % ring;  // pages up to the boundary
    if (pages > room) {
        warnings.push_back("ring full: frame would overwrite unread data; missed");
        isr |= 0x10;
        count_error(2);
        return false;
    }
    if (!status) status = static_cast<uint8_t>(0x01 | ((!frame.empty() && (frame[0] & 1)) ? 0x20 : 0));
    uint8_t next = static_cast<uint8_t>(curr + pages);
    // In a ring from 0x46 to 0x80, curr 0x7f plus 2 pages gives 0x81, which wraps to 0x47.
    if (next >= pstop) next = static_cast<uint8_t>(next - ring);
    write_entry(curr, status, next, static_cast<uint16_t>(count), frame);
    curr = next;
    isr |= (status & 0x01) ? 0x01 : 0x04;
    return true;
}

// Leaves curr and isr alone and does not check count against the payload, so a test that places an
// entry directly must update those registers itself.
void chip6421::write_entry(uint8_t page, uint8_t status, uint8_t next, uint16_t count,
                           const std::vector<uint8_t>& payload) {
    unsigned at = page * 256u;
    auto put = [&](uint8_t b) {
        mem[at] = b;
        ++at;
        if (at >= pstop * 256u) at = pstart * 256u;  // the chip wraps at the stop page
    };
    put(status);
    put(next);
    put(static_cast<uint8_t>(count & 0xff));
    put(static_cast<uint8_t>(count >> 8));
    for (uint8_t b : payload) put(b);
}

void chip6421::count_error(unsigned counter, unsigned n) {
    // Counts one step at a time so that a wrap or the alarm level is noticed in the middle of a
    // larger n.
    for (unsigned i = 0; i < n; ++i) {
        if (tally[counter] == 0xff) warnings.push_back("tally counter overflowed");
        tally[counter] = static_cast<uint8_t>(tally[counter] + 1);
        if (tally[counter] >= counter_alarm) isr |= 0x20;
    }
}

void chip6421::report_tx_error(uint8_t status) {
    tsr = status;
    isr |= 0x08;
}

// Returns false and changes nothing when no frame is running or the transmitter is stuck. A failed
// frame stays in sent, because it was added when transmission started.
bool chip6421::complete_tx(uint8_t status) {
    if (!txing || stuck_tx) return false;
    txing = false;
    cr = static_cast<uint8_t>(cr & ~0x04);
    tsr = status;
    isr |= (status & 0x01) ? 0x02 : 0x08;
    return true;
}

}  // namespace tavro::test
