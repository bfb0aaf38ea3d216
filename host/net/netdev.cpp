/*
 * Plays the network core for driver modules: it registers link kinds, allocates and registers
 * devices, and hands out packet buffers and per-CPU counters. Modules come in through the exported
 * host_ functions at the end, while tests use the namespace functions to create, open, feed and
 * delete devices. A device goes from allocation through setup to registration, and has to be
 * unregistered before free_device will release it. The device and kind lists are changed under the
 * rtnl lock, whose owner is tracked so that misuse can be reported. Counters of live objects let a
 * test notice what was left behind.
 */
#include "host/net/netdev.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/el1.h"
#include "host/faults.h"
#include "host/log.h"
#include "host/net/chipio.h"
#include "host/registry.h"

extern "C" {
// Declared ahead because create_link goes through the same entry points that modules call, and
// these are defined further down.
static net_device* host_alloc_netdev_mqs(int sizeof_priv, const char* name, unsigned char name_assign_type,
                                         void (*setup)(net_device*), unsigned int txqs, unsigned int rxqs);
static int host_register_netdevice(net_device* dev);
static void host_free_netdev(net_device* dev);
static void host_dev_addr_mod(net_device* dev, unsigned int offset, const void* addr, size_t len);
}

namespace tavro::host::net {

namespace {

// Host bookkeeping of one device, behind `host_private`.
struct host_netdev {
    bool registered = false;
    std::mutex xmit_lock;  // the queue's transmit lock, unless the device is lltx
    // Owned here; dev->_tx points at the same array, which free_device deletes through this field.
    netdev_queue* queues = nullptr;
};

// A std::mutex cannot say who holds it, so the owner's thread id is kept beside it. A
// default-constructed id means that nobody does.
std::mutex rtnl_mutex;
std::atomic<std::thread::id> rtnl_owner{};
// Registered kinds with a copy of their name, so a kind left behind by a
// module that is gone can still be found (and reported) without touching it.
struct link_kind {
    // May point into a module that has been unloaded, so lookups compare the copied name and do
    // not follow this pointer.
    rtnl_link_ops* ops;
    std::string name;
};
std::vector<link_kind> kinds;
std::vector<net_device*> devices;
std::atomic<long> live_devs{0};
// Not put back by reset_net, so interface indexes keep rising for the life of the process.
int next_ifindex = 1;

// skb_live goes up on allocation and down in free_skb. The other counts record how buffers ended
// or which timestamp hooks ran, and they only grow until reset_net.
std::atomic<long> skb_live{0}, skb_consumed{0}, skb_dropped{0}, skb_clone_ts{0}, skb_tstamp{0};
std::atomic<long> skb_deferred{0}, queue_wakes{0};
bool defer_rx_timestamps = false;
std::mutex rx_mutex;
std::vector<std::vector<uint8_t>> rx_frames;

uint64_t random_state = 0x9e3779b97f4a7c15ull;
// Modules read this word directly through its exported address. The start value is 30000 below
// 2^32, so code that cuts the count to 32 bits meets the wrap early.
volatile unsigned long host_jiffies = 4294937296ul;  // starts near a 32-bit wrap
std::mutex random_mutex;

// Per-CPU memory: NR_CPUS units of PCPU_UNIT_SIZE, CPU k's copy of an object
// at k units from CPU 0's. Allocated in 64-byte granules, first fit.
constexpr size_t GRANULE = 64;
constexpr size_t GRANULES = PCPU_UNIT_SIZE / GRANULE;
alignas(4096) uint8_t pcpu_arena[NR_CPUS * PCPU_UNIT_SIZE];
std::vector<uint16_t> pcpu_used(GRANULES, 0);  // run length at a run's first granule, else 0
std::vector<bool> pcpu_busy(GRANULES, false);
std::mutex pcpu_mutex;
long pcpu_live = 0;

// Reserves the same granules in each CPU's unit and returns the address in CPU 0's. Sizes round up
// to whole granules: 65 bytes give (65 + 63) / 64 = 2 granules, or 128 bytes. Returns null when no
// free run is long enough.
void* pcpu_alloc(size_t size) {
    std::lock_guard g(pcpu_mutex);
    size_t n = (size + GRANULE - 1) / GRANULE;
    for (size_t i = 0; i + n <= GRANULES; ++i) {
        size_t j = 0;
        while (j < n && !pcpu_busy[i + j]) ++j;
        if (j < n) {
            // Jumps past the busy granule, since no run that includes it can fit. With i = 4, n =
            // 3 and granule 6 busy, j is 2, i becomes 6, and the loop's increment restarts the
            // search at 7.
            i += j;
            continue;
        }
        for (j = 0; j < n; ++j) pcpu_busy[i + j] = true;
        pcpu_used[i] = static_cast<uint16_t>(n);
        for (unsigned cpu = 0; cpu < NR_CPUS; ++cpu)
            std::memset(pcpu_arena + cpu * PCPU_UNIT_SIZE + i * GRANULE, 0, n * GRANULE);
        ++pcpu_live;
        return pcpu_arena + i * GRANULE;
    }
    return nullptr;
}

// Takes the address that pcpu_alloc returned, which is CPU 0's copy; the run length stored at the
// first granule tells how much to release. Null is accepted, so a device without counters needs no
// check.
void pcpu_free(void* p) {
    if (!p) return;
    std::lock_guard g(pcpu_mutex);
    size_t i = static_cast<size_t>(static_cast<uint8_t*>(p) - pcpu_arena) / GRANULE;
    size_t n = pcpu_used[i];
    for (size_t j = 0; j < n; ++j) pcpu_busy[i + j] = false;
    pcpu_used[i] = 0;
    --pcpu_live;
}

// The step is in bytes, hence the casts: adding to T* directly would scale the offset by
// sizeof(T). CPU 2's copy lies 2 * PCPU_UNIT_SIZE bytes after CPU 0's.
template <typename T>
T* per_cpu_ptr(T* p, unsigned cpu) {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(p) + cpu * PCPU_UNIT_SIZE);
}

host_netdev* host_of(const net_device* dev) { return static_cast<host_netdev*>(dev->host_private); }

bool rtnl_held_here() { return rtnl_owner.load() == std::this_thread::get_id(); }

void do_rtnl_lock() {
    rtnl_mutex.lock();
    rtnl_owner = std::this_thread::get_id();
}
void do_rtnl_unlock() {
    // Cleared while the mutex is still held. Done after the unlock, it could erase the id that the
    // next holder has just stored.
    rtnl_owner = std::thread::id{};
    rtnl_mutex.unlock();
}

// The lowest bit of the first byte marks a group address, so 01:00:5e:00:00:01 and the broadcast
// address are refused along with all zeros, while 02:00:00:00:00:01 passes.
bool is_valid_ether_addr(const unsigned char* a) {
    bool zero = (a[0] | a[1] | a[2] | a[3] | a[4] | a[5]) == 0;
    return !(a[0] & 1) && !zero;
}

void netdev_log(int level, const net_device* dev, const char* fmt, va_list ap) {
    va_list copy;
    // The text is formatted twice, first to measure it and then to fill the string. The first pass
    // uses up its argument list, so it works on a copy.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
    // Driver messages usually end in a newline; one is dropped so that the log entry holds just
    // the text.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    log_add(level, std::string(dev && dev->name[0] ? dev->name : "(unnamed net_device)") + ": " + s);
}

// Picks the lowest free number for a name template with "%d".
int assign_name(net_device* dev) {
    // Works on dev->name in place. With eth0 and eth1 registered, "eth%d" becomes "eth2". A name
    // without "%d" is kept as it is, or refused with -EEXIST when it is taken.
    std::string tmpl(dev->name, strnlen(dev->name, IFNAMSIZ));
    auto in_use = [](const std::string& n) {
        return std::any_of(devices.begin(), devices.end(), [&](net_device* d) { return n == d->name; });
    };
    size_t pct = tmpl.find("%d");
    if (pct == std::string::npos) return in_use(tmpl) ? -EEXIST : 0;
    for (int i = 0; i < 32768; ++i) {
        std::string n = tmpl.substr(0, pct) + std::to_string(i) + tmpl.substr(pct + 2);
        // The name has to leave room for its terminator. Later numbers are at least as long, so
        // there is no point in trying them.
        if (n.size() >= static_cast<size_t>(IFNAMSIZ)) return -EINVAL;
        if (!in_use(n)) {
            std::memset(dev->name, 0, IFNAMSIZ);
            std::memcpy(dev->name, n.data(), n.size());
            return 0;
        }
    }
    return -ENFILE;
}

// The caller holds the rtnl lock. A running device is stopped first, then ndo_uninit runs, and
// after that the device leaves the list. The counters go last, so both driver callbacks can still
// use them. A device that is not registered is left alone, which makes a second call harmless.
void unregister_locked(net_device* dev) {
    host_netdev* h = host_of(dev);
    if (!h || !h->registered) return;
    if (netif_running(dev)) {
        // Cleared before ndo_stop, so the driver already sees netif_running as false while it
        // shuts down.
        __atomic_and_fetch(&dev->state, ~(1ul << __LINK_STATE_START), __ATOMIC_SEQ_CST);
        if (dev->netdev_ops && dev->netdev_ops->ndo_stop) (void)dev->netdev_ops->ndo_stop(dev);
        dev->flags &= ~IFF_UP;
    }
    if (dev->netdev_ops && dev->netdev_ops->ndo_uninit) dev->netdev_ops->ndo_uninit(dev);
    devices.erase(std::remove(devices.begin(), devices.end(), dev), devices.end());
    h->registered = false;
    __atomic_and_fetch(&dev->state, ~(1ul << __LINK_STATE_PRESENT), __ATOMIC_SEQ_CST);
    pcpu_free(dev->lstats);
    // free_device passes lstats to pcpu_free as well; the null keeps the same run from being
    // released twice.
    dev->lstats = nullptr;
}

// Refuses a device that is still registered, because the device list would be left with a dangling
// pointer. On success the queues, the host record and the device block, private area included, are
// gone.
void free_device(net_device* dev) {
    host_netdev* h = host_of(dev);
    if (h && h->registered) {
        log_add(3, std::string("free_netdev: ") + dev->name + " is still registered; not freed");
        return;
    }
    pcpu_free(dev->lstats);
    // The queue pointer lives inside h, so the array has to go before h does.
    delete[] (h ? h->queues : nullptr);
    delete h;
    std::free(dev);
    --live_devs;
}

void unregister_and_release(net_device* dev) {
    unregister_locked(dev);
    // Without needs_free_netdev the memory stays allocated after unregistration, and its owner
    // still has to call free_netdev.
    if (dev->needs_free_netdev) free_device(dev);
}

}  // namespace

// The CPU number wraps at NR_CPUS, so the offset stays inside pcpu_arena. Added to an address from
// pcpu_alloc, it gives that CPU's copy.
void set_current_cpu(unsigned cpu) { el1_set_cpu_offset(static_cast<uint64_t>(cpu % NR_CPUS) * PCPU_UNIT_SIZE); }

// True when some thread holds the lock, not necessarily the caller; rtnl_held_here answers the
// narrower question.
bool rtnl_is_held() { return rtnl_owner.load() != std::thread::id{}; }
// The state bit means "no carrier", so a freshly zeroed device counts as having one until
// netif_carrier_off is called.
bool carrier_ok(const net_device* dev) { return !((dev->state >> __LINK_STATE_NOCARRIER) & 1); }

// Gives zeros for a device without counters or a CPU out of range. The two values are loaded
// separately, so a running sender can change one between the loads.
pcpu_lstats lstats_on(const net_device* dev, unsigned cpu) {
    if (!dev->lstats || cpu >= NR_CPUS) return {};
    const pcpu_lstats* s = per_cpu_ptr(dev->lstats, cpu);
    return {__atomic_load_n(&s->packets, __ATOMIC_RELAXED), __atomic_load_n(&s->bytes, __ATOMIC_RELAXED), {0, 0}};
}

const rtnl_link_ops* find_link_kind(const std::string& kind) {
    for (auto& k : kinds)
        if (kind == k.name) return k.ops;
    return nullptr;
}

// Returns a copy of the list, so a caller can delete devices while walking it; the pointers
// themselves are not kept alive.
std::vector<net_device*> net_devices() { return devices; }
net_device* find_net_device(const std::string& name) {
    for (auto* d : devices)
        if (name == d->name) return d;
    return nullptr;
}

skb_ledger skb_counts() {
    return {skb_live.load(), skb_consumed.load(), skb_dropped.load(), skb_clone_ts.load(), skb_tstamp.load()};
}
long live_net_devices() { return live_devs.load(); }
long live_percpu() {
    std::lock_guard g(pcpu_mutex);
    return pcpu_live;
}

std::vector<std::vector<uint8_t>> received_frames() {
    std::lock_guard g(rx_mutex);
    return rx_frames;
}

void set_random_seed(uint64_t seed) {
    std::lock_guard g(random_mutex);
    // Zero has to be replaced, because the shift-and-xor generator would yield zeros forever from
    // a zero state. reset_net uses this to go back to the default seed.
    random_state = seed ? seed : 0x9e3779b97f4a7c15ull;
}

// Leaves 32 bytes of headroom and 32 of tailroom. For len = 100 the block is 164 bytes, data
// starts at 32, and bytes 132 to 163 lie past the frame. The buffer comes back empty: send_frame
// sets len and tail.
sk_buff* alloc_skb_for_test(unsigned len) {
    auto* skb = static_cast<sk_buff*>(std::calloc(1, sizeof(sk_buff)));
    if (!skb) return nullptr;
    auto* buf = static_cast<unsigned char*>(std::calloc(1, len + 64));
    if (!buf) {
        std::free(skb);
        return nullptr;
    }
    skb->head = buf;
    skb->data = buf + 32;
    skb->tail = skb->data;
    skb->end = buf + len + 64;
    ++skb_live;
    return skb;
}

// A buffer of exactly `len` bytes with no head- or tailroom; its bytes are
// zero only when asked, else a poison pattern.
static sk_buff* alloc_skb_exact(unsigned len, bool zero) {
    auto* skb = static_cast<sk_buff*>(std::calloc(1, sizeof(sk_buff)));
    if (!skb) return nullptr;
    // malloc(0) may return null, so one byte is requested for an empty buffer, and null then means
    // a real failure.
    auto* buf = static_cast<unsigned char*>(std::malloc(len ? len : 1));
    if (!buf) {
        std::free(skb);
        return nullptr;
    }
    // The nonzero fill shows up in a frame when a driver passes on bytes that it did not write and
    // had not asked to be zeroed.
    std::memset(buf, zero ? 0 : 0x6b, len);
    skb->head = skb->data = skb->tail = buf;
    skb->end = buf + len;
    ++skb_live;
    return skb;
}

// Adjusts the live count alone. The callers decide whether the buffer is booked as consumed or
// dropped.
static void free_skb(sk_buff* skb) {
    if (!skb) return;
    std::free(skb->head);
    std::free(skb);
    --skb_live;
}

// Follows the path of a link request: find the kind, let it validate, then allocate, set the
// address and register under the rtnl lock. Checks that need no device come first, so their
// failures have nothing to undo. On success the device is registered and returned; on error the
// pointer is null.
link_result create_link(const link_request& req) {
    trace_pause host_side;  // the host's own calls are not the module's
    const rtnl_link_ops* ops = find_link_kind(req.kind);
    if (!ops) return {-EOPNOTSUPP, nullptr};
    std::vector<uint8_t> attr;
    nlattr* tb[IFLA_MAX + 1] = {};
    nlattr* data[1] = {};
    if (req.address) {
        // nla_len has 16 bits and counts the header as well, so an address that would overflow it
        // is refused. A 6-byte address with the 4-byte header gives 10.
        if (req.address->size() > 0xffff - sizeof(nlattr)) return {-EINVAL, nullptr};
        attr.resize(sizeof(nlattr) + req.address->size() + 4);
        auto* a = reinterpret_cast<nlattr*>(attr.data());
        a->nla_len = static_cast<uint16_t>(sizeof(nlattr) + req.address->size());
        a->nla_type = IFLA_ADDRESS;
        std::memcpy(attr.data() + sizeof(nlattr), req.address->data(), req.address->size());
        // Points into attr, which therefore has to stay unchanged until validate has returned.
        tb[IFLA_ADDRESS] = a;
    }
    if (ops->validate) {
        netlink_ext_ack ack{nullptr};
        if (int e = ops->validate(tb, data, &ack)) return {e, nullptr};
    }
    // An unnamed request gets a template made from the kind: kind "dummy" gives "dummy%d", which
    // registration turns into dummy0 if that is free.
    std::string name = req.name.empty() ? std::string(ops->kind) + "%d" : req.name;
    if (name.size() >= static_cast<size_t>(IFNAMSIZ)) return {-EINVAL, nullptr};
    do_rtnl_lock();
    net_device* dev = host_alloc_netdev_mqs(static_cast<int>(ops->priv_size), name.c_str(), NET_NAME_ENUM, ops->setup, 1, 1);
    if (!dev) {
        do_rtnl_unlock();
        return {-ENOMEM, nullptr};
    }
    // Set before registration, because host_rtnl_link_unregister finds the devices of a kind by
    // comparing this pointer.
    dev->rtnl_link_ops = ops;
    if (req.address) {
        // The kind's validate vouches for the length; never read past what was given.
        host_dev_addr_mod(dev, 0, req.address->data(), std::min<size_t>(req.address->size(), dev->addr_len));
        dev->addr_assign_type = NET_ADDR_PERM;
    }
    int e = host_register_netdevice(dev);
    if (e) {
        // A failed registration leaves the device unregistered, so free_device accepts it here.
        host_free_netdev(dev);
        do_rtnl_unlock();
        return {e, nullptr};
    }
    do_rtnl_unlock();
    return {0, dev};
}

int delete_link(net_device* dev) {
    trace_pause host_side;
    // Compares the pointer without following it, so a device that has already been freed and is no
    // longer listed gives -ENODEV.
    if (std::find(devices.begin(), devices.end(), dev) == devices.end()) return -ENODEV;
    do_rtnl_lock();
    // With needs_free_netdev set, dev is gone after this line and the caller must drop its
    // pointer.
    unregister_and_release(dev);
    do_rtnl_unlock();
    return 0;
}

// Opening a running device succeeds without calling the driver. The address check comes first, and
// its error leaves the state untouched.
int open_device(net_device* dev) {
    if (netif_running(dev)) return 0;
    if (dev->netdev_ops->ndo_validate_addr)
        if (int e = dev->netdev_ops->ndo_validate_addr(dev)) return e;
    // Set before ndo_open, so the driver sees itself as running while it opens; the bit is taken
    // back if the open fails. IFF_UP follows only after success.
    __atomic_or_fetch(&dev->state, 1ul << __LINK_STATE_START, __ATOMIC_SEQ_CST);
    if (dev->netdev_ops->ndo_open)
        if (int e = dev->netdev_ops->ndo_open(dev)) {
            __atomic_and_fetch(&dev->state, ~(1ul << __LINK_STATE_START), __ATOMIC_SEQ_CST);
            return e;
        }
    dev->flags |= IFF_UP;
    return 0;
}

int close_device(net_device* dev) {
    if (!netif_running(dev)) return 0;
    // Undoes open_device in the order that unregister_locked also uses: the running bit goes
    // before ndo_stop, and IFF_UP after it. The result of ndo_stop is ignored, so the device ends
    // up closed either way.
    __atomic_and_fetch(&dev->state, ~(1ul << __LINK_STATE_START), __ATOMIC_SEQ_CST);
    if (dev->netdev_ops->ndo_stop) (void)dev->netdev_ops->ndo_stop(dev);
    dev->flags &= ~IFF_UP;
    return 0;
}

// Returns a negative errno when the host could not send, else the driver's own code. Unless that
// code is NETDEV_TX_BUSY, the buffer now belongs to the driver, which has to release it or
// skb_live stays raised.
int send_frame(net_device* dev, unsigned len, uint8_t tx_flags, const std::vector<uint8_t>* payload) {
    if (!dev->netdev_ops || !dev->netdev_ops->ndo_start_xmit) return -EOPNOTSUPP;
    netdev_queue* q = netdev_get_tx_queue(dev, 0);
    // A queue the driver has stopped yields busy without allocating a buffer or calling the
    // driver.
    if ((__atomic_load_n(&q->state, __ATOMIC_ACQUIRE) >> __QUEUE_STATE_DRV_XOFF) & 1) return NETDEV_TX_BUSY;
    sk_buff* skb = alloc_skb_for_test(len);
    if (!skb) return -ENOMEM;
    skb->dev = dev;
    skb->len = len;
    skb->tail = skb->data + len;
    skb->tx_flags = tx_flags;
    // A payload shorter than len is followed by zeros from the cleared buffer, and a longer one is
    // cut at len.
    if (payload) std::memcpy(skb->data, payload->data(), std::min<size_t>(len, payload->size()));
    netdev_tx_t r;
    // An lltx driver does its own transmit locking; for the others the host lets one transmit at a
    // time into the device.
    if (dev->lltx) {
        r = dev->netdev_ops->ndo_start_xmit(skb, dev);
    } else {
        std::lock_guard g(host_of(dev)->xmit_lock);
        r = dev->netdev_ops->ndo_start_xmit(skb, dev);
    }
    if (r == NETDEV_TX_BUSY) free_skb(skb);  // the driver did not take it
    return r;
}

// Prefers ndo_get_stats64, then ndo_get_stats, then the counters inside the device.
rtnl_link_stats64 read_stats(net_device* dev) {
    rtnl_link_stats64 s{};
    if (dev->netdev_ops->ndo_get_stats64) {
        dev->netdev_ops->ndo_get_stats64(dev, &s);
        return s;
    }
    const net_device_stats* ns = dev->netdev_ops->ndo_get_stats ? dev->netdev_ops->ndo_get_stats(dev) : &dev->stats;
    const unsigned long* src = &ns->rx_packets;
    uint64_t* dst = &s.rx_packets;
    // Copied one counter at a time because the element types differ. This relies on both
    // structures starting with the same counters in the same order; 64-bit fields beyond those
    // stay 0.
    for (size_t i = 0; i < sizeof(net_device_stats) / sizeof(unsigned long); ++i) dst[i] = src[i];
    return s;
}

void set_jiffies(unsigned long j) { host_jiffies = j; }
unsigned long jiffies_now() { return host_jiffies; }
void set_defer_rx_timestamps(bool on) { defer_rx_timestamps = on; }
long queue_wake_count() { return queue_wakes.load(); }
long deferred_rx_count() { return skb_deferred.load(); }

// Drops devices, kinds and received frames, and restores the default random seed. The jiffies
// value is left as it is.
void reset_net() {
    trace_pause host_side;
    defer_rx_timestamps = false;
    queue_wakes = skb_deferred = 0;
    // Devices are dropped without calling their operations: a device left
    // behind may belong to a module that is gone (the test then fails on it).
    do_rtnl_lock();
    while (!devices.empty()) {
        net_device* d = devices.back();
        devices.pop_back();
        // Marked unregistered by hand, since free_device would otherwise refuse the device and
        // leak it.
        if (host_netdev* h = host_of(d)) h->registered = false;
        free_device(d);
    }
    kinds.clear();
    do_rtnl_unlock();
    {
        std::lock_guard g(rx_mutex);
        rx_frames.clear();
    }
    // skb_live is left out on purpose of the count: buffers that are still allocated must go on
    // being counted.
    skb_consumed = skb_dropped = skb_clone_ts = skb_tstamp = 0;
    set_random_seed(0);
}

}  // namespace tavro::host::net

using namespace tavro::host;
using namespace tavro::host::net;

extern "C" {


static int link_register(rtnl_link_ops* ops) {
    if (int e = fault_check("rtnl_link_register")) return e;
    if (!ops || !ops->kind) return -EINVAL;
    // Reported and refused here, because do_rtnl_lock on a mutex this thread already holds could
    // not succeed.
    if (rtnl_held_here()) {
        report_violation("rtnl_link_register called with the link-configuration lock held");
        return -EDEADLK;
    }
    do_rtnl_lock();
    // Looked up under the lock, so two modules registering the same name at once cannot both be
    // accepted. The first registration stays in place.
    bool dup = find_link_kind(ops->kind) != nullptr;
    if (!dup) kinds.push_back({ops, ops->kind});
    do_rtnl_unlock();
    return dup ? -EEXIST : 0;
}

static int host_rtnl_link_register(rtnl_link_ops* ops) {
    int e = link_register(ops);
    // Traced after the work so that the event can carry the result; ops or its kind may be null,
    // and "?" stands in for the name.
    trace_call(std::string("rtnl_link_register ") + (ops && ops->kind ? ops->kind : "?") + " = " + std::to_string(e));
    return e;
}

static void host_rtnl_link_unregister(rtnl_link_ops* ops) {
    (void)fault_check("rtnl_link_unregister");
    trace_call(std::string("rtnl_link_unregister ") + (ops && ops->kind ? ops->kind : "?"));
    // The host takes the lock itself: a caller holding it would deadlock.
    bool held = rtnl_held_here();
    if (held) report_violation("rtnl_link_unregister called with the link-configuration lock held");
    else do_rtnl_lock();
    // Walks backwards because unregister_locked erases the entry from the list. With devices a, b,
    // c where a and c match, removing c at index 2 leaves a and b where they were.
    for (size_t i = devices.size(); i-- > 0;) {
        net_device* d = devices[i];
        if (d->rtnl_link_ops != ops) continue;
        unregister_locked(d);
        // Frees the device whatever needs_free_netdev says, so a module must not use or free its
        // devices after unregistering their kind.
        free_device(d);
    }
    kinds.erase(std::remove_if(kinds.begin(), kinds.end(), [&](const link_kind& k) { return k.ops == ops; }),
                kinds.end());
    // Released only if it was taken here; a caller that came in with the lock keeps it.
    if (!held) do_rtnl_unlock();
}

static void host_rtnl_lock(void) {
    trace_call("rtnl_lock");
    if (rtnl_held_here()) {
        report_violation("rtnl_lock taken twice by one task (deadlock)");
        abort_guarded("recursive rtnl_lock");
    }
    do_rtnl_lock();
}
static void host_rtnl_unlock(void) {
    trace_call("rtnl_unlock");
    // Unlocking a std::mutex from a thread that does not own it is undefined, so the call is
    // reported and the mutex left alone.
    if (!rtnl_held_here()) {
        report_violation("rtnl_unlock without the link-configuration lock held by this task");
        return;
    }
    do_rtnl_unlock();
}

static net_device* host_alloc_netdev_mqs(int sizeof_priv, const char* name, unsigned char name_assign_type,
                                         void (*setup)(net_device*), unsigned int txqs, unsigned int rxqs) {
    std::string call = "alloc_netdev_mqs " + std::to_string(sizeof_priv) + " " + (name ? name : "(null)") + " " +
                       std::to_string(name_assign_type) + " " + std::to_string(txqs) + " " + std::to_string(rxqs);
    if (fault_check("alloc_netdev_mqs")) {
        trace_call(call + " = null");
        return nullptr;
    }
    trace_call(call);
    // A name that fills IFNAMSIZ bytes without a terminator is refused, as are missing queues and
    // a missing setup function.
    if (sizeof_priv < 0 || !name || !setup || txqs < 1 || rxqs < 1 || strnlen(name, IFNAMSIZ) >= IFNAMSIZ)
        return nullptr;
    // Both sizes round up to a multiple of NETDEV_ALIGN, which puts the private area on an aligned
    // address behind the device. With an alignment of 32, 1000 becomes (1000 + 31) & ~31 = 1024.
    // aligned_alloc also wants its size to be such a multiple.
    size_t head = (sizeof(net_device) + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1);
    size_t total = (head + static_cast<size_t>(sizeof_priv) + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1);
    auto* dev = static_cast<net_device*>(std::aligned_alloc(NETDEV_ALIGN, total));
    if (!dev) return nullptr;
    std::memset(dev, 0, total);
    auto* h = new host_netdev;
    h->queues = new netdev_queue[txqs]();
    // The back pointer lets host_netif_tx_wake_queue work out a queue's index from the queue
    // alone.
    for (unsigned i = 0; i < txqs; ++i) h->queues[i].dev = dev;
    dev->host_private = h;
    dev->_tx = h->queues;
    dev->num_tx_queues = txqs;
    dev->num_rx_queues = rxqs;
    std::memcpy(dev->name, name, strnlen(name, IFNAMSIZ));
    dev->name_assign_type = name_assign_type;
    ++live_devs;
    // Runs last, so the driver's setup finds the name, the queues and a zeroed private area in
    // place.
    setup(dev);
    return dev;
}

// Needs the rtnl lock held by the calling thread. On failure the device is not listed and still
// belongs to the caller, who has to free it.
static int register_device(net_device* dev) {
    if (int e = fault_check("register_netdevice")) return e;
    if (!rtnl_held_here()) {
        report_violation("register_netdevice without the link-configuration lock");
        return -EINVAL;
    }
    host_netdev* h = host_of(dev);
    if (h->registered) return -EEXIST;
    // The final name is settled before ndo_init, so messages logged there already show it and not
    // the template.
    if (int e = assign_name(dev)) return e;
    if (dev->netdev_ops && dev->netdev_ops->ndo_init)
        if (int e = dev->netdev_ops->ndo_init(dev)) return e;
    // Tested after ndo_init, so a counter type chosen there is honoured.
    if (dev->pcpu_stat_type == NETDEV_PCPU_STAT_LSTATS) {
        dev->lstats = fault_check("pcpu_alloc") ? nullptr : static_cast<pcpu_lstats*>(pcpu_alloc(sizeof(pcpu_lstats)));
        if (!dev->lstats) {
            // ndo_init has already succeeded, so its counterpart has to run before the failure is
            // returned.
            if (dev->netdev_ops && dev->netdev_ops->ndo_uninit) dev->netdev_ops->ndo_uninit(dev);
            return -ENOMEM;
        }
    }
    // Taken once nothing can fail any more, so failed attempts use up no index.
    dev->ifindex = next_ifindex++;
    dev->dev.init_name = dev->name;
    __atomic_or_fetch(&dev->state, 1ul << __LINK_STATE_PRESENT, __ATOMIC_SEQ_CST);
    h->registered = true;
    devices.push_back(dev);
    return 0;
}

static int host_register_netdevice(net_device* dev) {
    int e = register_device(dev);
    trace_call("register_netdevice = " + std::to_string(e));
    return e;
}

// Takes the rtnl lock itself, so the caller must not hold it; host_register_netdevice is the
// variant for a caller that does.
static int host_register_netdev(net_device* dev) {
    do_rtnl_lock();
    int e = register_device(dev);
    do_rtnl_unlock();
    return e;
}

// Ends the registration but keeps the memory; the driver still calls free_netdev afterwards.
static void host_unregister_netdev(net_device* dev) {
    do_rtnl_lock();
    unregister_locked(dev);
    do_rtnl_unlock();
}

static void host_free_netdev(net_device* dev) {
    trace_call("free_netdev");
    if (dev) free_device(dev);
}

static void host_ether_setup(net_device* dev) {
    trace_call("ether_setup");
    dev->type = 1;  // Ethernet
    dev->hard_header_len = ETH_HLEN;
    dev->mtu = ETH_DATA_LEN;
    dev->min_mtu = 68;
    dev->max_mtu = ETH_DATA_LEN;
    dev->addr_len = ETH_ALEN;
    dev->tx_queue_len = 1000;
    // flags is assigned while priv_flags is OR-ed, so a driver's setup should change flags after
    // calling ether_setup, or its bits are lost.
    dev->flags = IFF_BROADCAST | IFF_MULTICAST;
    dev->priv_flags |= IFF_TX_SKB_SHARING;
    std::memset(dev->broadcast, 0xff, ETH_ALEN);
}

static void host_get_random_bytes(void* buf, size_t len) {
    trace_call("get_random_bytes " + std::to_string(len));
    std::lock_guard g(random_mutex);
    auto* p = static_cast<uint8_t*>(buf);
    // Advances the state once per byte, so a given seed yields the same bytes whether they are
    // fetched in one call or several.
    for (size_t i = 0; i < len; ++i) {
        random_state ^= random_state << 13;
        random_state ^= random_state >> 7;
        random_state ^= random_state << 17;
        p[i] = static_cast<uint8_t>(random_state >> 24);
    }
}

static void host_dev_addr_mod(net_device* dev, unsigned int offset, const void* addr, size_t len) {
    trace_call("dev_addr_mod " + std::to_string(offset) + " " + std::to_string(len));
    // Comparing len with the space that is left avoids a sum that could wrap. In a 32-byte field,
    // offset 30 leaves 2, so a length of 4 is refused and nothing is written.
    if (offset > MAX_ADDR_LEN || len > MAX_ADDR_LEN - offset) {
        log_add(3, std::string("dev_addr_mod: ") + dev->name + ": write beyond the address field refused");
        return;
    }
    std::memcpy(dev->dev_addr + offset, addr, len);
}

static void host_netif_carrier_on(net_device* dev) {
    trace_call("netif_carrier_on");
    __atomic_and_fetch(&dev->state, ~(1ul << __LINK_STATE_NOCARRIER), __ATOMIC_SEQ_CST);
}
static void host_netif_carrier_off(net_device* dev) {
    trace_call("netif_carrier_off");
    __atomic_or_fetch(&dev->state, 1ul << __LINK_STATE_NOCARRIER, __ATOMIC_SEQ_CST);
}

// Adds up the copies of all CPUs, since each sender counts on its own. A device without counters
// reports 0 for both.
static void host_dev_lstats_read(net_device* dev, uint64_t* packets, uint64_t* bytes) {
    trace_call("dev_lstats_read");
    uint64_t p = 0, b = 0;
    if (dev->lstats)
        for (unsigned cpu = 0; cpu < NR_CPUS; ++cpu) {
            pcpu_lstats* s = per_cpu_ptr(dev->lstats, cpu);
            p += __atomic_load_n(&s->packets, __ATOMIC_RELAXED);
            b += __atomic_load_n(&s->bytes, __ATOMIC_RELAXED);
        }
    *packets = p;
    *bytes = b;
}

// Both timestamp hooks just count the call; the buffer stays with the driver, which still has to
// release it.
static void host_skb_clone_tx_timestamp(sk_buff*) {
    trace_call("skb_clone_tx_timestamp");
    ++skb_clone_ts;
}
static void host_skb_tstamp_tx(sk_buff*, skb_shared_hwtstamps* hw) {
    trace_call(std::string("skb_tstamp_tx ") + (hw ? "hw" : "null"));
    ++skb_tstamp;
}

static void host_consume_skb(sk_buff* skb) {
    trace_call("consume_skb");
    if (!skb) return;
    ++skb_consumed;
    free_skb(skb);
}

// Differs from host_consume_skb in the ledger: a buffer freed here counts as dropped, not as
// delivered.
static void host_kfree_skb(sk_buff* skb) {
    trace_call("kfree_skb");
    if (!skb) return;
    ++skb_dropped;
    free_skb(skb);
}

// The address arrives as a socket address: 2-byte family, then the bytes.
static int host_eth_mac_addr(net_device* dev, void* p) {
    const auto* a = static_cast<const unsigned char*>(p) + 2;
    // A running device may change its address only with IFF_LIVE_ADDR_CHANGE set. The stored
    // address is written after both checks, so a refusal leaves it as it was.
    if (netif_running(dev) && !(dev->priv_flags & IFF_LIVE_ADDR_CHANGE)) return -EBUSY;
    if (!is_valid_ether_addr(a)) return -EADDRNOTAVAIL;
    std::memcpy(dev->dev_addr, a, ETH_ALEN);
    return 0;
}

static int host_eth_validate_addr(net_device* dev) {
    return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL;
}

static int host_ethtool_op_get_ts_info(net_device*, kernel_ethtool_ts_info* info) {
    info->so_timestamping = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    // -1 tells the caller that there is no hardware clock.
    info->phc_index = -1;
    return 0;
}

static void host_netdev_err(const net_device* dev, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    netdev_log(3, dev, fmt, ap);
    va_end(ap);
}
static void host_netdev_warn(const net_device* dev, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    netdev_log(4, dev, fmt, ap);
    va_end(ap);
}
static void host_netdev_notice(const net_device* dev, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    netdev_log(5, dev, fmt, ap);
    va_end(ap);
}
static void host_netdev_info(const net_device* dev, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    netdev_log(6, dev, fmt, ap);
    va_end(ap);
}

static bool host_skb_defer_rx_timestamp(sk_buff* skb) {
    trace_call(std::string("skb_defer_rx_timestamp = ") + (defer_rx_timestamps ? "1" : "0"));
    // False leaves the buffer with the driver, which goes on to deliver it; true means it has been
    // taken and freed, so the driver must not touch it again.
    if (!defer_rx_timestamps) return false;
    ++skb_deferred;
    free_skb(skb);  // the host keeps it, then lets it go
    return true;
}

static void host_netif_tx_wake_queue(netdev_queue* q) {
    trace_call("netif_tx_wake_queue " + std::to_string(q - q->dev->_tx));
    // Counts the calls, including those for a queue that was not stopped.
    ++queue_wakes;
    __atomic_and_fetch(&q->state, ~(1ul << __QUEUE_STATE_DRV_XOFF), __ATOMIC_SEQ_CST);
}

static unsigned long host_dev_trans_start(net_device* dev) {
    trace_call("dev_trans_start");
    unsigned long t = 0;
    for (unsigned i = 0; i < dev->num_tx_queues; ++i) {
        unsigned long v = dev->_tx[i].trans_start;
        // Finds the latest start time; 0 means the queue has not sent. The signed difference
        // survives a wrap: with t five below the wrap and v = 5, v - t is 10, so v counts as
        // later.
        if (v && (!t || static_cast<long>(v - t) > 0)) t = v;
    }
    return t;
}

static void host_dev_kfree_skb_any_reason(sk_buff* skb, int reason) {
    trace_call("dev_kfree_skb_any_reason " + std::to_string(reason));
    if (!skb) return;
    if (reason == SKB_CONSUMED) ++skb_consumed;
    else ++skb_dropped;
    free_skb(skb);
}

// Prints the message only; a site that wants the stack calls dump_stack itself.
static void host_dynamic_netdev_dbg(_ddebug*, const net_device* dev, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    netdev_log(7, dev, fmt, ap);
    va_end(ap);
}

// Exactly `length` bytes, as the flags ask: zero-filled only with
// __GFP_ZERO, a sleeping allocation refused in atomic context, a failure
// warned about unless __GFP_NOWARN.
static sk_buff* host_netdev_alloc_skb(net_device* dev, unsigned int length, gfp_t flags) {
    constexpr gfp_t gfp_zero = 0x100, gfp_direct_reclaim = 0x400, gfp_nowarn = 0x2000;
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%#x", static_cast<unsigned>(flags));
    trace_call("__netdev_alloc_skb " + std::to_string(length) + " " + hex);
    // Lock and interrupt state come from chipio. The refusal is recorded as a violation and
    // returns null without the allocation-failure warning below.
    if ((flags & gfp_direct_reclaim) && (spinlocks_held() || irqs_masked() || in_hard_irq())) {
        report_violation(std::string("__netdev_alloc_skb: sleeping allocation (flags ") + hex + ") in atomic context");
        return nullptr;
    }
    // An injected fault and a real allocation failure both end as null, so a driver sees the same
    // result and the same warning.
    sk_buff* skb = fault_check("__netdev_alloc_skb") ? nullptr : alloc_skb_exact(length, flags & gfp_zero);
    if (!skb) {
        if (!(flags & gfp_nowarn))
            log_add(4, std::string(dev ? dev->name : "?") + ": page allocation failure: " + std::to_string(length) +
                           " bytes, flags " + hex);
        return nullptr;
    }
    skb->dev = dev;
    return skb;
}

static void* host_skb_put(sk_buff* skb, unsigned int len) {
    trace_call("skb_put " + std::to_string(len));
    // The old tail is where the caller writes the new bytes. A buffer from __netdev_alloc_skb has
    // exactly the requested room: with 60 bytes, skb_put of 60 fits and 61 goes over the end.
    unsigned char* old = skb->tail;
    if (skb->tail + len > skb->end) {
        log_add(0, "skb_put: over the end of the buffer");
        abort_guarded("skb_put over the end of the buffer");
    }
    skb->tail += len;
    skb->len += len;
    return old;
}

static uint16_t host_eth_type_trans(sk_buff* skb, net_device* dev) {
    trace_call("eth_type_trans");
    skb->dev = dev;
    uint16_t proto = 0;
    // Bytes 12 and 13 hold the protocol; a frame shorter than the Ethernet header gives 0. For 08
    // 00 proto is 0x0800, and the swap below returns 0x0008.
    if (skb->len >= ETH_HLEN) proto = static_cast<uint16_t>(skb->data[12] << 8 | skb->data[13]);
    // The lowest bit of the first destination byte marks a group address, broadcast included. data
    // and len are not moved past the header, so netif_rx stores the whole frame.
    skb->pkt_type = (skb->data[0] & 1) ? 1 : 0;
    return static_cast<uint16_t>(proto >> 8 | proto << 8);  // network byte order
}

static int host_netif_rx(sk_buff* skb) {
    trace_call("netif_rx " + std::to_string(skb->len));
    {
        std::lock_guard g(rx_mutex);
        // Copies the bytes, because the buffer is freed just below; the driver must not use skb
        // after this call.
        rx_frames.emplace_back(skb->data, skb->data + skb->len);
    }
    ++skb_consumed;
    free_skb(skb);
    return 0;
}

}  // extern "C"

// jiffies is exported as the address of a variable, the rest as functions. dev_kfree_skb_any
// shares host_kfree_skb, so it shows up in the trace as "kfree_skb" and counts as a drop.
TAVRO_HOST_EXPORTS(netdev_services,
    {.name = "jiffies", .address = const_cast<const unsigned long*>(&host_jiffies), .flags = 0},
    {.name = "rtnl_link_register", .address = reinterpret_cast<const void*>(&host_rtnl_link_register), .flags = 0},
    {.name = "rtnl_link_unregister", .address = reinterpret_cast<const void*>(&host_rtnl_link_unregister), .flags = 0},
    {.name = "rtnl_lock", .address = reinterpret_cast<const void*>(&host_rtnl_lock), .flags = 0},
    {.name = "rtnl_unlock", .address = reinterpret_cast<const void*>(&host_rtnl_unlock), .flags = 0},
    {.name = "alloc_netdev_mqs", .address = reinterpret_cast<const void*>(&host_alloc_netdev_mqs), .flags = 0},
    {.name = "register_netdevice", .address = reinterpret_cast<const void*>(&host_register_netdevice), .flags = 0},
    {.name = "register_netdev", .address = reinterpret_cast<const void*>(&host_register_netdev), .flags = 0},
    {.name = "unregister_netdev", .address = reinterpret_cast<const void*>(&host_unregister_netdev), .flags = 0},
    {.name = "free_netdev", .address = reinterpret_cast<const void*>(&host_free_netdev), .flags = 0},
    {.name = "ether_setup", .address = reinterpret_cast<const void*>(&host_ether_setup), .flags = 0},
    {.name = "get_random_bytes", .address = reinterpret_cast<const void*>(&host_get_random_bytes), .flags = 0},
    {.name = "dev_addr_mod", .address = reinterpret_cast<const void*>(&host_dev_addr_mod), .flags = 0},
    {.name = "netif_carrier_on", .address = reinterpret_cast<const void*>(&host_netif_carrier_on), .flags = 0},
    {.name = "netif_carrier_off", .address = reinterpret_cast<const void*>(&host_netif_carrier_off), .flags = 0},
    {.name = "dev_lstats_read", .address = reinterpret_cast<const void*>(&host_dev_lstats_read), .flags = 0},
    {.name = "skb_clone_tx_timestamp", .address = reinterpret_cast<const void*>(&host_skb_clone_tx_timestamp), .flags = 0},
    {.name = "skb_tstamp_tx", .address = reinterpret_cast<const void*>(&host_skb_tstamp_tx), .flags = 0},
    {.name = "consume_skb", .address = reinterpret_cast<const void*>(&host_consume_skb), .flags = 0},
    {.name = "kfree_skb", .address = reinterpret_cast<const void*>(&host_kfree_skb), .flags = 0},
    {.name = "dev_kfree_skb_any", .address = reinterpret_cast<const void*>(&host_kfree_skb), .flags = 0},
    {.name = "eth_mac_addr", .address = reinterpret_cast<const void*>(&host_eth_mac_addr), .flags = 0},
    {.name = "eth_validate_addr", .address = reinterpret_cast<const void*>(&host_eth_validate_addr), .flags = 0},
    {.name = "ethtool_op_get_ts_info", .address = reinterpret_cast<const void*>(&host_ethtool_op_get_ts_info), .flags = 0},
    {.name = "netdev_err", .address = reinterpret_cast<const void*>(&host_netdev_err), .flags = 0},
    {.name = "netdev_warn", .address = reinterpret_cast<const void*>(&host_netdev_warn), .flags = 0},
    {.name = "netdev_notice", .address = reinterpret_cast<const void*>(&host_netdev_notice), .flags = 0},
    {.name = "netdev_info", .address = reinterpret_cast<const void*>(&host_netdev_info), .flags = 0},
    {.name = "__netdev_alloc_skb", .address = reinterpret_cast<const void*>(&host_netdev_alloc_skb), .flags = 0},
    {.name = "skb_put", .address = reinterpret_cast<const void*>(&host_skb_put), .flags = 0},
    {.name = "eth_type_trans", .address = reinterpret_cast<const void*>(&host_eth_type_trans), .flags = 0},
    {.name = "skb_defer_rx_timestamp", .address = reinterpret_cast<const void*>(&host_skb_defer_rx_timestamp), .flags = 0},
    {.name = "netif_tx_wake_queue", .address = reinterpret_cast<const void*>(&host_netif_tx_wake_queue), .flags = 0},
    {.name = "dev_trans_start", .address = reinterpret_cast<const void*>(&host_dev_trans_start), .flags = 0},
    {.name = "dev_kfree_skb_any_reason", .address = reinterpret_cast<const void*>(&host_dev_kfree_skb_any_reason), .flags = 0},
    {.name = "__dynamic_netdev_dbg", .address = reinterpret_cast<const void*>(&host_dynamic_netdev_dbg), .flags = 0},
    {.name = "netif_rx", .address = reinterpret_cast<const void*>(&host_netif_rx), .flags = 0})
