#pragma once
// Port I/O dispatch to simulated devices (with a trace of every access),
// interrupt lines with disable depth, and spinlocks that track their owner
// and the interrupt state, for network drivers that program a chip.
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

struct port_access {
    bool write;
    unsigned long port;
    uint8_t value;
};
const std::vector<port_access>& port_trace();
void clear_port_trace();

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

// Faults of the locking discipline seen so far (a line disabled while a
// spinlock is held, a lock taken twice, an unlock by a non-owner, ...).
const std::vector<std::string>& lock_violations();
bool irqs_masked();  // on this thread
unsigned spinlocks_held();  // by this thread

void reset_chipio();

}  // namespace tavro::host::net
