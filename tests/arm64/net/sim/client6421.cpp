/*
 * Plays the part of a card driver built on the 6421 library, with the simulated chip as its card.
 * The card6421 constructor allocates a device through the library, installs the hooks defined
 * here, binds the interrupt and registers the device. The library then calls the hooks, which
 * reach the chip through the host's port functions and remote DMA. Chip initialisation and opening
 * are left to the caller, and fire passes the chip's interrupt line to the host for delivery.
 */
#include "tests/arm64/net/sim/client6421.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/net/chipio.h"
#include "host/registry.h"

namespace tavro::test {

namespace {
// Gives null for an unknown name. The cast checks nothing, so F must match the export's real
// signature.
template <typename F>
F host_call(const char* name) {
    const host::host_export* e = host::find_host_export(name);
    return e ? reinterpret_cast<F>(const_cast<void*>(e->address)) : nullptr;
}

template <typename F>
F module_export(host::loaded_module& m, const std::string& name) {
    for (auto& e : m.exports)
        if (e.name == name) return reinterpret_cast<F>(e.address);
    return nullptr;
}

// Port accessors through the host's exports, as a module would bind them.
void logic_outb_(uint8_t v, unsigned long port) {
    // Looked up on the first call only, then reused for each port access.
    static auto f = host_call<void (*)(uint8_t, unsigned long)>("logic_outb");
    f(v, port);
}
uint8_t logic_inb_(unsigned long port) {
    static auto f = host_call<uint8_t (*)(unsigned long)>("logic_inb");
    return f(port);
}

// The library's ei_device comes first in the private area and the client's data follows it
// directly.
client_private* priv_of(net_device* dev) {
    return reinterpret_cast<client_private*>(static_cast<uint8_t*>(netdev_priv(dev)) + sizeof(ei_device));
}

// Remote DMA set-up: address and byte count, then the read or write command.
void remote_setup(net_device* dev, unsigned addr, unsigned count, uint8_t cmd) {
    unsigned long e = dev->base_addr;
    // Page 0 has to be selected first, since offsets 0x08 to 0x0b mean other registers on page 1.
    // The transfer command goes last because the chip rounds the count for word transfers at that
    // moment.
    logic_outb_(0x22, e + 0x00);  // page 0, no remote DMA, started
    logic_outb_(static_cast<uint8_t>(count & 0xff), e + 0x0a);
    logic_outb_(static_cast<uint8_t>(count >> 8), e + 0x0b);
    logic_outb_(static_cast<uint8_t>(addr & 0xff), e + 0x08);
    logic_outb_(static_cast<uint8_t>(addr >> 8), e + 0x09);
    logic_outb_(cmd, e + 0x00);
}

// Clears the transfer-complete status, which the chip raises when the byte count reaches zero.
void remote_done(net_device* dev) { logic_outb_(0x40, dev->base_addr + 0x07); }

void remote_read(net_device* dev, unsigned addr, uint8_t* out, unsigned count) {
    remote_setup(dev, addr, count, 0x0a);  // remote read, started
    for (unsigned i = 0; i < count; ++i) out[i] = logic_inb_(dev->base_addr + chip6421::DATA_PORT);
    remote_done(dev);
}

// Each hook shows in the boundary record as one call; its own register
// accesses are the client's, not the library's.
std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof(b), "%#x", v);
    return b;
}

void client_reset(net_device* dev) {
    host::net::trace_call("hook reset_6421 interface " + std::to_string(static_cast<ei_device*>(netdev_priv(dev))->interface_num));
    // Named so that it lives until the hook returns; a temporary would end at once, before the
    // port accesses below.
    host::net::trace_pause quiet;
    client_private* p = priv_of(dev);
    p->resets++;
    p->interface_at_reset = static_cast<ei_device*>(netdev_priv(dev))->interface_num;
    // The write itself triggers the reset, whatever the value.
    logic_outb_(0, dev->base_addr + chip6421::RESET_PORT);
}

void client_get_hdr(net_device* dev, e6421_pkt_hdr* hdr, int ring_page) {
    host::net::trace_call("hook get_6421_hdr " + hex(static_cast<unsigned>(ring_page)));
    host::net::trace_pause quiet;
    priv_of(dev)->hdr_reads++;
    uint8_t b[4];
    // Page 0x46 starts at card address 0x4600.
    remote_read(dev, static_cast<unsigned>(ring_page) * 256, b, 4);
    hdr->status = b[0];
    hdr->next = b[1];
    hdr->count = static_cast<uint16_t>(b[2] | b[3] << 8);  // the card stores it little-endian
}

void client_block_output(net_device* dev, int count, const unsigned char* buf, int start_page) {
    host::net::trace_call("hook block_output " + std::to_string(count) + " " + hex(static_cast<unsigned>(start_page)));
    host::net::trace_pause quiet;
    remote_setup(dev, static_cast<unsigned>(start_page) * 256, static_cast<unsigned>(count), 0x12);
    for (int i = 0; i < count; ++i) logic_outb_(buf[i], dev->base_addr + chip6421::DATA_PORT);
    remote_done(dev);
}

// Copies from card memory, wrapping at the end of the receive ring.
void client_block_input(net_device* dev, int count, sk_buff* skb, int ring_offset) {
    host::net::trace_call("hook block_input " + std::to_string(count) + " " + hex(static_cast<unsigned>(ring_offset)));
    host::net::trace_pause quiet;
    auto* ei = static_cast<ei_device*>(netdev_priv(dev));
    unsigned ring_end = ei->stop_page * 256u;
    unsigned off = static_cast<unsigned>(ring_offset);
    unsigned n = static_cast<unsigned>(count);
    // The chip's remote read does not wrap at the stop page, so a crossing frame takes two reads.
    // With stop_page 0x80, offset 0x7f04 and count 300, the first read takes 252 bytes and the
    // second takes 48 from rx_start_page.
    if (off + n > ring_end) {
        unsigned first = ring_end - off;
        remote_read(dev, off, skb->data, first);
        remote_read(dev, ei->rx_start_page * 256u, skb->data + first, n - first);
    } else {
        remote_read(dev, off, skb->data, n);
    }
}
}  // namespace

// An export the module lacks becomes a null member, so check a member before using it if it may be
// absent.
lib6421 lib6421::from(host::loaded_module& m) {
    return {
        .alloc_ei_netdev = module_export<net_device* (*)(int)>(m, "__alloc_ei_netdev"),
        .ns6421_init = module_export<void (*)(net_device*, int)>(m, "NS6421_init"),
        .open = module_export<int (*)(net_device*)>(m, "ei_open"),
        .close = module_export<int (*)(net_device*)>(m, "ei_close"),
        .start_xmit = module_export<netdev_tx_t (*)(sk_buff*, net_device*)>(m, "ei_start_xmit"),
        .get_stats = module_export<net_device_stats* (*)(net_device*)>(m, "ei_get_stats"),
        .set_multicast_list = module_export<void (*)(net_device*)>(m, "ei_set_multicast_list"),
        .tx_timeout = module_export<void (*)(net_device*, unsigned)>(m, "ei_tx_timeout"),
        .interrupt = module_export<irqreturn_t (*)(int, void*)>(m, "ei_interrupt"),
        .poll = module_export<void (*)(net_device*)>(m, "ei_poll"),
        .netdev_ops = module_export<const net_device_ops*>(m, "ei_netdev_ops"),
    };
}

// Leaves dev null if allocation or registration fails, so callers must test it before using ei or
// priv. Hooks, layout, address and interrupt are all in place before the device is registered.
card6421::card6421(const lib6421& l, const card_layout& layout, const std::vector<uint8_t>& mac) : lib(l) {
    dev = lib.alloc_ei_netdev(static_cast<int>(sizeof(client_private)));
    if (!dev) return;
    ei_device* e = ei();
    e->name = "sim6421";
    e->reset_6421 = client_reset;
    e->get_6421_hdr = client_get_hdr;
    e->block_output = client_block_output;
    e->block_input = client_block_input;
    e->tx_start_page = layout.tx_start_page;
    e->rx_start_page = layout.rx_start_page;
    e->stop_page = layout.stop_page;
    e->word16 = layout.word16;
    e->bigendian = layout.bigendian;
    *priv() = client_private{&chip, 0, 0, 0};
    dev->base_addr = BASE;
    dev->irq = IRQ;
    // Copies at most ETH_ALEN bytes; a shorter mac leaves the remaining address bytes as they
    // were.
    std::memcpy(dev->dev_addr, mac.data(), std::min<size_t>(mac.size(), ETH_ALEN));
    host::net::bind_irq(IRQ, lib.interrupt, dev);
    register_error = host_call<int (*)(net_device*)>("register_netdev")(dev);
    // Undoes the binding and the allocation; the null dev then makes the destructor do nothing.
    if (register_error) {
        host::net::unbind_irq(IRQ);
        host_call<void (*)(net_device*)>("free_netdev")(dev);
        dev = nullptr;
    }
}

card6421::~card6421() {
    if (!dev) return;
    // The interrupt goes first, so that its handler is no longer bound to the device when it is
    // freed.
    host::net::unbind_irq(IRQ);
    host_call<void (*)(net_device*)>("unregister_netdev")(dev);
    host_call<void (*)(net_device*)>("free_netdev")(dev);
}

ei_device* card6421::ei() const { return static_cast<ei_device*>(netdev_priv(dev)); }
client_private* card6421::priv() const { return priv_of(dev); }

int card6421::fire() {
    // Passed as a callable, so the line's state is read from the chip whenever the host asks and
    // follows changes the handler makes.
    return host::net::deliver_irq(IRQ, [this] { return chip.irq_asserted(); });
}

}  // namespace tavro::test
