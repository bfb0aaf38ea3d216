// Initrd loading: the load-file-2 provider first, the "initrd=" files only when
// there is none, then the location table.
#include "boot/initrd/initrd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "boot/efi/guids.h"
#include "boot/memory/pages.h"
#include "fwsim/initrd_provider.h"
#include "fwsim/tcg2.h"
#include "fwsim/volume.h"
#include "tests/native/files/stub_fixture.h"

namespace {

// Byte i is seed ^ (i * 7) cut to 8 bits, so seed 0x11 starts 0x11, 0x16, 0x1f. Patterns with
// different seeds differ at every index, so a byte comparison tells which source an initrd came
// from.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed ^ (i * 7));
    return out;
}

// Inclusive bound for the initrd: its last byte, base + size - 1, may sit on it.
constexpr uint64_t HARD_LIMIT = 0x7fffffffffffull;

// Puts file.img on a boot volume and points the loaded image's device handle at it, which is where
// the "initrd=" route looks. A load-file-2 provider is constructed by the test that wants one.
class initrd : public stub_test {
protected:
    initrd() : boot(std::make_unique<fwsim::volume>(fw)) {
        image.record.device_handle = boot->handle();
        boot->add_file(u"file.img", file_data);
    }

    // Clears record first, so that a run which installs nothing is seen by a null pointer and not
    // hidden by a leftover one.
    efi_status obtain(bool with_image = true) {
        record = nullptr;
        return stub_obtain_initrd(with_image ? &image.record : nullptr, ~0ull, HARD_LIMIT, &record);
    }

    const initrd_location_record* installed() const {
        return static_cast<const initrd_location_record*>(
            fw.config_table(TAVRO_EFI_INITRD_MEDIA_GUID));
    }

    // Needs an installed table, since the record is read without a null check. Base serves
    // directly as a host pointer, and exactly size bytes are copied, so a wrong size shows in the
    // comparison as well as wrong contents.
    std::vector<uint8_t> initrd_bytes() const {
        const auto* r = installed();
        std::vector<uint8_t> out(r->size);
        std::memcpy(out.data(), reinterpret_cast<const void*>(r->base), r->size);
        return out;
    }

    // Also demands that no page or pool allocation is live, so a path that gives up after
    // allocating must have released what it took.
    void expect_no_table() {
        EXPECT_EQ(installed(), nullptr);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(fw.live_page_allocations(), 0u);
        EXPECT_EQ(fw.live_pools(), 0u);
    }

    // The table and the initrd pages stay for the kernel.
    void leave_for_kernel() {
        fw.leave_tables();
        fw.leave_pages(installed()->base);
    }

    // Neither size is a multiple of 4096: 300000 is 73 pages and 992 bytes, 5000 is one page and
    // 904. A size rounded up to pages cannot pass as the byte count.
    const std::vector<uint8_t> provider_data = pattern(300000, 0x11);
    const std::vector<uint8_t> file_data = pattern(5000, 0x77);
    std::unique_ptr<fwsim::volume> boot;
    load_options_image image;
    initrd_location_record* record = nullptr;
};

// Both sources are on offer here, so the empty firmware log shows that the option is tested before
// any protocol lookup.
TEST_F(initrd, noinitrd_makes_no_firmware_call) {
    fwsim::initrd_provider provider(fw, provider_data);
    image.set(u"initrd=file.img");
    stub_options.noinitrd = 1;
    EXPECT_EQ(obtain(), EFI_SUCCESS);
    EXPECT_TRUE(fw.call_log().empty());
    EXPECT_TRUE(provider.calls().empty());
    expect_no_table();
}

TEST_F(initrd, provider_is_the_only_source) {
    fwsim::initrd_provider provider(fw, provider_data);
    image.set(u"initrd=file.img");
    ASSERT_EQ(obtain(), EFI_SUCCESS);
    ASSERT_NE(installed(), nullptr);
    EXPECT_EQ(record, installed());
    EXPECT_EQ(initrd_bytes(), provider_data);
    EXPECT_EQ(installed()->base % 0x10000, 0u);
    EXPECT_LE(installed()->base + installed()->size - 1, HARD_LIMIT);
    EXPECT_EQ(fw.pool_type(installed()), std::optional<uint32_t>(EfiLoaderData));
    EXPECT_EQ(fw.pages_type(installed()->base), std::optional<uint32_t>(EfiLoaderData));
    EXPECT_TRUE(boot->opened_names().empty()) << "the \"initrd=\" files are never looked at";

    // The load takes two steps: a call without a buffer to learn the size, then one with a buffer
    // of the size learnt, 300000 bytes here.
    ASSERT_EQ(provider.calls().size(), 2u);
    const auto end = fwsim::end_node();
    for (const auto& call : provider.calls()) {
        EXPECT_FALSE(call.boot_policy);
        EXPECT_EQ(call.remaining_path, end) << "the rest behind the provider's path";
    }
    EXPECT_EQ(provider.calls()[0].size_in, 0u);
    EXPECT_FALSE(provider.calls()[0].has_buffer);
    EXPECT_EQ(provider.calls()[1].size_in, provider_data.size());
    EXPECT_TRUE(printed("EFI stub: Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path\r\n"));
    leave_for_kernel();
}

// The provider announces 300000 bytes when probed but reports 1000 when loading. The record has to
// follow the second answer, the count the load says it delivered.
TEST_F(initrd, table_size_is_what_the_load_reported) {
    fwsim::initrd_provider provider(fw, provider_data);
    provider.script_load(EFI_SUCCESS, 1000);
    ASSERT_EQ(obtain(), EFI_SUCCESS);
    EXPECT_EQ(installed()->size, 1000u);
    leave_for_kernel();
}

struct provider_fault {
    const char* name;
    // A separate flag is needed because EFI_SUCCESS is 0: a scripted success could not be told
    // from a status left unset.
    bool scripted_probe;
    efi_status probe_status;      // scripted answer of the size probe
    efi_status load_status;       // scripted answer of the load (0: default)
    uint64_t load_reported;       // size the load reports (0: default)
    const char* failed_kind;      // or a failed firmware call
    efi_status failed_status;
    efi_status expected;
    bool files_tried;
};
void PrintTo(const provider_fault& c, std::ostream* os) { *os << c.name; }

// A bad answer from the provider itself becomes EFI_LOAD_ERROR, whatever status it gave. For a
// failed firmware call, EFI_NOT_FOUND leads on to the files, while the other statuses come back
// unchanged. The size 300001 is one byte more than the probe announced, the smallest possible
// excess.
const provider_fault provider_faults[] = {
    {"probe_answers_success", true, EFI_SUCCESS, 0, 0, "", 0, EFI_LOAD_ERROR, false},
    {"probe_answers_device_error", true, EFI_DEVICE_ERROR, 0, 0, "", 0, EFI_LOAD_ERROR, false},
    {"load_fails", false, 0, EFI_DEVICE_ERROR, 0, "", 0, EFI_LOAD_ERROR, false},
    {"load_reports_more_than_probed", false, 0, EFI_SUCCESS, 300001, "", 0, EFI_LOAD_ERROR, false},
    {"locate_device_path_not_found", false, 0, 0, 0, "LocateDevicePath", EFI_NOT_FOUND, EFI_SUCCESS, true},
    {"locate_device_path_other", false, 0, 0, 0, "LocateDevicePath", EFI_INVALID_PARAMETER,
     EFI_INVALID_PARAMETER, false},
    {"handle_protocol_not_found", false, 0, 0, 0, "HandleProtocol", EFI_NOT_FOUND, EFI_SUCCESS, true},
    {"handle_protocol_other", false, 0, 0, 0, "HandleProtocol", EFI_UNSUPPORTED, EFI_UNSUPPORTED, false},
    {"pages_not_found", false, 0, 0, 0, "AllocatePages", EFI_NOT_FOUND, EFI_SUCCESS, true},
    {"pages_out_of_resources", false, 0, 0, 0, "AllocatePages", EFI_OUT_OF_RESOURCES,
     EFI_OUT_OF_RESOURCES, false},
};

class initrd_provider_faults : public initrd, public ::testing::WithParamInterface<provider_fault> {};

TEST_P(initrd_provider_faults, status_and_fall_through) {
    const provider_fault& c = GetParam();
    fwsim::initrd_provider provider(fw, provider_data);
    if (c.scripted_probe) provider.script_probe(c.probe_status, c.probe_status == EFI_SUCCESS ? 0 : 12);
    // EFI_SUCCESS is 0, so the row with the oversized answer gets in here through load_reported. A
    // row that sets just the status, such as load_fails, reports the provider's real size.
    if (c.load_status || c.load_reported)
        provider.script_load(c.load_status, c.load_reported ? c.load_reported : provider_data.size());
    // An empty kind means no injection. In pages_not_found the provider route's allocation fails
    // and the file route's later one must succeed, or the row could not end in EFI_SUCCESS.
    if (*c.failed_kind) fw.fail(c.failed_kind, 1, c.failed_status);
    image.set(u"initrd=file.img");
    EXPECT_EQ(obtain(), c.expected);
    EXPECT_EQ(!boot->opened_names().empty(), c.files_tried);
    if (c.files_tried) {
        ASSERT_NE(installed(), nullptr);
        EXPECT_EQ(initrd_bytes(), file_data);
        EXPECT_TRUE(printed("EFI stub: Loaded initrd from command line option\r\n"));
        leave_for_kernel();
    } else {
        // The longest text needs 61 bytes: 42 characters up to and including 0x, 16 digits, the
        // line end and the NUL.
        char expected[80];
        std::snprintf(expected, sizeof expected, "EFI stub: ERROR: Failed to load initrd: 0x%llx\r\n",
                      static_cast<unsigned long long>(c.expected));
        EXPECT_TRUE(printed(expected)) << console();
        expect_no_table();
    }
}

INSTANTIATE_TEST_SUITE_P(cases, initrd_provider_faults, ::testing::ValuesIn(provider_faults),
                         [](const auto& tested) { return std::string(tested.param.name); });

struct no_initrd_case {
    const char* name;
    std::u16string options;
    bool with_image;
    bool boot_device_has_file_system;
};
void PrintTo(const no_initrd_case& c, std::ostream* os) { *os << c.name; }

// Having nothing to load is no error. The rows take away in turn the option, the content (two
// files of zero bytes), the loaded image and the file system.
const no_initrd_case no_initrd_cases[] = {
    {"no_option", u"quiet", true, true},
    {"only_empty_files", u"initrd=empty initrd=empty", true, true},
    {"no_loaded_image", u"initrd=file.img", false, true},
    {"boot_device_without_file_system", u"initrd=file.img", true, false},
};

class initrd_absent : public initrd, public ::testing::WithParamInterface<no_initrd_case> {};

TEST_P(initrd_absent, is_success_without_a_table) {
    const no_initrd_case& c = GetParam();
    boot->add_file(u"empty", {});
    // A fresh handle carries no file system, so the volume with file.img still exists but cannot
    // be reached from the boot device.
    if (!c.boot_device_has_file_system) image.record.device_handle = fw.create_handle();
    image.set(c.options);
    EXPECT_EQ(obtain(c.with_image), EFI_SUCCESS);
    EXPECT_FALSE(printed("Failed to load initrd")) << console();
    EXPECT_FALSE(printed("Loaded initrd"));
    expect_no_table();
}

INSTANTIATE_TEST_SUITE_P(cases, initrd_absent, ::testing::ValuesIn(no_initrd_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// EFI_NOT_FOUND from the provider lookup leads on to the files, but for a file named on the
// command line it is final. It prints as error bit 63 plus code 14, hence 0x800000000000000e.
TEST_F(initrd, file_route_error_is_passed_on) {
    image.set(u"initrd=missing.img");
    EXPECT_EQ(obtain(), EFI_NOT_FOUND);
    EXPECT_TRUE(printed("ERROR: Failed to open file: missing.img\r\n"));
    EXPECT_TRUE(printed("ERROR: Failed to load initrd: 0x800000000000000e\r\n"));
    expect_no_table();
}

// The files follow one another in command-line order without padding: second.img starts at offset
// 5000 and the total is 75000 bytes.
TEST_F(initrd, files_are_concatenated_into_the_initrd) {
    const auto second = pattern(70000, 0x33);
    boot->add_file(u"second.img", second);
    image.set(u"initrd=file.img initrd=second.img");
    ASSERT_EQ(obtain(), EFI_SUCCESS);
    auto expected = file_data;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(initrd_bytes(), expected);
    leave_for_kernel();
}

TEST_F(initrd, without_measurement_protocol_the_table_still_comes) {
    image.set(u"initrd=file.img");
    ASSERT_EQ(obtain(), EFI_SUCCESS);
    EXPECT_NE(installed(), nullptr);
    EXPECT_FALSE(printed("Measured initrd data into PCR 9"));
    leave_for_kernel();
}

TEST_F(initrd, is_measured_into_pcr_9_before_the_handoff) {
    fwsim::tcg2_protocol tpm(fw);
    fwsim::initrd_provider provider(fw, provider_data);
    ASSERT_EQ(obtain(), EFI_SUCCESS);
    ASSERT_EQ(tpm.events().size(), 1u);
    const auto& event = tpm.events()[0];
    // The measured range is the very memory the table hands over, not the provider's buffer.
    EXPECT_EQ(event.data_address, installed()->base);
    EXPECT_EQ(event.data_length, provider_data.size());
    EXPECT_EQ(event.data, provider_data);
    uint32_t pcr = 0;
    // The PCR index sits behind Size (4 bytes), HeaderSize (4) and HeaderVersion (2), at offset
    // 10. It is copied out because that address need not be aligned for a uint32_t.
    std::memcpy(&pcr, event.event.data() + 10, sizeof pcr);
    EXPECT_EQ(pcr, 9u);
    EXPECT_TRUE(printed("EFI stub: Measured initrd data into PCR 9\r\n"));
    leave_for_kernel();
}

TEST_F(initrd, failed_measurement_does_not_fail_the_load) {
    fwsim::tcg2_protocol tpm(fw);
    fw.fail("Tcg2.HashLogExtendEvent", 1, EFI_DEVICE_ERROR);
    image.set(u"initrd=file.img");
    ASSERT_EQ(obtain(), EFI_SUCCESS);
    EXPECT_EQ(initrd_bytes(), file_data);
    EXPECT_FALSE(printed("Measured initrd data into PCR 9"));
    leave_for_kernel();
}

struct handoff_fault {
    const char* name;
    const char* kind;
    efi_status status;
    bool provider;
};
void PrintTo(const handoff_fault& c, std::ostream* os) { *os << c.name; }

// Crosses the two handoff steps, allocating the record and installing the table, with both
// sources, since the initrd pages are already taken by then and must go back whichever route
// filled them.
const handoff_fault handoff_faults[] = {
    {"pool_fails_provider", "AllocatePool", EFI_OUT_OF_RESOURCES, true},
    {"install_fails_provider", "InstallConfigurationTable", EFI_OUT_OF_RESOURCES, true},
    {"pool_fails_files", "AllocatePool", EFI_OUT_OF_RESOURCES, false},
    {"install_fails_files", "InstallConfigurationTable", EFI_INVALID_PARAMETER, false},
};

class initrd_handoff_faults : public initrd, public ::testing::WithParamInterface<handoff_fault> {};

TEST_P(initrd_handoff_faults, free_record_and_pages) {
    const handoff_fault& c = GetParam();
    std::unique_ptr<fwsim::initrd_provider> provider;
    if (c.provider) provider = std::make_unique<fwsim::initrd_provider>(fw, provider_data);
    image.set(u"initrd=file.img");
    // The last pool of the run is the record's.
    fw.fail_from(c.kind, fw.calls(c.kind) + 1, c.status);
    EXPECT_EQ(obtain(), c.status);
    EXPECT_TRUE(printed("ERROR: Failed to load initrd"));
    expect_no_table();
}

INSTANTIATE_TEST_SUITE_P(cases, initrd_handoff_faults, ::testing::ValuesIn(handoff_faults),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(initrd_media_path, is_the_fixed_24_bytes) {
    const uint8_t expected[24] = {0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55,
                                  0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55,
                                  0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
    // Comparing raw memory catches padding between the parts or a changed field order as well as a
    // wrong value.
    EXPECT_EQ(std::memcmp(&initrd_media_device_path, expected, sizeof expected), 0);
}

}  // namespace
