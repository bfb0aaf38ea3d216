#pragma once
// The 6421 core library's interface for card drivers: the per-device record
// at the start of the network device's private area, the ring header the chip
// writes, and the library's exports.
#include "include/tavro/netdevice.h"

// The 4-byte header the chip stores at the start of every ring entry.
struct e6421_pkt_hdr {
    uint8_t status;
    uint8_t next;
    uint16_t count;  // the entry's bytes, header included; host byte order
};
static_assert(sizeof(e6421_pkt_hdr) == 4);

struct ei_device {
    const char* name;
    void (*reset_6421)(net_device* dev);
    void (*get_6421_hdr)(net_device* dev, e6421_pkt_hdr* hdr, int ring_page);
    void (*block_output)(net_device* dev, int count, const unsigned char* buf, int start_page);
    void (*block_input)(net_device* dev, int count, sk_buff* skb, int ring_offset);
    unsigned long rmem_start;
    unsigned long rmem_end;
    void* mem;
    unsigned char mcfilter[8];
    unsigned open : 1;
    unsigned word16 : 1;
    unsigned bigendian : 1;
    unsigned txing : 1;
    unsigned irqlock : 1;
    unsigned dmaing : 1;
    uint8_t tx_start_page;
    uint8_t rx_start_page;
    uint8_t stop_page;
    uint8_t current_page;
    uint8_t interface_num;
    uint8_t txqueue;
    int16_t tx1;
    int16_t tx2;
    int16_t lasttx;
    uint8_t reg0;
    uint8_t reg5;
    uint8_t saved_irq;
    uint32_t* reg_offset;
    spinlock_t page_lock;
    unsigned long priv;
    uint32_t msg_enable;
};
static_assert(offsetof(ei_device, mcfilter) == 64);
static_assert(offsetof(ei_device, page_lock) % 8 == 0);

inline constexpr int TX_PAGES = 12;  // two transmit buffers of 6 pages

extern "C" {
int ei_open(net_device* dev);
int ei_close(net_device* dev);
netdev_tx_t ei_start_xmit(sk_buff* skb, net_device* dev);
net_device_stats* ei_get_stats(net_device* dev);
void ei_set_multicast_list(net_device* dev);
void ei_tx_timeout(net_device* dev, unsigned int txqueue);
irqreturn_t ei_interrupt(int irq, void* dev_id);
void ei_poll(net_device* dev);
extern const net_device_ops ei_netdev_ops;
net_device* __alloc_ei_netdev(int size);
void NS6421_init(net_device* dev, int startp);
}
