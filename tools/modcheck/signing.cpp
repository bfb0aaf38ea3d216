/*
 * Follows the control flow of one A64 function with a worklist of instruction offsets, each paired
 * with a signing state, and reports the first broken rule it reaches. The helpers classify raw
 * instruction words by mask; check_signing turns their answers into the next state and the
 * successors to visit. An offset is visited at most once per state, so paths that meet with
 * different histories are both checked and loops still end.
 */
#include "tools/modcheck/signing.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace tavro::modcheck {

namespace {

bool is_call(uint32_t w) { return (w & 0xfc000000) == 0x94000000 || (w & 0xfffffc1f) == 0xd63f0000; }  // BL, BLR
bool is_ret(uint32_t w) { return (w & 0xfffffc1f) == 0xd65f0000; }
// Ends a path without returning: BR, BRK, UDF.
bool ends_path(uint32_t w) {
    return (w & 0xfffffc1f) == 0xd61f0000 || (w & 0xffe0001f) == 0xd4200000 || (w & 0xffff0000) == 0;
}
// Moves the field's sign bit up to bit 63, then shifts back arithmetically: the 26-bit value
// 0x3ffffff becomes -1.
int64_t sext(uint64_t v, int bits) { return static_cast<int64_t>(v << (64 - bits)) >> (64 - bits); }

// Store to the stack (STP/STNP, STR/STUR in every addressing form, base SP)
// or a lowered stack pointer (SUB SP, SP, #imm): the path has saved something.
bool saves(uint32_t w) {
    if ((w & 0xff8003ff) == 0xd10003ff) return true;
    // Base register 31 is SP here. For 0xa9bf7bfd (STP x29, x30, [sp, #-16]!) op is 5 and the load
    // bit, bit 22, is clear, so it counts as a save.
    if (((w >> 5) & 31) != 31 || ((w >> 25) & 1)) return false;
    uint32_t op = (w >> 27) & 7;
    if (op == 5) return !((w >> 22) & 1);
    if (op == 7) return ((w >> 22) & 3) == 0;
    return false;
}

struct branch {
    bool is_branch = false;
    bool conditional = false;
    int64_t delta = 0;
};
// Offsets count words, hence the * 4: 0x17ffffff is a B with delta -4. BL does not match, so a
// call continues at the next instruction.
branch decode_branch(uint32_t w) {
    if ((w & 0xfc000000) == 0x14000000) return {true, false, sext(w & 0x3ffffff, 26) * 4};         // B
    if ((w & 0xff000010) == 0x54000000) return {true, true, sext((w >> 5) & 0x7ffff, 19) * 4};     // B.cond
    if ((w & 0x7e000000) == 0x34000000) return {true, true, sext((w >> 5) & 0x7ffff, 19) * 4};     // CBZ, CBNZ
    if ((w & 0x7e000000) == 0x36000000) return {true, true, sext((w >> 5) & 0x3fff, 14) * 4};      // TBZ, TBNZ
    return {};
}

// The unsigned state is split in two because a return before signing is accepted only while
// nothing has been saved.
enum class state : uint8_t { unsigned_clean, unsigned_saved, signed_, authenticated };

}  // namespace

std::optional<signing_fault> check_signing(std::span<const uint8_t> code, uint64_t begin, uint64_t end,
                                           const std::multimap<uint64_t, uint64_t>& sites) {
    if (end > code.size()) end = code.size();
    std::set<std::pair<uint64_t, state>> seen;
    std::vector<std::pair<uint64_t, state>> work{{begin, state::unsigned_clean}};
    auto go = [&](uint64_t off, state st) {
        // A path that leaves the function (past a call that does not return) ends there.
        if (off >= begin && off < end && off + 4 <= end && off % 4 == 0 && seen.insert({off, st}).second)
            work.push_back({off, st});
    };
    seen.insert(work.front());
    while (!work.empty()) {
        auto [off, st] = work.back();
        work.pop_back();
        uint32_t w;
        std::memcpy(&w, code.data() + off, 4);
        bool before = st == state::unsigned_clean || st == state::unsigned_saved;
        if (w == A64_PACIASP) {
            if (!before) return signing_fault{off, "signs its return address twice"};
            go(off + 4, state::signed_);
            continue;
        }
        if (w == A64_AUTIASP) {
            if (before) return signing_fault{off, "authenticates a return address (AUTIASP) that it has not signed"};
            go(off + 4, state::authenticated);
            continue;
        }
        if (is_ret(w)) {
            if (st == state::signed_) return signing_fault{off, "returns without AUTIASP right before RET"};
            if (st == state::unsigned_saved)
                return signing_fault{off, "returns before PACIASP after saving to the stack (an early return saves nothing)"};
            continue;
        }
        if (before && is_call(w)) return signing_fault{off, "calls before signing its return address (PACIASP)"};
        if (ends_path(w)) continue;
        // Authentication lasts for one step: an ordinary instruction or a branch between AUTIASP
        // and RET drops back to signed_, and that RET is then refused.
        state next = st == state::authenticated ? state::signed_ : st;
        if (st == state::unsigned_clean && saves(w)) next = state::unsigned_saved;
        branch b = decode_branch(w);
        if (b.is_branch) {
            go(static_cast<uint64_t>(static_cast<int64_t>(off) + b.delta), next);
            if (b.conditional) go(off + 4, next);
            continue;
        }
        go(off + 4, next);
        // The host may turn a site into a branch, so its call blocks are explored as well as the
        // fall-through, in the same state.
        auto [first, last] = sites.equal_range(off);
        for (auto it = first; it != last; ++it) go(it->second, next);
    }
    return std::nullopt;
}

}  // namespace tavro::modcheck
