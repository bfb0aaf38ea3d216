#pragma once
// General kernel services: size-class allocations with a ledger, mutexes and
// interrupt-disabling spinlocks that record misuse, the ID allocator,
// preemption and the string helpers.
#include <cstddef>
#include <string>
#include <vector>

struct mutex;

namespace tavro::host {

size_t live_allocations();  // from __kmalloc_cache_noprof, not yet freed
const std::vector<std::string>& kernel_violations();
bool mutex_held_by_current(const mutex* lock);
bool spin_irq_held();           // this thread holds an interrupt-disabling spinlock
void set_need_resched(bool due);  // a reschedule is due when preemption comes back on
unsigned preempt_schedule_calls();
unsigned preempt_depth();
void reset_kernel_lib();

}  // namespace tavro::host
