// Simulated processor interface for the native build: reads return the values the
// test set, every operation is appended to the log.
#include "boot/arch/arch.h"

#include "boot/arch/sim/arch_sim.h"

namespace arch_sim {

// State lives in the one processor object behind cpu(), so it lasts from call to call until
// reset() replaces the whole object, register values included. The stub_arch_* functions append to
// its log, and count() and cleaned_addresses() read that log back, unfolding the runs that
// stub_arch_dc_civac has merged. Kernel entry is logged before it throws, so whoever catches the
// exception still finds it there.
processor& cpu() {
    static processor the_processor;
    return the_processor;
}

void reset() { cpu() = processor{}; }

size_t count(op_kind kind) {
    size_t n = 0;
    for (const operation& op : cpu().log)
        if (op.kind == kind) n += op.count;
    return n;
}

std::vector<uint64_t> cleaned_addresses() {
    std::vector<uint64_t> out;
    for (const operation& op : cpu().log)
        if (op.kind == op_kind::dc_civac)
            for (uint64_t i = 0; i < op.count; ++i) out.push_back(op.address + i * op.stride);
    return out;
}

}  // namespace arch_sim

using arch_sim::cpu;
using arch_sim::op_kind;

extern "C" {

uint64_t stub_arch_read_ctr_el0() {
    cpu().log.push_back({op_kind::read_ctr_el0, 0});
    return cpu().ctr_el0;
}

uint64_t stub_arch_read_clidr_el1() {
    cpu().log.push_back({op_kind::read_clidr_el1, 0});
    return cpu().clidr_el1;
}

void stub_arch_dc_civac(uint64_t address) {
    auto& log = cpu().log;
    if (!log.empty() && log.back().kind == op_kind::dc_civac) {
        arch_sim::operation& run = log.back();
        // The second address fixes the stride: 0x1000 then 0x1040 gives 0x40, and 0x1080 then
        // extends the run as 0x1000 + 2 * 0x40. A repeated or lower second address leaves the
        // stride at 0 and starts a new record.
        if (run.count == 1 && address > run.address) run.stride = address - run.address;
        if (run.stride != 0 && address == run.address + run.count * run.stride) {
            ++run.count;
            return;
        }
    }
    log.push_back({op_kind::dc_civac, address});
}

void stub_arch_ic_ialluis() { cpu().log.push_back({op_kind::ic_ialluis, 0}); }

void stub_arch_dsb_ish() { cpu().log.push_back({op_kind::dsb_ish, 0}); }

void stub_arch_isb() { cpu().log.push_back({op_kind::isb, 0}); }

[[noreturn]] void stub_arch_enter_kernel(uint64_t entry, uint64_t x0, uint64_t x1, uint64_t x2,
                                         uint64_t x3) {
    cpu().log.push_back({op_kind::enter_kernel, entry});
    throw arch_sim::kernel_entered{entry, x0, x1, x2, x3};
}

}  // extern "C"
