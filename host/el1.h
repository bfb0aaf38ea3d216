#pragma once
// Module code runs in user mode here; the few instructions that need EL1
// (reading SP_EL0 for the stack guard, TPIDR_EL1/EL2 for per-CPU data, DAIF
// masking, instruction-cache invalidation) raise SIGILL and are emulated by
// the handler, which records what they did.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavro::host {

enum class el1_op { read_sp_el0, read_tpidr_el1, read_tpidr_el2, read_daif, write_daif, daif_set,
                    daif_clear, ic_iallu };

struct el1_event {
    el1_op op;
    uint64_t pc;
    uint64_t value;  // value read or written (the immediate for daif set/clear)
};

void el1_install();  // idempotent
std::vector<el1_event> el1_events();
void el1_clear_events();
uint64_t el1_daif();  // emulated DAIF (bits 6-9)
void el1_set_cpu_offset(uint64_t offset);
// Address of the emulated current task; its stack guard sits at offset 1400.
uint8_t* current_task();
inline constexpr uint64_t TASK_STACK_GUARD_OFFSET = 1400;
uint64_t stack_guard();

// Runs module code; a stack-guard failure, an instruction the handler does
// not know, a memory fault (SIGSEGV, SIGBUS) or a call that outlives the time
// limit ends the call and is reported in `fault` with the signal and the
// module and offset where the code stopped.
struct guarded_result {
    bool completed;
    long value;
    std::string fault;
};
guarded_result run_guarded(const std::function<long()>& call);
[[noreturn]] void abort_guarded(const char* why);
// Time limit of each guarded call, in seconds of real time; 0 (the default)
// sets none. Counted for the calling thread.
void set_call_time_limit(unsigned seconds);

}  // namespace tavro::host
