// Faults and endless loops in module code: each ends only the call it
// happens in, with the signal or the time limit and the module and offset
// where the code stopped; the module stays shown and unloadable, and the
// front end goes on with everything printed so far.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/arm64/modules/host_fixture.h"

using namespace tavro::host;
using namespace tavro::host::test;
using tavro::test::elf_edit;

namespace {

constexpr uint32_t MOVZ_X0_0 = 0xd2800000;        // mov x0, #0
constexpr uint32_t LDR_X0_X0 = 0xf9400000;        // ldr x0, [x0]
constexpr uint32_t STR_XZR_X0 = 0xf900001f;       // str xzr, [x0]
constexpr uint32_t ADD_X1_SP_1 = 0x910007e1;      // add x1, sp, #1
constexpr uint32_t LDXR_X0_X1 = 0xc85f7c20;       // ldxr x0, [x1]
constexpr uint32_t PUSH_FRAME = 0xa9bf7bfd;       // stp x29, x30, [sp, #-16]!
constexpr uint32_t BL_BACK_ONE = 0x97ffffff;      // bl . - 4
constexpr uint32_t B_SELF = 0x14000000;           // b .
constexpr uint32_t ADD_SP_4K = 0x914007ff;        // add sp, sp, #0x1000
constexpr uint32_t PUSH_ZEROS = 0xa9bf7fff;       // stp xzr, xzr, [sp, #-16]!
constexpr uint32_t B_BACK_ONE = 0x17ffffff;       // b . - 4

// Where instructions of our own go: words of the function that no relocation
// rewrites. fixture_read_level is pad, ADRP, LDR, RET, followed by the next
// function's pad (four words up to its start); the exit function starts with
// PACIASP and STP.
constexpr uint64_t READ_LEVEL_FREE_WORDS = 16;
constexpr uint64_t EXIT_FREE_WORDS = 0;

std::vector<uint8_t> fixture_with(const std::string& function, std::vector<uint32_t> words) {
    elf_edit e(read_bytes(FIXTURE_KO));
    bool exit_text = function == "cleanup_module";
    uint64_t at = e.offset_of(exit_text ? ".exit.text" : ".text") + e.get<uint64_t>(e.symbol(function) + 8) +
                  (exit_text ? EXIT_FREE_WORDS : READ_LEVEL_FREE_WORDS);
    for (uint32_t w : words) {
        e.put<uint32_t>(at, w);
        at += 4;
    }
    return e.bytes();
}

std::string offset_in(const loaded_module& m, uintptr_t address) {
    char b[32];
    std::snprintf(b, sizeof b, "+0x%llx", static_cast<unsigned long long>(address - reinterpret_cast<uintptr_t>(m.base)));
    return m.name + b;
}

struct fault_case {
    const char* name;
    std::vector<uint32_t> code;
    unsigned stop;        // which of the instructions the code stops at
    const char* message;  // the fault's description, before " at MODULE+OFFSET"
    bool alignment_fault; // raised by the processor; some emulators let the access pass
};
void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

const fault_case fault_cases[] = {
    {.name = "null_load", .code = {MOVZ_X0_0, LDR_X0_X0}, .stop = 1, .message = "SIGSEGV, segmentation fault (address 0x0)"},
    {.name = "misaligned_exclusive_load", .code = {ADD_X1_SP_1, LDXR_X0_X1}, .stop = 1, .message = "SIGBUS, bus error",
     .alignment_fault = true},
    {.name = "runaway_recursion", .code = {PUSH_FRAME, BL_BACK_ONE}, .stop = 0, .message = "SIGSEGV, segmentation fault"},
    // Zeros pushed from above the call's frame down: the frames of whoever
    // called stay untouched.
    {.name = "wipes_the_stack_above_its_frame", .code = {ADD_SP_4K, PUSH_ZEROS, B_BACK_ONE}, .stop = 1,
     .message = "SIGSEGV, segmentation fault"},
};

class module_fault : public host_fixture, public ::testing::WithParamInterface<fault_case> {};

TEST_P(module_fault, ends_the_call_and_leaves_the_module_loaded) {
    const fault_case& c = GetParam();
    auto r = load_module(fixture_with("fixture_read_level", c.code), {}, "fixture.ko");
    ASSERT_EQ(r.error, 0) << r.message;
    uintptr_t fn = export_of(r.mod, "fixture_read_level");
    auto g = run_guarded([&] { return static_cast<long>(reinterpret_cast<int (*)()>(fn)()); });
    if (c.alignment_fault && g.completed) {
        GTEST_SKIP() << "this processor or emulator lets a misaligned exclusive load pass (no SIGBUS to contain)";
    }
    EXPECT_FALSE(g.completed);
    EXPECT_EQ(g.fault.rfind(c.message, 0), 0u) << g.fault;
    EXPECT_NE(g.fault.find(" at " + offset_in(*r.mod, fn + READ_LEVEL_FREE_WORDS + 4 * c.stop)), std::string::npos) << g.fault;
    // The module is still there, still works and goes.
    ASSERT_EQ(find_module("fixture"), r.mod);
    EXPECT_EQ(call(export_of(r.mod, "fixture_check_rel")), 0);
    std::string msg;
    EXPECT_EQ(unload_module("fixture", &msg), 0) << msg;
    EXPECT_TRUE(log_contains("fixture: exit"));
    EXPECT_TRUE(loaded_modules().empty());
}

INSTANTIATE_TEST_SUITE_P(containment, module_fault, ::testing::ValuesIn(fault_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(host_fixture, fault_in_exit_still_unloads) {
    auto r = load_module(fixture_with("cleanup_module", {MOVZ_X0_0, STR_XZR_X0}), {}, "fixture.ko");
    ASSERT_EQ(r.error, 0) << r.message;
    std::string at = offset_in(*r.mod, reinterpret_cast<uintptr_t>(r.mod->record->exit) + 4);
    std::string msg;
    EXPECT_EQ(unload_module("fixture", &msg), 0) << msg;
    EXPECT_TRUE(log_contains("fixture: exit aborted: SIGSEGV, segmentation fault (address 0x0) at " + at));
    EXPECT_TRUE(loaded_modules().empty());
    EXPECT_TRUE(platform_drivers().empty());
}

TEST_F(host_fixture, call_past_the_time_limit_is_ended) {
    set_call_time_limit(1);
    auto r = load_module(fixture_with("fixture_read_level", {B_SELF}), {}, "fixture.ko");
    ASSERT_EQ(r.error, 0) << r.message;
    uintptr_t fn = export_of(r.mod, "fixture_read_level");
    auto g = run_guarded([&] { return static_cast<long>(reinterpret_cast<int (*)()>(fn)()); });
    EXPECT_FALSE(g.completed);
    EXPECT_EQ(g.fault, "did not return within 1 s (stopped at " + offset_in(*r.mod, fn + READ_LEVEL_FREE_WORDS) + ")");
    // The limit counts per call: the next one has its whole second again.
    EXPECT_EQ(call(export_of(r.mod, "fixture_check_rel")), 0);
    EXPECT_EQ(unload_module("fixture", nullptr), 0);
}

// A broken copy of the fixture, written where the front end can read it.
std::string write_broken(const std::vector<uint8_t>& bytes, const char* tag) {
    std::string path = "/tmp/tavro-containment-" + std::to_string(getpid()) + "-" + tag + ".ko";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

TEST(front_end, fault_in_exit_ends_that_call_and_keeps_the_output) {
    std::string ko = write_broken(fixture_with("cleanup_module", {MOVZ_X0_0, STR_XZR_X0}), "exit-fault");
    auto r = run_front_end_streams("load " + ko + " -- show fixture -- unload fixture -- exports");
    std::remove(ko.c_str());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    size_t at = 0;
    for (const char* want : {"[6] fixture: init level 3\n", "loaded fixture\n", "module fixture\n",
                             "[3] fixture: exit aborted: SIGSEGV, segmentation fault (address 0x0) at fixture+0x",
                             "unloaded fixture\n", "_printk 0\n"}) {
        size_t p = r.out.find(want, at);
        EXPECT_NE(p, std::string::npos) << want << "\n" << r.out;
        if (p != std::string::npos) at = p;
    }
}

TEST(front_end, call_that_never_returns_is_reported_by_name) {
    elf_edit e(read_bytes(FIXTURE_KO));
    e.set_field(".rela.exit.text", 32, 0, 8);  // emptied: the exit's calls branch to themselves
    std::string ko = write_broken(e.bytes(), "exit-spins");
    auto r = run_front_end_streams("--call-timeout 1 load " + ko + " -- unload fixture");
    std::remove(ko.c_str());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[3] fixture: exit aborted: did not return within 1 s (stopped at fixture+0x"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("unloaded fixture\n"), std::string::npos) << r.out;
}

TEST(front_end, call_timeout_takes_both_forms) {
    for (const char* option : {"--call-timeout 2", "--call-timeout=2", "--call-timeout 0"}) {
        auto r = run_front_end_streams(std::string(option) + " load " FIXTURE_KO " -- unload fixture");
        EXPECT_EQ(r.status, 0) << option << "\n" << r.err;
        EXPECT_NE(r.out.find("unloaded fixture"), std::string::npos) << option << "\n" << r.out;
    }
}

}  // namespace

namespace {

// A module whose driver record names its driver by a pointer off the end of
// the module: the platform bus refuses the record rather than read it later.
TEST_F(host_fixture, driver_record_pointing_outside_its_module_is_refused) {
    elf_edit e(read_bytes(MODULES_DIR "/mt6795clk_infracfg.ko"));
    e.bump_addend(".rela.data", 0, 0xfffffff, 0x10);  // driver.name
    auto r = load_module(e.bytes(), {}, "broken.ko");
    EXPECT_EQ(r.error, -EINVAL) << r.message;
    EXPECT_NE(r.message.find("init failed with error -22"), std::string::npos) << r.message;
    EXPECT_TRUE(loaded_modules().empty());
    EXPECT_TRUE(platform_drivers().empty());
}

// Lines printed before the host is killed reach the pipe.
TEST(front_end, output_so_far_survives_a_kill) {
    elf_edit e(read_bytes(FIXTURE_KO));
    e.set_field(".rela.exit.text", 32, 0, 8);  // the exit spins, and no time limit ends it
    std::string ko = write_broken(e.bytes(), "killed");
    std::string cmd = "timeout -s KILL 3 qemu-aarch64 " TAVRO_HOST_BIN " --call-timeout 0 load " + ko +
                      " -- unload fixture 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    std::remove(ko.c_str());
    EXPECT_NE(out.find("[6] fixture: init level 3\nloaded fixture\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("unloaded"), std::string::npos) << out;
}

}  // namespace
