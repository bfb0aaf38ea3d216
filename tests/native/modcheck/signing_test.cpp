// Return-address signing followed along every path of a function: short
// instruction sequences as gcc lays them out, with and without shrink-wrapping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tools/modcheck/signing.h"

using namespace tavro::modcheck;

namespace {

// Encodings; branch distances in instructions.
constexpr uint32_t NOP = A64_NOP, PAC = A64_PACIASP, AUT = A64_AUTIASP, RET = A64_RET;
constexpr uint32_t STP_FP_LR = 0xa9bf7bfd;   // stp x29, x30, [sp, #-16]!
constexpr uint32_t LDP_FP_LR = 0xa8c17bfd;   // ldp x29, x30, [sp], #16
// Saves two registers and lowers sp without touching x30, so a case can write to the stack before
// PACIASP while the return address is still unsaved.
constexpr uint32_t STP_X19 = 0xa9bf53f3;     // stp x19, x20, [sp, #-16]!
// Writes to the stack but leaves sp alone, whereas SUB_SP moves sp and writes nothing. With one
// case for each, the checker has to treat either act alone as a save.
constexpr uint32_t STR_X0_SP = 0xf90007e0;   // str x0, [sp, #8]
constexpr uint32_t SUB_SP = 0xd10043ff;      // sub sp, sp, #16
constexpr uint32_t LDR_X0_SP = 0xf94007e0;   // ldr x0, [sp, #8]
// The base register is x1, not sp, so this store must not count as saving to the stack.
constexpr uint32_t STR_X0_X1 = 0xf9000020;   // str x0, [x1]
constexpr uint32_t BL = 0x94000000;          // bl (placeholder, relocated)
// Sets x30 just as BL does, so an unsigned path that reaches it must be reported as a call too.
constexpr uint32_t BLR_X1 = 0xd63f0020;      // blr x1
constexpr uint32_t MOV_W0_0 = 0x52800000;    // mov w0, #0
constexpr uint32_t MOV_W0_EINVAL = 0x128002a0;  // mov w0, #-22
constexpr uint32_t CMP_W1_1 = 0x7100043f;    // cmp w1, #1
constexpr uint32_t BRK = 0xd4207d00;         // brk #0x3e8
// The distance counts from the branch itself, not from the instruction after it. The mask cuts a
// negative distance down to the 26-bit field so that its sign bits do not spill into the opcode:
// b(-5) gives 0x17fffffb.
uint32_t b(int d) { return 0x14000000 | (static_cast<uint32_t>(d) & 0x3ffffff); }
// The conditional forms hold a 19-bit distance starting at bit 5. The low bits stay free for the
// condition, here 8 for HI, or for the register in cbz.
uint32_t b_hi(int d) { return 0x54000008 | (static_cast<uint32_t>(d) & 0x7ffff) << 5; }
uint32_t cbz_x0(int d) { return 0xb4000000 | (static_cast<uint32_t>(d) & 0x7ffff) << 5; }
// The distance field has only 14 bits here, because the bits above it hold the number of the
// tested bit, which is 0.
uint32_t tbnz_w0(int d) { return 0x37000000 | (static_cast<uint32_t>(d) & 0x3fff) << 5; }

struct signing_case {
    const char* name;
    std::vector<uint32_t> code;
    // Maps a site's instruction to the block its branch can reach, so {12, 32} adds a path from
    // the fourth instruction to the ninth. The code itself holds a NOP at the site, so this map is
    // the only sign of that path.
    std::multimap<uint64_t, uint64_t> sites;  // byte offsets
    // Compared with the checker's whole message, so rewording a message there means changing the
    // cases here.
    const char* fault;                        // nullptr: the function keeps the rules
    // Read only when fault is set; cases that keep the rules leave it out.
    uint64_t at = 0;                          // byte offset of the fault
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// signing_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const signing_case& c, std::ostream* os) { *os << c.name; }

// Offsets are instruction index times 4, so adding or removing an instruction means recounting the
// branch distances, the sites and .at. In early_return_after_saving_registers, cbz_x0(7) is at
// index 2 and lands on the RET at index 9, hence .at = 36. In signing_twice_on_a_loop, cbz_x0(-3)
// goes from index 3 back to the PACIASP at index 0, so the fault is at 0.
const signing_case cases[] = {
    {.name = "framed_call", .code = {NOP, NOP, PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET}, .sites = {}, .fault = nullptr},
    {.name = "early_return_that_saves_nothing",
     .code = {NOP, NOP, CMP_W1_1, b_hi(8), PAC, STP_FP_LR, BL, LDP_FP_LR, MOV_W0_0, AUT, RET, MOV_W0_EINVAL, RET},
     .sites = {}, .fault = nullptr},
    {.name = "early_return_by_test_bit", .code = {NOP, NOP, tbnz_w0(7), PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET, RET},
     .sites = {}, .fault = nullptr},
    {.name = "early_return_that_reads_the_stack_only",
     .code = {NOP, LDR_X0_SP, cbz_x0(7), PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET, RET}, .sites = {}, .fault = nullptr},
    {.name = "store_through_another_register_saves_nothing",
     .code = {STR_X0_X1, cbz_x0(7), PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET, RET}, .sites = {}, .fault = nullptr},
    {.name = "call_that_never_returns_ends_the_path",
     .code = {PAC, STP_FP_LR, cbz_x0(4), LDP_FP_LR, AUT, RET, BL}, .sites = {}, .fault = nullptr},
    {.name = "trap_ends_the_path", .code = {cbz_x0(2), BRK, PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET}, .sites = {},
     .fault = nullptr},
    {.name = "early_return_after_saving_registers",
     .code = {NOP, STP_X19, cbz_x0(7), PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET, RET}, .sites = {},
     .fault = "returns before PACIASP after saving to the stack (an early return saves nothing)", .at = 36},
    {.name = "early_return_after_a_store_to_the_stack",
     .code = {STR_X0_SP, cbz_x0(7), PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET, RET}, .sites = {},
     .fault = "returns before PACIASP after saving to the stack (an early return saves nothing)", .at = 32},
    {.name = "early_return_after_lowering_the_stack",
     .code = {SUB_SP, cbz_x0(7), PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET, RET}, .sites = {},
     .fault = "returns before PACIASP after saving to the stack (an early return saves nothing)", .at = 32},
    {.name = "return_after_signing_without_authenticating",
     .code = {PAC, STP_FP_LR, cbz_x0(5), BL, LDP_FP_LR, AUT, RET, LDP_FP_LR, RET}, .sites = {},
     .fault = "returns without AUTIASP right before RET", .at = 32},
    {.name = "signed_path_by_test_bit_returns_unauthenticated",
     .code = {PAC, STP_FP_LR, BL, tbnz_w0(4), LDP_FP_LR, AUT, RET, RET}, .sites = {},
     .fault = "returns without AUTIASP right before RET", .at = 28},
    {.name = "signed_path_by_condition_returns_unauthenticated",
     .code = {PAC, STP_FP_LR, BL, CMP_W1_1, b_hi(4), LDP_FP_LR, AUT, RET, RET}, .sites = {},
     .fault = "returns without AUTIASP right before RET", .at = 32},
    {.name = "instruction_between_authentication_and_return",
     .code = {PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, MOV_W0_0, RET}, .sites = {},
     .fault = "returns without AUTIASP right before RET", .at = 24},
    {.name = "branch_from_authentication_to_a_return",
     .code = {PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, b(1), RET}, .sites = {},
     .fault = "returns without AUTIASP right before RET", .at = 24},
    {.name = "call_before_signing", .code = {NOP, BL, PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET}, .sites = {},
     .fault = "calls before signing its return address (PACIASP)", .at = 4},
    {.name = "indirect_call_on_the_early_path",
     .code = {cbz_x0(7), PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET, BLR_X1, RET}, .sites = {},
     .fault = "calls before signing its return address (PACIASP)", .at = 28},
    {.name = "early_path_joins_the_authenticating_exit",
     .code = {cbz_x0(5), PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET}, .sites = {},
     .fault = "authenticates a return address (AUTIASP) that it has not signed", .at = 20},
    {.name = "signing_twice_on_a_loop", .code = {PAC, STP_FP_LR, BL, cbz_x0(-3), LDP_FP_LR, AUT, RET}, .sites = {},
     .fault = "signs its return address twice", .at = 0},
    // A debug site before the PACIASP whose call block calls: only the site's
    // branch reaches the block.
    {.name = "debug_site_call_block_before_signing",
     .code = {NOP, NOP, PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET, BL, b(-8)}, .sites = {{4, 32}},
     .fault = "calls before signing its return address (PACIASP)", .at = 32},
    {.name = "debug_site_call_block_after_signing",
     .code = {NOP, PAC, STP_FP_LR, NOP, BL, LDP_FP_LR, AUT, RET, BL, b(-5)}, .sites = {{12, 32}}, .fault = nullptr},
};

class signing : public ::testing::TestWithParam<signing_case> {};

TEST_P(signing, follows_every_path) {
    const signing_case& c = GetParam();
    // check_signing takes bytes, so each instruction word becomes four. The copy keeps the host's
    // byte order, which matches A64 instruction order on a little-endian host.
    std::vector<uint8_t> bytes(c.code.size() * 4);
    std::memcpy(bytes.data(), c.code.data(), bytes.size());
    auto fault = check_signing(bytes, 0, bytes.size(), c.sites);
    if (!c.fault) {
        // The streamed text is evaluated only when the expectation fails, so fault is dereferenced
        // only when it holds a value.
        EXPECT_FALSE(fault) << fault->message << " at " << fault->offset;
        return;
    }
    // ASSERT rather than EXPECT, because the lines below dereference fault and must not run when
    // none was reported.
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->message, c.fault);
    EXPECT_EQ(fault->offset, c.at);
}

// Case names become part of the test names, so each must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(modcheck, signing, ::testing::ValuesIn(cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(modcheck_signing, function_range_bounds_the_walk) {
    // The second function's RET is not the first one's concern.
    std::vector<uint32_t> code = {PAC, STP_FP_LR, BL, LDP_FP_LR, AUT, RET, PAC, RET};
    std::vector<uint8_t> bytes(code.size() * 4);
    std::memcpy(bytes.data(), code.data(), bytes.size());
    // The first function fills bytes 0 to 24, its RET being at 20. The end is exclusive, so the
    // PACIASP at 24 is left out.
    EXPECT_FALSE(check_signing(bytes, 0, 24, {}));
    auto fault = check_signing(bytes, 24, 32, {});
    ASSERT_TRUE(fault);
    // The reported offset counts from the start of the buffer, not of the range: the
    // unauthenticated RET is at index 7, giving 28 rather than 4.
    EXPECT_EQ(fault->offset, 28u);
}

}  // namespace
