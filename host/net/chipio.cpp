/*
 * Simulates the hardware edge that a network driver touches: port accesses go to mapped devices,
 * interrupt lines call bound handlers, and spinlocks track their owner. A driver enters through
 * the host_ functions exported at the end, which record an event and act on the shared tables.
 * Interrupt masking, the spinlock count and the hard-interrupt flag are kept per thread, while
 * devices, lines, the trace and the violations belong to the process. Ports must be mapped and
 * lines bound before a driver relies on them, and reset_chipio empties the tables between runs.
 */
#include "host/net/chipio.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "host/el1.h"
#include "host/faults.h"
#include "host/log.h"
#include "host/registry.h"
#include "host/services.h"

namespace tavro::host::net {

namespace {
std::vector<port_device> port_devices;
std::vector<boundary_event> trace;
std::mutex trace_mutex;
std::atomic<bool> tracing{false};
// A count rather than a flag, so that nested trace_pause objects work: recording resumes when the
// outermost one is destroyed.
thread_local int trace_paused = 0;

struct irq_line {
    irq_handler handler = nullptr;
    void* cookie = nullptr;
    int depth = 0;
};
std::map<unsigned, irq_line> lines;
std::vector<std::string> violations;
std::mutex violation_mutex;

thread_local bool masked = false;       // interrupts off on this processor
thread_local unsigned held = 0;         // spinlocks held by this thread
thread_local bool hard_irq = false;

uint32_t thread_tag() {
    return static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()) | 1);
}

void violation(std::string what) { report_violation(std::move(what)); }

int lines_disabled() {
    int n = 0;
    for (auto& [irq, l] : lines) n += l.depth;
    return n;
}

// The lock and interrupt state is sampled on the calling thread before trace_mutex is taken, so an
// event shows the moment of the call and not the end of a wait for the trace.
void record(boundary_event::kind_t kind, unsigned long port, uint8_t value, std::string text) {
    if (!tracing.load(std::memory_order_relaxed) || trace_paused) return;
    boundary_event e{kind, port, value, std::move(text), held, masked, hard_irq, lines_disabled(),
                     log_lines().size(), virtual_clock_ns()};
    std::lock_guard g(trace_mutex);
    trace.push_back(std::move(e));
}

// The range is half open: base 0x300 with size 0x20 answers 0x300 to 0x31f. Where ranges overlap,
// the device mapped first wins. The pointer leads into the vector, so it must not be kept across
// map_ports or unmap_ports.
port_device* device_at(unsigned long port) {
    for (auto& d : port_devices)
        if (port >= d.base && port < d.base + d.size) return &d;
    return nullptr;
}
}  // namespace

void map_ports(const port_device& dev) { port_devices.push_back(dev); }
void unmap_ports(unsigned long base) {
    port_devices.erase(std::remove_if(port_devices.begin(), port_devices.end(),
                                      [&](const port_device& d) { return d.base == base; }),
                       port_devices.end());
}
// Switching off clears the record too, so a test has to read boundary_trace before it stops
// tracing.
void trace_boundary(bool on) {
    std::lock_guard g(trace_mutex);
    trace.clear();
    tracing = on;
}
const std::vector<boundary_event>& boundary_trace() { return trace; }
void trace_call(std::string text) { record(boundary_event::call, 0, 0, std::move(text)); }
trace_pause::trace_pause() { ++trace_paused; }
trace_pause::~trace_pause() { --trace_paused; }

// Binding a line again replaces the whole entry, which also puts its disable depth back to 0.
void bind_irq(unsigned irq, irq_handler handler, void* cookie) { lines[irq] = {handler, cookie, 0}; }
void unbind_irq(unsigned irq) { lines.erase(irq); }
int irq_depth(unsigned irq) {
    // Looks up with find, because operator[] would create an entry for a line that was merely
    // asked about.
    auto it = lines.find(irq);
    return it == lines.end() ? 0 : it->second.depth;
}

int deliver_irq(unsigned irq, const std::function<bool()>& asserted) {
    auto it = lines.find(irq);
    // The order matters: asserted is called last, so a device is not asked about its line unless a
    // handler could really run.
    if (it == lines.end() || !it->second.handler || it->second.depth > 0 || masked || !asserted()) return -1;
    bool was_masked = masked;
    // With masked set, a spin_lock_irqsave inside the handler saves 1, and its matching unlock
    // leaves interrupts off until the handler returns.
    masked = true;  // hard-interrupt context runs with interrupts off
    hard_irq = true;
    int r = it->second.handler(static_cast<int>(irq), it->second.cookie);
    hard_irq = false;
    masked = was_masked;
    return r;
}
bool in_hard_irq() { return hard_irq; }

const std::vector<std::string>& lock_violations() { return violations; }
void report_violation(std::string what) {
    log_add(3, "BUG: " + what);
    std::lock_guard g(violation_mutex);
    violations.push_back(std::move(what));
}
bool irqs_masked() { return masked; }
unsigned spinlocks_held() { return held; }

void reset_chipio() {
    port_devices.clear();
    trace_boundary(false);
    lines.clear();
    violations.clear();
    // These three are thread-local, so the reset reaches the calling thread's copies and no
    // others.
    masked = false;
    held = 0;
    hard_irq = false;
}

}  // namespace tavro::host::net

using namespace tavro::host;
using namespace tavro::host::net;

extern "C" {

static uint8_t host_logic_inb(unsigned long port) {
    port_device* d = device_at(port);
    uint8_t v = d ? d->read(port - d->base) : 0xff;  // nothing answers: the bus floats high
    // A read is recorded after the device answers, since the event carries the value; a write is
    // recorded before the device acts on it.
    record(boundary_event::port_read, port, v, {});
    return v;
}

static void host_logic_outb(uint8_t value, unsigned long port) {
    record(boundary_event::port_write, port, value, {});
    if (port_device* d = device_at(port)) d->write(port - d->base, value);
}

static void lock_take(spinlock_t* lock) {
    uint32_t me = thread_tag();
    // Checked before spinning, because a thread that waits for its own lock would spin forever.
    // thread_tag sets the lowest bit, so a tag is nonzero and an owner of 0 means nobody.
    if (__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE) && lock->owner == me) {
        violation("spinlock taken twice by one task (deadlock)");
        abort_guarded("recursive spinlock");
    }
    uint32_t expected = 0;
    while (!__atomic_compare_exchange_n(&lock->locked, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        // A failed exchange stores the value it saw in expected; without this reset the next try
        // would match 1 and take a lock that is still held.
        expected = 0;
        std::this_thread::yield();
    }
    lock->owner = me;
    ++held;
}

static void lock_release(spinlock_t* lock) {
    if (!__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) || lock->owner != thread_tag()) {
        violation("spinlock released by a task that does not hold it");
        return;
    }
    // The owner is cleared before the release store. After that store another thread may take the
    // lock, and a late write here would wipe out its tag.
    lock->owner = 0;
    --held;
    __atomic_store_n(&lock->locked, 0u, __ATOMIC_RELEASE);
}

static unsigned long host_spin_lock_irqsave(spinlock_t* lock) {
    record(boundary_event::call, 0, 0, "spin_lock_irqsave");
    // Nesting works through the saved flag: an outer lock saves 0 and an inner one saves 1, so the
    // inner unlock keeps interrupts masked and the outer one unmasks them.
    unsigned long flags = masked ? 1 : 0;
    masked = true;
    lock_take(lock);
    lock->host_private = flags;
    return flags;
}

static void host_spin_unlock_irqrestore(spinlock_t* lock, unsigned long flags) {
    record(boundary_event::call, 0, 0, "spin_unlock_irqrestore");
    lock_release(lock);
    masked = flags != 0;
}

static void host_spin_lock(spinlock_t* lock) {
    record(boundary_event::call, 0, 0, "spin_lock");
    lock_take(lock);
}
static void host_spin_unlock(spinlock_t* lock) {
    record(boundary_event::call, 0, 0, "spin_unlock");
    lock_release(lock);
}

// The event is recorded before the depth changes, so its lines_disabled excludes this call. A held
// spinlock is reported but the change still goes ahead; enabling a line at depth 0 is reported and
// changes nothing.
static void change_depth(unsigned irq, int delta, const char* who) {
    record(boundary_event::call, 0, 0, std::string(who) + " " + std::to_string(irq));
    if (held) violation(std::string(who) + " on line " + std::to_string(irq) + " with a spinlock held");
    auto& l = lines[irq];
    if (delta < 0 && l.depth == 0) {
        violation("enable_irq on line " + std::to_string(irq) + " that is not disabled");
        return;
    }
    l.depth += delta;
}

static void host_disable_irq(unsigned int irq) {
    if (hard_irq) violation("disable_irq waits for the running handler from inside it");
    change_depth(irq, 1, "disable_irq");
}
static void host_disable_irq_nosync(unsigned int irq) { change_depth(irq, 1, "disable_irq_nosync"); }
static void host_enable_irq(unsigned int irq) { change_depth(irq, -1, "enable_irq"); }

// Bit-reflected CRC-32 (polynomial 0xEDB88320) without final inversion.
static uint32_t host_crc32_le(uint32_t crc, const unsigned char* p, size_t len) {
    record(boundary_event::call, 0, 0, "crc32_le " + std::to_string(len));
    for (size_t i = 0; i < len; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied without a branch. For example, 1 becomes 0 ^ 0xEDB88320 = 0xEDB88320, and 2
        // becomes 1.
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

static void* host_memcpy(void* d, const void* s, size_t n) {
    record(boundary_event::call, 0, 0, "memcpy " + std::to_string(n));
    return std::memcpy(d, s, n);
}

}  // extern "C"

// The _raw_ spinlock names lead to functions that trace the short form, so a trace check has to
// look for "spin_lock" and not "_raw_spin_lock".
TAVRO_HOST_EXPORTS(chipio_services,
    {.name = "logic_inb", .address = reinterpret_cast<const void*>(&host_logic_inb), .flags = 0},
    {.name = "logic_outb", .address = reinterpret_cast<const void*>(&host_logic_outb), .flags = 0},
    {.name = "_raw_spin_lock_irqsave", .address = reinterpret_cast<const void*>(&host_spin_lock_irqsave), .flags = 0},
    {.name = "_raw_spin_unlock_irqrestore", .address = reinterpret_cast<const void*>(&host_spin_unlock_irqrestore), .flags = 0},
    {.name = "_raw_spin_lock", .address = reinterpret_cast<const void*>(&host_spin_lock), .flags = 0},
    {.name = "_raw_spin_unlock", .address = reinterpret_cast<const void*>(&host_spin_unlock), .flags = 0},
    {.name = "disable_irq", .address = reinterpret_cast<const void*>(&host_disable_irq), .flags = 0},
    {.name = "disable_irq_nosync", .address = reinterpret_cast<const void*>(&host_disable_irq_nosync), .flags = 0},
    {.name = "enable_irq", .address = reinterpret_cast<const void*>(&host_enable_irq), .flags = 0},
    {.name = "crc32_le", .address = reinterpret_cast<const void*>(&host_crc32_le), .flags = 0},
    {.name = "memcpy", .address = reinterpret_cast<const void*>(&host_memcpy), .flags = 0})
