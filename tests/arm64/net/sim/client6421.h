#pragma once
// A small card driver for the simulated 6421, as a real client of the
// library would be: it allocates the device through the library, fills the
// hooks and the page layout, binds the interrupt line to `ei_interrupt` and
// registers the device. Test-only.
#include <cstdint>
#include <memory>
#include <vector>

#include "host/loader.h"
#include "include/tavro/lib6421.h"
#include "tests/arm64/net/sim/chip6421.h"

namespace tavro::test {

// The library's exports, looked up in the loaded module.
struct lib6421 {
    net_device* (*alloc_ei_netdev)(int size);
    void (*ns6421_init)(net_device* dev, int startp);
    int (*open)(net_device* dev);
    int (*close)(net_device* dev);
    netdev_tx_t (*start_xmit)(sk_buff* skb, net_device* dev);
    net_device_stats* (*get_stats)(net_device* dev);
    void (*set_multicast_list)(net_device* dev);
    void (*tx_timeout)(net_device* dev, unsigned int txqueue);
    irqreturn_t (*interrupt)(int irq, void* cookie);
    void (*poll)(net_device* dev);
    const net_device_ops* netdev_ops;
    static lib6421 from(host::loaded_module& m);
};

struct card_layout {
    uint8_t tx_start_page = 0x40;
    uint8_t rx_start_page = 0x4c;
    uint8_t stop_page = 0x80;
    bool word16 = false;
    bool bigendian = false;
};

// The client's own private data, behind the library's record.
struct client_private {
    chip6421* chip;
    unsigned resets;
    uint8_t interface_at_reset;  // `interface_num` seen by the reset hook
    unsigned hdr_reads;
};

class card6421 {
public:
    static constexpr unsigned long BASE = 0x300;
    static constexpr unsigned IRQ = 5;

    // Allocates, fills and registers; `dev` is null when any step failed.
    card6421(const lib6421& lib, const card_layout& layout, const std::vector<uint8_t>& mac);
    ~card6421();

    ei_device* ei() const;
    client_private* priv() const;
    // Raises the card's interrupt line; returns the handler's result or -1.
    int fire();

    lib6421 lib;
    chip6421 chip{BASE};
    net_device* dev = nullptr;
    int register_error = 0;
};

}  // namespace tavro::test
