// The shipped 6421.ko in the host stand-in, driven through the test client
// driver against the simulated chip. Each operation's whole boundary record
// (register accesses with page and value, host calls, messages with their
// level, busy-waits, and the lock and interrupt state at each step) is
// compared with a script written from the chip-programming steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/net/chipio.h"
#include "host/net/netdev.h"
#include "host/registry.h"
#include "host/services.h"
#include "tests/arm64/net/sim/client6421.h"
#include "tests/arm64/net/transcript.h"
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using namespace tavro::host::net;
using tavro::test::card6421;
using tavro::test::card_layout;
using tavro::test::chip6421;
using tavro::test::lib6421;
using tavro::test::script;

namespace {

// The card's station address. It equals the destination written by frame(), and init_steps expects
// it byte by byte in the address registers.
const std::vector<uint8_t> MAC{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr card_layout LAYOUT{};  // tx 0x40, ring 0x4c-0x7f
// A ring of four pages (0x4c-0x4f), small enough to overrun with two frames.
constexpr card_layout SMALL_RING{.tx_start_page = 0x40, .rx_start_page = 0x4c, .stop_page = 0x50};

// Builds an Ethernet frame: destination MAC, a fixed source address, type 0x0800, then `fill` up
// to the length. Bytes from index 14 on hold the fill, which lets tests tell frames apart by byte
// 20.
std::vector<uint8_t> frame(unsigned len, uint8_t fill = 0xa5) {
    std::vector<uint8_t> f(len, fill);
    const uint8_t hdr[14] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
    // The second bound keeps a length below 14 from writing past the vector.
    for (unsigned i = 0; i < 14 && i < len; ++i) f[i] = hdr[i];
    return f;
}

// Matches the "%#x" form of the recorded text. Zero prints as "0" without a prefix, which is why
// one script below expects "get_6421_hdr 0".
std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof(b), "%#x", v);
    return b;
}

// ---- scripts written from the chip-programming steps ----

void multicast_steps(script& s, bool running, const std::array<uint8_t, 8>& filter, uint8_t rcr, int crcs) {
    // One checksum per listed address, all computed before the first register access. Promiscuous
    // and all-multicast modes need none, because their filter is all ones.
    for (int i = 0; i < crcs; ++i) s.call("crc32_le 6");
    // Written only on a running device. The final value follows in the last step, after the filter
    // is in place.
    if (running) s.w("0:RCR", 0x04);
    // The top two bits of CMD select the register page: 0x60 >> 6 is 1 for the MAR registers, and
    // 0x20 >> 6 returns to page 0 for RCR. Accesses in the wrong page would reach other registers,
    // so the page number is part of each recorded name.
    s.w("CMD", 0x60);
    for (int i = 0; i < 8; ++i) s.w("1:MAR" + std::to_string(i), filter[static_cast<size_t>(i)]);
    s.w("CMD", 0x20).w("0:RCR", rcr);
}

// What varies between runs of the initialisation. The same values configure the simulated card and
// the script, so that both sides agree on layout and read-back errors.
struct init_opts {
    card_layout layout = LAYOUT;
    uint8_t dcr = 0x48;
    bool probe = false;        // address read back after each byte
    // For example 0x12 has bits 1 and 4 set, so the second and the fifth address byte read back
    // wrong.
    uint8_t bad_bytes = 0;     // bit i: byte i reads back wrong
    uint8_t readback_xor = 0;
};

void init_steps(script& s, bool startp, const init_opts& o = {}) {
    const auto& l = o.layout;
    // The script for one initialisation. With startp false it ends at the second write of 0x21 to
    // CMD, the state in which close leaves the chip; with startp true the chip is also started.
    // The caller sets the lock state with at() first.
    s.w("CMD", 0x21).w("0:DCR", o.dcr).w("0:RBCR0", 0).w("0:RBCR1", 0).w("0:RCR", 0x20).w("0:TCR", 0x02);
    // The boundary starts one page below the stop page, the last page of the ring: 0x7f for the
    // default layout. The walk reads from the page after the boundary, which wraps to the ring
    // start.
    s.w("0:TPSR", l.tx_start_page).w("0:PSTART", l.rx_start_page).w("0:BNRY", l.stop_page - 1u);
    s.w("0:PSTOP", l.stop_page).w("0:ISR", 0xff).w("0:IMR", 0x00).w("CMD", 0x61);
    for (unsigned i = 0; i < 6; ++i) {
        std::string reg = "1:PAR" + std::to_string(i);
        s.w(reg, MAC[i]);
        if (!o.probe) continue;
        bool bad = (o.bad_bytes >> i) & 1;
        // A bad byte reads back as its value XOR readback_xor: 0x11 with 0x01 gives 0x10. The
        // error is logged straight after the read, and programming goes on with the next byte.
        s.r(reg, MAC[i] ^ (bad ? o.readback_xor : 0));
        if (bad) s.msg(3, "eth0: Hw. address read/write mismap " + std::to_string(i));
    }
    s.w("1:CURR", l.rx_start_page).w("CMD", 0x21);
    // Close and the plain initialisation stop here, with the interrupt mask still zero.
    if (!startp) return;
    s.w("0:ISR", 0xff).w("0:IMR", 0x3f).w("CMD", 0x22).w("0:TCR", 0x00).w("0:RCR", 0x04);
    // Starting also reloads the multicast filter. With no addresses listed it is all zero and
    // takes no checksum.
    multicast_steps(s, true, {}, 0x04, 0);
}

void trigger_steps(script& s, unsigned len, unsigned page, uint8_t cmd_read = 0x22) {
    // The command register is read before anything is programmed. Bit 0x04 set, as in 0x26, means
    // a transmission is running: the function warns and leaves the length and page registers
    // alone, as writing them would disturb that transmission.
    s.w("CMD", 0x20).r("CMD", cmd_read);
    if (cmd_read & 0x04) {
        s.msg(4, "eth0: trigger_send() called with the transmitter busy");
        return;
    }
    // The length is split over two registers: 1514 is 0x5ea, so 0xea goes to TBCR0 and 0x05 to
    // TBCR1. The write of 0x26 comes last because it starts the transmission with these values.
    s.w("0:TBCR0", len & 0xff).w("0:TBCR1", len >> 8).w("0:TPSR", page).w("CMD", 0x26);
}

// Transmit path up to the buffer choice, with the line disabled and the lock held.
void xmit_enter(script& s) {
    // A recorded step carries the state before it takes effect, so the lock call is at "-" and the
    // next access at "LM". In the tags L is the spinlock, M masked interrupts, D the disabled line
    // and H the handler. The lock is released before the line is disabled, because the host
    // reports disable_irq_nosync under a spinlock, and is then taken again without masking.
    s.at("-").call("spin_lock_irqsave").at("LM").w("0:IMR", 0x00).call("spin_unlock_irqrestore");
    s.at("-").call("disable_irq_nosync 5").at("D").call("spin_lock").at("LD");
}
void xmit_leave(script& s, bool tstamp) {
    // The way out in reverse: the chip's interrupt mask returns while the lock is held, then the
    // lock is released, then the line enabled. The buffer is stamped and freed last, outside the
    // lock. The busy path does not come here, because the caller keeps its buffer.
    s.w("0:IMR", 0x3f).call("spin_unlock").at("D").call("enable_irq 5").at("-").call("skb_clone_tx_timestamp");
    if (tstamp) s.call("skb_tstamp_tx null");
    s.call("dev_kfree_skb_any_reason 1");
}

// Interrupt entry in the handler's context, up to the first status read.
void irq_enter(script& s, uint8_t isr) { s.at("MH").call("spin_lock").at("LMH").w("CMD", 0x20).r("0:ISR", isr); }
// The end of each pass: the status is read again, and zero ends the loop.
void irq_next(script& s, uint8_t isr) { s.w("CMD", 0x22).r("0:ISR", isr); }
void irq_leave(script& s) { s.call("spin_unlock"); }

// One pass of the ring walk reading the chip's current page and the boundary.
void walk_head(script& s, unsigned curr, unsigned bnry) {
    // CURR lives in page 1 and BNRY in page 0, so each look at the ring costs two page switches.
    // The walk ends when the page after the boundary is the current page.
    s.w("CMD", 0x60).r("1:CURR", curr).w("CMD", 0x20).r("0:BNRY", bnry);
}
// An intact entry at `page` taken and passed on; the boundary moves behind it.
void walk_deliver(script& s, unsigned page, unsigned count, unsigned next) {
    // The chip's count includes a 4-byte header. For 104 at page 0x4c the payload is 100 bytes,
    // the allocation 102 with two spare bytes, and the copy starts at 0x4c * 256 + 4 = 0x4c04.
    s.call("hook get_6421_hdr " + hex(page)).call("__netdev_alloc_skb " + std::to_string(count - 2) + " 0x820");
    s.call("skb_put " + std::to_string(count - 4));
    s.call("hook block_input " + std::to_string(count - 4) + " " + hex(page * 256 + 4));
    s.call("eth_type_trans").call("skb_defer_rx_timestamp = 0").call("netif_rx " + std::to_string(count - 4));
    // The boundary moves only after the frame has been copied, because it gives the pages back to
    // the chip. It stays one page behind the next entry: next 0x4d gives 0x4c.
    s.w("0:BNRY", next - 1);
}
// Acknowledges both receive bits, 0x01 and 0x04, once per walk and not per frame.
void walk_end(script& s) { s.w("0:ISR", 0x05); }

// ---- fixture ----

class ns6421 : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        rec.stop();
        // The card is built on functions of the module, so it has to be destroyed before
        // unload_all. The lock and interrupt checks follow it, which makes them cover the card's
        // removal too.
        card.reset();
        for (const auto& v : lock_violations()) ADD_FAILURE() << "host rule broken: " << v;
        EXPECT_EQ(spinlocks_held(), 0u);
        EXPECT_FALSE(irqs_masked());
        // Each disable of the line must have been matched by an enable; a positive depth would
        // leave the card deaf.
        EXPECT_EQ(irq_depth(card6421::IRQ), 0);
        unload_all();
        EXPECT_EQ(live_net_devices(), 0);
        EXPECT_EQ(skb_counts().live, 0);
        reset();
    }
    static void reset() {
        unload_all();
        reset_net();
        reset_chipio();
        log_clear();
        fault_clear();
        reset_call_counts();
        virtual_clock_reset();
        // One test turns this capability on. It takes effect when a module is loaded, so it has to
        // be reset before the next load.
        set_cpucap(ARM64_HAS_LSE_ATOMICS, false);
    }
    // An ASSERT in a helper leaves just the helper, so callers must test HasFatalFailure() before
    // they use `mod` or `card`.
    void load(const std::vector<std::string>& params = {}) {
        auto r = load_module(tavro::test::read_bytes(NS6421_KO), params, "6421.ko");
        ASSERT_EQ(r.error, 0) << r.message;
        mod = r.mod;
    }
    void make_card(const card_layout& layout = LAYOUT) {
        // Needs `mod`, so load() must have run. A card whose registration failed has a null dev,
        // and its error text is shown.
        card = std::make_unique<card6421>(lib6421::from(*mod), layout, MAC);
        ASSERT_NE(card->dev, nullptr) << card->register_error;
    }
    // The usual start of a test: load, card, open. It returns early on a fatal failure, since the
    // next step would use a null pointer.
    void up(const std::vector<std::string>& params = {}, const card_layout& layout = LAYOUT) {
        load(params);
        if (HasFatalFailure()) return;
        make_card(layout);
        if (HasFatalFailure()) return;
        ASSERT_EQ(open_device(card->dev), 0);
    }
    void debug_on(const std::string& format) {
        // The text must equal the site's format exactly, trailing newline included. Only the first
        // match is enabled, and a format that is absent fails the test instead of leaving an
        // expected message missing without explanation.
        for (size_t i = 0; i < mod->sites.size(); ++i)
            if (format == mod->sites[i].record->format) {
                ASSERT_EQ(set_debug_site(*mod, i, true), 0);
                return;
            }
        FAIL() << "no debug site " << format;
    }
    // The recorder is told the page now selected, the top two bits of the command register,
    // because the first accesses may come before any page switch and could not be named otherwise.
    void record() { rec.start(card6421::BASE, card->chip.cr >> 6); }
    void expect_transcript(const script& s) {
        auto got = rec.lines();
        EXPECT_TRUE(got == s.lines) << tavro::test::side_by_side(s.lines, got);
        // Starts a fresh record from the page the compared steps ended in.
        rec.start(card6421::BASE, card->chip.cr >> 6);
    }
    // The interrupt line raised while the handler can run (hard-interrupt context).
    int service() { return deliver_irq(card6421::IRQ, [] { return true; }); }
    std::string changed() const { return tavro::test::changed_stats(card->dev->stats); }
    net_device_stats& stats() const { return card->dev->stats; }
    // Bit 0 of the queue state is the bit that the driver sets to stop the queue.
    bool queue_stopped() const { return netdev_get_tx_queue(card->dev, 0)->state & 1; }

    // Not owned: the loader keeps the module. Null until load() succeeds.
    loaded_module* mod = nullptr;
    std::unique_ptr<card6421> card;
    tavro::test::transcript_recorder rec;
};

// ---- message level and banner ----

struct level_case {
    const char* name;
    const char* param;
    uint32_t mask;
};
void PrintTo(const level_case& c, std::ostream* os) { *os << c.name; }
class ns6421_level : public ns6421, public ::testing::WithParamInterface<level_case> {};

TEST_P(ns6421_level, msg_enable_derives_the_mask_and_the_banner_prints_once_at_info_level) {
    load({GetParam().param});
    ASSERT_FALSE(HasFatalFailure());
    make_card();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(card->ei()->msg_enable, GetParam().mask);
    // A second card from the same module gives the banner another chance to appear. It is
    // destroyed at once and must add no line.
    auto second = std::make_unique<card6421>(lib6421::from(*mod), LAYOUT, MAC);
    second.reset();
    std::vector<std::string> banner;
    for (auto& l : log_lines())
        if (l.text.find("lib6421.cpp: v") != std::string::npos) banner.push_back(std::to_string(l.level) + " " + l.text);
    std::vector<std::string> expected;
    // The banner depends on the driver bit of the mask, so msg_enable=0 prints none. The default
    // mask 0xc3 has the bit set.
    if (GetParam().mask & NETIF_MSG_DRV) expected.push_back("6 lib6421.cpp: v1.4 2026-12-01 Tavro network drivers team");
    EXPECT_EQ(banner, expected);
}

// A level n from 0 to 31 gives the n lowest bits: 5 gives (1 << 5) - 1 = 0x1f. Values outside that
// range, such as 32 or -1, fall back to 0xc3.
INSTANTIATE_TEST_SUITE_P(params, ns6421_level,
    ::testing::ValuesIn(std::vector<level_case>{
        {.name = "zero", .param = "msg_enable=0", .mask = 0},
        {.name = "one", .param = "msg_enable=1", .mask = 0x1},
        {.name = "five", .param = "msg_enable=5", .mask = 0x1f},
        {.name = "thirty_one", .param = "msg_enable=31", .mask = 0x7fffffff},
        {.name = "thirty_two", .param = "msg_enable=32", .mask = 0xc3},
        {.name = "minus_one", .param = "msg_enable=-1", .mask = 0xc3},
        {.name = "large", .param = "msg_enable=1000", .mask = 0xc3},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- initialisation: open and close ----

struct init_case {
    const char* name;
    const char* param;
    init_opts opts;
};
void PrintTo(const init_case& c, std::ostream* os) { *os << c.name; }
class ns6421_init : public ns6421, public ::testing::WithParamInterface<init_case> {};

TEST_P(ns6421_init, open_and_close_program_the_chip_step_by_step) {
    const auto& c = GetParam();
    load({c.param});
    ASSERT_FALSE(HasFatalFailure());
    make_card(c.opts.layout);
    ASSERT_FALSE(HasFatalFailure());
    // Set on the chip in every case, so that the variant without the probe bit shows that bad
    // read-back goes unnoticed when nobody reads it.
    card->chip.par_readback_xor = c.opts.readback_xor;
    card->chip.par_readback_bytes = c.opts.bad_bytes;
    // Stale values in the transmit and ring state. Open has to reset each of them, and zeroes left
    // by the allocation would prove nothing.
    card->ei()->tx1 = 7;
    card->ei()->tx2 = -1;
    card->ei()->txing = 1;
    card->ei()->irqlock = 1;
    card->ei()->current_page = 0x99;

    record();
    ASSERT_EQ(open_device(card->dev), 0);
    script s;
    s.call("spin_lock_irqsave").at("LM");
    init_steps(s, true, c.opts);
    s.call("spin_unlock_irqrestore");
    expect_transcript(s);
    EXPECT_EQ(card->ei()->tx1, 0);
    EXPECT_EQ(card->ei()->tx2, 0);
    EXPECT_EQ(card->ei()->txing, 0u);
    EXPECT_EQ(card->ei()->irqlock, 0u);
    EXPECT_EQ(card->ei()->current_page, c.opts.layout.rx_start_page);
    // Open fills in 50 because the period was not set; a positive one is kept, as a later test
    // shows.
    EXPECT_EQ(card->dev->watchdog_timeo, 50);
    EXPECT_FALSE(queue_stopped());

    ASSERT_EQ(close_device(card->dev), 0);
    // Close runs the same initialisation without the start, under the same lock, so the chip ends
    // stopped with its interrupts masked.
    script down;
    down.call("spin_lock_irqsave").at("LM");
    init_steps(down, false, c.opts);
    down.call("spin_unlock_irqrestore");
    expect_transcript(down);
    EXPECT_TRUE(queue_stopped());
    EXPECT_FALSE(card->chip.started());
}

// The big-endian flag has an effect only with 16-bit words: alone it leaves DCR at 0x48, with
// words it turns 0x49 into 0x4b. Level 1 gives mask 0x1 without the probe bit and level 2 gives
// 0x3 with it, which decides whether the address is read back.
INSTANTIATE_TEST_SUITE_P(variants, ns6421_init,
    ::testing::ValuesIn(std::vector<init_case>{
        {.name = "bytes", .param = "msg_enable=0", .opts = {}},
        {.name = "bigendian_alone", .param = "msg_enable=0",
         .opts = {.layout = {.bigendian = true}, .dcr = 0x48}},
        {.name = "words", .param = "msg_enable=0", .opts = {.layout = {.word16 = true}, .dcr = 0x49}},
        {.name = "big_endian_words", .param = "msg_enable=0",
         .opts = {.layout = {.word16 = true, .bigendian = true}, .dcr = 0x4b}},
        {.name = "other_pages", .param = "msg_enable=0",
         .opts = {.layout = {.tx_start_page = 0x20, .rx_start_page = 0x2c, .stop_page = 0x60}}},
        {.name = "no_read_back_without_probe", .param = "msg_enable=1",
         .opts = {.probe = false, .bad_bytes = 0x3f, .readback_xor = 0x80}},
        {.name = "probe_reads_back", .param = "msg_enable=2", .opts = {.probe = true}},
        {.name = "probe_mismatch_bytes_1_and_4", .param = "msg_enable=2",
         .opts = {.probe = true, .bad_bytes = 0x12, .readback_xor = 0x01}},
        {.name = "probe_mismatch_every_byte", .param = "msg_enable=2",
         .opts = {.probe = true, .bad_bytes = 0x3f, .readback_xor = 0x80}},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(ns6421, allocation_asks_for_the_record_and_the_client_area_and_sets_up_once) {
    load({"msg_enable=1"});
    ASSERT_FALSE(HasFatalFailure());
    tavro::test::transcript_recorder r;
    // A recorder of its own, because the fixture's helpers read the page from a card and this test
    // has none.
    r.start(card6421::BASE, 0);
    net_device* d = lib6421::from(*mod).alloc_ei_netdev(40);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->netdev_ops, lib6421::from(*mod).netdev_ops);
    // The count starts when the fault is armed, so 1 means the next allocation although one has
    // already succeeded.
    fault_arm("alloc_netdev_mqs", 1, -ENOMEM);
    EXPECT_EQ(lib6421::from(*mod).alloc_ei_netdev(40), nullptr);
    script s;
    // The client's 40 bytes are added to the driver's own record in a single private area.
    std::string args = std::to_string(sizeof(ei_device) + 40) + " eth%d 0 1 1";
    s.call("alloc_netdev_mqs " + args).call("ether_setup");
    s.msg(6, "lib6421.cpp: v1.4 2026-12-01 Tavro network drivers team");
    s.call("alloc_netdev_mqs " + args + " = null");
    auto got = r.lines();
    EXPECT_TRUE(got == s.lines) << tavro::test::side_by_side(s.lines, got);
    r.stop();
    // No card owns this device and it was not registered, so it is freed through the host's
    // export.
    reinterpret_cast<void (*)(net_device*)>(const_cast<void*>(find_host_export("free_netdev")->address))(d);
}

TEST_F(ns6421, open_keeps_a_positive_watchdog_period) {
    load();
    ASSERT_FALSE(HasFatalFailure());
    make_card();
    ASSERT_FALSE(HasFatalFailure());
    // Set between registration and open, where a client driver would choose its own period.
    card->dev->watchdog_timeo = 7;
    ASSERT_EQ(open_device(card->dev), 0);
    EXPECT_EQ(card->dev->watchdog_timeo, 7);
}

// ---- multicast filter ----

struct mc_case {
    const char* name;
    unsigned flags;
    std::vector<std::vector<uint8_t>> list;
    std::array<uint8_t, 8> filter;
    uint8_t rcr;
    int crcs;
};
void PrintTo(const mc_case& c, std::ostream* os) { *os << c.name; }
class ns6421_multicast : public ns6421, public ::testing::WithParamInterface<mc_case> {};

TEST_P(ns6421_multicast, filter_and_receive_configuration_running_and_not) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    const auto& c = GetParam();
    // The list nodes live in this vector and are linked by pointer. It is sized once, so the
    // pointers stay valid.
    std::vector<netdev_hw_addr> addrs(c.list.size());
    for (size_t i = 0; i < c.list.size(); ++i) {
        std::copy(c.list[i].begin(), c.list[i].end(), addrs[i].addr);
        addrs[i].next = i + 1 < addrs.size() ? &addrs[i + 1] : nullptr;
    }
    card->dev->mc = {addrs.empty() ? nullptr : &addrs[0], static_cast<int>(addrs.size())};
    card->dev->flags |= c.flags;
    // Both states use the same list: running first, then the device is closed for the second
    // round. Just the first RCR write differs between them.
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "not running");
        if (!running) {
            ASSERT_EQ(close_device(card->dev), 0);
        }
        // Neither zero nor all ones, so a filter that was not rebuilt cannot pass by chance.
        std::fill(card->ei()->mcfilter, card->ei()->mcfilter + 8, 0x5a);
        record();
        card->dev->netdev_ops->ndo_set_rx_mode(card->dev);
        script s;
        s.call("spin_lock_irqsave").at("LM");
        multicast_steps(s, running, c.filter, c.rcr, c.crcs);
        s.call("spin_unlock_irqrestore");
        expect_transcript(s);
        EXPECT_TRUE(std::equal(c.filter.begin(), c.filter.end(), card->ei()->mcfilter));
    }
    // The nodes die with this function, while the card is closed and removed afterwards in
    // TearDown.
    card->dev->mc = {nullptr, 0};
}

// Each address sets one of 64 filter bits: byte 3 with 0x80 is bit 3 * 8 + 7 = 31, and byte 7 with
// 0x40 is bit 62. RCR starts from 0x04, gains 0x08 for any multicast reception and 0x10 for
// promiscuous mode, which gives 0x1c with both.
INSTANTIATE_TEST_SUITE_P(lists, ns6421_multicast,
    ::testing::ValuesIn(std::vector<mc_case>{
        {.name = "empty", .flags = 0, .list = {}, .filter = {}, .rcr = 0x04, .crcs = 0},
        {.name = "one_group", .flags = 0, .list = {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}},
         .filter = {0, 0, 0, 0x80, 0, 0, 0, 0}, .rcr = 0x0c, .crcs = 1},
        {.name = "two_groups", .flags = 0,
         .list = {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, {0x33, 0x33, 0x00, 0x00, 0x00, 0x01}},
         .filter = {0, 0, 0, 0x80, 0, 0, 0, 0x40}, .rcr = 0x0c, .crcs = 2},
        {.name = "promiscuous", .flags = IFF_PROMISC, .list = {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}},
         .filter = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, .rcr = 0x1c, .crcs = 0},
        {.name = "all_multicast", .flags = IFF_ALLMULTI, .list = {},
         .filter = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, .rcr = 0x0c, .crcs = 0},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- statistics ----

TEST_F(ns6421, statistics_fold_the_clear_on_read_counters_only_while_running) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    // Three distinct values show which register feeds which statistic; 0xff is the largest an
    // 8-bit counter can hold.
    card->chip.tally = {3, 5, 0xff};
    // Starts at 1 to show that the counters are added and not stored: 1 + 255 = 256.
    stats().rx_missed_errors = 1;
    record();
    EXPECT_EQ(card->dev->netdev_ops->ndo_get_stats(card->dev), &card->dev->stats);
    script s;
    s.call("spin_lock_irqsave").at("LM").r("0:CNTR0", 3).r("0:CNTR1", 5).r("0:CNTR2", 0xff);
    s.call("spin_unlock_irqrestore");
    expect_transcript(s);
    EXPECT_EQ(changed(), "rx_crc_errors=5 rx_frame_errors=3 rx_missed_errors=256");
    ASSERT_EQ(close_device(card->dev), 0);
    // New values while the device is closed. They must stay unread: the record is empty and the
    // totals do not move.
    card->chip.tally = {9, 9, 9};
    record();
    EXPECT_EQ(card->dev->netdev_ops->ndo_get_stats(card->dev), &card->dev->stats);
    expect_transcript(script{});
    EXPECT_EQ(changed(), "rx_crc_errors=5 rx_frame_errors=3 rx_missed_errors=256");
}

// ---- transmit ----

struct xmit_case {
    const char* name;
    const char* param;
    std::vector<std::string> sites;
    unsigned len;
    uint8_t tx_flags;
    std::function<void(card6421&)> arrange;
    std::function<void(script&)> expect;
    int result;
    // For each buffer, 0 means free, -1 sending, and a positive number the length of a frame
    // waiting in it. lasttx is -1 or -2 for the buffer started last.
    int16_t tx1, tx2, lasttx;
    unsigned txing;
    uint8_t txqueue;
    bool stopped;
    const char* counts;
};
void PrintTo(const xmit_case& c, std::ostream* os) { *os << c.name; }
class ns6421_xmit : public ns6421, public ::testing::WithParamInterface<xmit_case> {};

TEST_P(ns6421_xmit, buffer_choice_start_and_bookkeeping) {
    const auto& c = GetParam();
    up({c.param});
    ASSERT_FALSE(HasFatalFailure());
    for (auto& f : c.sites) debug_on(f);
    ASSERT_FALSE(HasFatalFailure());
    // A marker that differs from -1 and -2, so a case that starts nothing shows the field
    // unchanged.
    card->ei()->lasttx = 20;
    // Runs after open, which would reset the fields it sets.
    if (c.arrange) c.arrange(*card);
    auto f = frame(c.len, 0x3c);
    // Both counts are taken beforehand, because the arrangement itself may already have sent
    // something.
    long consumed = skb_counts().consumed;
    size_t on_wire = card->chip.sent.size();
    record();
    EXPECT_EQ(send_frame(card->dev, c.len, c.tx_flags, &f), c.result);
    script s;
    c.expect(s);
    expect_transcript(s);
    auto* ei = card->ei();
    EXPECT_EQ(ei->tx1, c.tx1);
    EXPECT_EQ(ei->tx2, c.tx2);
    EXPECT_EQ(ei->lasttx, c.lasttx);
    EXPECT_EQ(ei->txing, c.txing);
    EXPECT_EQ(ei->txqueue, c.txqueue);
    EXPECT_EQ(ei->irqlock, 0u);
    EXPECT_EQ(queue_stopped(), c.stopped);
    EXPECT_EQ(changed(), c.counts);
    // On NETDEV_TX_BUSY the buffer still belongs to the caller, so the driver must not have freed
    // it.
    EXPECT_EQ(skb_counts().consumed - consumed, c.result == NETDEV_TX_OK ? 1 : 0);
    if (card->chip.sent.size() > on_wire) {
        auto out = card->chip.sent.back();
        auto padded = f;
        // Frames below 60 bytes are extended with zeros; longer ones go out as they are.
        padded.resize(std::max<size_t>(c.len, 60), 0);
        EXPECT_EQ(out, padded) << "the frame on the wire, padded with zeros";
    }
}

// Buffer 1 starts at page 0x40 and buffer 2 six pages on, at 0x46. A frame goes to a free buffer
// and starts at once only if nothing is sending. The queue stops when both buffers are taken, so
// buffer2_waits_while_sending ends stopped while a single frame leaves the queue open.
INSTANTIATE_TEST_SUITE_P(states, ns6421_xmit,
    ::testing::ValuesIn(std::vector<xmit_case>{
        {.name = "buffer1_starts", .param = "msg_enable=0", .sites = {}, .len = 100, .tx_flags = 0,
         .arrange = nullptr,
         .expect = [](script& s) {
             xmit_enter(s);
             s.call("hook block_output 100 0x40");
             trigger_steps(s, 100, 0x40);
             xmit_leave(s, false);
         },
         .result = NETDEV_TX_OK, .tx1 = -1, .tx2 = 0, .lasttx = -1, .txing = 1, .txqueue = 0, .stopped = false,
         .counts = "tx_bytes=100"},
        {.name = "short_frame_padded", .param = "msg_enable=0", .sites = {}, .len = 59, .tx_flags = 0,
         .arrange = nullptr,
         .expect = [](script& s) {
             // The copy into the padded buffer happens before any lock is taken. From then on the
             // length is 60, also in tx_bytes.
             s.call("memcpy 59");
             xmit_enter(s);
             s.call("hook block_output 60 0x40");
             trigger_steps(s, 60, 0x40);
             xmit_leave(s, false);
         },
         .result = NETDEV_TX_OK, .tx1 = -1, .tx2 = 0, .lasttx = -1, .txing = 1, .txqueue = 0, .stopped = false,
         .counts = "tx_bytes=60"},
        {.name = "long_frame_with_timestamps", .param = "msg_enable=0", .sites = {}, .len = 1514,
         .tx_flags = SKBTX_SW_TSTAMP, .arrange = nullptr,
         .expect = [](script& s) {
             xmit_enter(s);
             s.call("hook block_output 1514 0x40");
             trigger_steps(s, 1514, 0x40);
             xmit_leave(s, true);
         },
         .result = NETDEV_TX_OK, .tx1 = -1, .tx2 = 0, .lasttx = -1, .txing = 1, .txqueue = 0, .stopped = false,
         .counts = "tx_bytes=1514"},
        {.name = "bpf_timestamp", .param = "msg_enable=0", .sites = {}, .len = 100, .tx_flags = SKBTX_BPF,
         .arrange = nullptr,
         .expect = [](script& s) {
             xmit_enter(s);
             s.call("hook block_output 100 0x40");
             trigger_steps(s, 100, 0x40);
             xmit_leave(s, true);
         },
         .result = NETDEV_TX_OK, .tx1 = -1, .tx2 = 0, .lasttx = -1, .txing = 1, .txqueue = 0, .stopped = false,
         .counts = "tx_bytes=100"},
        {.name = "buffer2_waits_while_sending", .param = "msg_enable=0", .sites = {}, .len = 200, .tx_flags = 0,
         .arrange = [](card6421& k) {
             // The state after a first frame has been started, set by hand so that the chip itself
             // stays idle.
             k.ei()->tx1 = -1;
             k.ei()->txing = 1;
             k.ei()->lasttx = -1;
         },
         .expect = [](script& s) {
             xmit_enter(s);
             // The data is copied to the card, but no start follows: the completion of buffer 1
             // will start it.
             s.call("hook block_output 200 0x46");
             xmit_leave(s, false);
         },
         .result = NETDEV_TX_OK, .tx1 = -1, .tx2 = 200, .lasttx = -1, .txing = 1, .txqueue = 1, .stopped = true,
         .counts = "tx_bytes=200"},
        {.name = "buffer2_starts_beside_a_waiting_buffer1", .param = "msg_enable=9",
         .sites = {"idle transmitter, tx1=%d, lasttx=%d, txing=%d\n"}, .len = 200, .tx_flags = 0,
         .arrange = [](card6421& k) { k.ei()->tx1 = 100; },
         .expect = [](script& s) {
             xmit_enter(s);
             s.dbg("idle transmitter, tx1=100, lasttx=20, txing=0");
             s.call("hook block_output 200 0x46");
             trigger_steps(s, 200, 0x46);
             xmit_leave(s, false);
         },
         .result = NETDEV_TX_OK, .tx1 = 100, .tx2 = -1, .lasttx = -2, .txing = 1, .txqueue = 0, .stopped = true,
         .counts = "tx_bytes=200"},
        {.name = "buffer1_starts_beside_a_waiting_buffer2", .param = "msg_enable=9",
         .sites = {"idle transmitter tx2=%d, lasttx=%d, txing=%d\n"}, .len = 100, .tx_flags = 0,
         .arrange = [](card6421& k) { k.ei()->tx2 = 300; },
         .expect = [](script& s) {
             xmit_enter(s);
             s.dbg("idle transmitter tx2=300, lasttx=20, txing=0");
             s.call("hook block_output 100 0x40");
             trigger_steps(s, 100, 0x40);
             xmit_leave(s, false);
         },
         .result = NETDEV_TX_OK, .tx1 = -1, .tx2 = 300, .lasttx = -1, .txing = 1, .txqueue = 0, .stopped = true,
         .counts = "tx_bytes=100"},
        {.name = "no_buffer_free", .param = "msg_enable=9", .sites = {"No Tx buffers free! tx1=%d tx2=%d last=%d\n"},
         .len = 100, .tx_flags = 0,
         .arrange = [](card6421& k) {
             k.ei()->tx1 = -1;
             k.ei()->tx2 = 200;
             k.ei()->txing = 1;
             k.ei()->lasttx = -1;
         },
         .expect = [](script& s) {
             xmit_enter(s);
             s.dbg("No Tx buffers free! tx1=-1 tx2=200 last=-1");
             // Just the mask, the lock and the line are undone. There is no copy to the card, no
             // time stamp and no free, and the queue is left stopped so that the host does not
             // retry at once.
             s.w("0:IMR", 0x3f).call("spin_unlock").at("D").call("enable_irq 5");
         },
         .result = NETDEV_TX_BUSY, .tx1 = -1, .tx2 = 200, .lasttx = -1, .txing = 1, .txqueue = 0, .stopped = true,
         .counts = "tx_errors=1"},
        {.name = "no_buffer_free_quietly_without_tx_err", .param = "msg_enable=0",
         .sites = {"No Tx buffers free! tx1=%d tx2=%d last=%d\n"}, .len = 100, .tx_flags = 0,
         .arrange = [](card6421& k) {
             // The buffers are swapped against the previous case. The debug site is enabled here
             // too, yet prints nothing because the message mask is 0: both switches are needed.
             k.ei()->tx1 = 100;
             k.ei()->tx2 = -1;
             k.ei()->txing = 1;
         },
         .expect = [](script& s) {
             xmit_enter(s);
             s.w("0:IMR", 0x3f).call("spin_unlock").at("D").call("enable_irq 5");
         },
         .result = NETDEV_TX_BUSY, .tx1 = 100, .tx2 = -1, .lasttx = 20, .txing = 1, .txqueue = 0, .stopped = true,
         .counts = "tx_errors=1"},
        {.name = "transmitter_busy_at_the_chip", .param = "msg_enable=0", .sites = {}, .len = 100, .tx_flags = 0,
         .arrange = [](card6421& k) {
             // Keeps the transmission from ending, so the command register still reads 0x26 when
             // the driver looks.
             k.chip.stuck_tx = true;
             k.chip.write(0, 0x26);  // a transmission the library did not start
         },
         .expect = [](script& s) {
             xmit_enter(s);
             s.call("hook block_output 100 0x40");
             // The start is refused at the chip, but the caller does not learn of it: the buffer
             // is marked as sending and the frame is freed and counted as in a normal start.
             trigger_steps(s, 100, 0x40, 0x26);
             xmit_leave(s, false);
         },
         .result = NETDEV_TX_OK, .tx1 = -1, .tx2 = 0, .lasttx = -1, .txing = 1, .txqueue = 0, .stopped = false,
         .counts = "tx_bytes=100"},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- interrupt service: receive, transmit completion and errors, counters, limits ----

struct service_case {
    const char* name;
    const char* param;
    std::vector<std::string> sites;
    card_layout layout;
    // Brings the card into the state that raises the interrupt. It runs before recording, so its
    // own register accesses do not appear.
    std::function<void(card6421&)> arrange;
    std::function<void(script&)> expect;
    int result;
    const char* counts;
    size_t delivered;  // frames passed to the stack
};
void PrintTo(const service_case& c, std::ostream* os) { *os << c.name; }
class ns6421_service : public ns6421, public ::testing::WithParamInterface<service_case> {};

TEST_P(ns6421_service, one_interrupt_step_by_step) {
    const auto& c = GetParam();
    up({c.param}, c.layout);
    ASSERT_FALSE(HasFatalFailure());
    for (auto& f : c.sites) debug_on(f);
    ASSERT_FALSE(HasFatalFailure());
    c.arrange(*card);
    record();
    // A single delivery of the line. Whatever the handler leaves pending is not served again by
    // this call.
    EXPECT_EQ(service(), c.result);
    script s;
    c.expect(s);
    expect_transcript(s);
    EXPECT_EQ(changed(), c.counts);
    EXPECT_EQ(received_frames().size(), c.delivered);
}

// A frame of `len` bytes stored by the chip at its current page.
std::function<void(card6421&)> arrive(std::vector<unsigned> lens, uint8_t status = 0) {
    // Captured by value, because the returned function is called long after this one has ended.
    return [lens, status](card6421& k) {
        for (unsigned len : lens) ASSERT_TRUE(k.chip.receive(frame(len), status));
    };
}
// Sends frames through the library (the chip starts the first), then ends
// the running transmission with `tsr`.
std::function<void(card6421&)> sent_then(int frames, uint8_t tsr) {
    return [frames, tsr](card6421& k) {
        for (int i = 0; i < frames; ++i) {
            // Lengths are 100, 200 and so on, so that the byte counts tell which frames were
            // counted.
            auto f = frame(100 + 100 * static_cast<unsigned>(i));
            ASSERT_EQ(send_frame(k.dev, static_cast<unsigned>(f.size()), 0, &f), NETDEV_TX_OK);
        }
        ASSERT_TRUE(k.chip.complete_tx(tsr));
    };
}
// Buffer 2 sending (started by a completion) and a frame of 300 bytes
// waiting in buffer 1; then buffer 2 finishes.
void buffer2_sending_buffer1_waiting(card6421& k) {
    // Two frames of 100 and 200 bytes go out and the first one completes. The interrupt below then
    // starts buffer 2 and frees buffer 1, which takes the frame of 300. The three lengths give the
    // 600 in tx_bytes.
    sent_then(2, 0x01)(k);
    ASSERT_EQ(deliver_irq(card6421::IRQ, [] { return true; }), IRQ_HANDLED);
    auto f = frame(300);
    ASSERT_EQ(send_frame(k.dev, 300, 0, &f), NETDEV_TX_OK);
    ASSERT_TRUE(k.chip.complete_tx(0x01));
}
void buffer2_done_buffer1_started(script& s, const char* error) {
    irq_enter(s, 0x02);
    // Status first, then the acknowledgement, and only then the next start, so that the new
    // transmission cannot have its own completion bit cleared.
    s.r("0:TSR", 0x01).w("0:ISR", 0x02);
    // A wrong lasttx is reported but does not stop the handover: the waiting buffer is still
    // started.
    if (error) s.msg(3, error);
    trigger_steps(s, 300, 0x40);
    s.call("netif_tx_wake_queue 0");
    irq_next(s, 0x00);
    irq_leave(s);
}
// One pass that walks a ring holding one frame at 0x4c, from the state left by open.
void one_frame_walk(script& s, unsigned count) {
    // The count is rounded up to whole 256-byte pages: 104 takes one and ends at 0x4d, 1522 takes
    // six and ends at 0x52.
    unsigned next = 0x4c + (count + 255) / 256;
    walk_head(s, next, 0x7f);
    walk_deliver(s, 0x4c, count, next);
    // The second look at the ring finds the page after the boundary equal to the current page and
    // ends the walk.
    walk_head(s, next, next - 1);
    walk_end(s);
}
// A completion of buffer `buf` with nothing waiting.
void completion(script& s, uint8_t tsr) { s.r("0:TSR", tsr).w("0:ISR", 0x02).call("netif_tx_wake_queue 0"); }

// Frames stored by arrive() have a count of their length plus 4, so the accepted range of 64 to
// 1522 means frames of 60 to 1518 bytes. Both edges are tested from both sides. Debug texts appear
// where the case enables the site and its level covers the message.
INSTANTIATE_TEST_SUITE_P(cases, ns6421_service,
    ::testing::ValuesIn(std::vector<service_case>{
        {.name = "nothing_pending", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) { k.chip.isr = 0; },
         .expect = [](script& s) {
             // Zero on the first read: nothing is served or acknowledged, and IRQ_NONE tells the
             // host that the interrupt was not this card's.
             irq_enter(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_NONE, .counts = "", .delivered = 0},
        {.name = "one_frame", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT, .arrange = arrive({100}),
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             one_frame_walk(s, 104);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_packets=1 rx_bytes=100", .delivered = 1},
        {.name = "multicast_frame_with_the_interrupt_site", .param = "msg_enable=10",
         .sites = {"interrupt(isr=%#2.2x)\n"}, .layout = LAYOUT,
         .arrange = [](card6421& k) { ASSERT_TRUE(k.chip.receive(frame(100, 0x01), 0x21)); },
         .expect = [](script& s) {
             s.at("MH").call("spin_lock").at("LMH").w("CMD", 0x20).r("0:ISR", 0x01);
             // With the site enabled the status is read twice, once for the message and once for
             // the work.
             s.dbg("interrupt(isr=0x01)").r("0:ISR", 0x01);
             one_frame_walk(s, 104);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_packets=1 rx_bytes=100 multicast=1", .delivered = 1},
        {.name = "count_63_is_a_length_error", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = arrive({59}),
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             walk_head(s, 0x4d, 0x7f);
             // The entry is skipped without an allocation or a copy, but the boundary still moves
             // past it, so the walk goes on.
             s.call("hook get_6421_hdr 0x4c").w("0:BNRY", 0x4c);
             walk_head(s, 0x4d, 0x4c);
             walk_end(s);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_errors=1 rx_length_errors=1", .delivered = 0},
        {.name = "count_63_with_the_bad_length_site", .param = "msg_enable=12",
         .sites = {"bogus packet size: %d, status=%#2x nxpg=%#2x\n"}, .layout = LAYOUT, .arrange = arrive({59}),
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             walk_head(s, 0x4d, 0x7f);
             s.call("hook get_6421_hdr 0x4c").dbg("bogus packet size: 63, status=0x1 nxpg=0x4d");
             s.w("0:BNRY", 0x4c);
             walk_head(s, 0x4d, 0x4c);
             walk_end(s);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_errors=1 rx_length_errors=1", .delivered = 0},
        {.name = "count_64_is_a_60_byte_frame", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = arrive({60}),
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             one_frame_walk(s, 64);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_packets=1 rx_bytes=60", .delivered = 1},
        {.name = "count_1522_is_a_1518_byte_frame", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = arrive({1518}),
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             one_frame_walk(s, 1522);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_packets=1 rx_bytes=1518", .delivered = 1},
        {.name = "count_1523_is_a_length_error", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = arrive({1519}),
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             // 1523 bytes still need six pages, so the boundary moves to 0x51 just as it would for
             // a good frame.
             walk_head(s, 0x52, 0x7f);
             s.call("hook get_6421_hdr 0x4c").w("0:BNRY", 0x51);
             walk_head(s, 0x52, 0x51);
             walk_end(s);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_errors=1 rx_length_errors=1", .delivered = 0},
        {.name = "bad_status_with_fifo_mark", .param = "msg_enable=7", .sites = {}, .layout = LAYOUT,
         .arrange = arrive({100}, 0x0a),
         .expect = [](script& s) {
             // The chip raises bit 0x04 instead of 0x01 for a frame stored with an error status;
             // both lead to the ring walk.
             irq_enter(s, 0x04);
             walk_head(s, 0x4d, 0x7f);
             // Level 7 gives mask 0x7f, which includes the receive-error bit 0x40; the next case
             // uses level 6, mask 0x3f, and stays silent. Status bit 0x08 is what adds
             // rx_fifo_errors.
             s.call("hook get_6421_hdr 0x4c").msg(3, "eth0: bogus packet: status=0xa nxpg=0x4d size=104");
             s.w("0:BNRY", 0x4c);
             walk_head(s, 0x4d, 0x4c);
             walk_end(s);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_errors=1 rx_fifo_errors=1", .delivered = 0},
        {.name = "bad_status_quietly_without_rx_err", .param = "msg_enable=6", .sites = {}, .layout = LAYOUT,
         .arrange = arrive({100}, 0x02),
         .expect = [](script& s) {
             irq_enter(s, 0x04);
             walk_head(s, 0x4d, 0x7f);
             s.call("hook get_6421_hdr 0x4c").w("0:BNRY", 0x4c);
             walk_head(s, 0x4d, 0x4c);
             walk_end(s);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_errors=1", .delivered = 0},
        {.name = "no_receive_buffer_leaves_the_frame", .param = "msg_enable=7", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             ASSERT_TRUE(k.chip.receive(frame(200)));
             // Armed after the frame is stored, so it hits the allocation made by the handler.
             fault_arm("__netdev_alloc_skb", 1, -ENOMEM);
         },
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             walk_head(s, 0x4d, 0x7f);
             // The boundary is not written after the failure: the frame stays in the ring and the
             // walk ends. The warning at level 4 comes from the host's allocator, the error at
             // level 3 from the library.
             s.call("hook get_6421_hdr 0x4c").call("__netdev_alloc_skb 202 0x820");
             s.msg(4, "eth0: page allocation failure: 202 bytes, flags 0x820");
             s.msg(3, "eth0: Couldn't allocate a sk_buff of size 200");
             walk_end(s);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_dropped=1", .delivered = 0},
        {.name = "deferred_timestamp_keeps_the_buffer", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             set_defer_rx_timestamps(true);
             ASSERT_TRUE(k.chip.receive(frame(100)));
         },
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             walk_head(s, 0x4d, 0x7f);
             s.call("hook get_6421_hdr 0x4c").call("__netdev_alloc_skb 102 0x820").call("skb_put 100");
             // When the host keeps the buffer for a late time stamp, netif_rx must not be called,
             // or the buffer would have two owners. The frame still counts as received, while
             // `delivered` is 0.
             s.call("hook block_input 100 0x4c04").call("eth_type_trans").call("skb_defer_rx_timestamp = 1");
             s.w("0:BNRY", 0x4c);
             walk_head(s, 0x4d, 0x4c);
             walk_end(s);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_packets=1 rx_bytes=100", .delivered = 0},
        {.name = "corrupt_header_skips_to_the_current_page", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             ASSERT_TRUE(k.chip.receive(frame(100)));
             ASSERT_TRUE(k.chip.receive(frame(100)));
             // Overwrites the first header. Its 104 bytes fit one page, so the next page should be
             // near 0x4d; 0x60 is not.
             k.chip.write_entry(0x4c, 0x01, 0x60, 104);  // next page outside the accepted set
         },
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             walk_head(s, 0x4e, 0x7f);
             // After a header that cannot be believed there is no way to find the next entry, so
             // the walk jumps to the chip's current page, 0x4e. The second, intact frame is lost
             // with it, and one error is counted.
             s.call("hook get_6421_hdr 0x4c").w("0:BNRY", 0x4d);
             walk_head(s, 0x4e, 0x4d);
             walk_end(s);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_errors=1", .delivered = 0},
        {.name = "read_pointer_mismatch_with_rx_status", .param = "msg_enable=12", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             k.ei()->current_page = 0x50;
             ASSERT_TRUE(k.chip.receive(frame(100)));
         },
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             walk_head(s, 0x4d, 0x7f);
             // The library's own read position is only compared. The walk trusts the boundary and
             // reads page 0x4c, so the frame is still delivered.
             s.msg(3, "eth0: mismatched read page pointers 4c vs 50");
             walk_deliver(s, 0x4c, 104, 0x4d);
             walk_head(s, 0x4d, 0x4c);
             walk_end(s);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_packets=1 rx_bytes=100", .delivered = 1},
        {.name = "floating_bus_read_is_not_a_mismatch", .param = "msg_enable=12", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             // Makes the library's position disagree as well, to show that the first pass stays
             // silent about it when the bus reads 0xff.
             k.ei()->current_page = 0x10;
             k.chip.curr = 0xff;
             k.chip.bnry = 0xff;
             k.chip.write_entry(0x00, 0x01, 0x90, 104);
             k.chip.isr = 0x01;
         },
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             walk_head(s, 0xff, 0xff);
             // The boundary 0xff plus one wraps in a byte to page 0, which holds the entry written
             // above. Its next page 0x90 is rejected, and the position jumps to the current page,
             // 0xff.
             s.call("hook get_6421_hdr 0").w("0:BNRY", 0xfe);
             // The read position follows the bus to 0xff; the ring start never matches it.
             for (int pass = 1; pass < 9; ++pass) {
                 // The boundary is now 0xfe, and the page after it lies past the stop page, so
                 // reading restarts at 0x4c. Together with the first pass this makes nine, the
                 // limit of one walk, hence rx_errors=9.
                 walk_head(s, 0xff, 0xfe);
                 s.msg(3, "eth0: mismatched read page pointers 4c vs ff");
                 s.call("hook get_6421_hdr 0x4c").w("0:BNRY", 0xfe);
             }
             walk_end(s);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_errors=9", .delivered = 0},
        {.name = "nine_frames_per_walk", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = arrive({100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}),
         .expect = [](script& s) {
             irq_enter(s, 0x01);
             // Eleven frames are stored and nine are taken, which bounds the time spent in the
             // handler. The boundary read at the start of each pass is the page of the frame just
             // taken: 0x4c for i = 1.
             for (unsigned i = 0; i < 9; ++i) {
                 walk_head(s, 0x57, i == 0 ? 0x7f : 0x4b + i);
                 walk_deliver(s, 0x4c + i, 104, 0x4d + i);
             }
             walk_end(s);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_packets=9 rx_bytes=900", .delivered = 9},
        {.name = "tally_counter_bit", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             k.chip.count_error(1, 0x80);
             k.chip.count_error(0, 2);
         },
         .expect = [](script& s) {
             irq_enter(s, 0x20);
             // The counters are read, which also clears them, before their interrupt bit is
             // acknowledged.
             s.r("0:CNTR0", 2).r("0:CNTR1", 0x80).r("0:CNTR2", 0).w("0:ISR", 0x20);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_crc_errors=128 rx_frame_errors=2", .delivered = 0},
        {.name = "remote_dma_complete_is_acknowledged", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             k.chip.isr = 0x40;
             // Open writes 0x3f, which leaves bit 0x40 off; it is enabled here so that the chip
             // can raise the line for it.
             k.chip.imr = 0x7f;
         },
         .expect = [](script& s) {
             irq_enter(s, 0x40);
             s.w("0:ISR", 0x40);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "", .delivered = 0},
        {.name = "completion_starts_the_waiting_buffer2", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = sent_then(2, 0x01),
         .expect = [](script& s) {
             irq_enter(s, 0x02);
             s.r("0:TSR", 0x01).w("0:ISR", 0x02);
             // The waiting frame of 200 bytes is started from within the handler, so the
             // transmitter is not idle until the queue wakes.
             trigger_steps(s, 200, 0x46);
             s.call("netif_tx_wake_queue 0");
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "tx_packets=1 tx_bytes=300", .delivered = 0},
        {.name = "completion_of_buffer2_starts_the_waiting_buffer1", .param = "msg_enable=0", .sites = {},
         .layout = LAYOUT, .arrange = buffer2_sending_buffer1_waiting,
         .expect = [](script& s) { buffer2_done_buffer1_started(s, nullptr); },
         .result = IRQ_HANDLED, .counts = "tx_packets=2 tx_bytes=600", .delivered = 0},
        {.name = "completion_of_buffer2_with_a_bogus_last_buffer", .param = "msg_enable=0", .sites = {},
         .layout = LAYOUT,
         .arrange = [](card6421& k) {
             buffer2_sending_buffer1_waiting(k);
             // Buffer 2 is the one sending, so -1 contradicts the state and draws the message.
             k.ei()->lasttx = -1;
         },
         .expect = [](script& s) { buffer2_done_buffer1_started(s, "sim6421: bogus last_tx_buffer -1, tx2=-1"); },
         .result = IRQ_HANDLED, .counts = "tx_packets=2 tx_bytes=600", .delivered = 0},
        {.name = "completion_of_buffer2_started_by_the_transmit_path", .param = "msg_enable=0", .sites = {},
         .layout = LAYOUT,
         .arrange = [](card6421& k) {
             // Set by hand, without data behind it. It is therefore missing from the counts, which
             // show the 200 bytes alone.
             k.ei()->tx1 = 300;  // waiting while the transmitter was idle: buffer 2 goes first
             auto f = frame(200);
             ASSERT_EQ(send_frame(k.dev, 200, 0, &f), NETDEV_TX_OK);
             ASSERT_EQ(k.ei()->lasttx, -2);
             ASSERT_TRUE(k.chip.complete_tx(0x01));
         },
         .expect = [](script& s) { buffer2_done_buffer1_started(s, nullptr); },
         .result = IRQ_HANDLED, .counts = "tx_packets=1 tx_bytes=200", .delivered = 0},
        {.name = "completion_with_a_collision", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = sent_then(1, 0x05),
         .expect = [](script& s) {
             irq_enter(s, 0x02);
             // Status bit 0x01 counts the packet and bit 0x04 adds a collision: 0x05 does both.
             completion(s, 0x05);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "tx_packets=1 tx_bytes=100 collisions=1", .delivered = 0},
        {.name = "completion_with_a_bogus_last_buffer", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             sent_then(1, 0x01)(k);
             // Neither 20 nor one of the two buffer marks, so it is reported; the completion still
             // frees buffer 1 and wakes the queue.
             k.ei()->lasttx = 2;
         },
         .expect = [](script& s) {
             irq_enter(s, 0x02);
             s.r("0:TSR", 0x01).w("0:ISR", 0x02).msg(3, "sim6421: bogus last_tx_buffer 2, tx1=-1");
             s.call("netif_tx_wake_queue 0");
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "tx_packets=1 tx_bytes=100", .delivered = 0},
        {.name = "aborted_transmission_goes_through_completion", .param = "msg_enable=0", .sites = {},
         .layout = LAYOUT, .arrange = sent_then(1, 0x08),
         .expect = [](script& s) {
             irq_enter(s, 0x08);
             // An aborted frame arrives as an error interrupt, with no completion bit. The error
             // path acknowledges its own bit and then runs the completion, which reads the status
             // again. Without this the buffer would stay marked as sending. Sixteen collisions are
             // counted, and no packet.
             s.r("0:TSR", 0x08).w("0:ISR", 0x08);
             completion(s, 0x08);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "tx_bytes=100 tx_errors=1 collisions=16 tx_aborted_errors=1",
         .delivered = 0},
        {.name = "underrun_goes_through_completion", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = sent_then(1, 0x20),
         .expect = [](script& s) {
             irq_enter(s, 0x08);
             // An underrun also ended the transmission, so it takes the same way through the
             // completion.
             s.r("0:TSR", 0x20).w("0:ISR", 0x08);
             completion(s, 0x20);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "tx_bytes=100 tx_errors=1 tx_fifo_errors=1", .delivered = 0},
        {.name = "carrier_heartbeat_window_errors_leave_the_buffers", .param = "msg_enable=0", .sites = {},
         .layout = LAYOUT,
         .arrange = [](card6421& k) {
             auto f = frame(100);
             ASSERT_EQ(send_frame(k.dev, 100, 0, &f), NETDEV_TX_OK);
             // The three bits add up to 0xd0. None of them ends the transmission, so there is no
             // completion, the buffer stays in use and the queue is not woken.
             k.chip.report_tx_error(0x10 | 0x40 | 0x80);
         },
         .expect = [](script& s) {
             irq_enter(s, 0x08);
             s.r("0:TSR", 0xd0).w("0:ISR", 0x08);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED,
         .counts = "tx_bytes=100 tx_errors=1 tx_carrier_errors=1 tx_heartbeat_errors=1 tx_window_errors=1",
         .delivered = 0},
        {.name = "receive_and_completion_in_one_pass", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             sent_then(1, 0x01)(k);
             ASSERT_TRUE(k.chip.receive(frame(100)));
         },
         .expect = [](script& s) {
             irq_enter(s, 0x03);
             // Both bits come from a single status read. The receive work is done first and the
             // transmit completion after it.
             one_frame_walk(s, 104);
             completion(s, 0x01);
             irq_next(s, 0x00);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "rx_packets=1 tx_packets=1 rx_bytes=100 tx_bytes=100", .delivered = 1},
        {.name = "stopped_card", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             // Clears the running flag without closing, so the chip is still active and can raise
             // the line.
             k.dev->state &= ~(1ul << __LINK_STATE_START);
             k.chip.isr = 0x21;
         },
         .expect = [](script& s) {
             irq_enter(s, 0x21);
             // All pending bits are acknowledged in one write and none is served: the frame
             // counters stay empty although a receive bit was set.
             s.msg(4, "eth0: interrupt from stopped card").w("0:ISR", 0x21);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "", .delivered = 0},
        {.name = "transmit_path_has_the_chip_masked", .param = "msg_enable=0", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             // The mark that the transmit path sets while it has the chip's interrupts masked.
             k.ei()->irqlock = 1;
             k.chip.isr = 0x01;
         },
         .expect = [](script& s) {
             // No page select and no acknowledgement: the handler only looks at the status for its
             // message. It leaves the chip as the transmit path set it up.
             s.at("MH").call("spin_lock").at("LMH").r("0:ISR", 0x01);
             s.msg(3, "eth0: Interrupted while interrupts are masked! isr=0x1 imr= 0");
             irq_leave(s);
         },
         .result = IRQ_NONE, .counts = "", .delivered = 0},
        {.name = "pass_limit_without_intr_leaves_status", .param = "msg_enable=9", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             // The bit returns after each acknowledgement, so only the pass limit can end the
             // loop.
             k.chip.stuck_isr = 0x40;
             k.chip.isr = 0x40;
         },
         .expect = [](script& s) {
             irq_enter(s, 0x40);
             // Eleven passes are served, each ending with another status read that still shows the
             // bit. Level 9 gives mask 0x1ff, without the interrupt bit 0x200, so nothing is said
             // and the status is left pending.
             for (int pass = 0; pass < 11; ++pass) {
                 s.w("0:ISR", 0x40);
                 irq_next(s, 0x40);
             }
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "", .delivered = 0},
        {.name = "pass_limit_with_intr_warns_and_clears", .param = "msg_enable=10", .sites = {}, .layout = LAYOUT,
         .arrange = [](card6421& k) {
             k.chip.stuck_isr = 0x40;
             k.chip.isr = 0x40;
         },
         .expect = [](script& s) {
             irq_enter(s, 0x40);
             for (int pass = 0; pass < 11; ++pass) {
                 s.w("0:ISR", 0x40);
                 irq_next(s, 0x40);
             }
             // Level 10 gives mask 0x3ff, which includes 0x200: the limit is reported and the
             // status bits in 0x3f are cleared. Bit 0x40, the one that is stuck here, is outside
             // that value.
             s.w("CMD", 0x22).msg(4, "eth0: Too much work at interrupt, status 0x40").w("0:ISR", 0x3f);
             irq_leave(s);
         },
         .result = IRQ_HANDLED, .counts = "", .delivered = 0},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A card that reads all ones: every pass looks like every event at once; the
// limit ends it without the warning, the status still cleared.
TEST_F(ns6421, removed_card_ends_at_the_pass_limit_without_a_warning) {
    up({"msg_enable=10"});
    ASSERT_FALSE(HasFatalFailure());
    card->chip.removed = true;
    // Drops what load and open logged, so that the level check below sees messages of the
    // interrupt alone.
    log_clear();
    record();
    EXPECT_EQ(service(), IRQ_HANDLED);
    auto got = rec.lines();
    ASSERT_GE(got.size(), 3u);
    // Counted from the end, because the passes before it are long. The last line is the release of
    // the lock.
    EXPECT_EQ(got[got.size() - 3], "w CMD 0x22 @LMH");
    EXPECT_EQ(got[got.size() - 2], "w 0:ISR 0x3f @LMH");
    // The warning about too much work would be at level 4, which a card that is gone must not
    // draw.
    for (auto& l : log_lines()) EXPECT_NE(l.level, 4) << l.text;
    EXPECT_EQ(std::count(got.begin(), got.end(), "w CMD 0x21 @LMH"), 11) << "one overrun recovery per pass";
    EXPECT_TRUE(received_frames().empty());
}

TEST_F(ns6421, poll_services_with_the_line_disabled_and_waited_for) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(card->chip.receive(frame(100)));
    record();
    card->dev->netdev_ops->ndo_poll_controller(card->dev);
    script s;
    // disable_irq waits for a running handler, unlike the nosync form of the transmit path, so it
    // must come before the lock: a handler waiting for that lock could not finish. The tags have
    // no H, because the caller is not in interrupt context.
    s.call("disable_irq 5").at("D").call("spin_lock").at("LD").w("CMD", 0x20).r("0:ISR", 0x01);
    one_frame_walk(s, 104);
    irq_next(s, 0x00);
    s.call("spin_unlock").at("D").call("enable_irq 5");
    expect_transcript(s);
}

// ---- overrun recovery ----

struct overrun_case {
    // What happens to a transmission when the chip is stopped for the recovery, and whether the
    // frame has to be sent again.
    const char* name;
    bool sending;                     // a transmission runs when the ring overruns
    chip6421::stop_effect at_stop;
    uint8_t isr_after_stop;           // interrupt status read in step 5
    bool resend;
    const char* counts;
};
void PrintTo(const overrun_case& c, std::ostream* os) { *os << c.name; }
class ns6421_overrun : public ns6421, public ::testing::WithParamInterface<overrun_case> {};

TEST_P(ns6421_overrun, recovery_empties_the_ring_and_resends_only_an_interrupted_transmission) {
    const auto& c = GetParam();
    // Each frame of 300 bytes has a count of 304 and takes two pages. The ring has four, and the
    // chip refuses to fill it completely, so the second frame overruns.
    up({"msg_enable=7"}, SMALL_RING);
    ASSERT_FALSE(HasFatalFailure());
    debug_on("Receiver overrun\n");
    ASSERT_FALSE(HasFatalFailure());
    auto a = frame(100);
    if (c.sending) {
        ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    }
    // Chosen before the interrupt, because the effect strikes when the handler writes the stop
    // command.
    card->chip.tx_at_stop = c.at_stop;
    ASSERT_TRUE(card->chip.receive(frame(300)));
    ASSERT_FALSE(card->chip.receive(frame(300))) << "no room: the ring overruns";
    // The first frame raised 0x01 and the overrun 0x10.
    ASSERT_EQ(card->chip.isr, 0x11);
    record();
    EXPECT_EQ(service(), IRQ_HANDLED);

    script s;
    irq_enter(s, 0x11);
    // The command register is read before the stop, because afterwards it no longer tells whether
    // a transmission was running: 0x26 has bit 0x04 set, 0x22 does not. The chip is then given 10
    // ms to come to rest before it is programmed further.
    s.r("CMD", c.sending ? 0x26 : 0x22).w("CMD", 0x21).dbg("Receiver overrun").wait_us(10000);
    s.w("0:RBCR0", 0).w("0:RBCR1", 0);
    if (c.sending) s.r("0:ISR", c.isr_after_stop);  // only a stopped transmission needs the status
    // The chip restarts with TCR at 0x02 while the ring is emptied. The normal value 0x00 returns
    // only after the overrun bit is acknowledged, and the resend must come after that.
    s.w("0:TCR", 0x02).w("CMD", 0x22);
    walk_head(s, 0x4e, 0x4f);
    walk_deliver(s, 0x4c, 304, 0x4e);
    walk_head(s, 0x4e, 0x4d);
    walk_end(s);
    s.w("0:ISR", 0x10).w("0:TCR", 0x00);
    // Sent again only if it was running and no completion or error bit appeared at the stop.
    // Without this check a finished frame would go out twice.
    if (c.resend) s.w("CMD", 0x26);
    // The transmit bits stay pending through the recovery and are served in the next pass: 0x13 &
    // 0x0a is 0x02, 0x19 & 0x0a is 0x08, and 0x11 leaves none.
    uint8_t tx_bits = c.isr_after_stop & 0x0a;
    irq_next(s, tx_bits);
    if (tx_bits == 0x02) completion(s, 0x01);
    // The error path followed by the completion, as for any aborted frame.
    if (tx_bits == 0x08) {
        s.r("0:TSR", 0x08).w("0:ISR", 0x08);
        completion(s, 0x08);
    }
    if (tx_bits) irq_next(s, 0x00);
    irq_leave(s);
    expect_transcript(s);
    EXPECT_EQ(changed(), c.counts);
    EXPECT_EQ(received_frames().size(), 1u);
    if (c.sending) {
        EXPECT_EQ(card->chip.sent.size(), 1u) << "an interrupted frame goes out once, when resent";
        EXPECT_EQ(card->chip.transmitting(), c.resend) << "the interrupted frame goes out again";
    }
}

// The counts follow the fate of the frame: tx_packets only where it finished, an error with 16
// collisions where it failed, and neither while a resent frame is still under way. The frame of
// 300 bytes that was already in the ring is received in each case.
INSTANTIATE_TEST_SUITE_P(transmission, ns6421_overrun,
    ::testing::ValuesIn(std::vector<overrun_case>{
        {.name = "idle", .sending = false, .at_stop = chip6421::stop_effect::interrupts, .isr_after_stop = 0x11,
         .resend = false, .counts = "rx_packets=1 rx_bytes=300 rx_over_errors=1"},
        {.name = "interrupted", .sending = true, .at_stop = chip6421::stop_effect::interrupts,
         .isr_after_stop = 0x11, .resend = true,
         .counts = "rx_packets=1 rx_bytes=300 tx_bytes=100 rx_over_errors=1"},
        {.name = "finished_during_the_stop", .sending = true, .at_stop = chip6421::stop_effect::finishes,
         .isr_after_stop = 0x13, .resend = false,
         .counts = "rx_packets=1 tx_packets=1 rx_bytes=300 tx_bytes=100 rx_over_errors=1"},
        {.name = "failed_during_the_stop", .sending = true, .at_stop = chip6421::stop_effect::fails,
         .isr_after_stop = 0x19, .resend = false,
         .counts = "rx_packets=1 rx_bytes=300 tx_bytes=100 tx_errors=1 collisions=16 rx_over_errors=1 "
                   "tx_aborted_errors=1"},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- watchdog ----

struct watchdog_case {
    const char* name;
    uint8_t tsr;
    uint8_t isr;
    bool sent_before;
    // The text after "Tx timed out, " in the debug message. The format pads a zero value and gives
    // it no prefix, hence "TSR= 0".
    const char* message;
    uint8_t interface_at_reset;
};
void PrintTo(const watchdog_case& c, std::ostream* os) { *os << c.name; }
class ns6421_watchdog : public ns6421, public ::testing::WithParamInterface<watchdog_case> {};

TEST_P(ns6421_watchdog, reason_interface_flip_reset_and_reinitialisation) {
    const auto& c = GetParam();
    up();
    ASSERT_FALSE(HasFatalFailure());
    debug_on("Tx timed out, %s TSR=%#2x, ISR=%#2x, t=%d\n");
    ASSERT_FALSE(HasFatalFailure());
    auto a = frame(100);
    card->chip.stuck_tx = true;
    set_jiffies(1000);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    // Takes the second buffer and stops the queue, which stamps the queue with jiffies 1000. The
    // timeout runs at 1042, and this gives the t=42 of the message.
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);  // second waits; queue stopped at 1000
    if (c.sent_before) stats().tx_packets = 1;
    set_jiffies(1042);
    card->chip.tsr = c.tsr;
    card->chip.isr = c.isr;
    // With the chip's mask at zero, the status bits set above cannot bring the handler in before
    // the watchdog.
    card->chip.imr = 0;  // nothing delivered meanwhile
    // A known start value, so that the reset hook shows whether the lowest bit was flipped to 3.
    card->ei()->interface_num = 2;
    record();
    card->dev->netdev_ops->ndo_tx_timeout(card->dev, 0);
    script s;
    // Both status registers are read under the lock as a pair. The message is written after the
    // release, and the reset runs in a second section with the line disabled.
    s.call("spin_lock_irqsave").at("LM").r("0:TSR", c.tsr).r("0:ISR", c.isr).call("spin_unlock_irqrestore");
    s.at("-").call("dev_trans_start").dbg(std::string("Tx timed out, ") + c.message);
    s.call("disable_irq_nosync 5").at("D").call("spin_lock").at("LD");
    // The reset hook comes before the initialisation, which programs the chip afresh, and sees the
    // interface already chosen.
    s.call("hook reset_6421 interface " + std::to_string(c.interface_at_reset));
    init_steps(s, true);
    s.call("spin_unlock").at("D").call("enable_irq 5").at("-").call("netif_tx_wake_queue 0");
    expect_transcript(s);
    EXPECT_EQ(stats().tx_errors, 1u);
    // Both frames are given up: the initialisation marks the buffers free, and the queue is woken
    // once the line is enabled again.
    EXPECT_EQ(card->ei()->tx1, 0);
    EXPECT_EQ(card->ei()->tx2, 0);
    EXPECT_EQ(card->ei()->txing, 0u);
    EXPECT_FALSE(queue_stopped());
}

// The interface flips from 2 to 3 when no packet has gone out and no interrupt is pending. Earlier
// traffic shows that the interface works, and a pending status bit points to a lost interrupt, so
// both leave it at 2.
INSTANTIATE_TEST_SUITE_P(reasons, ns6421_watchdog,
    ::testing::ValuesIn(std::vector<watchdog_case>{
        {.name = "cable", .tsr = 0, .isr = 0, .sent_before = false,
         .message = "cable problem? TSR= 0, ISR= 0, t=42", .interface_at_reset = 3},
        {.name = "cable_after_traffic", .tsr = 0, .isr = 0, .sent_before = true,
         .message = "cable problem? TSR= 0, ISR= 0, t=42", .interface_at_reset = 2},
        {.name = "excess_collisions", .tsr = 0x08, .isr = 0, .sent_before = false,
         .message = "excess collisions. TSR=0x8, ISR= 0, t=42", .interface_at_reset = 3},
        {.name = "lost_interrupt", .tsr = 0x01, .isr = 0x02, .sent_before = false,
         .message = "lost interrupt? TSR=0x1, ISR=0x2, t=42", .interface_at_reset = 2},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- whole paths through the host ----

TEST_F(ns6421, two_buffers_fill_stop_the_queue_and_drain_in_order) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    // Different lengths and fills, so that the comparison on the wire shows the order as well as
    // the content.
    auto a = frame(100, 1), b = frame(200, 2), c = frame(300, 3);
    auto* q = netdev_get_tx_queue(card->dev, 0);
    log_clear();
    set_jiffies(100);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    ASSERT_EQ(send_frame(card->dev, 200, 0, &b), NETDEV_TX_OK);
    EXPECT_TRUE(queue_stopped());
    EXPECT_EQ(q->trans_start, 100u) << "stopping stamps the queue";
    // Refused by the host because the queue is stopped; tx_errors stays absent from the final
    // counts.
    EXPECT_EQ(send_frame(card->dev, 300, 0, &c), NETDEV_TX_BUSY) << "the host honours the stop";
    // A later time, to tell the stamp made when buffer 2 starts from the one made at the stop.
    set_jiffies(250);
    ASSERT_TRUE(card->chip.complete_tx(0x01));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_FALSE(queue_stopped()) << "completion wakes the queue";
    EXPECT_EQ(q->trans_start, 250u) << "starting the waiting buffer refreshes the queue's start time";
    // Buffer 1 is free again and takes the third frame, while buffer 2 is still sending. Two more
    // completions drain them.
    ASSERT_EQ(send_frame(card->dev, 300, 0, &c), NETDEV_TX_OK);
    ASSERT_TRUE(card->chip.complete_tx(0x01));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    ASSERT_TRUE(card->chip.complete_tx(0x01));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(card->chip.sent, (std::vector<std::vector<uint8_t>>{a, b, c}));
    // The last frame was in buffer 1; its completion leaves 20, which stands for no buffer.
    EXPECT_EQ(card->ei()->lasttx, 20);
    EXPECT_EQ(card->ei()->txing, 0u);
    EXPECT_EQ(changed(), "tx_packets=3 tx_bytes=600");
    for (auto& l : log_lines()) ADD_FAILURE() << "unexpected message " << l.level << " " << l.text;
}

TEST_F(ns6421, ring_walk_leaves_the_rest_for_the_next_receive_interrupt) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    // The fill carries the index, which is compared later to prove order. Each frame takes one
    // page, so all twelve fit.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(card->chip.receive(frame(100, static_cast<uint8_t>(i))));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(received_frames().size(), 9u);
    // Three frames are still in the ring, but the walk acknowledged the receive bits at its end.
    // They wait until another frame raises the bit.
    EXPECT_EQ(card->fire(), -1) << "receive bits acknowledged: nothing asserts the line";
    ASSERT_TRUE(card->chip.receive(frame(100, 0x77)));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    auto got = received_frames();
    // The new frame brings the three left over with it: 9 + 3 + 1.
    ASSERT_EQ(got.size(), 13u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[static_cast<size_t>(i)][20], i);
    EXPECT_EQ(got[12][20], 0x77);
}

struct next_case {
    const char* name;
    uint8_t next;
    // The ring start when the header's page lies past the ring, the header's page when it has
    // already wrapped, and the chip's current page when the header is rejected.
    uint8_t resume;  // where the library's read position ends
    bool notice;
    bool accepted;
};
void PrintTo(const next_case& c, std::ostream* os) { *os << c.name; }
class ns6421_next_page : public ns6421, public ::testing::WithParamInterface<next_case> {};

// Ring 0x46-0x7f; an entry at 0x7f of 0x200 bytes: nf is 0x82.
TEST_P(ns6421_next_page, acceptance_rule_at_the_ring_end) {
    up({}, {.tx_start_page = 0x34, .rx_start_page = 0x46, .stop_page = 0x80});
    ASSERT_FALSE(HasFatalFailure());
    const auto& c = GetParam();
    auto& chip = card->chip;
    // One page before the entry, because the walk starts at the page after the boundary.
    chip.bnry = 0x7e;
    card->ei()->current_page = 0x7f;
    chip.write_entry(0x7f, 0x01, c.next, 0x200, frame(0x200 - 4));
    // Placed where the read position will end, so that exactly one entry is taken.
    chip.curr = c.resume;  // the chip's next store position: the walk ends there
    chip.isr |= 0x01;
    log_clear();
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(card->ei()->current_page, c.resume);
    // The boundary trails the read position by one page even at the ring start: 0x46 gives 0x45.
    EXPECT_EQ(chip.bnry, c.resume - 1);
    std::vector<std::string> msgs;
    for (auto& l : log_lines()) msgs.push_back(std::to_string(l.level) + " " + l.text);
    std::vector<std::string> expected;
    if (c.notice) expected.push_back("5 eth0: next frame inconsistency, " + hex(c.next));
    EXPECT_EQ(msgs, expected);
    EXPECT_EQ(changed(), c.accepted ? "rx_packets=1 rx_bytes=508" : "rx_errors=1");
    ASSERT_EQ(received_frames().size(), c.accepted ? 1u : 0u);
    if (c.accepted) {
        // The 508 bytes start at 0x7f04: 252 fill the last page, and the other 256 continue at
        // 0x4600.
        EXPECT_EQ(received_frames()[0], frame(0x200 - 4)) << "copied across the ring end";
    }
}

// The ring has 0x80 - 0x46 = 0x3a pages. A next page may be nf or nf + 1, as computed or less the
// ring size: 0x82 and 0x83, or 0x48 and 0x49. The first two lie past the ring, so a notice is
// logged and reading resumes at 0x46. 0x50 is none of the four and the frame is dropped.
INSTANTIATE_TEST_SUITE_P(pages, ns6421_next_page,
    ::testing::ValuesIn(std::vector<next_case>{
        {.name = "nf", .next = 0x82, .resume = 0x46, .notice = true, .accepted = true},
        {.name = "nf_plus_one", .next = 0x83, .resume = 0x46, .notice = true, .accepted = true},
        {.name = "wrapped", .next = 0x48, .resume = 0x48, .notice = false, .accepted = true},
        {.name = "wrapped_plus_one", .next = 0x49, .resume = 0x49, .notice = false, .accepted = true},
        {.name = "inconsistent", .next = 0x50, .resume = 0x60, .notice = false, .accepted = false},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(ns6421, queue_bit_operations_patched_to_lse_still_stop_and_start) {
    // Before the load, because the module's alternative instructions are patched while it is being
    // loaded.
    set_cpucap(ARM64_HAS_LSE_ATOMICS, true);
    up();
    ASSERT_FALSE(HasFatalFailure());
    // Shows that the patched forms are really in use; the checks below would pass with the
    // unpatched ones too.
    EXPECT_EQ(mod->alternatives_applied, 5u);
    auto a = frame(100);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    EXPECT_FALSE(queue_stopped());
    // Fills the second buffer, which sets the stop bit; close sets it again and open clears it.
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    EXPECT_TRUE(queue_stopped());
    ASSERT_EQ(close_device(card->dev), 0);
    EXPECT_TRUE(queue_stopped());
    ASSERT_EQ(open_device(card->dev), 0);
    EXPECT_FALSE(queue_stopped());
}

TEST_F(ns6421, stopping_the_queue_stamps_its_start_time_first) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    // Changed after open, so that the stamp can only come from close.
    set_jiffies(777);
    ASSERT_EQ(close_device(card->dev), 0);
    EXPECT_EQ(netdev_get_tx_queue(card->dev, 0)->trans_start, 777u);
}

// ---- the host's own checks ----

TEST_F(ns6421, host_reports_a_line_disabled_under_a_spinlock) {
    auto lock = reinterpret_cast<unsigned long (*)(spinlock_t*)>(
        const_cast<void*>(find_host_export("_raw_spin_lock_irqsave")->address));
    auto unlock = reinterpret_cast<void (*)(spinlock_t*, unsigned long)>(
        const_cast<void*>(find_host_export("_raw_spin_unlock_irqrestore")->address));
    auto disable = reinterpret_cast<void (*)(unsigned)>(const_cast<void*>(find_host_export("disable_irq_nosync")->address));
    auto enable = reinterpret_cast<void (*)(unsigned)>(const_cast<void*>(find_host_export("enable_irq")->address));
    spinlock_t l{0, 0, 0};
    unsigned long flags = lock(&l);
    EXPECT_TRUE(irqs_masked());
    // The first violation, a line disabled while a spinlock is held. The transmit path avoids it
    // by releasing its lock first.
    disable(9);
    unlock(&l, flags);
    EXPECT_FALSE(irqs_masked());
    enable(9);
    // One disable allows one enable, so the second call is the other violation.
    enable(9);
    ASSERT_EQ(lock_violations().size(), 2u);
    EXPECT_NE(lock_violations()[0].find("disable_irq_nosync on line 9 with a spinlock held"), std::string::npos);
    EXPECT_NE(lock_violations()[1].find("not disabled"), std::string::npos);
    // Both violations were intended, and TearDown would fail on them.
    reset_chipio();
}

// Socket buffers come exactly as large as asked, zeroed only on request, and
// a sleeping allocation in atomic context is refused as a fault.
TEST_F(ns6421, host_socket_buffers_honour_size_and_flags) {
    auto alloc = reinterpret_cast<sk_buff* (*)(net_device*, unsigned, gfp_t)>(
        const_cast<void*>(find_host_export("__netdev_alloc_skb")->address));
    auto free_skb = reinterpret_cast<void (*)(sk_buff*, int)>(
        const_cast<void*>(find_host_export("dev_kfree_skb_any_reason")->address));
    auto lock = reinterpret_cast<void (*)(spinlock_t*)>(const_cast<void*>(find_host_export("_raw_spin_lock")->address));
    auto unlock = reinterpret_cast<void (*)(spinlock_t*)>(const_cast<void*>(find_host_export("_raw_spin_unlock")->address));
    sk_buff* a = alloc(nullptr, 102, GFP_ATOMIC);
    ASSERT_NE(a, nullptr);
    // 102 bytes exactly, without rounding, so that a driver writing past what it asked for leaves
    // the buffer.
    EXPECT_EQ(a->end - a->data, 102);
    EXPECT_EQ(a->data, a->head);
    // The host fills fresh buffers with something other than zero, so code that relies on cleared
    // memory shows up.
    EXPECT_NE(a->data[0], 0) << "not zeroed unless asked";
    sk_buff* z = alloc(nullptr, 10, GFP_KERNEL_ZERO);
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(std::all_of(z->data, z->end, [](unsigned char b) { return b == 0; }));
    free_skb(a, 1);
    free_skb(z, 1);
    spinlock_t l{0, 0, 0};
    lock(&l);
    // A held spinlock makes the context atomic. An allocation that may sleep returns null and is
    // recorded as a violation, which is why the receive path has to ask with flags that do not
    // sleep.
    EXPECT_EQ(alloc(nullptr, 64, GFP_KERNEL), nullptr);
    unlock(&l);
    ASSERT_EQ(lock_violations().size(), 1u);
    EXPECT_NE(lock_violations()[0].find("sleeping allocation (flags 0xcc0) in atomic context"), std::string::npos);
    // Removes the intended violation before TearDown looks for them.
    reset_chipio();
}

}  // namespace
