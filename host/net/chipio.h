#pragma once
// Port I/O dispatch to simulated devices, interrupt lines with disable depth,
// spinlocks that track their owner and the interrupt state, and one ordered
// trace of what network drivers do at the host boundary (port accesses and
// host calls, each with the lock and interrupt state of that moment).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/tavro/netdevice.h"

namespace tavro::host::net {

struct port_device {
    unsigned long base;
    unsigned long size;
    std::function<uint8_t(unsigned long offset)> read;
    std::function<void(unsigned long offset, uint8_t value)> write;
};
void map_ports(const port_device& dev);
void unmap_ports(unsigned long base);

// One event at the boundary. Port accesses carry the port and value, host
// calls their name and arguments as text. The state is the caller's at that
// moment; `log_mark` and `clock_ns` place it among the log lines and the
// busy-wait clock.
struct boundary_event {
    enum kind_t : uint8_t { port_read, port_write, call } kind;
    unsigned long port;
    uint8_t value;
    std::string text;
    unsigned spinlocks;     // held by the calling thread
    bool irqs_masked;       // on the calling processor
    bool hard_irq;          // in an interrupt handler
    int lines_disabled;     // sum of the disable depths of every line
    size_t log_mark;        // log lines printed before this event
    uint64_t clock_ns;      // busy-wait clock before this event
};
// Recording is off until a test turns it on (the host front end and the
// benchmarks never pay for it); turning it on clears the record.
void trace_boundary(bool on);
const std::vector<boundary_event>& boundary_trace();
// Appends a host call to the record (no-op while recording is off).
void trace_call(std::string text);
// While alive, the calling thread's events are not recorded (a test client's
// own register accesses inside a library hook).
struct trace_pause {
    trace_pause();
    ~trace_pause();
    trace_pause(const trace_pause&) = delete;
    trace_pause& operator=(const trace_pause&) = delete;
};

// Interrupt lines: a handler bound to a line runs when the line is raised
// while its disable depth is 0 and interrupts are not masked.
using irq_handler = irqreturn_t (*)(int irq, void* cookie);
void bind_irq(unsigned irq, irq_handler handler, void* cookie);
void unbind_irq(unsigned irq);
int irq_depth(unsigned irq);
// Delivers the line if it is asserted and deliverable; returns the handler's
// result, or -1 when nothing ran.
int deliver_irq(unsigned irq, const std::function<bool()>& asserted);
bool in_hard_irq();

// Faults of the host's rules seen so far (a line disabled while a spinlock
// is held, a lock taken twice, an unlock by a non-owner, a call made with the
// wrong lock state, ...). Every test's teardown expects none.
const std::vector<std::string>& lock_violations();
void report_violation(std::string what);
bool irqs_masked();  // on this thread
unsigned spinlocks_held();  // by this thread

void reset_chipio();

}  // namespace tavro::host::net
