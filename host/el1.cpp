/*
 * Lets privileged instructions run in a user process by catching the SIGILL they raise. The
 * handler decodes the instruction word, acts on the emulated task, DAIF value or per-thread CPU
 * offset, logs an event and resumes after it. An instruction it does not know jumps back to the
 * innermost run_guarded, as abort_guarded does, and becomes a fault text. run_guarded installs the
 * handler itself, so callers need no separate setup.
 */
#include "host/el1.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <ucontext.h>

namespace tavro::host {

namespace {
constexpr size_t MAX_EVENTS = 4096;
el1_event events[MAX_EVENTS];
std::atomic<size_t> event_count{0};  // written only by the handler and the resets
uint64_t daif = 0;
thread_local uint64_t cpu_offset = 0;  // each thread runs as its own processor
alignas(64) uint8_t task[4096];
constexpr uint64_t GUARD = 0x5a17c0de2bad5eedULL;

sigjmp_buf* guard_jump = nullptr;
const char* guard_reason = nullptr;
bool installed = false;

void record(el1_op op, uint64_t pc, uint64_t value) {
    // The first 4096 events are kept and later ones dropped. Once the array is full the count is
    // put back to the limit, so it does not keep growing.
    size_t i = event_count.fetch_add(1);
    if (i < MAX_EVENTS) events[i] = {op, pc, value};
    else event_count = MAX_EVENTS;
}

void on_sigill(int, siginfo_t*, void* ctx) {
    auto* uc = static_cast<ucontext_t*>(ctx);
    auto& mc = uc->uc_mcontext;
    uint32_t insn;
    std::memcpy(&insn, reinterpret_cast<const void*>(mc.pc), 4);
    uint32_t rt = insn & 0x1f;
    auto set_reg = [&](uint64_t v) {
        // Register number 31 means the zero register here: writes are dropped and reads give 0.
        if (rt != 31) mc.regs[rt] = v;
    };
    auto get_reg = [&]() -> uint64_t { return rt == 31 ? 0 : mc.regs[rt]; };
    uint32_t sysreg = insn & ~0x1fu;
    if (sysreg == 0xd5384100) {  // mrs xt, sp_el0
        set_reg(reinterpret_cast<uint64_t>(task));
        record(el1_op::read_sp_el0, mc.pc, reinterpret_cast<uint64_t>(task));
    } else if (sysreg == 0xd538d080) {  // mrs xt, tpidr_el1
        set_reg(cpu_offset);
        record(el1_op::read_tpidr_el1, mc.pc, cpu_offset);
    } else if (sysreg == 0xd53cd040) {  // mrs xt, tpidr_el2
        set_reg(cpu_offset);
        record(el1_op::read_tpidr_el2, mc.pc, cpu_offset);
    } else if (sysreg == 0xd53b4220) {  // mrs xt, daif
        set_reg(daif);
        record(el1_op::read_daif, mc.pc, daif);
    } else if (sysreg == 0xd51b4220) {  // msr daif, xt
        daif = get_reg() & 0x3c0;
        record(el1_op::write_daif, mc.pc, daif);
    } else if ((insn & 0xfffff0ff) == 0xd50340df) {  // msr daifset, #imm
        // The four immediate bits map to DAIF bits 6 to 9, so #2 sets 0x80.
        uint64_t imm = (insn >> 8) & 0xf;
        daif |= imm << 6;
        record(el1_op::daif_set, mc.pc, imm);
    } else if ((insn & 0xfffff0ff) == 0xd50340ff) {  // msr daifclr, #imm
        uint64_t imm = (insn >> 8) & 0xf;
        daif &= ~(imm << 6);
        record(el1_op::daif_clear, mc.pc, imm);
    } else if (insn == 0xd508751f) {  // ic iallu
        record(el1_op::ic_iallu, mc.pc, 0);
    } else {
        if (guard_jump) {
            guard_reason = "illegal instruction in module code";
            siglongjmp(*guard_jump, 1);
        }
        // With no guard active the default action is restored and the pc stays put, so the
        // instruction traps again and ends the process.
        std::signal(SIGILL, SIG_DFL);
        return;
    }
    // Steps over the emulated instruction; otherwise returning would execute it again and trap
    // without end.
    mc.pc += 4;
}
}  // namespace

void el1_install() {
    if (installed) return;
    installed = true;
    std::memcpy(task + TASK_STACK_GUARD_OFFSET, &GUARD, sizeof GUARD);
    struct sigaction sa{};
    sa.sa_sigaction = on_sigill;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGILL, &sa, nullptr);
}

std::vector<el1_event> el1_events() { return {events, events + std::min(event_count.load(), MAX_EVENTS)}; }
void el1_clear_events() { event_count = 0; }
uint64_t el1_daif() { return daif; }
void el1_set_cpu_offset(uint64_t offset) { cpu_offset = offset; }
uint8_t* current_task() { return task; }
uint64_t stack_guard() { return GUARD; }

guarded_result run_guarded(const std::function<long()>& call) {
    el1_install();
    sigjmp_buf here;
    sigjmp_buf* outer = guard_jump;
    // Zero on the direct pass, nonzero when siglongjmp comes back here. Both exits restore
    // `outer`, which lets guarded calls nest.
    if (sigsetjmp(here, 1) != 0) {
        guard_jump = outer;
        return {false, 0, guard_reason ? guard_reason : "module call aborted"};
    }
    guard_jump = &here;
    long v = call();
    guard_jump = outer;
    return {true, v, {}};
}

void abort_guarded(const char* why) {
    if (guard_jump) {
        guard_reason = why;
        siglongjmp(*guard_jump, 1);
    }
    __builtin_trap();
}

}  // namespace tavro::host
