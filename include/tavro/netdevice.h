/*
 * Gives network driver modules and the host one set of layouts and calls for sharing a device. A
 * driver gets a net_device with its private area right behind the record, fills in the fields and
 * operation table, registers it, and is then entered through the function pointers in
 * net_device_ops. Frames travel both ways as sk_buff records, while link and queue conditions are
 * kept as bits in the state words. Few offsets are pinned by assertions, so both sides must be
 * built from the same declarations. Builds without TAVRO_HOST_BUILD also get inline atomics, the
 * per-CPU accessor and debug-message sites.
 */
#pragma once
// The host's network-device interface that network modules compile against:
// the device record, socket buffers, link kinds, operation records, per-CPU
// counters, transmit queues, spinlocks, port I/O and interrupt lines.
#include "include/tavro/host.h"

#ifndef TAVRO_HOST_BUILD
// Hosted builds skip these because the C library's errno.h defines the same names as macros, which
// would turn the declarations into syntax errors.
inline constexpr int EEXIST = 17;
inline constexpr int ENOSPC = 28;
#endif

inline constexpr int IFNAMSIZ = 16;
inline constexpr int MAX_ADDR_LEN = 32;
inline constexpr int ETH_ALEN = 6;
inline constexpr int ETH_HLEN = 14;
// Shortest frame a driver hands to the wire, without the 4-byte checksum; shorter ones need
// padding, so a 42-byte frame grows by 18 bytes.
inline constexpr int ETH_ZLEN = 60;
inline constexpr int ETH_DATA_LEN = 1500;
// ETH_HLEN plus ETH_DATA_LEN, 14 + 1500, again without the checksum.
inline constexpr int ETH_FRAME_LEN = 1514;

// Device flags (`flags`) and private flags (`priv_flags`).
inline constexpr unsigned IFF_UP = 0x1;
inline constexpr unsigned IFF_BROADCAST = 0x2;
inline constexpr unsigned IFF_NOARP = 0x80;
inline constexpr unsigned IFF_PROMISC = 0x100;
inline constexpr unsigned IFF_ALLMULTI = 0x200;
inline constexpr unsigned IFF_MULTICAST = 0x1000;
// From here on the bits belong in priv_flags, those above in flags. Both fields are plain unsigned
// ints, so the compiler does not catch a bit put in the wrong one.
inline constexpr unsigned IFF_LIVE_ADDR_CHANGE = 0x8000;
inline constexpr unsigned IFF_TX_SKB_SHARING = 0x10000;
inline constexpr unsigned IFF_NO_QUEUE = 0x80000;

// Device state bits (`state`).
inline constexpr unsigned __LINK_STATE_START = 0;
// State constants are bit numbers, not masks: this one stands for the value 2, and set_bit and
// clear_bit do the shift themselves.
inline constexpr unsigned __LINK_STATE_PRESENT = 1;
// Inverted sense: a set bit means the link is down, so a zero-filled state word reads as carrier
// present.
inline constexpr unsigned __LINK_STATE_NOCARRIER = 2;

// Transmit queue state bits.
inline constexpr unsigned __QUEUE_STATE_DRV_XOFF = 0;

inline constexpr int SKB_CONSUMED = 1;  // free reason: consumed, not dropped

inline constexpr uint8_t NET_ADDR_PERM = 0;
inline constexpr uint8_t NET_ADDR_RANDOM = 1;
inline constexpr unsigned char NET_NAME_UNKNOWN = 0;
inline constexpr unsigned char NET_NAME_ENUM = 1;

// NETDEV_TX_BUSY tells the stack to send the same buffer again, so a driver returning it must not
// have freed or kept the buffer. After NETDEV_TX_OK the buffer belongs to the driver, even if the
// frame was dropped.
enum netdev_tx_t : int { NETDEV_TX_OK = 0, NETDEV_TX_BUSY = 0x10 };
enum irqreturn_t : int { IRQ_NONE = 0, IRQ_HANDLED = 1 };

// The one-byte underlying type matches pcpu_stat_type in net_device, which stores these values.
enum netdev_pcpu_stat_type : uint8_t {
    NETDEV_PCPU_STAT_NONE = 0,
    NETDEV_PCPU_STAT_LSTATS = 1,
    NETDEV_PCPU_STAT_TSTATS = 2,
    NETDEV_PCPU_STAT_DSTATS = 3,
};

// Transmit flags of a socket buffer.
inline constexpr uint8_t SKBTX_HW_TSTAMP = 0x01;
inline constexpr uint8_t SKBTX_SW_TSTAMP = 0x02;
inline constexpr uint8_t SKBTX_BPF = 0x80;

// Message bitmap bits of drivers (`msg_enable`).
inline constexpr uint32_t NETIF_MSG_DRV = 1u << 0;
inline constexpr uint32_t NETIF_MSG_PROBE = 1u << 1;
inline constexpr uint32_t NETIF_MSG_RX_ERR = 1u << 6;
inline constexpr uint32_t NETIF_MSG_TX_ERR = 1u << 7;
inline constexpr uint32_t NETIF_MSG_TX_QUEUED = 1u << 8;
inline constexpr uint32_t NETIF_MSG_INTR = 1u << 9;
inline constexpr uint32_t NETIF_MSG_RX_STATUS = 1u << 11;

// Attribute of a link request: 4-byte header, payload behind it.
struct nlattr {
    uint16_t nla_len;
    uint16_t nla_type;
};
static_assert(sizeof(nlattr) == 4);
inline constexpr int IFLA_ADDRESS = 1;
inline constexpr int IFLA_MAX = 64;
inline const void* nla_data(const nlattr* a) { return reinterpret_cast<const uint8_t*>(a) + sizeof(nlattr); }
// Payload bytes without the header: a stored length of 10 gives 6, an Ethernet address. The result
// is signed, so a stored length below 4 comes out negative instead of wrapping to a huge size.
inline int nla_len(const nlattr* a) { return a->nla_len - static_cast<int>(sizeof(nlattr)); }

struct netlink_ext_ack {
    const char* msg;
};

// A module-private lock class; only its address matters.
struct lock_class_key {
    uint8_t unused;
};

// The host's spinlock: lock word, owner and the interrupt state seen at
// acquisition (host bookkeeping).
#ifndef TAVRO_NETDEVICE_SPINLOCK  // also declared by include/tavro/kernel_lib.h
#define TAVRO_NETDEVICE_SPINLOCK
// The guard lets this header and kernel_lib.h be included in either order. Whichever comes first
// supplies the type, so the two definitions must stay identical.
struct spinlock_t {
    uint32_t locked;
    uint32_t owner;
    uint64_t host_private;
};
static_assert(sizeof(spinlock_t) == 16);
#endif

struct u64_stats_sync {
    uint32_t seq;
    uint32_t reserved;
};

// Per-CPU loopback-style counters.
struct pcpu_lstats {
    uint64_t packets;
    uint64_t bytes;
    u64_stats_sync syncp;
};
static_assert(sizeof(pcpu_lstats) == 24);
static_assert(offsetof(pcpu_lstats, bytes) == 8);

struct rtnl_link_stats64 {
    uint64_t rx_packets, tx_packets, rx_bytes, tx_bytes;
    uint64_t rx_errors, tx_errors, rx_dropped, tx_dropped;
    uint64_t multicast, collisions;
    uint64_t rx_length_errors, rx_over_errors, rx_crc_errors, rx_frame_errors, rx_fifo_errors,
        rx_missed_errors;
    uint64_t tx_aborted_errors, tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors,
        tx_window_errors;
    uint64_t rx_compressed, tx_compressed, rx_nohandler, rx_otherhost_dropped;
};
static_assert(sizeof(rtnl_link_stats64) == 25 * 8);

// Same order as the first 23 counters of rtnl_link_stats64, which adds two more at the end. Keep
// the orders matched when adding a counter.
struct net_device_stats {
    unsigned long rx_packets, tx_packets, rx_bytes, tx_bytes;
    unsigned long rx_errors, tx_errors, rx_dropped, tx_dropped;
    unsigned long multicast, collisions;
    unsigned long rx_length_errors, rx_over_errors, rx_crc_errors, rx_frame_errors, rx_fifo_errors,
        rx_missed_errors;
    unsigned long tx_aborted_errors, tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors,
        tx_window_errors;
    unsigned long rx_compressed, tx_compressed;
};
static_assert(sizeof(net_device_stats) == 23 * 8);

struct netdev_hw_addr {
    netdev_hw_addr* next;
    unsigned char addr[MAX_ADDR_LEN];
};
struct netdev_hw_addr_list {
    netdev_hw_addr* head;
    int count;
};

struct net_device;

struct netdev_queue {
    net_device* dev;
    unsigned long state;
    unsigned long trans_start;
    unsigned long host_private;
};

// The pointers keep head <= data <= tail <= end. The frame lies between data and tail, and for a
// buffer held in one piece len equals tail - data, so neither may be changed without the other.
struct sk_buff {
    sk_buff* next;
    net_device* dev;
    unsigned char* head;
    unsigned char* data;
    unsigned char* tail;
    unsigned char* end;
    unsigned int len;
    uint16_t protocol;
    uint8_t tx_flags;  // SKBTX_* of the buffer's shared info
    uint8_t pkt_type;
    uint64_t host_private;
};

struct kernel_ethtool_ts_info {
    uint32_t cmd;
    uint32_t so_timestamping;
    int phc_index;
    uint32_t tx_types;
    uint32_t rx_filters;
};
// Software timestamping in full sets all three bits: 2 + 8 + 16 = 0x1a.
inline constexpr uint32_t SOF_TIMESTAMPING_TX_SOFTWARE = 1u << 1;
inline constexpr uint32_t SOF_TIMESTAMPING_RX_SOFTWARE = 1u << 3;
inline constexpr uint32_t SOF_TIMESTAMPING_SOFTWARE = 1u << 4;

struct ethtool_ops {
    uint32_t cap_flags;
    uint32_t reserved;
    void (*get_drvinfo)(net_device* dev, void* info);
    uint32_t (*get_link)(net_device* dev);
    int (*get_ts_info)(net_device* dev, kernel_ethtool_ts_info* info);
};

struct skb_shared_hwtstamps {
    uint64_t hwtstamp;
};

// Operation slots, in the host record's order.
struct net_device_ops {
    // The host finds each operation by its position, ndo_open for instance at byte 16, so
    // inserting or moving a slot breaks modules that were not rebuilt with it.
    int (*ndo_init)(net_device* dev);
    void (*ndo_uninit)(net_device* dev);
    int (*ndo_open)(net_device* dev);
    int (*ndo_stop)(net_device* dev);
    netdev_tx_t (*ndo_start_xmit)(sk_buff* skb, net_device* dev);
    void (*ndo_change_rx_flags)(net_device* dev, int flags);
    void (*ndo_set_rx_mode)(net_device* dev);
    void (*ndo_set_rx_mode_async)(net_device* dev, netdev_hw_addr_list* uc, netdev_hw_addr_list* mc);
    int (*ndo_set_mac_address)(net_device* dev, void* addr);
    int (*ndo_validate_addr)(net_device* dev);
    int (*ndo_change_mtu)(net_device* dev, int new_mtu);
    void (*ndo_tx_timeout)(net_device* dev, unsigned int txqueue);
    void (*ndo_get_stats64)(net_device* dev, rtnl_link_stats64* storage);
    net_device_stats* (*ndo_get_stats)(net_device* dev);
    void (*ndo_poll_controller)(net_device* dev);
    int (*ndo_change_carrier)(net_device* dev, bool new_carrier);
};

// The host links registered records through list_next, so a record must be writable and stay in
// place until it is unregistered.
struct rtnl_link_ops {
    void* list_next;  // host list link
    const char* kind;
    size_t priv_size;
    void (*setup)(net_device* dev);
    unsigned int maxtype;
    int (*validate)(nlattr* tb[], nlattr* data[], netlink_ext_ack* extack);
    int (*newlink)(net_device* dev, void* params, netlink_ext_ack* extack);
    void (*dellink)(net_device* dev, void* head);
};

// The private area starts where this record ends, so any change of size also moves what
// netdev_priv returns; host and modules must be rebuilt together.
struct net_device {
    char name[IFNAMSIZ];
    unsigned long state;
    unsigned int flags;
    unsigned int priv_flags;
    uint64_t features;
    uint64_t hw_features;
    uint64_t hw_enc_features;
    const net_device_ops* netdev_ops;
    const struct ethtool_ops* ethtool_ops;
    const struct rtnl_link_ops* rtnl_link_ops;
    unsigned int mtu;
    unsigned int min_mtu;
    unsigned int max_mtu;
    unsigned short type;
    unsigned short hard_header_len;
    unsigned char addr_len;
    unsigned char addr_assign_type;
    unsigned char name_assign_type;
    // When set, the host frees the device after unregistering it, and the driver must not call
    // free_netdev again.
    bool needs_free_netdev;
    // Transmit runs without the host's queue lock when this is set, so ndo_start_xmit must cope
    // with being entered on several processors at once.
    bool lltx;
    bool request_ops_lock;
    uint8_t pcpu_stat_type;
    uint8_t reserved0;
    unsigned char dev_addr[MAX_ADDR_LEN];
    unsigned char broadcast[MAX_ADDR_LEN];
    pcpu_lstats* lstats;  // per-CPU, reached with this_cpu_ptr
    lock_class_key* qdisc_tx_busylock;
    net_device_stats stats;
    unsigned long base_addr;
    int irq;
    int watchdog_timeo;
    unsigned int tx_queue_len;
    int ifindex;
    netdev_hw_addr_list uc;
    netdev_hw_addr_list mc;
    netdev_queue* _tx;
    unsigned int num_tx_queues;
    unsigned int num_rx_queues;
    device dev;
    void* host_private;
};
static_assert(offsetof(net_device, name) == 0);
static_assert(sizeof(net_device) % 8 == 0);

// The private area follows the record, 32-byte aligned.
inline constexpr size_t NETDEV_ALIGN = 32;
// Rounds the record size up to a multiple of 32 and adds it to the device address. A record of
// 1000 bytes would put the area at (1000 + 31) & ~31 = 1024. The const is cast away because
// private data stays writable even through a const device.
inline void* netdev_priv(const net_device* dev) {
    return reinterpret_cast<char*>(const_cast<net_device*>(dev)) +
           ((sizeof(net_device) + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1));
}

extern "C" {
// Volatile so that a polling loop rereads it. The counter wraps, so compare times by their signed
// difference.
extern volatile unsigned long jiffies;

int rtnl_link_register(rtnl_link_ops* ops);
void rtnl_link_unregister(rtnl_link_ops* ops);
void rtnl_lock(void);
void rtnl_unlock(void);
net_device* alloc_netdev_mqs(int sizeof_priv, const char* name, unsigned char name_assign_type,
                             void (*setup)(net_device*), unsigned int txqs, unsigned int rxqs);
// Needs the caller to hold rtnl_lock; register_netdev takes that lock itself and would deadlock if
// called with it held.
int register_netdevice(net_device* dev);
int register_netdev(net_device* dev);
void unregister_netdev(net_device* dev);
void free_netdev(net_device* dev);
void ether_setup(net_device* dev);
void get_random_bytes(void* buf, size_t len);
void dev_addr_mod(net_device* dev, unsigned int offset, const void* addr, size_t len);
void netif_carrier_on(net_device* dev);
void netif_carrier_off(net_device* dev);
void dev_lstats_read(net_device* dev, uint64_t* packets, uint64_t* bytes);
void skb_clone_tx_timestamp(sk_buff* skb);
void skb_tstamp_tx(sk_buff* orig_skb, skb_shared_hwtstamps* hwtstamps);
void consume_skb(sk_buff* skb);
void kfree_skb(sk_buff* skb);
void dev_kfree_skb_any(sk_buff* skb);
int eth_mac_addr(net_device* dev, void* p);
int eth_validate_addr(net_device* dev);
int ethtool_op_get_ts_info(net_device* dev, kernel_ethtool_ts_info* info);

void netdev_err(const net_device* dev, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void netdev_warn(const net_device* dev, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void netdev_notice(const net_device* dev, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void netdev_info(const net_device* dev, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

uint32_t crc32_le(uint32_t seed, const unsigned char* p, size_t len);

// The returned interrupt state must go to the matching unlock. The plain _raw_spin_lock leaves
// interrupts alone, so on a lock shared with an interrupt handler it can deadlock when that
// handler runs on the same processor.
unsigned long _raw_spin_lock_irqsave(spinlock_t* lock);
void _raw_spin_unlock_irqrestore(spinlock_t* lock, unsigned long flags);
void _raw_spin_lock(spinlock_t* lock);
void _raw_spin_unlock(spinlock_t* lock);

uint8_t logic_inb(unsigned long addr);
void logic_outb(uint8_t value, unsigned long addr);

// Waits for a running handler to finish, so calling it from that line's own handler never returns;
// disable_irq_nosync does not wait. Each disable needs its own enable_irq.
void disable_irq(unsigned int irq);
void disable_irq_nosync(unsigned int irq);
void enable_irq(unsigned int irq);

sk_buff* __netdev_alloc_skb(net_device* dev, unsigned int length, gfp_t gfp);
bool skb_defer_rx_timestamp(sk_buff* skb);
void netif_tx_wake_queue(netdev_queue* queue);
unsigned long dev_trans_start(net_device* dev);
void dev_kfree_skb_any_reason(sk_buff* skb, int reason);
void __dynamic_netdev_dbg(_ddebug* descriptor, const net_device* dev, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
#ifndef TAVRO_HOST_BUILD
void* memcpy(void* dest, const void* src, size_t n);
#endif
// Extends the data area at its end: tail and len grow by len, and the old tail is returned as the
// place to write the new bytes.
void* skb_put(sk_buff* skb, unsigned int len);
// Moves data past the 14-byte Ethernet header and returns the protocol for the buffer's protocol
// field, so call it once the frame has been copied in.
uint16_t eth_type_trans(sk_buff* skb, net_device* dev);
// Hands the buffer over to the stack; read its length for statistics before the call.
int netif_rx(sk_buff* skb);
}

// This processor's copy of a per-CPU object.
#ifndef TAVRO_HOST_BUILD
#include "include/tavro/alternative.h"

// Atomic bit operations on a word, as the host's inline sequences do them:
// an exclusive load/store loop, patched at load to one LSE instruction when
// the processor has the large-system extensions.
#define TAVRO_ATOMIC_BITOP(name, llsc_op, lse_op)                                   \
    static inline void name(unsigned nr, volatile unsigned long* p) {               \
        unsigned long mask = 1ul << nr, tmp;                                        \
        unsigned int fail;                                                          \
        asm volatile("661: prfm pstl1strm, %[v]\n"                                  \
                     "1: ldxr %[t], %[v]\n"                                         \
                     "  " llsc_op " %[t], %[t], %[m]\n"                             \
                     "  stxr %w[f], %[t], %[v]\n"                                   \
                     "  cbnz %w[f], 1b\n"                                           \
                     "662:\n" TAVRO_ALT_RECORD("26", "663f")                        \
                     "  .subsection 1\n"                                            \
                     "  .arch_extension lse\n"                                      \
                     "663: " lse_op " %[m], %[v]\n"                                 \
                     "  nop\n  nop\n  nop\n  nop\n"                                  \
                     "664:\n"                                                       \
                     "  .previous\n"                                                \
                     : [v] "+Q"(*p), [t] "=&r"(tmp), [f] "=&r"(fail)                \
                     : [m] "r"(mask)                                                \
                     : "memory");                                                   \
    }
// The bit number must be below 64, since the mask is built for a single word and no word index is
// derived from it. The loop retries until its exclusive store succeeds, so concurrent changes to
// other bits are not lost. The replacement pads one LSE instruction with four NOPs to match the
// five instructions it overwrites. Neither form orders other memory accesses between processors;
// the "memory" clobber restrains only the compiler, so add smp_mb where order matters.
TAVRO_ATOMIC_BITOP(set_bit, "orr", "stset")
TAVRO_ATOMIC_BITOP(clear_bit, "bic", "stclr")
static_assert(ARM64_HAS_LSE_ATOMICS == 26);
#undef TAVRO_ATOMIC_BITOP

// Full memory barrier.
static inline void smp_mb(void) { asm volatile("dmb ish" ::: "memory"); }
// Adds the running processor's offset to the per-CPU base address. The result is this processor's
// copy only while the caller cannot migrate, so keep preemption off while using it.
#define this_cpu_ptr(ptr) \
    (reinterpret_cast<decltype(ptr)>(reinterpret_cast<char*>(ptr) + tavro_my_cpu_offset()))
#endif

#ifndef TAVRO_HOST_BUILD
#include "include/tavro/dynamic_debug.h"
// netdev_dbg(dev, fmt, ...): a debug-message site for a network device.
#define netdev_dbg(dev, fmt, ...) TAVRO_DDEBUG_CALL(__dynamic_netdev_dbg, dev, fmt __VA_OPT__(, ) __VA_ARGS__)
#endif

// The index is not checked; it must be below num_tx_queues.
inline netdev_queue* netdev_get_tx_queue(const net_device* dev, unsigned int index) { return &dev->_tx[index]; }
// Tests the start bit alone: a state of 5 (started, no carrier) still counts as running.
inline bool netif_running(const net_device* dev) { return (dev->state >> __LINK_STATE_START) & 1; }
