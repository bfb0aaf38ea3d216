#include "host/el1.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

#include "host/loader.h"

namespace tavro::host {

namespace {
constexpr size_t MAX_EVENTS = 4096;
el1_event events[MAX_EVENTS];
std::atomic<size_t> event_count{0};  // written only by the handler and the resets
uint64_t daif = 0;
thread_local uint64_t cpu_offset = 0;  // each thread runs as its own processor
alignas(64) uint8_t task[4096];
constexpr uint64_t GUARD = 0x5a17c0de2bad5eedULL;

// One frame per guarded call into module code, innermost first. A fault or
// an expired time limit leaves through the frame's jump buffer.
struct guard_frame {
    sigjmp_buf jump;
    guard_frame* outer;
    uint64_t deadline_ns;  // 0: no time limit
    const char* reason;    // set before the jump
    int signal;            // the fault's signal, 0 for none
    uint64_t pc;           // where the fault or the time limit stopped the code
    uint64_t address;      // the faulting address (SIGSEGV, SIGBUS)
};
thread_local guard_frame* guard_top = nullptr;
bool installed = false;
unsigned call_time_limit = 0;  // seconds, 0: none
constexpr uint64_t NS = 1000000000ull;
// Past its limit, code stopped in the host (a service the module called) is
// given this long to return to module code before it is cut short anyway.
constexpr uint64_t HOST_GRACE_NS = NS;
constexpr long TICK_US = 100000;

uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * NS + static_cast<uint64_t>(t.tv_nsec);
}

bool in_module_code(uint64_t pc) { return module_containing(static_cast<uintptr_t>(pc)) != nullptr; }

[[noreturn]] void leave(guard_frame* f, const char* reason, int sig, uint64_t pc, uint64_t address) {
    f->reason = reason;
    f->signal = sig;
    f->pc = pc;
    f->address = address;
    siglongjmp(f->jump, 1);
}

void set_tick(bool on) {
    itimerval t{};
    if (on) t.it_interval.tv_usec = t.it_value.tv_usec = TICK_US;
    setitimer(ITIMER_REAL, &t, nullptr);
}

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
        if (guard_top) leave(guard_top, "illegal instruction", SIGILL, mc.pc, mc.pc);
        std::signal(SIGILL, SIG_DFL);
        return;
    }
    mc.pc += 4;
}

// A memory fault while a guarded call runs ends that call; outside one it is
// the host's own and ends the process as it would without the handler.
void on_fault(int sig, siginfo_t* info, void* ctx) {
    auto& mc = static_cast<ucontext_t*>(ctx)->uc_mcontext;
    if (guard_top)
        leave(guard_top, sig == SIGBUS ? "bus error" : "segmentation fault", sig, mc.pc,
              reinterpret_cast<uint64_t>(info->si_addr));
    // The process dies of it; say where first (the process is lost anyway).
    char b[128];
    int n = std::snprintf(b, sizeof b, "tavro-host: %s in the host at pc 0x%llx (address 0x%llx, lr 0x%llx)\n",
                          sig == SIGBUS ? "SIGBUS" : "SIGSEGV", static_cast<unsigned long long>(mc.pc),
                          reinterpret_cast<unsigned long long>(info->si_addr), static_cast<unsigned long long>(mc.regs[30]));
    if (n > 0) (void)!write(2, b, static_cast<size_t>(std::min<int>(n, sizeof b - 1)));
    std::signal(sig, SIG_DFL);
}

// The time-limit tick: the innermost call past its limit (an inner call never
// outlives its outer one) is ended once its code runs in a module, or once it
// has stayed in the host past the grace time.
void on_tick(int, siginfo_t*, void* ctx) {
    auto& mc = static_cast<ucontext_t*>(ctx)->uc_mcontext;
    guard_frame* f = guard_top;
    uint64_t now = now_ns();
    if (!f || !f->deadline_ns || now < f->deadline_ns) return;
    if (in_module_code(mc.pc) || now >= f->deadline_ns + HOST_GRACE_NS) leave(f, "time limit", 0, mc.pc, 0);
}

void install(int sig, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction sa{};
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// "fixture+0x1a4" for module code, the bare address otherwise.
std::string where(uint64_t pc) {
    char b[96];
    if (loaded_module* m = module_containing(static_cast<uintptr_t>(pc)))
        std::snprintf(b, sizeof b, "%s+0x%llx", m->name.c_str(),
                      static_cast<unsigned long long>(pc - reinterpret_cast<uintptr_t>(m->base)));
    else
        std::snprintf(b, sizeof b, "0x%llx in the host", static_cast<unsigned long long>(pc));
    return b;
}

// Module calls run on a stack of their own, so module code that unbalances
// its stack cannot overwrite the host's frames; one per thread, with unmapped
// guards below it and above it.
constexpr size_t CALL_STACK_BYTES = size_t{8} << 20, CALL_STACK_GUARD = 64 * 1024;
thread_local uint8_t* call_stack = nullptr;
thread_local bool on_call_stack = false;
thread_local const std::function<long()>* pending_call = nullptr;
thread_local long pending_value = 0;

uint8_t* call_stack_base() {
    if (!call_stack) {
        void* p = mmap(nullptr, CALL_STACK_BYTES + 2 * CALL_STACK_GUARD, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        uint8_t* stack = static_cast<uint8_t*>(p) + CALL_STACK_GUARD;
        if (mprotect(stack, CALL_STACK_BYTES, PROT_READ | PROT_WRITE) != 0) {
            munmap(p, CALL_STACK_BYTES + 2 * CALL_STACK_GUARD);
            return nullptr;
        }
        call_stack = stack;
    }
    return call_stack;
}

void call_on_stack() { pending_value = (*pending_call)(); }

// Runs the call on the module-call stack, or on the current one when it is
// that stack already (a nested call) or none can be had.
long run_on_call_stack(const std::function<long()>& call) {
    uint8_t* stack = on_call_stack ? nullptr : call_stack_base();
    if (!stack) return call();
    ucontext_t host{}, module{};
    getcontext(&module);
    module.uc_stack.ss_sp = stack;
    module.uc_stack.ss_size = CALL_STACK_BYTES;
    module.uc_link = &host;
    makecontext(&module, call_on_stack, 0);
    pending_call = &call;
    on_call_stack = true;
    swapcontext(&host, &module);
    on_call_stack = false;
    return pending_value;
}

std::string describe(const guard_frame& f, unsigned limit) {
    char b[64];
    if (!f.signal && f.pc == 0 && f.address == 0) return f.reason;  // abort_guarded
    if (f.signal == SIGSEGV || f.signal == SIGBUS) {
        std::snprintf(b, sizeof b, " (address 0x%llx)", static_cast<unsigned long long>(f.address));
        return std::string(f.signal == SIGSEGV ? "SIGSEGV" : "SIGBUS") + ", " + f.reason + b + " at " + where(f.pc);
    }
    if (f.signal == SIGILL) return std::string("SIGILL, ") + f.reason + " at " + where(f.pc);
    return "did not return within " + std::to_string(limit) + " s (stopped at " + where(f.pc) + ")";
}
}  // namespace

void el1_install() {
    if (installed) return;
    installed = true;
    std::memcpy(task + TASK_STACK_GUARD_OFFSET, &GUARD, sizeof GUARD);
    // Faults of runaway recursion need a stack of their own.
    static uint8_t alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    install(SIGILL, on_sigill);
    install(SIGSEGV, on_fault);
    install(SIGBUS, on_fault);
    install(SIGALRM, on_tick);
}

void set_call_time_limit(unsigned seconds) { call_time_limit = seconds; }

std::vector<el1_event> el1_events() { return {events, events + std::min(event_count.load(), MAX_EVENTS)}; }
void el1_clear_events() { event_count = 0; }
uint64_t el1_daif() { return daif; }
void el1_set_cpu_offset(uint64_t offset) { cpu_offset = offset; }
uint8_t* current_task() { return task; }
uint64_t stack_guard() { return GUARD; }

guarded_result run_guarded(const std::function<long()>& call) {
    el1_install();
    guard_frame frame{};
    frame.outer = guard_top;
    unsigned limit = call_time_limit;
    frame.deadline_ns = limit ? now_ns() + limit * NS : 0;
    if (frame.outer && frame.outer->deadline_ns && (!frame.deadline_ns || frame.outer->deadline_ns < frame.deadline_ns))
        frame.deadline_ns = frame.outer->deadline_ns;
    bool ticks = frame.deadline_ns && !(frame.outer && frame.outer->deadline_ns);
    bool switches = !on_call_stack;
    if (sigsetjmp(frame.jump, 1) != 0) {
        guard_top = frame.outer;
        if (switches) on_call_stack = false;
        if (ticks) set_tick(false);
        return {false, 0, describe(frame, limit)};
    }
    guard_top = &frame;
    if (ticks) set_tick(true);
    long v = run_on_call_stack(call);
    if (ticks) set_tick(false);
    guard_top = frame.outer;
    return {true, v, {}};
}

void abort_guarded(const char* why) {
    if (guard_top) leave(guard_top, why, 0, 0, 0);
    __builtin_trap();
}

}  // namespace tavro::host
