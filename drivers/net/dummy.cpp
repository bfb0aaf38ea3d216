// The dummy network device: accepts every frame handed to it, counts it per
// CPU and frees it; it never receives anything. Registers the link kind
// "dummy" and makes `numdummies` devices at load.
#include "include/tavro/host.h"
#include "include/tavro/module.h"
#include "include/tavro/netdevice.h"

extern "C" {
// Every device, whether made at load or through rtnetlink, is built by dummy_setup, which installs
// the operations and turns off the core's queueing and transmit lock. Registering a device then
// runs dummy_dev_init, whose choice of statistics type makes the core allocate the per-CPU
// counters that dummy_xmit adds to and dummy_get_stats64 sums. The link kind is registered before
// the first device, and unregistering it takes its remaining devices along, so module exit and the
// failures while creating devices clean up through that one call.
int numdummies __attribute__((aligned(8))) = 1;  // read at load only
}

// Every dummy device shares this class as its transmit busy-lock class.
static lock_class_key qdisc_tx_busylock_key asm("qdisc_tx_busylock_key");

// NETIF_F_SG, HW_CSUM, HIGHDMA, FRAGLIST, TSO, TSO_ECN, TSO_MANGLEID, TSO6,
// GSO_GRE, GSO_GRE_CSUM, GSO_IPXIP4, GSO_IPXIP6, GSO_UDP_TUNNEL,
// GSO_UDP_TUNNEL_CSUM, GSO_SCTP, GSO_UDP_L4, GSO_FRAGLIST, GSO_ACCECN.
static constexpr uint64_t dummy_features =
    (1ull << 0) | (1ull << 3) | (1ull << 5) | (1ull << 6) | (1ull << 16) | (1ull << 18) | (1ull << 19) |
    (1ull << 20) | (1ull << 22) | (1ull << 23) | (1ull << 24) | (1ull << 25) | (1ull << 26) | (1ull << 27) |
    (1ull << 30) | (1ull << 33) | (1ull << 34) | (1ull << 35);
// Checks the shifts by value: bits 0, 3, 5 and 6 make 0x69, bits 16, 18 and 19 make 0xD0000, and
// bits 33 to 35 make the leading 0xE. A change to the feature set has to change this constant too.
static_assert(dummy_features == 0xE4FDD0069ull);

extern "C" {

static int dummy_dev_init(net_device* dev) asm("dummy_dev_init");
static netdev_tx_t dummy_xmit(sk_buff* skb, net_device* dev) asm("dummy_xmit");
static void set_multicast_list(net_device* dev, netdev_hw_addr_list* uc, netdev_hw_addr_list* mc)
    asm("set_multicast_list");
static void dummy_get_stats64(net_device* dev, rtnl_link_stats64* stats) asm("dummy_get_stats64");
static int dummy_change_carrier(net_device* dev, bool new_carrier) asm("dummy_change_carrier");
static void dummy_setup(net_device* dev) asm("dummy_setup");
static int dummy_validate(nlattr* tb[], nlattr* data[], netlink_ext_ack* extack) asm("dummy_validate");

static const net_device_ops dummy_netdev_ops asm("dummy_netdev_ops") = {
    .ndo_init = dummy_dev_init,
    .ndo_uninit = nullptr,
    .ndo_open = nullptr,
    .ndo_stop = nullptr,
    .ndo_start_xmit = dummy_xmit,
    .ndo_change_rx_flags = nullptr,
    .ndo_set_rx_mode = nullptr,
    .ndo_set_rx_mode_async = set_multicast_list,
    .ndo_set_mac_address = eth_mac_addr,
    .ndo_validate_addr = eth_validate_addr,
    .ndo_change_mtu = nullptr,
    .ndo_tx_timeout = nullptr,
    .ndo_get_stats64 = dummy_get_stats64,
    .ndo_get_stats = nullptr,
    .ndo_poll_controller = nullptr,
    .ndo_change_carrier = dummy_change_carrier,
};

static const ethtool_ops dummy_ethtool_ops asm("dummy_ethtool_ops") = {
    .cap_flags = 0,
    .reserved = 0,
    .get_drvinfo = nullptr,
    .get_link = nullptr,
    .get_ts_info = ethtool_op_get_ts_info,
};

// Written by the host, which links it into its list of kinds.
static rtnl_link_ops dummy_link_ops asm("dummy_link_ops") __attribute__((section(".data..read_mostly"))) = {
    .list_next = nullptr,
    .kind = "dummy",
    .priv_size = 0,
    .setup = dummy_setup,
    .maxtype = 0,
    .validate = dummy_validate,
    .newlink = nullptr,
    .dellink = nullptr,
};

static int dummy_dev_init(net_device* dev) {
    dev->pcpu_stat_type = NETDEV_PCPU_STAT_LSTATS;
    dev->qdisc_tx_busylock = &qdisc_tx_busylock_key;
    return 0;
}

// Runs without any lock, possibly on several CPUs at once for one device:
// each CPU adds to its own counters, atomically.
static netdev_tx_t dummy_xmit(sk_buff* skb, net_device* dev) {
    pcpu_lstats* lstats = this_cpu_ptr(dev->lstats);
    // The length is read here because the skb may be gone after consume_skb; both timestamp calls
    // need it alive as well.
    __atomic_fetch_add(&lstats->bytes, static_cast<uint64_t>(skb->len), __ATOMIC_RELAXED);
    __atomic_fetch_add(&lstats->packets, uint64_t{1}, __ATOMIC_RELAXED);
    skb_clone_tx_timestamp(skb);
    if (skb->tx_flags & (SKBTX_SW_TSTAMP | SKBTX_BPF)) skb_tstamp_tx(skb, nullptr);
    consume_skb(skb);
    return NETDEV_TX_OK;
}

static void set_multicast_list(net_device*, netdev_hw_addr_list*, netdev_hw_addr_list*) {}

static void dummy_get_stats64(net_device* dev, rtnl_link_stats64* stats) {
    dev_lstats_read(dev, &stats->tx_packets, &stats->tx_bytes);
}

static int dummy_change_carrier(net_device* dev, bool new_carrier) {
    if (new_carrier)
        netif_carrier_on(dev);
    else
        netif_carrier_off(dev);
    asm volatile("" ::: "memory");  // keeps the result set before the return-address check
    return 0;
}

static void dummy_setup(net_device* dev) {
    ether_setup(dev);
    // The core frees the device once unregistering is done. A device that failed to register isn't
    // covered, hence the free_netdev in dummy_init_module.
    dev->needs_free_netdev = true;
    dev->priv_flags |= IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE;
    // The core takes no transmit lock for this device, which is why dummy_xmit needs atomic adds.
    dev->lltx = true;
    dev->netdev_ops = &dummy_netdev_ops;
    dev->ethtool_ops = &dummy_ethtool_ops;
    // ether_setup turns this flag on, so the clear has to come after it.
    dev->flags &= ~IFF_MULTICAST;
    dev->flags |= IFF_NOARP;
    dev->features |= dummy_features;
    dev->hw_features |= dev->features;
    dev->hw_enc_features |= dev->features;
    dev->request_ops_lock = true;
    unsigned char addr[ETH_ALEN];
    get_random_bytes(addr, sizeof(addr));
    // For example, 0x35 becomes 0x34 and then 0x36.
    addr[0] = static_cast<unsigned char>((addr[0] & 0xfe) | 0x02);  // unicast, locally administered
    dev_addr_mod(dev, 0, addr, sizeof(addr));
    dev->addr_assign_type = NET_ADDR_RANDOM;
    dev->min_mtu = 0;
    // Zero switches off the core's upper MTU check, in place of the 1500 that ether_setup put
    // here.
    dev->max_mtu = 0;
}

static int dummy_validate(nlattr* tb[], nlattr*[], netlink_ext_ack*) {
    nlattr* a = tb[IFLA_ADDRESS];
    // Without an address attribute the random one from dummy_setup stays.
    if (!a) return 0;
    // nla_len counts the 4-byte attribute header too, so a 6-byte address gives exactly 10.
    if (a->nla_len != sizeof(nlattr) + ETH_ALEN) return -EINVAL;
    const auto* b = static_cast<const unsigned char*>(nla_data(a));
    bool zero = (b[0] | b[1] | b[2] | b[3] | b[4] | b[5]) == 0;
    // The low bit of the first byte marks group addresses, so broadcast is refused here as well.
    if ((b[0] & 0x01) || zero) return -EADDRNOTAVAIL;
    return 0;
}

static int __init dummy_init_module(void) asm("dummy_init_module");
static int __init dummy_init_module(void) {
    int err = rtnl_link_register(&dummy_link_ops);
    if (err < 0) return err;
    rtnl_lock();
    // With numdummies at 0 or below, the kind stays registered and the load succeeds, so devices
    // can still be added through netlink.
    if (numdummies <= 0 || err != 0) {
        rtnl_unlock();
        return err;
    }
    for (int i = 0; i < numdummies; ++i) {
        net_device* dev = alloc_netdev_mqs(0, "dummy%d", NET_NAME_ENUM, dummy_setup, 1, 1);
        if (!dev) {
            // rtnl_link_unregister takes the rtnl lock itself, so the lock is dropped first. That
            // call also removes the devices made in earlier rounds.
            rtnl_unlock();
            rtnl_link_unregister(&dummy_link_ops);
            return -ENOMEM;
        }
        // Set before registering, so that unregistering the kind finds this device.
        dev->rtnl_link_ops = &dummy_link_ops;
        err = register_netdevice(dev);
        if (err < 0) {
            free_netdev(dev);
            rtnl_unlock();
            rtnl_link_unregister(&dummy_link_ops);
            return err;
        }
    }
    rtnl_unlock();
    return 0;
}

static void __exit dummy_cleanup_module(void) asm("dummy_cleanup_module");
static void __exit dummy_cleanup_module(void) { rtnl_link_unregister(&dummy_link_ops); }

}  // extern "C"

module_init(dummy_init_module);
module_exit(dummy_cleanup_module);
