// Random bytes and the kernel's seed table: sources, sizing, order, wiping.
#include "boot/random/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>

#include "boot/efi/guids.h"
#include "fwsim/rng.h"
#include "tests/native/files/stub_fixture.h"

namespace {

// Runs the stub's seed table installation against simulated firmware and checks which bytes reach
// the configuration table, in what order, and what becomes of the sources. A test sets up an RNG,
// a seed variable and an earlier table as it needs them, then calls the stub and compares the
// table, the console and the pools. The fixture remembers the earlier table's address and the
// bytes it planted, because both the expected results and the wipe check at teardown depend on
// them. Firmware calls are made to fail by kind and count, so an injected failure must be armed
// after the setup and before the stub runs. The last tests cover the plain random byte call, which
// installs nothing.
const std::u16string RANDOM_SEED = u"RandomSeed";
const char* const NO_SEED = "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
// Unlike the other two messages this one has no line ending, so in an expected console it can only
// come last.
const char* const RETAINING = "WARNING: Retaining bootloader-supplied seed only";
const char* const NO_MEMORY = "WARNING: Failed to allocate memory for RNG seed.\r\n";

// Counts up from the seed and wraps at 256. The variable starts at 0x40 and the earlier table at
// 0xc0, so bytes that are shifted or swapped between sources show up in a comparison.
std::vector<uint8_t> fill(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i);
    return out;
}

class seed_table : public stub_test {
protected:
    // Runs after each test of this fixture and of those derived from it, so no test has to check
    // wiping itself. The override hides the base version, which must therefore be called by name.
    void TearDown() override {
        for (const auto& problem : fwsim::unwiped_seed_frees(fw, previous)) ADD_FAILURE() << problem;
        stub_test::TearDown();
    }

    const seed_table_record* installed() const {
        return static_cast<const seed_table_record*>(fw.config_table(TAVRO_EFI_ENTROPY_SEED_GUID));
    }
    // Dereferences the table without a check, so call it only once a table is known to be
    // installed.
    std::vector<uint8_t> installed_bytes() const {
        const auto* t = installed();
        return std::vector<uint8_t>(t->bytes, t->bytes + t->length);
    }
    // The ASSERT leaves this helper alone and not the calling test, which goes on with a null
    // previous.
    void add_previous(uint32_t length) {
        previous_bytes = fill(length, 0xc0);
        previous = fwsim::install_previous_seed_table(fw, length, previous_bytes);
        ASSERT_NE(previous, nullptr);
    }
    // Plants the variable directly in the simulated firmware, as an earlier boot would have left
    // it.
    void add_variable(size_t size) {
        variable_bytes = fill(size, 0x40);
        fw.set_variable(RANDOM_SEED, TAVRO_EFI_ENTROPY_SEED_GUID,
                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, variable_bytes);
    }
    bool variable_present() const {
        return fw.find_variable(RANDOM_SEED, TAVRO_EFI_ENTROPY_SEED_GUID) != nullptr;
    }

    // Start of the earlier table, or null if the test added none. The record is a 4-byte length
    // followed by the seed bytes, which is why the checks below read from offset 4.
    void* previous = nullptr;
    std::vector<uint8_t> previous_bytes;
    std::vector<uint8_t> variable_bytes;
};

TEST_F(seed_table, raw_rng_alone_gives_32_bytes) {
    fwsim::rng rng(fw, fwsim::rng_kind::raw_capable);
    ASSERT_EQ(stub_install_seed_table(), EFI_SUCCESS);
    ASSERT_NE(installed(), nullptr);
    EXPECT_EQ(installed()->length, 32u);
    EXPECT_EQ(installed_bytes(), rng.delivered(0));
    ASSERT_EQ(rng.calls().size(), 1u);
    EXPECT_TRUE(rng.calls()[0].raw);
    // The kernel reads the table after boot services have ended, so the pool needs a type that is
    // still preserved then.
    EXPECT_EQ(fw.pool_type(installed()), std::optional<uint32_t>(EfiACPIReclaimMemory));
    EXPECT_EQ(console(), "");
    fw.leave_tables();
}

TEST_F(seed_table, raw_unsupported_falls_back_to_the_default_algorithm) {
    fwsim::rng rng(fw, fwsim::rng_kind::raw_unsupported);
    ASSERT_EQ(stub_install_seed_table(), EFI_SUCCESS);
    ASSERT_EQ(rng.calls().size(), 2u);
    EXPECT_TRUE(rng.calls()[0].raw);
    EXPECT_TRUE(rng.calls()[1].default_algorithm);
    // delivered(0) is the first successful delivery and not the first call: the refused raw
    // request is in calls() but delivered nothing.
    EXPECT_EQ(installed_bytes(), rng.delivered(0));
    fw.leave_tables();
}

TEST_F(seed_table, all_three_sources_in_order) {
    fwsim::rng rng(fw, fwsim::rng_kind::raw_capable);
    add_variable(64);
    add_previous(16);
    ASSERT_EQ(stub_install_seed_table(), EFI_SUCCESS);
    // 32 bytes from the RNG, 64 from the variable and 16 from the earlier table.
    EXPECT_EQ(installed()->length, 112u);
    auto expected = rng.delivered(0);
    expected.insert(expected.end(), variable_bytes.begin(), variable_bytes.end());
    expected.insert(expected.end(), previous_bytes.begin(), previous_bytes.end());
    EXPECT_EQ(installed_bytes(), expected);
    EXPECT_FALSE(variable_present()) << "a seed value is used once";
    // The old table was wiped (TearDown checks) and freed; the new one replaced it.
    EXPECT_NE(static_cast<const void*>(installed()), previous);
    // No pool type means that the address is no longer an allocated pool.
    EXPECT_EQ(fw.pool_type(previous), std::nullopt);
    fw.leave_tables();
}

TEST_F(seed_table, undeletable_variable_is_not_taken) {
    fwsim::rng rng(fw, fwsim::rng_kind::raw_capable);
    add_variable(48);
    // The stub's first SetVariable is its attempt to delete the variable. A seed that cannot be
    // deleted could be used again on the next boot, so its 48 bytes are left out of the length.
    fw.fail("SetVariable", 1, EFI_WRITE_PROTECTED);
    ASSERT_EQ(stub_install_seed_table(), EFI_SUCCESS);
    EXPECT_EQ(installed()->length, 32u);
    EXPECT_EQ(installed_bytes(), rng.delivered(0));
    // The variable's bytes behind the length are wiped in the pool handed over.
    const auto* raw = reinterpret_cast<const uint8_t*>(installed()->bytes) + 32;
    // Reading past the length stays inside the pool, which was sized for the variable as well: 4 +
    // 32 + 48 bytes.
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 48), std::vector<uint8_t>(48, 0));
    EXPECT_TRUE(variable_present());
    fw.leave_tables();
}

struct previous_case {
    const char* name;
    uint32_t length;
    bool taken;
};
void PrintTo(const previous_case& c, std::ostream* os) { *os << c.name; }

// The two lengths on either side of the limit, and an empty table, which counts as not taken: it
// is replaced but not freed.
const previous_case previous_cases[] = {
    {"length_512_is_taken", 512, true},
    {"length_513_is_left", 513, false},
    {"length_0", 0, false},
};

class seed_previous : public seed_table, public ::testing::WithParamInterface<previous_case> {};

TEST_P(seed_previous, taken_over_only_up_to_512_bytes) {
    const previous_case& c = GetParam();
    fwsim::rng rng(fw, fwsim::rng_kind::raw_capable);
    add_previous(c.length);
    ASSERT_EQ(stub_install_seed_table(), EFI_SUCCESS);
    // A table of 512 bytes gives 32 + 512 = 544, one of 513 bytes leaves just the 32 from the RNG.
    EXPECT_EQ(installed()->length, 32u + (c.taken ? c.length : 0u));
    EXPECT_NE(static_cast<const void*>(installed()), previous) << "the new table replaces it";
    if (c.taken) {
        EXPECT_EQ(fw.pool_type(previous), std::nullopt);
    } else {
        // Left alone: not freed, bytes unchanged.
        ASSERT_TRUE(fw.pool_type(previous).has_value());
        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(previous) + 4,
                                       static_cast<uint8_t*>(previous) + 4 + previous_bytes.size()),
                  previous_bytes);
        // The configuration table no longer points to this pool and nothing frees it, so it is
        // still allocated when the test ends.
        fw.leave_pool(previous);
    }
    fw.leave_tables();
}

INSTANTIATE_TEST_SUITE_P(cases, seed_previous, ::testing::ValuesIn(previous_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// One way for the installation to fail. The sources are chosen separately, so a row can leave the
// stub with no seed at all or fail it after some was gathered.
struct failure_case {
    const char* name;
    bool rng_present;
    bool rng_fails;
    // Size of the seed variable in bytes; 0 means that there is none.
    size_t variable;
    bool previous;
    const char* fail_kind;  // a firmware call to fail once
    // Serves twice, as the status injected into the failing call and as the result wanted from the
    // stub, so a row with an injected failure also proves that the status is passed on unchanged.
    efi_status expected;
    std::vector<const char*> messages;  // in order, the whole console
};
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

// With no RNG and no variable the stub gives up silently, even though an earlier table exists. The
// warnings appear once a source that is present has failed, and the retaining message is added
// when there is an earlier table to keep.
const failure_case failure_cases[] = {
    {"nothing_available", false, false, 0, true, "", EFI_NOT_FOUND, {}},
    {"rng_fails_with_previous", true, true, 0, true, "", EFI_DEVICE_ERROR, {NO_SEED, RETAINING}},
    {"rng_fails_without_previous", true, true, 0, false, "", EFI_DEVICE_ERROR, {NO_SEED}},
    {"variable_read_fails", false, false, 24, true, "GetVariable", EFI_DEVICE_ERROR,
     {NO_SEED, RETAINING}},
    {"variable_delete_fails_no_rng", false, false, 24, true, "SetVariable", EFI_WRITE_PROTECTED,
     {NO_SEED, RETAINING}},
    {"pool_fails", true, false, 0, true, "AllocatePool", EFI_OUT_OF_RESOURCES, {NO_MEMORY, RETAINING}},
    {"install_fails", true, false, 8, true, "InstallConfigurationTable", EFI_OUT_OF_RESOURCES,
     {NO_SEED, RETAINING}},
};

class seed_failures : public seed_table, public ::testing::WithParamInterface<failure_case> {};

TEST_P(seed_failures, keep_the_previous_table_and_wipe_what_was_gathered) {
    const failure_case& c = GetParam();
    // Declared outside the condition so that the simulated RNG, if there is one, lives until the
    // stub has run.
    std::unique_ptr<fwsim::rng> rng;
    if (c.rng_present)
        rng = std::make_unique<fwsim::rng>(fw, c.rng_fails ? fwsim::rng_kind::failing
                                                          : fwsim::rng_kind::raw_capable);
    if (c.variable) add_variable(c.variable);
    if (c.previous) add_previous(16);
    if (*c.fail_kind) {
        // The probe is the first GetVariable: fail the read behind it.
        const uint64_t nth = std::string(c.fail_kind) == "GetVariable" ? 2 : 1;
        // Failures are numbered from the firmware's start, so calls already made are added to
        // reach the nth call from here.
        fw.fail(c.fail_kind, fw.calls(c.fail_kind) + nth, c.expected);
    }
    EXPECT_EQ(stub_install_seed_table(), c.expected);
    std::string expected_console;
    // The prefix is put before each message, including the one that follows a message without its
    // own line ending.
    for (const char* m : c.messages) expected_console += std::string("EFI stub: ") + m;
    EXPECT_EQ(console(), expected_console);
    if (c.previous) {
        EXPECT_EQ(fw.config_table(TAVRO_EFI_ENTROPY_SEED_GUID), previous);
        EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(previous) + 4, previous_bytes.data(), 16), 0);
        fw.leave_pool(previous);
    } else {
        EXPECT_EQ(installed(), nullptr);
    }
    // A variable that was read and deleted is gone even when the table is not installed.
    const std::string failed = c.fail_kind;
    if (c.variable) {
        // The variable survives when the read failed, as no delete followed, or when the delete
        // itself failed. In the install_fails row it has been consumed although no table came of
        // it.
        EXPECT_EQ(variable_present(), failed == "SetVariable" || failed == "GetVariable");
    }
    if (failed == "InstallConfigurationTable") {
        // The pool was sized for every source: header, RNG, variable, previous table.
        ASSERT_FALSE(fw.freed_pools().empty());
        // For install_fails this is 4 + 32 + 8 + 16 = 60 bytes. The last pool freed is the stub's
        // own, since the earlier table is kept.
        EXPECT_EQ(fw.freed_pools().back().bytes.size(), 4u + 32u + c.variable + 16u);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, seed_failures, ::testing::ValuesIn(failure_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(seed_table, retaining_message_has_no_line_feed) {
    fwsim::rng rng(fw, fwsim::rng_kind::failing);
    add_previous(4);
    EXPECT_EQ(stub_install_seed_table(), EFI_DEVICE_ERROR);
    const std::string text = console();
    // Guards the subtraction below, which would wrap on a console shorter than the message.
    ASSERT_GE(text.size(), std::strlen(RETAINING));
    EXPECT_EQ(text.substr(text.size() - std::strlen(RETAINING)), RETAINING);
    fw.leave_pool(previous);
}

// A firmware whose "RandomSeed" probe reports a size that cannot fit the table.
efi_status huge_probe(const char16* name, const efi_guid* guid, uint32_t* attributes,
                      uint64_t* size, void* data) {
    // A null buffer of size 0 is how the stub asks for the size. Adding the RNG's 32 bytes to
    // 0xffffffe0 gives exactly 2^32, the first sum that a 32-bit length cannot hold.
    if (*size == 0 && data == nullptr) {
        *size = 0xffffffe0ull;
        return EFI_BUFFER_TOO_SMALL;
    }
    // A plain function pointer cannot carry the fixture's firmware, so other reads are forwarded
    // through the current instance.
    return fwsim::firmware::current()->get_variable(name, guid, attributes, size, data);
}

TEST_F(seed_table, size_past_32_bits_fails_like_the_allocation) {
    fwsim::rng rng(fw, fwsim::rng_kind::raw_capable);
    add_variable(8);
    fw.runtime_services()->get_variable = &huge_probe;
    EXPECT_EQ(stub_install_seed_table(), EFI_OUT_OF_RESOURCES);
    // The size is rejected before any pool is requested, yet the status and the message are those
    // of a failed allocation.
    EXPECT_EQ(fw.calls("AllocatePool"), 0u);
    EXPECT_EQ(console(), std::string("EFI stub: ") + NO_MEMORY);
    // Since nothing was read, the one-time seed must not have been used up.
    EXPECT_TRUE(variable_present());
}

// ---- efi_get_random_bytes ------------------------------------------------------

TEST_F(seed_table, random_bytes_use_the_default_algorithm) {
    fwsim::rng rng(fw, fwsim::rng_kind::raw_capable);
    uint8_t out[8] = {};
    ASSERT_EQ(efi_get_random_bytes(sizeof out, out), EFI_SUCCESS);
    ASSERT_EQ(rng.calls().size(), 1u);
    EXPECT_TRUE(rng.calls()[0].default_algorithm);
    EXPECT_EQ(rng.calls()[0].size, 8u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), rng.delivered(0));
}

TEST_F(seed_table, random_bytes_without_rng_is_not_found) {
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(efi_get_random_bytes(sizeof out, out), EFI_NOT_FOUND);
    // The caller's buffer must be untouched when there is no RNG to fill it.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(seed_table, random_bytes_pass_the_rng_failure_on) {
    // The failing RNG is given a status other than the one in the table above, which shows that
    // the caller gets the RNG's own status.
    fwsim::rng rng(fw, fwsim::rng_kind::failing, EFI_NOT_READY);
    uint8_t out[4];
    EXPECT_EQ(efi_get_random_bytes(sizeof out, out), EFI_NOT_READY);
}

}  // namespace
