#include "host/calls/recorder.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/registry.h"
#include "tools/modcheck/elf_file.h"

// Stub i puts i in x17 and joins the common part: it saves x0-x8 and the
// return address, reports the call (tavro_calls_enter, which may rewrite the
// saved registers and gives the export's address), restores the registers and
// the stack pointer, so arguments in registers and on the stack reach the
// export as the module passed them, calls it and reports the result
// (tavro_calls_leave, which gives back the return address).
asm(R"(
    .text
    .balign 16
    .globl tavro_call_stubs
tavro_call_stubs:
    .set tavro_call_slot, 0
    .rept 512
    mov x17, #tavro_call_slot
    b tavro_call_common
    .set tavro_call_slot, tavro_call_slot + 1
    .endr
tavro_call_common:
    sub sp, sp, #80
    stp x0, x1, [sp]
    stp x2, x3, [sp, #16]
    stp x4, x5, [sp, #32]
    stp x6, x7, [sp, #48]
    stp x8, x30, [sp, #64]
    mov x0, x17
    mov x1, sp
    add x2, sp, #80
    bl tavro_calls_enter
    mov x16, x0
    ldp x0, x1, [sp]
    ldp x2, x3, [sp, #16]
    ldp x4, x5, [sp, #32]
    ldp x6, x7, [sp, #48]
    ldr x8, [sp, #64]
    add sp, sp, #80
    blr x16
    sub sp, sp, #16
    stp x0, x1, [sp]
    add x1, sp, #16
    bl tavro_calls_leave
    mov x30, x0
    ldp x0, x1, [sp]
    add sp, sp, #16
    ret
)");

extern "C" char tavro_call_stubs[];
extern "C" const char __executable_start[], etext[];
extern "C" uintptr_t tavro_calls_enter(uint64_t slot, uint64_t* regs, uint64_t sp);
extern "C" uint64_t tavro_calls_leave(uint64_t result, uint64_t sp);

namespace tavro::host::calls {
namespace {

constexpr size_t SLOTS = 512, STUB_SIZE = 8;

struct slot {
    std::string name;
    uintptr_t target = 0;
};

struct state {
    recorder* rec = nullptr;
    std::array<slot, SLOTS> slots;  // fixed: calls on other threads read it while modules bind
    size_t used = 0;
    size_t log_seen = 0;
    size_t interposed = 0;
};
state& st() {
    static state s;
    return s;
}

// An open call: its stub, the caller's stack pointer and return address.
struct frame {
    size_t slot;
    uint64_t sp;
    uint64_t ret;
    call c;
};
thread_local std::vector<frame> frames;

bool is_code(uintptr_t a) {
    return a >= reinterpret_cast<uintptr_t>(__executable_start) && a < reinterpret_cast<uintptr_t>(etext);
}

uintptr_t stub_of(size_t i) { return reinterpret_cast<uintptr_t>(tavro_call_stubs + i * STUB_SIZE); }

// Relative 32/64-bit words are the loader's own tables (alternatives, patch
// sites), compared with the export itself: they keep the export's address.
uintptr_t bind(const char* name, uintptr_t address, uint32_t relocation) {
    state& s = st();
    if (!s.rec || relocation == elf::R_AARCH64_PREL32 || relocation == elf::R_AARCH64_PREL64 || !is_code(address) ||
        !s.rec->wants(name))
        return address;
    size_t i = 0;
    while (i < s.used && s.slots[i].name != name) ++i;
    if (i == s.used) {
        if (s.used == SLOTS) {
            std::fprintf(stderr, "host calls: more recorded exports than stubs (%zu)\n", SLOTS);
            std::abort();
        }
        s.slots[i] = {.name = name, .target = address};
        ++s.used;
    }
    ++s.interposed;
    return stub_of(i);
}

// Frames of calls left by a long jump (an aborted module call) lie below the stack pointer.
void drop_abandoned(uint64_t sp) {
    while (!frames.empty() && frames.back().sp < sp) frames.pop_back();
}

}  // namespace

void install(recorder* r) {
    st().rec = r;
    set_binding_hook(r ? bind : nullptr);
}

void flush_log() {
    state& s = st();
    const auto& lines = log_lines();
    if (s.log_seen > lines.size()) s.log_seen = 0;  // the log was cleared
    for (; s.log_seen < lines.size(); ++s.log_seen)
        if (s.rec) s.rec->log(lines[s.log_seen], static_cast<unsigned>(frames.size()));
}

void skip_log() { st().log_seen = log_lines().size(); }

const char* export_at(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    for (size_t i = 0; i < st().used; ++i)
        if (a == stub_of(i)) return st().slots[i].name.c_str();
    return nullptr;
}

size_t interposed() { return st().interposed; }

}  // namespace tavro::host::calls

using namespace tavro::host::calls;

// regs: x0-x8 and x30 as the stub saved them.
extern "C" uintptr_t tavro_calls_enter(uint64_t i, uint64_t* regs, uint64_t sp) {
    state& s = st();
    drop_abandoned(sp);
    frame f{.slot = i, .sp = sp, .ret = regs[9], .c = {}};
    f.c.name = s.slots[i].name.c_str();
    std::memcpy(f.c.x, regs, sizeof f.c.x);
    f.c.stack = reinterpret_cast<const uint64_t*>(sp);
    f.c.depth = static_cast<unsigned>(frames.size());
    if (recorder* r = s.rec) {
        flush_log();
        r->enter(f.c);
        std::memcpy(regs, f.c.x, sizeof f.c.x);
    }
    frames.push_back(f);
    return s.slots[i].target;
}

extern "C" uint64_t tavro_calls_leave(uint64_t result, uint64_t sp) {
    drop_abandoned(sp);
    if (frames.empty()) {
        std::fprintf(stderr, "host calls: a call returned that no stub entered\n");
        std::abort();
    }
    if (st().rec) flush_log();  // lines printed inside the call, one level deeper
    frame f = frames.back();
    frames.pop_back();
    f.c.result = result;
    if (recorder* r = st().rec) r->leave(f.c);
    return f.ret;
}
