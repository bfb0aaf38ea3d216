// The shipped 6421.ko in the host stand-in, driven through the test client
// driver against the simulated chip: message levels, the initialisation
// sequence, the multicast filter, the receive ring walk, the two transmit
// buffers, the interrupt service, overrun recovery and the watchdog.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "tests/common/elf_edit.h"

using namespace tavro::host;
using namespace tavro::host::net;
using tavro::test::card6421;
using tavro::test::card_layout;
using tavro::test::lib6421;

namespace {

const std::vector<uint8_t> MAC{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

std::vector<uint8_t> frame(unsigned len, uint8_t fill = 0xa5) {
    std::vector<uint8_t> f(len, fill);
    const uint8_t hdr[14] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
    for (unsigned i = 0; i < 14 && i < len; ++i) f[i] = hdr[i];
    return f;
}

class ns6421 : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        card.reset();
        EXPECT_TRUE(lock_violations().empty()) << lock_violations().front();
        EXPECT_EQ(spinlocks_held(), 0u);
        EXPECT_FALSE(irqs_masked());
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
        set_cpucap(ARM64_HAS_LSE_ATOMICS, false);
    }
    void load(const std::vector<std::string>& params = {}) {
        auto r = load_module(tavro::test::read_bytes(NS6421_KO), params, "6421.ko");
        ASSERT_EQ(r.error, 0) << r.message;
        mod = r.mod;
    }
    void make_card(const card_layout& layout = {}) {
        card = std::make_unique<card6421>(lib6421::from(*mod), layout, MAC);
        ASSERT_NE(card->dev, nullptr) << card->register_error;
    }
    void up(const std::vector<std::string>& params = {}, const card_layout& layout = {}) {
        load(params);
        if (HasFatalFailure()) return;
        make_card(layout);
        if (HasFatalFailure()) return;
        ASSERT_EQ(open_device(card->dev), 0);
    }
    void debug_on(const std::string& format) {
        for (size_t i = 0; i < mod->sites.size(); ++i)
            if (format == mod->sites[i].record->format) {
                ASSERT_EQ(set_debug_site(*mod, i, true), 0);
                return;
            }
        FAIL() << "no debug site " << format;
    }
    size_t count_log(const std::string& needle) const {
        return static_cast<size_t>(std::count_if(log_lines().begin(), log_lines().end(),
                                                 [&](auto& l) { return l.text.find(needle) != std::string::npos; }));
    }
    // Writes to a register (page 0 unless `page1`) seen in the port trace
    // since `from`; page 0 is selected there, as every operation leaves it.
    std::vector<uint8_t> writes_to(unsigned long off, size_t from = 0, bool page1 = false) const {
        std::vector<uint8_t> v;
        auto& t = port_trace();
        bool on_page1 = false;
        for (size_t i = from; i < t.size(); ++i) {
            if (!t[i].write) continue;
            if (t[i].port == card6421::BASE) on_page1 = (t[i].value & 0xc0) == 0x40;
            if (t[i].port == card6421::BASE + off && (off == 0 || on_page1 == page1)) v.push_back(t[i].value);
        }
        return v;
    }
    net_device_stats& stats() const { return card->dev->stats; }

    loaded_module* mod = nullptr;
    std::unique_ptr<card6421> card;
};

// ---- message level and banner ----

struct level_case {
    const char* name;
    const char* param;
    uint32_t mask;
};
void PrintTo(const level_case& c, std::ostream* os) { *os << c.name; }
class ns6421_level : public ns6421, public ::testing::WithParamInterface<level_case> {};

TEST_P(ns6421_level, msg_enable_derives_the_mask_and_the_banner_prints_once) {
    load({GetParam().param});
    ASSERT_FALSE(HasFatalFailure());
    make_card();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(card->ei()->msg_enable, GetParam().mask);
    auto second = std::make_unique<card6421>(lib6421::from(*mod), card_layout{}, MAC);
    second.reset();
    EXPECT_EQ(count_log("lib6421.cpp: v"), GetParam().mask & NETIF_MSG_DRV ? 1u : 0u);
}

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

// ---- initialisation ----

struct dcfg_case {
    const char* name;
    bool word16;
    bool bigendian;
    uint8_t dcr;
};
void PrintTo(const dcfg_case& c, std::ostream* os) { *os << c.name; }
class ns6421_dcfg : public ns6421, public ::testing::WithParamInterface<dcfg_case> {};

TEST_P(ns6421_dcfg, open_programs_the_chip) {
    card_layout l;
    l.word16 = GetParam().word16;
    l.bigendian = GetParam().bigendian;
    up({}, l);
    ASSERT_FALSE(HasFatalFailure());
    auto& c = card->chip;
    EXPECT_EQ(c.dcr, GetParam().dcr);
    EXPECT_TRUE(c.started());
    EXPECT_EQ(c.cr & 0xc0, 0) << "page 0 left selected";
    EXPECT_EQ(c.pstart, 0x4c);
    EXPECT_EQ(c.pstop, 0x80);
    EXPECT_EQ(c.bnry, 0x7f);
    EXPECT_EQ(c.curr, 0x4c);
    EXPECT_EQ(c.tpsr, 0x40);
    EXPECT_EQ(c.imr, 0x3f);
    EXPECT_EQ(c.tcr, 0x00);
    EXPECT_EQ(c.rcr, 0x04);
    EXPECT_EQ(std::vector<uint8_t>(c.par.begin(), c.par.end()), MAC);
    EXPECT_EQ(card->ei()->current_page, 0x4c);
    EXPECT_EQ(card->ei()->tx1, 0);
    EXPECT_EQ(card->ei()->tx2, 0);
    EXPECT_EQ(card->dev->watchdog_timeo, 50);
    EXPECT_EQ(netdev_get_tx_queue(card->dev, 0)->state & 1, 0u) << "queue started";
    // Close: stopped with every interrupt masked, queue stopped.
    ASSERT_EQ(close_device(card->dev), 0);
    EXPECT_FALSE(c.started());
    EXPECT_EQ(c.imr, 0x00);
    EXPECT_EQ(netdev_get_tx_queue(card->dev, 0)->state & 1, 1u);
}

INSTANTIATE_TEST_SUITE_P(layouts, ns6421_dcfg,
    ::testing::ValuesIn(std::vector<dcfg_case>{
        {.name = "bytes", .word16 = false, .bigendian = false, .dcr = 0x48},
        {.name = "bigendian_alone", .word16 = false, .bigendian = true, .dcr = 0x48},
        {.name = "words", .word16 = true, .bigendian = false, .dcr = 0x49},
        {.name = "big_endian_words", .word16 = true, .bigendian = true, .dcr = 0x4b},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(ns6421, open_keeps_a_positive_watchdog_and_reports_address_bytes_that_do_not_read_back) {
    load({"msg_enable=2"});  // DRV and PROBE
    ASSERT_FALSE(HasFatalFailure());
    make_card();
    ASSERT_FALSE(HasFatalFailure());
    card->dev->watchdog_timeo = 7;
    card->chip.par_readback_xor = 0x01;
    ASSERT_EQ(open_device(card->dev), 0);
    EXPECT_EQ(card->dev->watchdog_timeo, 7);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(count_log("Hw. address read/write mismap " + std::to_string(i)), 1u);
    EXPECT_TRUE(card->chip.started()) << "the device still opens";
}

// ---- multicast filter ----

struct mc_case {
    const char* name;
    unsigned flags;
    std::vector<std::vector<uint8_t>> list;
    std::array<uint8_t, 8> filter;
    uint8_t rcr;
};
void PrintTo(const mc_case& c, std::ostream* os) { *os << c.name; }
class ns6421_multicast : public ns6421, public ::testing::WithParamInterface<mc_case> {};

TEST_P(ns6421_multicast, filter_bytes_and_receive_configuration) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    const auto& c = GetParam();
    std::vector<netdev_hw_addr> addrs(c.list.size());
    for (size_t i = 0; i < c.list.size(); ++i) {
        std::copy(c.list[i].begin(), c.list[i].end(), addrs[i].addr);
        addrs[i].next = i + 1 < addrs.size() ? &addrs[i + 1] : nullptr;
    }
    card->dev->mc = {addrs.empty() ? nullptr : &addrs[0], static_cast<int>(addrs.size())};
    card->dev->flags |= c.flags;
    for (bool running : {true, false}) {
        if (!running) {
            ASSERT_EQ(close_device(card->dev), 0);
        }
        card->chip.mar.fill(0x5a);
        size_t mark = port_trace().size();
        card->dev->netdev_ops->ndo_set_rx_mode(card->dev);
        EXPECT_EQ(card->chip.mar, c.filter);
        EXPECT_EQ(std::vector<uint8_t>(card->ei()->mcfilter, card->ei()->mcfilter + 8),
                  std::vector<uint8_t>(c.filter.begin(), c.filter.end()));
        auto rx = writes_to(0x0c, mark);
        // Running: 0x04 first, then the final value; not running: the final value only.
        std::vector<uint8_t> expect_rx = running ? std::vector<uint8_t>{0x04, c.rcr} : std::vector<uint8_t>{c.rcr};
        EXPECT_EQ(rx, expect_rx) << (running ? "running" : "not running");
        EXPECT_EQ(card->chip.cr & 0xc0, 0);
    }
    card->dev->mc = {nullptr, 0};
}

INSTANTIATE_TEST_SUITE_P(lists, ns6421_multicast,
    ::testing::ValuesIn(std::vector<mc_case>{
        {.name = "empty", .flags = 0, .list = {}, .filter = {}, .rcr = 0x04},
        {.name = "one_group", .flags = 0, .list = {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}},
         .filter = {0, 0, 0, 0x80, 0, 0, 0, 0}, .rcr = 0x0c},
        {.name = "two_groups", .flags = 0,
         .list = {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, {0x33, 0x33, 0x00, 0x00, 0x00, 0x01}},
         .filter = {0, 0, 0, 0x80, 0, 0, 0, 0x40}, .rcr = 0x0c},
        {.name = "promiscuous", .flags = IFF_PROMISC, .list = {},
         .filter = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, .rcr = 0x1c},
        {.name = "all_multicast", .flags = IFF_ALLMULTI, .list = {},
         .filter = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, .rcr = 0x0c},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- statistics ----

TEST_F(ns6421, statistics_fold_the_clear_on_read_counters_only_while_running) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    card->chip.tally = {3, 5, 7};
    auto* s = card->dev->netdev_ops->ndo_get_stats(card->dev);
    EXPECT_EQ(s, &card->dev->stats);
    card->chip.tally = {1, 1, 1};
    card->dev->netdev_ops->ndo_get_stats(card->dev);
    EXPECT_EQ(stats().rx_frame_errors, 4u);
    EXPECT_EQ(stats().rx_crc_errors, 6u);
    EXPECT_EQ(stats().rx_missed_errors, 8u);
    ASSERT_EQ(close_device(card->dev), 0);
    card->chip.tally = {9, 9, 9};
    size_t mark = port_trace().size();
    card->dev->netdev_ops->ndo_get_stats(card->dev);
    EXPECT_EQ(port_trace().size(), mark) << "a stopped device reads no counters";
    EXPECT_EQ(stats().rx_frame_errors, 4u);
}

// ---- receive ----

TEST_F(ns6421, interrupt_with_nothing_pending_is_not_handled) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    card->chip.isr = 0;
    clear_port_trace();
    auto* e = card->dev;
    EXPECT_EQ(card->lib.interrupt(card6421::IRQ, e), IRQ_NONE);
    auto& t = port_trace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(t[0].write);
    EXPECT_EQ(t[0].value, 0x20);
    EXPECT_FALSE(t[1].write);
    EXPECT_EQ(t[1].port, card6421::BASE + 0x07);
}

struct length_case {
    const char* name;
    unsigned count;  // header count: frame plus the 4-byte header
    bool delivered;
};
void PrintTo(const length_case& c, std::ostream* os) { *os << c.name; }
class ns6421_length : public ns6421, public ::testing::WithParamInterface<length_case> {};

TEST_P(ns6421_length, ring_entry_length_limits) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    const auto& c = GetParam();
    auto f = frame(c.count - 4);
    ASSERT_TRUE(card->chip.receive(f));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    auto got = received_frames();
    if (c.delivered) {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], f);
        EXPECT_EQ(stats().rx_packets, 1u);
        EXPECT_EQ(stats().rx_bytes, c.count - 4);
        EXPECT_EQ(stats().rx_length_errors, 0u);
    } else {
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(stats().rx_length_errors, 1u);
        EXPECT_EQ(stats().rx_errors, 1u);
    }
    EXPECT_EQ(card->chip.bnry, card->chip.curr - 1) << "the entry is released either way";
    EXPECT_EQ(card->chip.isr & 0x05, 0);
}

INSTANTIATE_TEST_SUITE_P(counts, ns6421_length,
    ::testing::ValuesIn(std::vector<length_case>{
        {.name = "c63", .count = 63, .delivered = false},
        {.name = "c64", .count = 64, .delivered = true},
        {.name = "c1522", .count = 1522, .delivered = true},
        {.name = "c1523", .count = 1523, .delivered = false},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(ns6421, ring_walk_takes_nine_frames_per_call_and_the_rest_at_the_next_interrupt) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(card->chip.receive(frame(100, static_cast<uint8_t>(i))));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(received_frames().size(), 9u);
    EXPECT_EQ(card->chip.isr & 0x05, 0) << "receive bits acknowledged although three entries wait";
    EXPECT_EQ(card->fire(), -1) << "nothing asserts the line until the next frame";
    ASSERT_TRUE(card->chip.receive(frame(100, 0x77)));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    auto got = received_frames();
    ASSERT_EQ(got.size(), 13u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[static_cast<size_t>(i)][20], i);
    EXPECT_EQ(got[12][20], 0x77);
    EXPECT_EQ(stats().rx_packets, 13u);
}

TEST_F(ns6421, allocation_failure_drops_the_walk_and_still_acknowledges) {
    up({"msg_enable=7"});  // up to RX_ERR? no: 7 gives bits 0-6, RX_ERR included
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(card->chip.receive(frame(200)));
    fault_arm("__netdev_alloc_skb", 1, -ENOMEM);
    uint8_t bnry = card->chip.bnry;
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(stats().rx_dropped, 1u);
    EXPECT_EQ(card->chip.bnry, bnry) << "the frame stays in the ring";
    EXPECT_EQ(card->chip.isr & 0x05, 0);
    EXPECT_EQ(count_log("Couldn't allocate a sk_buff of size 200"), 1u);
    ASSERT_TRUE(card->chip.receive(frame(300)));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(received_frames().size(), 2u);
}

TEST_F(ns6421, bad_receive_status_counts_and_fifo_marks_count_twice) {
    up({"msg_enable=7"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(card->chip.receive(frame(100), 0x08 | 0x02));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_TRUE(received_frames().empty());
    EXPECT_EQ(stats().rx_errors, 1u);
    EXPECT_EQ(stats().rx_fifo_errors, 1u);
    EXPECT_EQ(count_log("bogus packet: status=0xa"), 1u);
}

struct next_case {
    const char* name;
    uint8_t next;
    uint8_t resume;  // where the library's read position ends
    bool notice;
    bool accepted;
};
void PrintTo(const next_case& c, std::ostream* os) { *os << c.name; }
class ns6421_next_page : public ns6421, public ::testing::WithParamInterface<next_case> {};

// Ring 0x46-0x7f; an entry at 0x7f of 0x200 bytes: nf is 0x82.
TEST_P(ns6421_next_page, acceptance_rule_at_the_ring_end) {
    card_layout l;
    l.tx_start_page = 0x34;
    l.rx_start_page = 0x46;
    l.stop_page = 0x80;
    up({}, l);
    ASSERT_FALSE(HasFatalFailure());
    const auto& c = GetParam();
    auto& chip = card->chip;
    chip.bnry = 0x7e;
    card->ei()->current_page = 0x7f;
    chip.write_entry(0x7f, 0x01, c.next, 0x200, frame(0x200 - 4));
    chip.curr = c.resume;  // the chip's next store position: the walk ends there
    chip.isr |= 0x01;
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(card->ei()->current_page, c.resume);
    EXPECT_EQ(count_log("next frame inconsistency"), c.notice ? 1u : 0u);
    EXPECT_EQ(received_frames().size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(stats().rx_errors, c.accepted ? 0u : 1u);
    if (c.accepted) {
        EXPECT_EQ(received_frames()[0], frame(0x200 - 4)) << "copied across the ring end";
    }
}

INSTANTIATE_TEST_SUITE_P(pages, ns6421_next_page,
    ::testing::ValuesIn(std::vector<next_case>{
        {.name = "nf", .next = 0x82, .resume = 0x46, .notice = true, .accepted = true},
        {.name = "nf_plus_one", .next = 0x83, .resume = 0x46, .notice = true, .accepted = true},
        {.name = "wrapped", .next = 0x48, .resume = 0x48, .notice = false, .accepted = true},
        {.name = "wrapped_plus_one", .next = 0x49, .resume = 0x49, .notice = false, .accepted = true},
        {.name = "inconsistent", .next = 0x50, .resume = 0x60, .notice = false, .accepted = false},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- transmit ----

TEST_F(ns6421, short_frame_goes_out_padded_and_counted_padded) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    auto f = frame(59, 0x3c);
    ASSERT_EQ(send_frame(card->dev, 59, 0, &f), NETDEV_TX_OK);
    ASSERT_EQ(card->chip.sent.size(), 1u);
    auto out = card->chip.sent[0];
    ASSERT_EQ(out.size(), 60u);
    EXPECT_TRUE(std::equal(f.begin(), f.end(), out.begin()));
    EXPECT_EQ(out[59], 0);
    EXPECT_EQ(stats().tx_bytes, 60u);
    EXPECT_EQ(skb_counts().consumed, 1);
    EXPECT_EQ(skb_counts().dropped, 0);
}

TEST_F(ns6421, two_buffers_then_busy_and_completion_bookkeeping) {
    up({"msg_enable=0"});
    ASSERT_FALSE(HasFatalFailure());
    auto* ei = card->ei();
    auto* q = netdev_get_tx_queue(card->dev, 0);
    auto a = frame(100, 1), b = frame(200, 2), c = frame(300, 3);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    EXPECT_EQ(ei->tx1, -1);
    EXPECT_EQ(ei->lasttx, -1);
    EXPECT_EQ(ei->txing, 1u);
    EXPECT_EQ(q->state & 1, 0u);
    ASSERT_EQ(send_frame(card->dev, 200, 0, &b), NETDEV_TX_OK);
    EXPECT_EQ(ei->tx2, 200) << "waits in buffer 2";
    EXPECT_EQ(ei->txqueue, 1);
    EXPECT_EQ(q->state & 1, 1u) << "both buffers used: queue stopped";
    // The host honours the stop; a caller that does not gets BUSY.
    EXPECT_EQ(send_frame(card->dev, 300, 0, &c), NETDEV_TX_BUSY);
    q->state &= ~1ul;
    size_t skbs = static_cast<size_t>(skb_counts().consumed);
    EXPECT_EQ(send_frame(card->dev, 300, 0, &c), NETDEV_TX_BUSY);
    EXPECT_EQ(stats().tx_errors, 1u);
    EXPECT_EQ(static_cast<size_t>(skb_counts().consumed), skbs) << "a refused frame is not freed by the driver";
    EXPECT_EQ(q->state & 1, 1u);
    ASSERT_EQ(card->chip.sent.size(), 1u);

    ASSERT_TRUE(card->chip.complete_tx(0x01));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(ei->tx1, 0);
    EXPECT_EQ(ei->tx2, -1);
    EXPECT_EQ(ei->lasttx, 2);
    EXPECT_EQ(q->state & 1, 0u) << "completion wakes the queue";
    ASSERT_EQ(card->chip.sent.size(), 2u);
    EXPECT_EQ(card->chip.sent[1], b);

    ASSERT_TRUE(card->chip.complete_tx(0x01 | 0x04));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(ei->tx2, 0);
    EXPECT_EQ(ei->lasttx, 10);
    EXPECT_EQ(ei->txing, 0u);
    EXPECT_EQ(stats().tx_packets, 2u);
    EXPECT_EQ(stats().collisions, 1u);
    EXPECT_EQ(stats().tx_bytes, 300u);
    EXPECT_EQ(count_log("bogus last_tx_buffer"), 0u);

    // Buffer 1 again, then its completion with nothing waiting.
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    ASSERT_TRUE(card->chip.complete_tx(0x01));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(ei->lasttx, 20);
}

TEST_F(ns6421, inconsistent_last_buffer_is_reported_and_completion_proceeds) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    auto a = frame(100);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    card->ei()->lasttx = 2;
    ASSERT_TRUE(card->chip.complete_tx(0x01));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(count_log("sim6421: bogus last_tx_buffer 2, tx1=-1"), 1u);
    EXPECT_EQ(card->ei()->tx1, 0);
    EXPECT_EQ(card->ei()->lasttx, 20);
}

TEST_F(ns6421, aborted_transmission_counts_sixteen_collisions_and_frees_its_buffer) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    auto a = frame(100);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    ASSERT_TRUE(card->chip.complete_tx(0x08));
    EXPECT_EQ(card->chip.isr & 0x08, 0x08);
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(stats().collisions, 16u);
    EXPECT_EQ(stats().tx_aborted_errors, 1u);
    EXPECT_EQ(stats().tx_errors, 1u);
    EXPECT_EQ(stats().tx_packets, 0u);
    EXPECT_EQ(card->ei()->tx1, 0);
    EXPECT_EQ(card->ei()->txing, 0u);
    EXPECT_EQ(card->chip.isr & 0x0a, 0);
}

TEST_F(ns6421, carrier_lost_error_counts_without_touching_buffers) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    auto a = frame(100);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    card->chip.tsr = 0x10 | 0x40;
    card->chip.isr |= 0x08;
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(stats().tx_errors, 1u);
    EXPECT_EQ(stats().tx_carrier_errors, 1u);
    EXPECT_EQ(stats().tx_heartbeat_errors, 1u);
    EXPECT_EQ(card->ei()->tx1, -1);
}

// ---- interrupt service ----

TEST_F(ns6421, pass_limit_without_the_interrupt_bit_leaves_status_pending) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    card->chip.stuck_isr = 0x40;
    card->chip.isr |= 0x40;
    size_t mark = port_trace().size();
    EXPECT_EQ(card->lib.interrupt(card6421::IRQ, card->dev), IRQ_HANDLED);
    auto isr_writes = writes_to(0x07, mark);
    EXPECT_EQ(std::count(isr_writes.begin(), isr_writes.end(), 0x40), 11) << "eleven passes serviced";
    EXPECT_EQ(std::count(isr_writes.begin(), isr_writes.end(), 0x3f), 0);
    EXPECT_EQ(count_log("Too much work"), 0u);
}

TEST_F(ns6421, pass_limit_with_the_interrupt_bit_warns_and_clears) {
    up({"msg_enable=10"});  // INTR included
    ASSERT_FALSE(HasFatalFailure());
    debug_on("interrupt(isr=%#2.2x)\n");
    ASSERT_FALSE(HasFatalFailure());
    card->chip.stuck_isr = 0x40;
    card->chip.isr |= 0x40;
    size_t mark = port_trace().size();
    EXPECT_EQ(card->lib.interrupt(card6421::IRQ, card->dev), IRQ_HANDLED);
    EXPECT_EQ(count_log("interrupt(isr=0x40)"), 1u);
    EXPECT_EQ(count_log("Too much work at interrupt, status 0x40"), 1u);
    auto isr_writes = writes_to(0x07, mark);
    ASSERT_FALSE(isr_writes.empty());
    EXPECT_EQ(isr_writes.back(), 0x3f);
}

TEST_F(ns6421, removed_card_reads_all_ones_and_ends_at_the_pass_limit_quietly) {
    up({"msg_enable=10"});
    ASSERT_FALSE(HasFatalFailure());
    card->chip.removed = true;
    size_t mark = port_trace().size();
    EXPECT_EQ(card->lib.interrupt(card6421::IRQ, card->dev), IRQ_HANDLED);
    EXPECT_EQ(count_log("Too much work"), 0u) << "no warning for 0xff";
    auto isr_writes = writes_to(0x07, mark);
    ASSERT_FALSE(isr_writes.empty());
    EXPECT_EQ(isr_writes.back(), 0x3f);
    EXPECT_TRUE(received_frames().empty());
}

TEST_F(ns6421, interrupt_from_a_stopped_card_is_acknowledged_and_handled) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    card->dev->state &= ~(1ul << __LINK_STATE_START);
    card->chip.isr = 0x21;
    EXPECT_EQ(card->lib.interrupt(card6421::IRQ, card->dev), IRQ_HANDLED);
    EXPECT_EQ(count_log("interrupt from stopped card"), 1u);
    EXPECT_EQ(card->chip.isr, 0);
    card->dev->state |= 1ul << __LINK_STATE_START;
}

TEST_F(ns6421, poll_services_with_the_line_disabled) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(card->chip.receive(frame(100)));
    card->dev->netdev_ops->ndo_poll_controller(card->dev);
    EXPECT_EQ(received_frames().size(), 1u);
    EXPECT_EQ(irq_depth(card6421::IRQ), 0);
}

// ---- overrun ----

class ns6421_overrun : public ns6421, public ::testing::WithParamInterface<bool> {};

TEST_P(ns6421_overrun, recovery_empties_the_ring_and_resends_only_an_unfinished_transmission) {
    bool finished = GetParam();
    up({"msg_enable=7"});
    ASSERT_FALSE(HasFatalFailure());
    debug_on("Receiver overrun\n");
    ASSERT_FALSE(HasFatalFailure());
    auto a = frame(100);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    ASSERT_TRUE(card->chip.transmitting());
    if (finished) {
        ASSERT_TRUE(card->chip.complete_tx(0x01));
    }
    // Fill the ring until the chip has no room left.
    int stored = 0;
    while (card->chip.receive(frame(1000))) ++stored;
    ASSERT_EQ(card->chip.isr & 0x10, 0x10);
    ASSERT_FALSE(card->chip.warnings.empty());
    size_t mark = port_trace().size();
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(stats().rx_over_errors, 1u);
    EXPECT_EQ(count_log("Receiver overrun"), 1u);
    EXPECT_EQ(virtual_clock_ns(), 10'000'000u) << "ten busy-waits of 1 ms";
    EXPECT_EQ(static_cast<int>(received_frames().size()), std::min(stored, 9));
    auto cmd = writes_to(0x00, mark);
    EXPECT_EQ(std::count(cmd.begin(), cmd.end(), 0x26), finished ? 0 : 1);
    auto tx = writes_to(0x0d, mark);
    EXPECT_EQ(tx, (std::vector<uint8_t>{0x02, 0x00})) << "loopback during the walk, then normal";
    EXPECT_EQ(card->chip.isr & 0x10, 0);
    if (finished) {
        EXPECT_EQ(stats().tx_packets, 1u) << "the pass went on to the completion";
    }
}

INSTANTIATE_TEST_SUITE_P(transmission, ns6421_overrun, ::testing::Values(false, true),
                         [](const auto& test_info) { return std::string(test_info.param ? "finished" : "unfinished"); });

// ---- watchdog ----

struct watchdog_case {
    const char* name;
    uint8_t tsr;
    uint8_t isr;
    bool sent_before;
    const char* reason;
    bool flips;
};
void PrintTo(const watchdog_case& c, std::ostream* os) { *os << c.name; }
class ns6421_watchdog : public ns6421, public ::testing::WithParamInterface<watchdog_case> {};

TEST_P(ns6421_watchdog, reason_interface_flip_and_reset) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    debug_on("Tx timed out, %s TSR=%#2x, ISR=%#2x, t=%d\n");
    ASSERT_FALSE(HasFatalFailure());
    const auto& c = GetParam();
    auto a = frame(100);
    if (c.sent_before) stats().tx_packets = 1;
    set_jiffies(1000);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);  // second waits; queue stopped at 1000
    card->chip.stuck_tx = true;
    set_jiffies(1042);
    card->chip.tsr = c.tsr;
    card->chip.isr = c.isr;
    card->chip.imr = 0;  // nothing delivered meanwhile
    card->ei()->interface_num = 2;
    card->dev->netdev_ops->ndo_tx_timeout(card->dev, 0);
    EXPECT_EQ(stats().tx_errors, 1u);
    EXPECT_EQ(count_log(std::string("Tx timed out, ") + c.reason), 1u);
    EXPECT_EQ(count_log("t=42"), 1u);
    EXPECT_EQ(card->priv()->resets, 1u);
    EXPECT_EQ(card->priv()->interface_at_reset, c.flips ? 3 : 2) << "flipped before the reset hook ran";
    EXPECT_EQ(card->ei()->tx1, 0);
    EXPECT_EQ(card->ei()->tx2, 0);
    EXPECT_EQ(card->ei()->txing, 0u);
    EXPECT_TRUE(card->chip.started()) << "re-initialised and started";
    EXPECT_EQ(netdev_get_tx_queue(card->dev, 0)->state & 1, 0u) << "queue woken";
    EXPECT_GE(queue_wake_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(reasons, ns6421_watchdog,
    ::testing::ValuesIn(std::vector<watchdog_case>{
        {.name = "cable", .tsr = 0, .isr = 0, .sent_before = false, .reason = "cable problem? TSR= 0, ISR= 0", .flips = true},
        {.name = "cable_after_traffic", .tsr = 0, .isr = 0, .sent_before = true, .reason = "cable problem?", .flips = false},
        {.name = "excess_collisions", .tsr = 0x08, .isr = 0, .sent_before = false, .reason = "excess collisions.", .flips = true},
        {.name = "lost_interrupt", .tsr = 0, .isr = 0x02, .sent_before = false, .reason = "lost interrupt?", .flips = false},
    }),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(ns6421, busy_transmitter_is_refused_at_the_chip_with_a_warning) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    auto a = frame(100);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    ASSERT_TRUE(card->chip.transmitting());
    card->lib.ns6421_init(card->dev, 1);  // forgets both buffers; the chip still sends
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    EXPECT_EQ(count_log("trigger_send() called with the transmitter busy"), 1u);
    EXPECT_EQ(card->chip.sent.size(), 1u);
}

TEST_F(ns6421, queue_bit_operations_patched_to_lse_still_stop_and_start) {
    set_cpucap(ARM64_HAS_LSE_ATOMICS, true);
    up();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(mod->alternatives_applied, 5u);
    auto* q = netdev_get_tx_queue(card->dev, 0);
    auto a = frame(100);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    EXPECT_EQ(q->state & 1, 0u);
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    EXPECT_EQ(q->state & 1, 1u);
    ASSERT_EQ(close_device(card->dev), 0);
    EXPECT_EQ(q->state & 1, 1u);
    ASSERT_EQ(open_device(card->dev), 0);
    EXPECT_EQ(q->state & 1, 0u);
}

TEST_F(ns6421, transmit_debug_sites_report_waiting_and_full_buffers) {
    up({"msg_enable=9"});  // TX_ERR and TX_QUEUED
    ASSERT_FALSE(HasFatalFailure());
    debug_on("idle transmitter, tx1=%d, lasttx=%d, txing=%d\n");
    debug_on("No Tx buffers free! tx1=%d tx2=%d last=%d\n");
    ASSERT_FALSE(HasFatalFailure());
    auto a = frame(100);
    card->chip.stuck_tx = true;
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    card->ei()->tx1 = 100;  // as if waiting: the second frame then lands beside a waiting one
    ASSERT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_OK);
    EXPECT_EQ(count_log("idle transmitter, tx1=100, lasttx=-1, txing=1"), 1u);
    netdev_get_tx_queue(card->dev, 0)->state &= ~1ul;
    EXPECT_EQ(send_frame(card->dev, 100, 0, &a), NETDEV_TX_BUSY);
    EXPECT_EQ(count_log("No Tx buffers free! tx1=100 tx2=-1 last=-1"), 0u);
    EXPECT_EQ(count_log("No Tx buffers free! tx1=100 tx2=100 last=-1"), 1u);
}

TEST_F(ns6421, read_pointer_mismatch_is_reported_with_rx_status_except_for_a_floating_bus) {
    up({"msg_enable=12"});  // bits 0-11: RX_STATUS included
    ASSERT_FALSE(HasFatalFailure());
    card->ei()->current_page = 0x50;  // the library's view disagrees with the chip's boundary
    ASSERT_TRUE(card->chip.receive(frame(100)));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(count_log("mismatched read page pointers 4c vs 50"), 1u);
    EXPECT_EQ(received_frames().size(), 1u) << "the walk goes on from the boundary";
    log_clear();
    // A floating bus: current page 0xff and the read page wrapped to 0.
    card->ei()->current_page = 0x10;
    card->chip.curr = 0xff;
    card->chip.bnry = 0xff;
    card->chip.isr |= 0x01;
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_EQ(count_log("mismatched read page pointers  0 vs 10"), 0u) << "the first read is exempt";
    EXPECT_GE(stats().rx_errors, 1u) << "the garbage header at page 0 is refused";
}

TEST_F(ns6421, interrupt_while_the_transmit_path_has_the_chip_masked_is_refused) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    card->ei()->irqlock = 1;
    card->chip.isr = 0x01;
    EXPECT_EQ(card->lib.interrupt(card6421::IRQ, card->dev), IRQ_NONE);
    EXPECT_EQ(count_log("Interrupted while interrupts are masked! isr=0x1 imr= 0"), 1u);
    EXPECT_EQ(card->chip.isr, 0x01) << "nothing acknowledged";
    card->ei()->irqlock = 0;
}

TEST_F(ns6421, a_buffer_kept_for_a_deferred_timestamp_is_not_passed_on) {
    up();
    ASSERT_FALSE(HasFatalFailure());
    set_defer_rx_timestamps(true);
    ASSERT_TRUE(card->chip.receive(frame(100)));
    EXPECT_EQ(card->fire(), IRQ_HANDLED);
    EXPECT_TRUE(received_frames().empty());
    EXPECT_EQ(deferred_rx_count(), 1);
    EXPECT_EQ(stats().rx_packets, 1u);
    EXPECT_EQ(skb_counts().live, 0);
}

// The host's own checks of the locking discipline catch the faults they name.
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
    disable(9);
    unlock(&l, flags);
    EXPECT_FALSE(irqs_masked());
    enable(9);
    enable(9);
    ASSERT_EQ(lock_violations().size(), 2u);
    EXPECT_NE(lock_violations()[0].find("disable_irq_nosync on line 9 with a spinlock held"), std::string::npos);
    EXPECT_NE(lock_violations()[1].find("not disabled"), std::string::npos);
    reset_chipio();
}

}  // namespace
