// Core library for network cards built around the 6421 controller: chip
// initialisation, multicast filter, open and close, statistics, the receive
// ring walk, the two-buffer transmit path, the interrupt service and the
// transmit watchdog. Card drivers supply the board hooks and page layout.
#define TAVRO_DDEBUG_FILE "drivers/net/ethernet/6421/lib6421"
#include "include/tavro/dynamic_debug.h"
#include "include/tavro/host.h"
#include "include/tavro/lib6421.h"
#include "include/tavro/module.h"
#include "include/tavro/netdevice.h"

extern "C" {
// Drives the chip through a small window of paged registers, so open, close, transmit, interrupt
// and watchdog hold page_lock around their register sequences and leave page 0 selected. Sending
// copies a frame into one of two on-card buffers, tracked in tx1 and tx2: 0 is free, a positive
// length is loaded and waiting, and -1 is being sent. The interrupt loop frees the finished buffer
// and starts the other one if it is loaded. Receiving walks the on-card ring from the boundary
// register up to the page the chip is filling.
int msg_enable;  // module parameter: message level of devices set up from now on
}
static int version_printed asm("version_printed");
asm(".pushsection .data, \"aw\"\n  .balign 8\n  .popsection");  // .data is 8-aligned even when empty

static const char version[] asm("version") =
    "lib6421.cpp: v1.4 2026-12-01 Tavro network drivers team\n";

// Register offsets from the I/O base; page 0 unless named EN1.
enum : unsigned {
    E6421_CMD = 0x00,
    EN0_STARTPG = 0x01,
    EN0_STOPPG = 0x02,
    EN0_BOUNDARY = 0x03,
    EN0_TPSR = 0x04,  // write
    EN0_TSR = 0x04,   // read
    EN0_TCNTLO = 0x05,
    EN0_TCNTHI = 0x06,
    EN0_ISR = 0x07,
    EN0_RCNTLO = 0x0a,
    EN0_RCNTHI = 0x0b,
    EN0_RXCR = 0x0c,
    EN0_TXCR = 0x0d,      // write
    EN0_COUNTER0 = 0x0d,  // read: frame alignment errors
    EN0_DCFG = 0x0e,      // write
    EN0_COUNTER1 = 0x0e,  // read: CRC errors
    EN0_IMR = 0x0f,       // write
    EN0_COUNTER2 = 0x0f,  // read: missed frames
    EN1_PHYS = 0x01,
    EN1_CURPAG = 0x07,
    EN1_MULT = 0x08,
};

// Command register values.
enum : uint8_t {
    // CMD_START_TRANS is CMD_START_PAGE0 with CMD_TRANS added, and bit 0x40 sets the page 1 values
    // apart. CMD_PAGE0 and CMD_PAGE1 carry neither the start nor the stop bit, so they are used to
    // switch pages while the chip runs.
    CMD_STOP_PAGE0 = 0x21,
    CMD_STOP_PAGE1 = 0x61,
    CMD_START_PAGE0 = 0x22,
    CMD_PAGE0 = 0x20,
    CMD_PAGE1 = 0x60,
    CMD_START_TRANS = 0x26,
    CMD_TRANS = 0x04,
    CMD_STOP = 0x01,
};

// Interrupt status and mask bits.
enum : uint8_t {
    ENISR_RX = 0x01,
    ENISR_TX = 0x02,
    ENISR_RX_ERR = 0x04,
    ENISR_TX_ERR = 0x08,
    ENISR_OVER = 0x10,
    ENISR_COUNTERS = 0x20,
    ENISR_RDC = 0x40,
    // Covers the six low sources but not ENISR_RDC (0x40), which the service loop only
    // acknowledges when it sees it.
    ENISR_ALL = 0x3f,
};

// Transmit status bits.
enum : uint8_t {
    ENTSR_PTX = 0x01,
    ENTSR_COL = 0x04,
    ENTSR_ABT = 0x08,
    ENTSR_CRS = 0x10,
    ENTSR_FU = 0x20,
    ENTSR_CDH = 0x40,
    ENTSR_OWC = 0x80,
};

enum : uint8_t { RXCR_MONITOR = 0x20, RXCR_BCAST = 0x04, RXCR_MULTI = 0x0c, RXCR_PROMISC = 0x1c };
enum : uint8_t { TXCR_LOOPBACK = 0x02, TXCR_NORMAL = 0x00 };

// At 256 bytes a page this gives each buffer 1536 bytes, room for a full 1514-byte frame.
inline constexpr int TX_BUFFER_PAGES = 6;
inline constexpr int RX_PASS_LIMIT = 10;   // the walk takes at most 9 entries
inline constexpr int IRQ_PASS_LIMIT = 12;  // the service loop runs at most 11 passes

static inline ei_device* ei_of(const net_device* dev) { return static_cast<ei_device*>(netdev_priv(dev)); }
static inline uint8_t ei_inb(unsigned long port) { return logic_inb(port); }
static inline void ei_outb(uint8_t v, unsigned long port) { logic_outb(v, port); }

// Transmit queue 0: start clears the driver's stop bit; stop stamps the
// queue's start time first.
static inline void ei_queue_start(net_device* dev) {
    clear_bit(__QUEUE_STATE_DRV_XOFF, &netdev_get_tx_queue(dev, 0)->state);
}
static inline void ei_queue_stop(net_device* dev) {
    netdev_queue* q = netdev_get_tx_queue(dev, 0);
    q->trans_start = jiffies;
    smp_mb();
    set_bit(__QUEUE_STATE_DRV_XOFF, &q->state);
}

extern "C" {

static void __NS6421_init(net_device* dev, int startp) asm("__NS6421_init");
static void do_set_multicast_list(net_device* dev) asm("do_set_multicast_list");
static void NS6421_trigger_send(net_device* dev, unsigned int length, int start_page) asm("NS6421_trigger_send");
static void ethdev_setup(net_device* dev) asm("ethdev_setup");
static void ei_receive(net_device* dev) asm("ei_receive");
static void ei_tx_intr(net_device* dev) asm("ei_tx_intr");
static void ei_tx_err(net_device* dev) asm("ei_tx_err");
static void ei_rx_overrun(net_device* dev) asm("ei_rx_overrun");
static irqreturn_t __ei_interrupt(net_device* dev) asm("__ei_interrupt");
static netdev_tx_t __ei_start_xmit(sk_buff* skb, net_device* dev) asm("__ei_start_xmit");
static void __ei_tx_timeout(net_device* dev, unsigned int txqueue) asm("__ei_tx_timeout");

const net_device_ops ei_netdev_ops = {
    .ndo_init = nullptr,
    .ndo_uninit = nullptr,
    .ndo_open = ei_open,
    .ndo_stop = ei_close,
    .ndo_start_xmit = ei_start_xmit,
    .ndo_change_rx_flags = nullptr,
    .ndo_set_rx_mode = ei_set_multicast_list,
    .ndo_set_rx_mode_async = nullptr,
    .ndo_set_mac_address = eth_mac_addr,
    .ndo_validate_addr = eth_validate_addr,
    .ndo_change_mtu = nullptr,
    .ndo_tx_timeout = ei_tx_timeout,
    .ndo_get_stats64 = nullptr,
    .ndo_get_stats = ei_get_stats,
    .ndo_poll_controller = ei_poll,
    .ndo_change_carrier = nullptr,
};

// ---- chip programming ----

static void NS6421_trigger_send(net_device* dev, unsigned int length, int start_page) {
    unsigned long e = dev->base_addr;
    ei_outb(CMD_PAGE0, e + E6421_CMD);
    // A frame still being sent must keep its length and start page, so a busy transmitter is left
    // untouched.
    if (ei_inb(e + E6421_CMD) & CMD_TRANS) {
        netdev_warn(dev, "trigger_send() called with the transmitter busy\n");
        return;
    }
    ei_outb(static_cast<uint8_t>(length & 0xff), e + EN0_TCNTLO);
    ei_outb(static_cast<uint8_t>(length >> 8), e + EN0_TCNTHI);
    ei_outb(static_cast<uint8_t>(start_page), e + EN0_TPSR);
    ei_outb(CMD_START_TRANS, e + E6421_CMD);
}

// crc32_le works from the lowest bit up while the filter is indexed by the top bits, so the result
// is mirrored: 0x00000001 becomes 0x80000000.
static inline uint32_t bitrev32(uint32_t x) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((x >> i) & 1u) << (31 - i);
    return r;
}

static void do_set_multicast_list(net_device* dev) {
    unsigned long e = dev->base_addr;
    ei_device* ei = ei_of(dev);
    if (!(dev->flags & (IFF_PROMISC | IFF_ALLMULTI))) {
        for (int i = 0; i < 8; ++i) ei->mcfilter[i] = 0;
        for (netdev_hw_addr* ha = dev->mc.head; ha; ha = ha->next) {
            uint32_t r = bitrev32(crc32_le(~0u, ha->addr, ETH_ALEN));
            // The top three bits of r pick the byte and the next three the bit in it: r =
            // 0xa8000000 starts with 101 010, so byte 5, bit 2. Several addresses can share a bit,
            // so the filter may pass an unlisted address but doesn't miss a listed one.
            ei->mcfilter[r >> 29] = static_cast<unsigned char>(ei->mcfilter[r >> 29] | (1u << ((r >> 26) & 7)));
        }
    } else {
        for (int i = 0; i < 8; ++i) ei->mcfilter[i] = 0xff;
    }
    // Multicast reception is off while the filter bytes change, so a half-written filter isn't
    // used; the final mode is set at the end.
    if (netif_running(dev)) ei_outb(RXCR_BCAST, e + EN0_RXCR);
    ei_outb(CMD_PAGE1, e + E6421_CMD);
    for (unsigned i = 0; i < 8; ++i) ei_outb(ei->mcfilter[i], e + EN1_MULT + i);
    ei_outb(CMD_PAGE0, e + E6421_CMD);
    if (dev->flags & IFF_PROMISC)
        ei_outb(RXCR_PROMISC, e + EN0_RXCR);
    else if ((dev->flags & IFF_ALLMULTI) || dev->mc.count)
        ei_outb(RXCR_MULTI, e + EN0_RXCR);
    else
        ei_outb(RXCR_BCAST, e + EN0_RXCR);
}

// Takes the chip to a stopped state with an empty ring, and with startp nonzero starts it from
// there. The order counts: stop first, then ring limits and masks, then the station address and
// current page on page 1, and interrupts and receiver last, once the driver's own state matches.
// Frames still in the transmit buffers are forgotten. It takes no lock; ei_open, ei_close and the
// watchdog hold page_lock around it.
static void __NS6421_init(net_device* dev, int startp) {
    unsigned long e = dev->base_addr;
    ei_device* ei = ei_of(dev);
    // The 8-bit value is 0x48; 16-bit access adds 0x01 and big-endian order 0x02, giving 0x49 or
    // 0x4b. On an 8-bit card bigendian has no effect.
    uint8_t dcfg = ei->word16 ? (ei->bigendian ? 0x4b : 0x49) : 0x48;
    ei_outb(CMD_STOP_PAGE0, e + E6421_CMD);
    ei_outb(dcfg, e + EN0_DCFG);
    ei_outb(0x00, e + EN0_RCNTLO);
    ei_outb(0x00, e + EN0_RCNTHI);
    ei_outb(RXCR_MONITOR, e + EN0_RXCR);
    ei_outb(TXCR_LOOPBACK, e + EN0_TXCR);
    ei_outb(ei->tx_start_page, e + EN0_TPSR);
    ei->tx1 = ei->tx2 = 0;
    ei_outb(ei->rx_start_page, e + EN0_STARTPG);
    // The boundary is the page before the next one to read. With a stop_page of 0x80 it starts at
    // 0x7f; ei_receive adds one, wraps to rx_start_page and finds it equal to the current page,
    // which means an empty ring.
    ei_outb(static_cast<uint8_t>(ei->stop_page - 1), e + EN0_BOUNDARY);
    ei->current_page = ei->rx_start_page;
    ei_outb(ei->stop_page, e + EN0_STOPPG);
    ei_outb(0xff, e + EN0_ISR);
    ei_outb(0x00, e + EN0_IMR);
    ei_outb(CMD_STOP_PAGE1, e + E6421_CMD);
    for (unsigned i = 0; i < ETH_ALEN; ++i) {
        ei_outb(dev->dev_addr[i], e + EN1_PHYS + i);
        if ((ei->msg_enable & NETIF_MSG_PROBE) && ei_inb(e + EN1_PHYS + i) != dev->dev_addr[i])
            netdev_err(dev, "Hw. address read/write mismap %d\n", i);
    }
    ei_outb(ei->rx_start_page, e + EN1_CURPAG);
    ei_outb(CMD_STOP_PAGE0, e + E6421_CMD);
    ei->tx1 = ei->tx2 = 0;
    ei->txing = 0;
    if (!startp) return;
    // Clears leftover status before the mask opens, so that an old event doesn't interrupt at
    // once.
    ei_outb(0xff, e + EN0_ISR);
    ei_outb(ENISR_ALL, e + EN0_IMR);
    ei_outb(CMD_START_PAGE0, e + E6421_CMD);
    ei_outb(TXCR_NORMAL, e + EN0_TXCR);
    ei_outb(RXCR_BCAST, e + EN0_RXCR);
    do_set_multicast_list(dev);
}

void NS6421_init(net_device* dev, int startp) { __NS6421_init(dev, startp); }

static void ethdev_setup(net_device* dev) {
    ei_device* ei = ei_of(dev);
    ether_setup(dev);
    ei->page_lock = spinlock_t{0, 0, 0};
    // The parameter is a number of message bits: 3 gives 0x7 and 0 gives none. Values above 31
    // select the default set, and so do negative ones, which turn large when made unsigned.
    unsigned p = static_cast<unsigned>(msg_enable);
    ei->msg_enable = p > 31 ? (NETIF_MSG_DRV | NETIF_MSG_PROBE | NETIF_MSG_RX_ERR | NETIF_MSG_TX_ERR)
                            : (p == 0 ? 0 : (1u << p) - 1);
    if ((ei->msg_enable & NETIF_MSG_DRV) && version_printed++ == 0) _printk(KERN_INFO "%s", version);
}

net_device* __alloc_ei_netdev(int size) {
    net_device* dev = alloc_netdev_mqs(static_cast<int>(sizeof(ei_device)) + size, "eth%d", NET_NAME_UNKNOWN,
                                       ethdev_setup, 1, 1);
    if (dev) dev->netdev_ops = &ei_netdev_ops;
    return dev;
}

int ei_open(net_device* dev) {
    ei_device* ei = ei_of(dev);
    if (dev->watchdog_timeo <= 0) dev->watchdog_timeo = 50;
    unsigned long flags = _raw_spin_lock_irqsave(&ei->page_lock);
    __NS6421_init(dev, 1);
    ei_queue_start(dev);
    _raw_spin_unlock_irqrestore(&ei->page_lock, flags);
    ei->irqlock = 0;
    return 0;
}

int ei_close(net_device* dev) {
    ei_device* ei = ei_of(dev);
    unsigned long flags = _raw_spin_lock_irqsave(&ei->page_lock);
    __NS6421_init(dev, 0);
    _raw_spin_unlock_irqrestore(&ei->page_lock, flags);
    ei_queue_stop(dev);
    return 0;
}

net_device_stats* ei_get_stats(net_device* dev) {
    unsigned long e = dev->base_addr;
    ei_device* ei = ei_of(dev);
    if (!netif_running(dev)) return &dev->stats;
    unsigned long flags = _raw_spin_lock_irqsave(&ei->page_lock);
    // The readings are added as increments, just as the interrupt loop does. The lock keeps the
    // two from mixing and keeps page 0 selected meanwhile.
    dev->stats.rx_frame_errors += ei_inb(e + EN0_COUNTER0);
    dev->stats.rx_crc_errors += ei_inb(e + EN0_COUNTER1);
    dev->stats.rx_missed_errors += ei_inb(e + EN0_COUNTER2);
    _raw_spin_unlock_irqrestore(&ei->page_lock, flags);
    return &dev->stats;
}

void ei_set_multicast_list(net_device* dev) {
    ei_device* ei = ei_of(dev);
    unsigned long flags = _raw_spin_lock_irqsave(&ei->page_lock);
    do_set_multicast_list(dev);
    _raw_spin_unlock_irqrestore(&ei->page_lock, flags);
}

// ---- datapath ----

static void ei_receive(net_device* dev) {
    unsigned long e = dev->base_addr;
    ei_device* ei = ei_of(dev);
    int passes = 0;
    while (++passes < RX_PASS_LIMIT) {
        ei_outb(CMD_PAGE1, e + E6421_CMD);
        uint8_t rxing = ei_inb(e + EN1_CURPAG);
        ei_outb(CMD_PAGE0, e + E6421_CMD);
        uint8_t this_frame = static_cast<uint8_t>(ei_inb(e + EN0_BOUNDARY) + 1);
        if (this_frame >= ei->stop_page) this_frame = ei->rx_start_page;
        if ((ei->msg_enable & NETIF_MSG_RX_STATUS) && this_frame != ei->current_page &&
            (this_frame != 0 || rxing != 0xff))
            netdev_err(dev, "mismatched read page pointers %2x vs %2x\n", this_frame, ei->current_page);
        if (this_frame == rxing) break;

        e6421_pkt_hdr hdr;
        ei->get_6421_hdr(dev, &hdr, this_frame);
        int count = hdr.count;
        int next = hdr.next;
        int status = hdr.status;
        // A frame takes whole pages and count includes the 4-byte header. From page 0x4c with
        // count 0x123 the next frame is expected at 0x4e; one page more is accepted too. Both are
        // also tried less the ring size, for a frame that reaches the end: with a ring from 0x46
        // to 0x80, a 100-byte count at 0x7f gives 0x80, which wraps to 0x46.
        int nf = static_cast<uint8_t>(this_frame + 1 + (count >> 8));
        int wrap = ei->rx_start_page - ei->stop_page;
        if (next != nf && next != nf + 1 && next != nf + wrap && next != nf + wrap + 1) {
            // The header doesn't lead to a plausible next frame, so everything up to the page the
            // chip is filling is skipped and counted as one error.
            ei->current_page = rxing;
            ei_outb(static_cast<uint8_t>(ei->current_page - 1), e + EN0_BOUNDARY);
            dev->stats.rx_errors++;
            continue;
        }

        // One unsigned comparison covers both ends: counts from 64 to 1522 pass, which is 60 to
        // 1518 bytes without the header. A count of 63 gives -1, which turns huge.
        if (static_cast<unsigned>(count - 64) > 1522 - 64) {
            if (ei->msg_enable & NETIF_MSG_RX_STATUS)
                netdev_dbg(dev, "bogus packet size: %d, status=%#2x nxpg=%#2x\n", count, status, next);
            dev->stats.rx_errors++;
            dev->stats.rx_length_errors++;
        } else if ((status & 0x0f) == 0x01) {
            int length = count - 4;
            // Two spare bytes go in front, so that after the 14-byte Ethernet header the IP header
            // lands on offset 16. For a count of 64, length is 60 and the buffer 62.
            sk_buff* skb = __netdev_alloc_skb(dev, static_cast<unsigned>(count - 2), GFP_ATOMIC);
            if (!skb) {
                if (ei->msg_enable & NETIF_MSG_RX_ERR)
                    netdev_err(dev, "Couldn't allocate a sk_buff of size %d\n", length);
                dev->stats.rx_dropped++;
                // The boundary hasn't moved, so the frame stays in the ring and a later walk meets
                // it again.
                break;
            }
            skb->data += 2;  // align the IP header
            skb->tail += 2;
            skb_put(skb, static_cast<unsigned>(length));
            ei->block_input(dev, length, skb, this_frame * 256 + 4);
            skb->protocol = eth_type_trans(skb, dev);
            // A true result means the timestamping code has taken the skb and will deliver it.
            // Either way it no longer belongs to this driver, so the counters below use the local
            // length.
            if (!skb_defer_rx_timestamp(skb)) netif_rx(skb);
            dev->stats.rx_packets++;
            dev->stats.rx_bytes += static_cast<unsigned long>(length);
            if (status & 0x20) dev->stats.multicast++;
        } else {
            if (ei->msg_enable & NETIF_MSG_RX_ERR)
                netdev_err(dev, "bogus packet: status=%#2x nxpg=%#2x size=%d\n", status, next, count);
            dev->stats.rx_errors++;
            if (status & 0x08) dev->stats.rx_fifo_errors++;
        }
        if (next >= ei->stop_page) {
            netdev_notice(dev, "next frame inconsistency, %#2x\n", next);
            next = ei->rx_start_page;
        }
        ei->current_page = static_cast<uint8_t>(next);
        // Gives the pages just read back to the chip. If next is rx_start_page, the value lies one
        // below the ring, and adding one on the next round leads back to its start.
        ei_outb(static_cast<uint8_t>(next - 1), e + EN0_BOUNDARY);
    }
    ei_outb(ENISR_RX | ENISR_RX_ERR, e + EN0_ISR);
}

static void ei_tx_intr(net_device* dev) {
    unsigned long e = dev->base_addr;
    ei_device* ei = ei_of(dev);
    int status = ei_inb(e + EN0_TSR);
    ei_outb(ENISR_TX, e + EN0_ISR);
    ei->txqueue--;
    // A negative tx1 means the first buffer was the one being sent. It becomes free, and a frame
    // waiting in the second is started at once, before the statistics are updated. From tx1 = -1
    // and tx2 = 300 the result is tx1 = 0, tx2 = -1 and lasttx = 2. If nothing waits, txing drops
    // to 0 and the next ei_start_xmit starts its frame itself. The branch below mirrors this for
    // the second buffer.
    if (ei->tx1 < 0) {
        if (ei->lasttx != 1 && ei->lasttx != -1)
            _printk(KERN_ERR "%s: bogus last_tx_buffer %d, tx1=%d\n", ei->name, ei->lasttx, ei->tx1);
        ei->tx1 = 0;
        if (ei->tx2 > 0) {
            ei->txing = 1;
            NS6421_trigger_send(dev, static_cast<unsigned>(ei->tx2), ei->tx_start_page + TX_BUFFER_PAGES);
            netdev_queue* q = netdev_get_tx_queue(dev, 0);
            unsigned long now = jiffies;
            if (q->trans_start != now) q->trans_start = now;
            ei->tx2 = -1;
            ei->lasttx = 2;
        } else {
            ei->lasttx = 20;
            ei->txing = 0;
        }
    } else if (ei->tx2 < 0) {
        if (ei->lasttx != 2 && ei->lasttx != -2)
            _printk(KERN_ERR "%s: bogus last_tx_buffer %d, tx2=%d\n", ei->name, ei->lasttx, ei->tx2);
        ei->tx2 = 0;
        if (ei->tx1 > 0) {
            ei->txing = 1;
            NS6421_trigger_send(dev, static_cast<unsigned>(ei->tx1), ei->tx_start_page);
            netdev_queue* q = netdev_get_tx_queue(dev, 0);
            unsigned long now = jiffies;
            if (q->trans_start != now) q->trans_start = now;
            ei->tx1 = -1;
            ei->lasttx = 1;
        } else {
            ei->lasttx = 10;
            ei->txing = 0;
        }
    }
    if (status & ENTSR_COL) dev->stats.collisions++;
    if (status & ENTSR_PTX) {
        dev->stats.tx_packets++;
    } else {
        dev->stats.tx_errors++;
        if (status & ENTSR_ABT) {
            dev->stats.tx_aborted_errors++;
            // An Ethernet sender gives up after 16 attempts, so an abort is counted as 16
            // collisions.
            dev->stats.collisions += 16;
        }
        if (status & ENTSR_CRS) dev->stats.tx_carrier_errors++;
        if (status & ENTSR_FU) dev->stats.tx_fifo_errors++;
        if (status & ENTSR_CDH) dev->stats.tx_heartbeat_errors++;
        if (status & ENTSR_OWC) dev->stats.tx_window_errors++;
    }
    // The finished buffer is free again, so a queue that stopped with both taken can go on.
    netif_tx_wake_queue(netdev_get_tx_queue(dev, 0));
}

static void ei_tx_err(net_device* dev) {
    unsigned long e = dev->base_addr;
    uint8_t status = ei_inb(e + EN0_TSR);
    ei_outb(ENISR_TX_ERR, e + EN0_ISR);
    // An abort or underrun ends the frame, so the normal completion path frees its buffer, starts
    // the other one and counts the error. Otherwise the buffers are left alone and only the
    // counters move.
    if (status & (ENTSR_ABT | ENTSR_FU)) {
        ei_tx_intr(dev);
        return;
    }
    dev->stats.tx_errors++;
    if (status & ENTSR_CRS) dev->stats.tx_carrier_errors++;
    if (status & ENTSR_CDH) dev->stats.tx_heartbeat_errors++;
    if (status & ENTSR_OWC) dev->stats.tx_window_errors++;
}

static void ei_rx_overrun(net_device* dev) {
    unsigned long e = dev->base_addr;
    ei_device* ei = ei_of(dev);
    bool was_txing = ei_inb(e + E6421_CMD) & CMD_TRANS;
    ei_outb(CMD_STOP_PAGE0, e + E6421_CMD);
    if (ei->msg_enable & NETIF_MSG_RX_ERR) netdev_dbg(dev, "Receiver overrun\n");
    dev->stats.rx_over_errors++;
    for (int i = 0; i < 10; ++i) udelay(1000);
    ei_outb(0x00, e + EN0_RCNTLO);
    ei_outb(0x00, e + EN0_RCNTHI);
    // The stop may have cut off a frame being sent. If the transmitter was busy and neither
    // completion bit is set, nothing would report that frame as done, so it is started again at
    // the end. With either bit set, the service loop handles the completion instead.
    bool must_resend = was_txing && !(ei_inb(e + EN0_ISR) & (ENISR_TX | ENISR_TX_ERR));
    // Loopback keeps the restarted chip off the wire while the ring is drained. Normal transmit
    // mode returns only after the overrun is acknowledged.
    ei_outb(TXCR_LOOPBACK, e + EN0_TXCR);
    ei_outb(CMD_START_PAGE0, e + E6421_CMD);
    ei_receive(dev);
    ei_outb(ENISR_OVER, e + EN0_ISR);
    ei_outb(TXCR_NORMAL, e + EN0_TXCR);
    if (must_resend) ei_outb(CMD_START_TRANS, e + E6421_CMD);
}

static irqreturn_t __ei_interrupt(net_device* dev) {
    unsigned long e = dev->base_addr;
    ei_device* ei = ei_of(dev);
    _raw_spin_lock(&ei->page_lock);
    if (ei->irqlock) {
        // The transmit path masked every chip interrupt before setting irqlock.
        netdev_err(dev, "Interrupted while interrupts are masked! isr=%#2x imr=%#2x\n", ei_inb(e + EN0_ISR), 0);
        _raw_spin_unlock(&ei->page_lock);
        return IRQ_NONE;
    }
    ei_outb(CMD_PAGE0, e + E6421_CMD);
    if (ei->msg_enable & NETIF_MSG_INTR) netdev_dbg(dev, "interrupt(isr=%#2.2x)\n", ei_inb(e + EN0_ISR));
    int passes = 0;
    uint8_t isr = ei_inb(e + EN0_ISR);
    while (isr != 0) {
        // A status that doesn't clear, such as a constant 0xff, would otherwise keep the CPU in
        // this loop with the lock held.
        if (++passes == IRQ_PASS_LIMIT) {
            if (ei->msg_enable & NETIF_MSG_INTR) {
                ei_outb(CMD_START_PAGE0, e + E6421_CMD);
                if (isr != 0xff) netdev_warn(dev, "Too much work at interrupt, status %#2.2x\n", isr);
                ei_outb(ENISR_ALL, e + EN0_ISR);
            }
            _raw_spin_unlock(&ei->page_lock);
            return IRQ_HANDLED;
        }
        if (!netif_running(dev)) {
            netdev_warn(dev, "interrupt from stopped card\n");
            ei_outb(isr, e + EN0_ISR);
            _raw_spin_unlock(&ei->page_lock);
            return IRQ_HANDLED;
        }
        // ei_rx_overrun walks the ring itself, so a plain receive isn't needed in the same pass.
        // The handlers acknowledge their own status bits.
        if (isr & ENISR_OVER)
            ei_rx_overrun(dev);
        else if (isr & (ENISR_RX | ENISR_RX_ERR))
            ei_receive(dev);
        if (isr & ENISR_TX)
            ei_tx_intr(dev);
        else if (isr & ENISR_TX_ERR)
            ei_tx_err(dev);
        if (isr & ENISR_COUNTERS) {
            dev->stats.rx_frame_errors += ei_inb(e + EN0_COUNTER0);
            dev->stats.rx_crc_errors += ei_inb(e + EN0_COUNTER1);
            dev->stats.rx_missed_errors += ei_inb(e + EN0_COUNTER2);
            ei_outb(ENISR_COUNTERS, e + EN0_ISR);
        }
        if (isr & ENISR_RDC) ei_outb(ENISR_RDC, e + EN0_ISR);
        ei_outb(CMD_START_PAGE0, e + E6421_CMD);
        isr = ei_inb(e + EN0_ISR);
    }
    _raw_spin_unlock(&ei->page_lock);
    // No pass means the status was 0 from the start, so on a shared line another device raised the
    // interrupt.
    return passes > 0 ? IRQ_HANDLED : IRQ_NONE;
}

irqreturn_t ei_interrupt(int, void* dev_id) { return __ei_interrupt(static_cast<net_device*>(dev_id)); }

void ei_poll(net_device* dev) {
    // With the line off, the real handler can't run beside this call; disable_irq also waits for
    // one already running to finish.
    disable_irq(static_cast<unsigned>(dev->irq));
    __ei_interrupt(dev);
    enable_irq(static_cast<unsigned>(dev->irq));
}

static netdev_tx_t __ei_start_xmit(sk_buff* skb, net_device* dev) {
    unsigned long e = dev->base_addr;
    ei_device* ei = ei_of(dev);
    int send_length = static_cast<int>(skb->len);
    const unsigned char* data = skb->data;
    unsigned char scratch[ETH_ZLEN];
    // Short frames are padded with zeros in a cleared buffer, so no old stack bytes are sent: a
    // 42-byte frame gets 18 zeros.
    if (skb->len < ETH_ZLEN) {
        memset(scratch, 0, sizeof(scratch));
        memcpy(scratch, data, skb->len);
        send_length = ETH_ZLEN;
        data = scratch;
    }

    unsigned long flags = _raw_spin_lock_irqsave(&ei->page_lock);
    // The chip's mask goes to 0 under the lock, then the line is disabled without waiting for a
    // running handler, and only then is the lock taken again with the CPU's interrupts left as
    // they were. The slow copy to the card therefore doesn't hold off other devices, and this
    // device's handler can't interrupt this CPU and spin on a lock it already holds.
    ei_outb(0x00, e + EN0_IMR);
    _raw_spin_unlock_irqrestore(&ei->page_lock, flags);

    disable_irq_nosync(static_cast<unsigned>(dev->irq));
    _raw_spin_lock(&ei->page_lock);
    ei->irqlock = 1;

    int output_page;
    if (ei->tx1 == 0) {
        output_page = ei->tx_start_page;
        ei->tx1 = static_cast<int16_t>(send_length);
        if ((ei->msg_enable & NETIF_MSG_TX_QUEUED) && ei->tx2 > 0)
            netdev_dbg(dev, "idle transmitter tx2=%d, lasttx=%d, txing=%d\n", ei->tx2, ei->lasttx, ei->txing);
    } else if (ei->tx2 == 0) {
        output_page = ei->tx_start_page + TX_BUFFER_PAGES;
        ei->tx2 = static_cast<int16_t>(send_length);
        if ((ei->msg_enable & NETIF_MSG_TX_QUEUED) && ei->tx1 > 0)
            netdev_dbg(dev, "idle transmitter, tx1=%d, lasttx=%d, txing=%d\n", ei->tx1, ei->lasttx, ei->txing);
    } else {
        if (ei->msg_enable & NETIF_MSG_TX_ERR)
            netdev_dbg(dev, "No Tx buffers free! tx1=%d tx2=%d last=%d\n", ei->tx1, ei->tx2, ei->lasttx);
        ei->irqlock = 0;
        // Both buffers are taken, so the queue stops until a completion wakes it. NETDEV_TX_BUSY
        // leaves the skb with the core for another try, so it must not be freed here.
        ei_queue_stop(dev);
        ei_outb(ENISR_ALL, e + EN0_IMR);
        _raw_spin_unlock(&ei->page_lock);
        enable_irq(static_cast<unsigned>(dev->irq));
        dev->stats.tx_errors++;
        return NETDEV_TX_BUSY;
    }

    ei->block_output(dev, send_length, data, output_page);
    // An idle transmitter gets the frame now and the buffer's length turns into -1. Otherwise the
    // positive length stays for ei_tx_intr to find.
    if (!ei->txing) {
        ei->txing = 1;
        NS6421_trigger_send(dev, static_cast<unsigned>(send_length), output_page);
        if (output_page == ei->tx_start_page) {
            ei->tx1 = -1;
            ei->lasttx = -1;
        } else {
            ei->tx2 = -1;
            ei->lasttx = -2;
        }
    } else {
        ei->txqueue++;
    }
    // Nonzero covers both waiting and being sent, so the queue runs only while at least one buffer
    // is free.
    if (ei->tx1 && ei->tx2)
        ei_queue_stop(dev);
    else
        ei_queue_start(dev);

    // irqlock is cleared before the chip's mask opens and the line is enabled, so the next
    // interrupt is served normally.
    ei->irqlock = 0;
    ei_outb(ENISR_ALL, e + EN0_IMR);
    _raw_spin_unlock(&ei->page_lock);
    enable_irq(static_cast<unsigned>(dev->irq));

    skb_clone_tx_timestamp(skb);
    if (skb->tx_flags & (SKBTX_SW_TSTAMP | SKBTX_BPF)) skb_tstamp_tx(skb, nullptr);
    dev_kfree_skb_any_reason(skb, SKB_CONSUMED);
    // Counts the padding too, so a 42-byte skb adds 60. The local length is used because the skb
    // has been given up.
    dev->stats.tx_bytes += static_cast<unsigned long>(send_length);
    return NETDEV_TX_OK;
}

netdev_tx_t ei_start_xmit(sk_buff* skb, net_device* dev) { return __ei_start_xmit(skb, dev); }

// Called by the core's watchdog when a stopped queue has gone too long without a send. It resets
// the board and then programs the chip afresh, in that order because a reset would undo the
// programming. Frames in both buffers are lost, which leaves room to wake the queue.
static void __ei_tx_timeout(net_device* dev, unsigned int) {
    unsigned long e = dev->base_addr;
    ei_device* ei = ei_of(dev);
    unsigned long now = jiffies;
    dev->stats.tx_errors++;
    unsigned long flags = _raw_spin_lock_irqsave(&ei->page_lock);
    int txsr = ei_inb(e + EN0_TSR);
    int isr = ei_inb(e + EN0_ISR);
    _raw_spin_unlock_irqrestore(&ei->page_lock, flags);
    netdev_dbg(dev, "Tx timed out, %s TSR=%#2x, ISR=%#2x, t=%d\n",
               (txsr & ENTSR_ABT) ? "excess collisions." : isr ? "lost interrupt?" : "cable problem?", txsr, isr,
               static_cast<int>(now - dev_trans_start(dev)));
    if (!isr && !dev->stats.tx_packets) ei->interface_num ^= 1;  // try a different transceiver
    disable_irq_nosync(static_cast<unsigned>(dev->irq));
    _raw_spin_lock(&ei->page_lock);
    ei->reset_6421(dev);
    __NS6421_init(dev, 1);
    _raw_spin_unlock(&ei->page_lock);
    enable_irq(static_cast<unsigned>(dev->irq));
    netif_tx_wake_queue(netdev_get_tx_queue(dev, 0));
}

void ei_tx_timeout(net_device* dev, unsigned int txqueue) { __ei_tx_timeout(dev, txqueue); }

}  // extern "C"
