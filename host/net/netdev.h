#pragma once
// The host's network-device layer: link kinds, the link-configuration lock,
// device allocation and registration, per-CPU counters, carrier state,
// socket buffers and transmit. Tests and the front end create links of a
// kind and send frames through it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "include/tavro/netdevice.h"

namespace tavro::host::net {

inline constexpr unsigned NR_CPUS = 8;
inline constexpr uint64_t PCPU_UNIT_SIZE = 64 * 1024;  // distance between two CPUs' copies

// Makes the calling thread run as `cpu` (its per-CPU offset).
void set_current_cpu(unsigned cpu);

struct link_request {
    std::string kind;
    std::string name;                       // empty: the kind's name and "%d"
    std::optional<std::vector<uint8_t>> address;  // IFLA_ADDRESS payload
};
struct link_result {
    int error;
    net_device* dev;
};
// Validate, allocate (with the kind's setup), register, as a link request does.
[[nodiscard]] link_result create_link(const link_request& req);
// Unregisters the device (and frees it when the device asks so).
[[nodiscard]] int delete_link(net_device* dev);

[[nodiscard]] int open_device(net_device* dev);   // ndo_open, then running
[[nodiscard]] int close_device(net_device* dev);  // ndo_stop, not running

// Hands one frame of `len` bytes (zero payload unless given) to the device's
// transmit operation; returns its result, or a negative error.
[[nodiscard]] int send_frame(net_device* dev, unsigned len, uint8_t tx_flags = 0,
                             const std::vector<uint8_t>* payload = nullptr);
// The device's statistics as the host reports them (stats64, else stats).
rtnl_link_stats64 read_stats(net_device* dev);

const rtnl_link_ops* find_link_kind(const std::string& kind);
std::vector<net_device*> net_devices();  // registered, in registration order
net_device* find_net_device(const std::string& name);
bool rtnl_is_held();
bool carrier_ok(const net_device* dev);
// One processor's copy of the device's per-CPU counters (zero without them).
pcpu_lstats lstats_on(const net_device* dev, unsigned cpu);

struct skb_ledger {
    long live;        // allocated and not freed
    long consumed;    // freed by consume_skb
    long dropped;     // freed by kfree_skb and friends
    long clone_tx_timestamps;
    long tstamp_tx;
};
skb_ledger skb_counts();
long live_net_devices();  // allocated, not freed
long live_percpu();       // per-CPU allocations not freed

// Frames handed to the host by drivers (netif_rx), oldest first.
std::vector<std::vector<uint8_t>> received_frames();

sk_buff* alloc_skb_for_test(unsigned len);
void set_jiffies(unsigned long j);
unsigned long jiffies_now();
// The host keeps received buffers for a deferred time stamp (not passed on).
void set_defer_rx_timestamps(bool on);
long queue_wake_count();
long deferred_rx_count();
void set_random_seed(uint64_t seed);
// Removes every device and kind (tests' teardown); counters reset.
void reset_net();

}  // namespace tavro::host::net
