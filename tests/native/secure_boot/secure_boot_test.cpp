// Secure Boot state as one decision table, and the memory-overwrite request.
#include "boot/secure_boot/secure_boot.h"

#include <gtest/gtest.h>

#include <optional>

#include "boot/efi/guids.h"
#include "tests/native/files/stub_fixture.h"

namespace {

// Checks two stub calls that depend on firmware variables: reading the Secure Boot state and
// asking the firmware to overwrite memory at the next reset. The state tests plant up to three
// variables, call the stub once and compare the verdict, the console text and the number of reads,
// which shows how far the decision went. The overwrite tests look at the writes that the stub
// makes, or refrains from making, for different contents and failures of one variable. Variables
// planted by a test are not recorded as stub writes, so the recorded calls are the stub's alone.
constexpr uint32_t NV_BS_RT =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The same access without the non-volatile bit. For MokSBStateRT that bit decides whether a value
// of 1 is believed.
constexpr uint32_t VOLATILE_BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

const char* const UNKNOWN_MESSAGE = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";
const char* const ENABLED_MESSAGE = "EFI stub: UEFI Secure Boot is enabled.\r\n";

// Contents and attributes of a variable to plant. An empty optional around it means that the
// variable does not exist.
struct variable_setup {
    std::vector<uint8_t> data;
    uint32_t attributes;
};

struct state_case {
    const char* name;
    std::optional<variable_setup> secure_boot;
    // Status 0 is success and so can stand for no injected failure.
    efi_status secure_boot_read_failure;  // injected into the first GetVariable (0: none)
    std::optional<variable_setup> setup_mode;
    std::optional<variable_setup> mok_state;
    secure_boot_state expected;
    const char* message;
    // Pins down the early exits: 1 when SecureBoot alone settles the answer, 2 when SetupMode is
    // needed too, 3 when MokSBStateRT is consulted.
    uint64_t reads;  // GetVariable calls made
};
void PrintTo(const state_case& c, std::ostream* os) { *os << c.name; }

// A missing SecureBoot variable means disabled, but one that cannot be read or is not a single
// byte means unknown. After that, disabled needs an exact match: SecureBoot 0, SetupMode 1, or a
// volatile single-byte MokSBStateRT of 1. Near misses, such as a value of 2, an extra byte or a
// non-volatile copy, leave the state enabled, and so does a SetupMode that is missing.
const state_case state_cases[] = {
    {"no_secure_boot_variable", std::nullopt, 0, variable_setup{{0}, NV_BS_RT},
     variable_setup{{1}, VOLATILE_BS_RT}, secure_boot_disabled, "", 1},
    {"secure_boot_unreadable", variable_setup{{1}, NV_BS_RT}, EFI_DEVICE_ERROR, std::nullopt,
     std::nullopt, secure_boot_unknown, UNKNOWN_MESSAGE, 1},
    {"secure_boot_two_bytes", variable_setup{{1, 0}, NV_BS_RT}, 0, std::nullopt, std::nullopt,
     secure_boot_unknown, UNKNOWN_MESSAGE, 1},
    {"secure_boot_off", variable_setup{{0}, NV_BS_RT}, 0, variable_setup{{0}, NV_BS_RT},
     std::nullopt, secure_boot_disabled, "", 2},
    {"setup_mode", variable_setup{{1}, NV_BS_RT}, 0, variable_setup{{1}, NV_BS_RT},
     std::nullopt, secure_boot_disabled, "", 2},
    {"mok_volatile_one", variable_setup{{1}, NV_BS_RT}, 0, variable_setup{{0}, NV_BS_RT},
     variable_setup{{1}, VOLATILE_BS_RT}, secure_boot_disabled, "", 3},
    {"mok_non_volatile_one", variable_setup{{1}, NV_BS_RT}, 0, variable_setup{{0}, NV_BS_RT},
     variable_setup{{1}, NV_BS_RT}, secure_boot_enabled, ENABLED_MESSAGE, 3},
    {"mok_volatile_two", variable_setup{{1}, NV_BS_RT}, 0, variable_setup{{0}, NV_BS_RT},
     variable_setup{{2}, VOLATILE_BS_RT}, secure_boot_enabled, ENABLED_MESSAGE, 3},
    {"mok_too_long", variable_setup{{1}, NV_BS_RT}, 0, variable_setup{{0}, NV_BS_RT},
     variable_setup{{1, 1}, VOLATILE_BS_RT}, secure_boot_enabled, ENABLED_MESSAGE, 3},
    {"no_mok", variable_setup{{1}, NV_BS_RT}, 0, variable_setup{{0}, NV_BS_RT}, std::nullopt,
     secure_boot_enabled, ENABLED_MESSAGE, 3},
    {"setup_mode_unreadable", variable_setup{{1}, NV_BS_RT}, 0, std::nullopt, std::nullopt,
     secure_boot_enabled, ENABLED_MESSAGE, 3},
    {"setup_mode_two", variable_setup{{1}, NV_BS_RT}, 0, variable_setup{{2}, NV_BS_RT},
     std::nullopt, secure_boot_enabled, ENABLED_MESSAGE, 3},
};

class secure_boot : public stub_test, public ::testing::WithParamInterface<state_case> {};

TEST_P(secure_boot, decision_table) {
    const state_case& c = GetParam();
    if (c.secure_boot)
        fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, c.secure_boot->attributes,
                        c.secure_boot->data);
    if (c.setup_mode)
        fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, c.setup_mode->attributes,
                        c.setup_mode->data);
    if (c.mok_state)
        fw.set_variable(u"MokSBStateRT", MOK_STATE_VENDOR_GUID, c.mok_state->attributes,
                        c.mok_state->data);
    // SecureBoot is the first variable read, so failing call 1 hits that read and not a later one.
    if (c.secure_boot_read_failure) fw.fail("GetVariable", 1, c.secure_boot_read_failure);
    EXPECT_EQ(stub_secure_boot_state(), c.expected);
    EXPECT_EQ(console(), c.message);
    EXPECT_EQ(fw.calls("GetVariable"), c.reads);
    // Finding out the state must not change a variable.
    EXPECT_TRUE(fw.set_variable_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(cases, secure_boot, ::testing::ValuesIn(state_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

class memory_overwrite : public stub_test {};

TEST_F(memory_overwrite, absent_variable_is_not_written) {
    stub_request_memory_overwrite();
    // One probe is enough: a firmware without the variable does not offer the feature, and the
    // stub must not create it.
    EXPECT_EQ(fw.calls("GetVariable"), 1u);
    EXPECT_TRUE(fw.set_variable_calls().empty());
    EXPECT_EQ(fw.find_variable(u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID),
              nullptr);
}

struct overwrite_case {
    const char* name;
    std::vector<uint8_t> initial;
    // With a device error the stub cannot tell what the variable holds, yet it still writes. Only
    // the not-found answer stops it.
    efi_status probe_failure;  // 0: the real probe answer
};
void PrintTo(const overwrite_case& c, std::ostream* os) { *os << c.name; }

// The old contents play no part: a zero, other bits or a second byte are all replaced by the
// single byte 1.
const overwrite_case overwrite_cases[] = {
    {"present_zero", {0}, 0},
    {"present_other_bits", {0xfe}, 0},
    {"present_two_bytes", {1, 2}, 0},
    {"probe_device_error", {0}, EFI_DEVICE_ERROR},
};

class memory_overwrite_written : public stub_test,
                                 public ::testing::WithParamInterface<overwrite_case> {};

TEST_P(memory_overwrite_written, becomes_the_single_byte_one) {
    const overwrite_case& c = GetParam();
    // Clears the non-volatile bit, leaving 6, so that the 7 expected below can only come from the
    // stub and not from the attributes it found.
    fw.set_variable(u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID, NV_BS_RT ^ 1u,
                    c.initial);
    if (c.probe_failure) fw.fail("GetVariable", 1, c.probe_failure);
    stub_request_memory_overwrite();
    // An ASSERT, because the next line takes the first recorded call by index.
    ASSERT_EQ(fw.set_variable_calls().size(), 1u);
    const auto& call = fw.set_variable_calls()[0];
    EXPECT_EQ(call.name, u"MemoryOverwriteRequestControl");
    EXPECT_TRUE(efi_guid_equal(call.guid, MEMORY_ONLY_RESET_CONTROL_GUID));
    // Non-volatile 1, boot services 2 and runtime 4. The request has to survive the reset that it
    // is about.
    EXPECT_EQ(call.attributes, 7u);
    EXPECT_EQ(call.data, std::vector<uint8_t>{1});
    const auto* v = fw.find_variable(u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data, std::vector<uint8_t>{1});
    EXPECT_EQ(console(), "");
}

INSTANTIATE_TEST_SUITE_P(cases, memory_overwrite_written, ::testing::ValuesIn(overwrite_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(memory_overwrite, failed_write_is_silent) {
    fw.set_variable(u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID, NV_BS_RT, {0});
    fw.fail("SetVariable", 1, EFI_WRITE_PROTECTED);
    stub_request_memory_overwrite();
    // The write is tried once, with no retry and no message, so a refusal does not hold up the
    // boot.
    EXPECT_EQ(fw.calls("SetVariable"), 1u);
    EXPECT_EQ(console(), "");
}

}  // namespace
