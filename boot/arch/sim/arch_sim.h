#pragma once
// The simulated processor of the native build: register values set by the test
// and a log of every cache, barrier and branch operation the boot stub issues.
// The branch into the kernel throws `kernel_entered`, so a test regains control
// where the real processor would have left the boot stub for good.
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace arch_sim {

enum class op_kind { read_ctr_el0, read_clidr_el1, dc_civac, ic_ialluis, dsb_ish, isb, enter_kernel };

// One operation, or for DC CIVAC a run of `count` operations at addresses
// address, address + stride, ... (a whole kernel's cleaning stays one record).
struct operation {
    op_kind kind;
    uint64_t address;  // (first) DC CIVAC address or kernel entry; 0 otherwise
    uint64_t count = 1;
    uint64_t stride = 0;
};

// Thrown by the simulated branch into the kernel.
struct kernel_entered {
    uint64_t entry;
    uint64_t x0, x1, x2, x3;
};

// A 64-byte-line processor without IDC (CTR_EL0 of a Cortex-A72) and a cache
// hierarchy with LoUIS 1, LoC 2, LoUU 1.
constexpr uint64_t DEFAULT_CTR_EL0 = 0x8444c004;
constexpr uint64_t DEFAULT_CLIDR_EL1 = 0x0a200023;

struct processor {
    uint64_t ctr_el0 = DEFAULT_CTR_EL0;
    uint64_t clidr_el1 = DEFAULT_CLIDR_EL1;
    std::vector<operation> log;
};

// The one simulated processor; reset() restores the defaults and clears the log.
processor& cpu();
void reset();

// How many operations of one kind the log holds (DC CIVAC runs counted whole).
size_t count(op_kind kind);
// Every DC CIVAC address in order.
std::vector<uint64_t> cleaned_addresses();

}  // namespace arch_sim
